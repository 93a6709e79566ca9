/*
 * Keeps the Rwp value of each cycle and draws the curve of Rwp against cycle number in a 600 by
 * 300 viewer window. A call with a new value records it, chooses the range of cycles to show and,
 * if a picture is wanted, redraws the whole graph. Drawing first settles the vertical range and
 * ticks, then derives the shared scale in `rwpmap`, and only then places axes, labels and points.
 * The history, the ranges and the open state of the window live in `rwpgraph` between calls, so
 * closing the window leaves the recorded values in place.
 */
#include "pattern/rwp_graphic.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/gfx_gateway.h"
#include "core/message_box.h"
#include "core/view_blocks.h"

namespace pulx {

RwpGraph rwpgraph;
void reset_rwpgraph() { rwpgraph = RwpGraph{}; }

namespace {

// Vertical spacing in pixels for the title, the cycle labels and the notes. The bottom edge below
// is written out as a number and must be changed along with it.
constexpr double kF = 15.0;
constexpr int kRight = 570, kTop = 15, kBottom = 255;  // 255 = 300 - 3F

// The fixed interface colours by their place in `viewopt.named_colours`.
int named(int k) { return viewopt.named_colours[static_cast<std::size_t>(k)]; }
constexpr int kDarkRed = 4, kLightGrey = 7, kDarkGrey = 8, kBlue = 9, kRed = 12, kWhite = 15;

// Offsets are in data units and are added before scaling: column = (x + ox) * sx. `left` is the
// pixel column of the left axis.
struct Mapping {
  double sx = 1, sy = 1, ox = 0, oy = 0;
  int left = 0;
};
Mapping rwpmap;

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

}  // namespace

// Scales v until it has n digits before the point, makes it whole and scales back. For 123.4 and n
// = 2, mode -1 gives 120, mode 0 gives 120 and mode 1 gives 130. Zero, negative and non-finite
// values give 0.
double round_significant(double v, int n, int mode) {
  if (!(v > 0.0) || !std::isfinite(v)) return 0.0;
  double scale = 1.0;
  const double upper = std::pow(10.0, n), lower = std::pow(10.0, n - 1);
  if (v >= upper) {
    while (v > upper) v /= 10.0, scale *= 10.0;
  } else {
    while (v < lower) v *= 10.0, scale /= 10.0;
  }
  double m = 0.0;
  // Mode 1 goes up even from a whole number, 12 becoming 13, so the rounded top of a range lies
  // above its value.
  if (mode < 0) m = std::trunc(v);
  else if (mode == 0) m = std::round(v);
  else m = std::round(v + 0.5);
  return m * scale;
}

// Takes the data range in `top` and `bottom` and returns the tick step, the first tick and the
// label style: 10 for whole numbers, 20 for two decimals, 30 for three. For 19.2 to 21 the rounded
// limits are 19 and 22, the step is 0.3 and the first tick 19.3. `bottom` comes back rounded,
// while `top` keeps its unrounded value.
void rwp_y_ticks(float& top, float& bottom, float& step, float& first, int& kind) {
  if (!(top > bottom)) {  // one value: a range around it
    const float widen = std::max(0.01f, std::abs(top) * 0.1f);
    top += widen, bottom -= widen;
  }
  const double in_top = top, in_bottom = bottom;
  int n = 0;
  if (in_top >= 100.0 && in_top < 100000.0) kind = 10, n = 3;
  else if (in_top >= 0.005 && in_top < 100.0) kind = 20, n = 2;
  else kind = 30, n = 4;
  double rb = 0, rt = 0, d = 0;
  // Tries more digits until the rounded limits differ. The guard ends the search when they never
  // do, as for a range without positive values, where both round to 0.
  for (int guard = 0; guard < 12; ++guard) {
    rb = round_significant(in_bottom, n, -1);
    rt = round_significant(in_top, n, 1);
    d = rt - rb;
    ++n;
    if (d > 0) break;
  }
  double st = 0;
  // For a very narrow range the step is fixed at 0.001 or 0.002, and three decimals are needed to
  // tell the labels apart.
  if (d <= 0.01) {
    rb = round_significant(in_bottom, 5, 1);
    st = d <= 0.005 ? 0.001 : 0.002;
    kind = 30;
  } else {
    st = round_significant(d, 1, -1) / 10.0;
  }
  // A step of zero would keep the tick loop of the drawing routine from ending.
  if (!(st > 0)) st = 0.001;
  bottom = static_cast<float>(rb);
  step = static_cast<float>(st);
  first = static_cast<float>(nint((in_bottom - rb) / st + 0.5) * st + rb);
  top = static_cast<float>(in_top);
}

// Uses the scale left by the last draw. Rows grow downwards: the top value falls on row 15 and the
// bottom value on row 255.
void rwp_to_pixels(float x, float y, int& column, int& row) {
  column = nint((x + rwpmap.ox) * rwpmap.sx);
  row = nint(2.0 * kTop - (y + rwpmap.oy) * rwpmap.sy);
}

void plot_frame_box(int x1, int y1, int x2, int y2, int sunken, int use_background) {
  const int xa = std::min(x1, x2), xb = std::max(x1, x2), ya = std::min(y1, y2), yb = std::max(y1, y2);
  const int outline = sunken > 0 ? named(kDarkGrey) : named(kWhite);
  const int shadow = sunken > 0 ? named(kWhite) : named(kDarkGrey);
  const int fill = use_background != 0 ? viewopt.background_colour : named(kLightGrey);
  // The box outlines all four sides in one colour; the two lines after it recolour the right and
  // bottom edges, which gives the raised or sunken look, so they must follow it.
  gfx_box(xa, ya, xb, yb, outline, fill);
  gfx_line(xa + 1, yb, xb, yb, shadow);
  gfx_line(xb, yb, xb, ya + 1, shadow);
}

void rwp_graphic(float rwp, int& cycle, int& first, int notes, int n_cycles, bool wanted) {
  RwpGraph& g = rwpgraph;
  g.notes = notes;
  int c = cycle;
  // Once the history is full, counting restarts at 1 and old values are overwritten. The caller's
  // `cycle` and `first` are changed too, so that it continues from the new numbering.
  if (c >= kRwpCycles + 1) c = 1, first = 1, cycle = 1;
  if (c >= 1 && c <= kRwpCycles) {
    g.rwp[static_cast<std::size_t>(c)] = rwp;
    g.cycle[static_cast<std::size_t>(c)] = static_cast<float>(c);
  }
  const int last = n_cycles - first + c;
  // The value is already recorded here, so a graph asked for later still shows the cycles that
  // passed without drawing.
  if (!wanted) return;
  g.grid = 1;
  g.title = "Rwp vs Cycles";
  // Before the first cycle there is no history to scale by, so the vertical range is set 10 either
  // side of the given Rwp.
  if (c <= 0) {
    g.x_low = 0.0f, g.x_high = static_cast<float>(std::max(last, 2));
    g.y_low = std::max(rwp - 10.0f, 0.01f), g.y_high = rwp + 10.0f;
    g.y_from_history = 0;
  } else if (c <= 50) {
    g.x_low = 0.0f, g.x_high = static_cast<float>(std::min(last, 50));
    g.y_from_history = 1;
  } else {
    // Beyond cycle 50 the view moves on in steps of 50 and keeps 10 earlier cycles: cycle 75 shows
    // from 40 up to at most 100, cycle 120 from 90 up to at most 150.
    int hi = 100, lo = 50;
    while (hi <= c) lo += 50, hi += 50;
    g.x_low = static_cast<float>(lo - 10), g.x_high = static_cast<float>(std::min(last, hi));
    g.y_from_history = 1;
  }
  // The horizontal scale divides by this width, so it must not be zero or negative.
  if (!(g.x_high > g.x_low)) g.x_high = g.x_low + 1.0f;
  g.first_shown = static_cast<int>(g.x_low);
  g.last_shown = std::min(c, kRwpCycles);
  draw_rwp_graph();
}

void draw_rwp_graph() {
  RwpGraph& g = rwpgraph;
  // Request 2 is sent for the first picture and request 4 for each redraw, until
  // `close_rwp_graphic` clears the flag.
  if (g.window_open == 0) {
    gfx_viewer_request(2, 600, 300, "Rwp Graphic");
    g.window_open = 1;
  } else {
    gfx_viewer_request(4, 600, 300, "Rwp Graphic");
  }
  plot_frame_box(1, 1, 601, 301, 0, 1);
  plot_frame_box(3, 3, 599, 299, 1, 1);
  const double xmin = g.x_low, xmax = g.x_high;
  // The points shown: the recorded cycles only (cycle 0 has no Rwp).
  const int from = std::max(1, g.first_shown), to = std::min(g.last_shown, kRwpCycles);
  double ymax = g.y_high, ymin = g.y_low;
  // With no recorded point in view the preset limits stay; otherwise the huge starting values
  // would become the range.
  if (g.y_from_history == 1 && to >= from) {
    ymax = -1e30, ymin = 1e30;
    for (int c = from; c <= to; ++c) {
      ymax = std::max(ymax, double(g.rwp[static_cast<std::size_t>(c)]));
      ymin = std::min(ymin, double(g.rwp[static_cast<std::size_t>(c)]));
    }
  }
  float top = static_cast<float>(ymax + 0.05 * ymax), bottom = static_cast<float>(ymin - 0.05 * ymin);
  float step = 0, first_tick = 0;
  int kind = 0;
  // Must come before the scale is computed because it may move both limits.
  rwp_y_ticks(top, bottom, step, first_tick, kind);
  // The left margin is fitted to the top value written with three decimals, plus a fifth of its
  // width and 3 pixels.
  const int wl = gfx_text_width(trimmed(fmt::format("{:6.3f}", top)));
  Mapping& m = rwpmap;
  m.left = wl + wl / 5 + 3;
  const int L = m.left;
  m.sx = (kRight - L) / (xmax - xmin);
  m.sy = (285.0 - 3.0 * kF) / (static_cast<double>(top) - bottom);
  // Chosen so that the lowest cycle falls exactly on the left axis; the vertical offset likewise
  // puts the top value on the upper frame line.
  m.ox = L / m.sx - xmin;
  m.oy = kTop / m.sy - top;
  // With a background colour of 0 or 1 this picks the other of the two for axes and text.
  const int red = named(kRed), ink = 1 - viewopt.background_colour;
  gfx_text(300 - gfx_text_width(g.title) / 2, static_cast<int>(300 - kF), g.title, red);
  gfx_line(L, kTop, kRight, kTop, ink);
  gfx_line(L, kBottom, kRight, kBottom, ink);
  const double xs = std::max(1, nint((xmax - xmin) / 10.0));
  // A range starting at 0 gets its first tick one step in, so the corner has no label; a later
  // range is labelled from its first cycle. For 0 to 50 the ticks are 5 apart.
  for (double t = xmin <= 1.01 ? xs : xmin; t < xmax; t += xs) {
    int c = 0, r = 0;
    rwp_to_pixels(static_cast<float>(t), 0.0f, c, r);
    gfx_line(c, kBottom, c, kBottom - 5, ink);
    gfx_line(c, kTop, c, kTop + 5, ink);
    if (g.grid == 1) gfx_dashed_line(c, kBottom - 5, c, kTop + 5, ink);
    const std::string label = trimmed(fmt::format("{:5d}", nint(t)));
    gfx_text(c - gfx_text_width(label) / 2, kBottom + static_cast<int>(3 * kF) / 3, label, ink);
  }
  gfx_line(kRight, kBottom, kRight, kTop, ink);
  gfx_line(L, kBottom, L, kTop, ink);
  for (double t = first_tick; t < top; t += step) {
    const int r = static_cast<int>(30 - nint((t + m.oy) * m.sy));
    gfx_line(L, r, L + 5, r, ink);
    gfx_line(kRight, r, kRight - 5, r, ink);
    if (g.grid == 1) gfx_dashed_line(L + 5, r, kRight - 5, r, ink);
    std::string label = kind == 10 ? fmt::format("{:6d}", nint(t)) : kind == 20 ? fmt::format("{:5.2f}", t)
                                                                                : fmt::format("{:6.3f}", t);
    label = trimmed(label);
    gfx_text(L - gfx_text_width(label) - 3, r + static_cast<int>(kF / 3), label, ink);
  }
  std::vector<float> px, py;
  for (int c = from; c <= to; ++c) {
    int col = 0, row = 0;
    rwp_to_pixels(g.cycle[static_cast<std::size_t>(c)], g.rwp[static_cast<std::size_t>(c)], col, row);
    g.columns[static_cast<std::size_t>(c)] = col, g.rows[static_cast<std::size_t>(c)] = row;
    px.push_back(static_cast<float>(col)), py.push_back(static_cast<float>(row));
  }
  // The notes are drawn before the curve, so the box fill cannot hide any points.
  if (g.notes == 1) {
    const int pw = kRight - L;
    const int bx = static_cast<int>(L + pw * 0.025);
    gfx_box(bx, 18, static_cast<int>(bx + pw * 0.95), static_cast<int>(18 + 3 * kF), red, viewopt.background_colour);
    gfx_text(bx + 5, static_cast<int>(18 + kF), g.note1, red);
    gfx_text(bx + 5, static_cast<int>(18 + kF + static_cast<int>(1.5 * kF)), g.note2, red);
  }
  // A single point has no line to draw and appears only as a circle.
  if (px.size() > 1) draw_polyline_gui(1, static_cast<int>(px.size()), named(kBlue), px, py);
  for (std::size_t k = 0; k < px.size(); ++k)
    gfx_circle(static_cast<int>(px[k]), static_cast<int>(py[k]), 2, named(kDarkRed), 1, named(kDarkRed));
  gfx_flush();
  gfx_viewer_request(3, 0, 0, " ");
}

void close_rwp_graphic() {
  // Clearing the flag makes the next draw open a new window, and a second call does nothing.
  if (rwpgraph.window_open == 1) {
    gfx_viewer_request(5, 0, 0, " ");
    rwpgraph.window_open = 0;
  }
}

}  // namespace pulx
