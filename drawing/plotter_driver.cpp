#include "drawing/plotter_driver.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/io_units.h"
#include "core/lexer.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"
#include "drawing/drawing_blocks.h"

namespace pulx {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaxTextWords = 10;  // operation 8 writes at most ten characters

void out(const std::string& line) {
  if (io::write_line(plotdev.plot_unit, line) != io::kOk) plotdev.write_error = 1;
}

// Device units by truncation toward zero; the screen's y grows downward.
int ix(float x) { return static_cast<int>(plotdev.sx * x); }
int iy(float y) {
  const int v = static_cast<int>(plotdev.sy * y);
  return plotdev.device == kDeviceScreen ? plotdev.height_units - v : v;
}
std::string mm(float x, float y) { return ff::f(plotdev.sx * x, 10, 4) + ff::f(plotdev.sy * y, 10, 4); }

void segment(const PlotPoint& p1, const PlotPoint& p2, bool pen_up_after) {
  switch (plotdev.device) {
    case kDeviceScreen:
      gfx_line(ix(p1.x), iy(p1.y), ix(p2.x), iy(p2.y), plotdev.pen);
      break;
    case kDeviceHpgl:
      out(" pa" + ff::i(ix(p1.x), 10) + ff::i(iy(p1.y), 10) + ";pd" + ff::i(ix(p1.x), 10) + ff::i(iy(p1.y), 10) +
          ff::i(ix(p2.x), 10) + ff::i(iy(p2.y), 10) + ";");
      if (pen_up_after) out(" pu;");
      break;
    case kDevicePostscript:
      out(mm(p1.x, p1.y) + " M");
      out(mm(p1.x, p1.y) + " D");
      out(mm(p2.x, p2.y) + " D");
      break;
    default:
      break;
  }
}

// Copies the prologue (80-character records) to the plot unit.  -1 after
// the message when it cannot be opened or read: nothing is created.
int copy_prologue() {
  const std::string& path = filenames.data_path[kDataPs];
  int iostat = 0;
  int rc = io::kOk;
  if (open_sequential(kPrologueUnit, path, iounits.record_length, kOpenOld, kFormatted, iostat) == 0) {
    std::string line;
    while ((rc = io::read_line(kPrologueUnit, line)) == io::kOk) {
      drop_carriage_return(line);
      out(fixed_text(line, 80));
    }
    io::close_unit(kPrologueUnit);
    if (rc == io::kEndOfFile) return 0;
    iostat = rc;
  }
  print_and_show_message("ERROR", " Open error, code =" + ff::i(iostat, 5) + " file is " + std::string(trimmed(path)),
                         msgarea.msg_error);
  return -1;
}

int initialise(int n, PlotPoint& p1) {
  switch (plotdev.device) {
    case kDeviceScreen:
      gfx_box(0, 0, static_cast<int>(plotdev.width_units), static_cast<int>(plotdev.height_units), 1, 1);
      break;
    case kDeviceHpgl:
      out(std::string(" in;") + '\x1b' + ".i;0;17:" + '\x1b' + ".n;19:");
      out(" vs39.000;");
      out(" ip;iw;");
      plotdev.pen = n;
      out(" sp" + ff::i(n, 2) + ";");
      out(" sc;");
      out(std::string(" dt") + static_cast<char>(plotdev.terminator) + ";");
      break;
    case kDevicePostscript: {
      if (copy_prologue() != 0) return -1;
      PlotPoint w{0.3f, 0.0f, 0.0f};
      plotter_driver(0, w, p1, "", 12);
      break;
    }
    default:
      break;
  }
  return 0;
}

void text(const PlotPoint& p, int n) {
  n = std::clamp(n, 0, kMaxTextWords);
  const std::string cleaned = clean_label_text(n);
  switch (plotdev.device) {
    case kDeviceScreen:
      screen_text(cleaned, 0, ix(p.x), iy(p.y), 0);
      break;
    case kDeviceHpgl: {
      std::string words;
      for (int k = 0; k < n; ++k) words += static_cast<char>(drawstate.text[static_cast<std::size_t>(k)]);
      out(" pa" + ff::i(ix(p.x), 10) + ff::i(iy(p.y), 10) + ";si" + ff::f(p.w, 10, 5) +
          ff::f(plotdev.text_height, 10, 5) + ";lb" + words + static_cast<char>(plotdev.terminator));
      break;
    }
    case kDevicePostscript:
      out(" " + mm(p.x, p.y) + " M (" + postscript_string(cleaned) + ")  show");
      break;
    default:
      break;
  }
}

}  // namespace

void set_label_text(std::string_view t) {
  std::size_t k = 0;
  for (; k < t.size() && k + 1 < drawstate.text.size(); ++k)
    drawstate.text[k] = static_cast<unsigned char>(t[k]);
  drawstate.text[k] = 3;
}

std::string clean_label_text(int n) {
  n = std::clamp(n, 0, kMaxTextWords);
  std::string t(16, ' ');
  for (int k = 0; k < n; ++k) t[static_cast<std::size_t>(k)] = static_cast<char>(drawstate.text[static_cast<std::size_t>(k)]);
  left_adjust_text(t);
  to_upper_case(t, 1);
  strip_parentheses(t);
  left_adjust_text(t);
  for (int k = 0; k < n; ++k) drawstate.text[static_cast<std::size_t>(k)] = static_cast<unsigned char>(t[static_cast<std::size_t>(k)]);
  return std::string(trimmed(t));
}

std::string postscript_string(std::string_view t) {
  std::string s;
  for (char c : t) {
    if (c == '\\') s += '\\';
    s += c;
  }
  return s;
}

int plotter_driver(int n, PlotPoint& p1, const PlotPoint& p2, std::string_view txt, int op) {
  // The screen's size follows the drawing area.
  plotdev.screen_width = runstate.winwidth;
  plotdev.screen_height = runstate.winheight;
  plotdev.screen_width_cm =
      runstate.winheight > 0 ? static_cast<float>(runstate.winwidth) / static_cast<float>(runstate.winheight) * 18.0f : 0.0f;
  const int dev = plotdev.device;
  switch (op) {
    case 1:
      return initialise(n, p1);
    case 2:
      plotdev.pen = n;
      if (dev == kDeviceHpgl) {
        // Pen 0 puts a plotter's pen away: the drawing's pen 0 (its one
        // colour) is the first pen there.
        out(" sp" + ff::i(std::max(n, 1), 2) + ";");
      } else if (dev == kDevicePostscript) {
        std::array<float, 3> rgb{};
        colour_to_rgb(n, rgb);
        out(" " + ff::f(rgb[0], 6, 2) + ff::f(rgb[1], 6, 2) + ff::f(rgb[2], 6, 2) + "  setrgbcolor");
      }
      break;
    case 3:
      // HPGL's line type 0 draws only a dot at each end of a vector: the
      // drawing's solid line (0) is the plotter's default line type.
      if (dev == kDeviceHpgl) out(n == 0 ? std::string(" lt;") : " lt" + ff::i(n, 3) + ";");
      else if (dev == kDevicePostscript) out(n == 0 ? "[ ] 0 setdash" : "[3 5] 6 setdash");
      break;
    case 5:
      if (dev == kDeviceHpgl) {
        out(" pu;");
      } else if (dev == kDevicePostscript) {
        out("closepath");
        out("stroke");
      }
      break;
    case 6:
      if (dev == kDevicePostscript) out("showpage");
      if (dev == kDeviceHpgl || dev == kDevicePostscript) {
        if (io::close_unit(plotdev.plot_unit) != io::kOk) plotdev.write_error = 1;
      }
      break;
    case 7:
      segment(p1, p2, true);
      break;
    case 8:
      text(p1, n);
      break;
    case 9:
      segment(p1, p2, false);
      break;
    case 10:
      if (dev == kDeviceHpgl) {
        out(" pu;pa" + ff::i(ix(p1.x), 10) + ff::i(iy(p1.y), 10) + ";");
      } else if (dev == kDevicePostscript) {
        out("newpath");
        out(mm(p1.x, p1.y) + " M");
      }
      break;
    case 11:
      if (dev == kDevicePostscript) out("% " + std::string(trimmed(txt)));
      break;
    case 12:
      if (p1.x > 5.0f || p1.x < 0.01f) p1.x = 0.1f;
      if (dev == kDevicePostscript) out(ff::f(p1.x, 5, 1) + " mm setlinewidth");
      break;
    default:
      break;
  }
  return 0;
}

void plot_pen(int n) {
  PlotPoint p;
  plotter_driver(n, p, p, "", 2);
}

void plot_line_width(float w) {
  PlotPoint p{w, 0.0f, 0.0f};
  plotter_driver(0, p, p, "", 12);
}

void plot_line(const PlotPoint& p1, const PlotPoint& p2) {
  PlotPoint a = p1;
  plotter_driver(0, a, p2, "", 7);
}

void plot_end_path() {
  PlotPoint p;
  plotter_driver(0, p, p, "", 5);
}

void plot_move(float x, float y) {
  PlotPoint p{x, y, 0.0f};
  plotter_driver(0, p, p, "", 10);
}

void plot_comment(std::string_view t) {
  PlotPoint p;
  plotter_driver(0, p, p, t, 11);
}

void plot_label(int i, const PlotPoint& p, float w, int n, int m) {
  PlotPoint q{p.x, p.y, w};
  auto& table = viewxform.label_positions;
  const bool in_table = i >= 1 && i <= kLabelPositions;
  if (m == 1) {
    if (in_table && plotdev.width_cm > 0.0f && plotdev.height_cm > 0.0f)
      table[static_cast<std::size_t>(i)] = {q.x / plotdev.width_cm, q.y / plotdev.height_cm};
  } else if (m == 0) {
    if (!in_table) return;
    const auto& e = table[static_cast<std::size_t>(i)];
    PlotPoint at{plotdev.width_cm * e[0], plotdev.height_cm * e[1], w};
    plotter_driver(n, at, at, "", 8);
  } else if (m == -1) {
    plotter_driver(n, q, q, "", 8);
  }
}

float label_text_height() {
  switch (plotdev.device) {
    case kDevicePostscript:
      return kPostscriptTextHeight;
    case kDeviceScreen: {
      const int ink = viewopt.font_sizes[1];
      return ink > 0 && plotdev.sy > 0.0f ? static_cast<float>(ink) / plotdev.sy : kPlotterTextHeight;
    }
    default:
      return kPlotterTextHeight;
  }
}

void plot_ellipse_arc(float cx, float cy, float a, float b, float phi, float t1, float& t2) {
  const double aa = std::fabs(static_cast<double>(a));
  if (t2 - t1 <= 0.0f) t2 = static_cast<float>(t2 + kTwoPi);
  const double step = aa > 0.0 ? kTwoPi / (50.0 * aa) : static_cast<double>(t2 - t1);
  auto point = [&](double t) {
    const double c = std::cos(t - phi), s = std::sin(t - phi);
    const double den = std::sqrt(static_cast<double>(b) * b * c * c + static_cast<double>(a) * a * s * s);
    const double r = den > 0.0 ? static_cast<double>(a) * b / den : 0.0;
    return PlotPoint{static_cast<float>(cx + r * std::cos(t)), static_cast<float>(cy + r * std::sin(t)), 0.0f};
  };
  double t = t1;
  PlotPoint prev = point(t);
  while (t < t2) {
    t = std::min(t + step, static_cast<double>(t2));
    PlotPoint next = point(t);
    plotter_driver(0, prev, next, "", 9);
    prev = next;
  }
}

void screen_text(std::string_view t, int n, int x, int y, int background) {
  if (n <= 0) n = trimmed_length(t);
  const std::string_view shown = t.substr(0, std::min<std::size_t>(t.size(), static_cast<std::size_t>(n)));
  const int width = gfx_text_width_n(t, n);
  if (background != 0) {
    const int fh = viewopt.font_sizes[0];
    gfx_box(x, y - 1, x + width, static_cast<int>(y - 1 + fh + 1.0), viewopt.background_colour,
            viewopt.background_colour);
  }
  gfx_text(x, y, shown, viewopt.marker_colour);
}

}  // namespace pulx
