#include "pattern/window/pattern_picks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "pattern/module_arrays.h"
#include "pattern/peak_checks.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_handlers.h"
#include "pattern/window/pattern_picture.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

double pixel_to_tth(int column) { return column / static_cast<double>(plotwin.scale_x) - plotwin.shift_x; }
int tth_to_column(double t) { return nint((t + plotwin.shift_x) * plotwin.scale_x); }

bool near_peak(int column) {
  for (int k = 1; k <= std::clamp(peaklist.npeak, 0, kMaxPeaks); ++k)
    if (std::abs(tth_to_column(peaklist.peak_tth[static_cast<std::size_t>(k)]) - column) < 5) return true;
  return false;
}

bool near_background_point(int b, int column, int row) {
  int c = 0, r = 0;
  plot_to_pixels(extrbgpts.tth[static_cast<std::size_t>(b)], extrbgpts.count[static_cast<std::size_t>(b)], c, r);
  return std::abs(c - column) < 5 && std::abs(r - row) < 5;
}

bool near_any_background_point(int column, int row) {
  for (int b = 1; b <= std::clamp(extrbgpts.number, 0, kBackgroundPoints); ++b)
    if (near_background_point(b, column, row)) return true;
  return false;
}

int accept(int column, int row) {
  if (patpicks.number >= kPatternPicks) {  // the list is full: the click is refused
    gfx_beep(100, 0);
    return -1;
  }
  ++patpicks.number;
  patpicks.column[static_cast<std::size_t>(patpicks.number)] = column;
  patpicks.row[static_cast<std::size_t>(patpicks.number)] = row;
  return 0;
}

void copy_to_rietveld_background() {
  const int n = std::clamp(extrbgpts.number, 0, kBackgroundPoints);
  const int kept = std::min(n, kRietveldBackgroundPoints);
  if (n > kRietveldBackgroundPoints)
    print_and_show_message("Warning",
                           fmt::format("Only the first {} background points go to the Rietveld list ({} points)",
                                       kRietveldBackgroundPoints, n),
                           msgarea.msg_warning);
  if (pattern_window_hooks().store_rietveld_background)
    pattern_window_hooks().store_rietveld_background(kept, extrbgpts.tth.data(), extrbgpts.count.data());
}

std::string report_line(const char* what, int n) {
  return fmt::format("{:16}* {:<31} ={:10}{:6}*", "", what, n, "");
}

}  // namespace

int pattern_pick(int mode, int column, int row) {
  const double x = pixel_to_tth(column);
  if (x < plotstate.tth_first || x > plotstate.tth_last) {
    gfx_beep(100, 0);
    io::console_line(fmt::format(" Out of range {:15.7f}", x));
    return -1;
  }
  switch (mode) {
    case kPickDeletePeaks:
      if (!near_peak(column)) return -1;
      gfx_beep(100, 0);
      return accept(column, row);
    case kPickAddPeaks:
      if (near_peak(column)) {
        gfx_beep(100, 0);
        return -1;
      }
      return accept(column, row);
    case kPickDeleteBackground:
      if (!near_any_background_point(column, row)) return -1;
      gfx_beep(200, 0);
      return accept(column, row);
    case kPickAddBackground:
      if (near_any_background_point(column, row)) {
        gfx_beep(200, 0);
        return -1;
      }
      return accept(column, row);
    case kPickReflectionQuery: {
      const int n = std::clamp(reflcnt.nref, 0, kUser);
      if (n == 0) {
        report_error("No reflections!");
        return -1;
      }
      int best = 1;
      double dist = std::abs(xrefl.r(1, kRflTth) - x);
      for (int r = 2; r <= n; ++r) {
        const double d = std::abs(xrefl.r(r, kRflTth) - x);
        if (d < dist) best = r, dist = d;
      }
      plotstate.cursor_reflection = best;
      if (dist <= 1.0) {
        pattern_reset_pick_and_redraw();
        show_reflections_at_cursor(column);
        return accept(column, row);
      }
      report_error("No reflections within 1 degree ...");
      return -1;
    }
    default:
      return accept(column, row);
  }
}

void reflections_near_cursor(int column, int& n, int& position, std::array<int, 11>& list) {
  const double x = pixel_to_tth(column);
  const int c = plotstate.cursor_reflection;
  const int nref = std::clamp(reflcnt.nref, 0, kUser);
  n = 0;
  for (int r = std::max(1, c - 5); r <= std::min(nref, c + 5) && n < 11; ++r) {
    if (std::abs(xrefl.r(r, kRflTth) - x) < 1.0) {
      list[static_cast<std::size_t>(n)] = r;
      ++n;
      if (r == c) position = n;
    }
  }
}

void snap_peak(float x, float& x_out, float& h_out, int& ok) {
  ok = 1;
  x_out = x;
  int near = 0;
  for (int i = 1; i <= npoints; ++i)
    if (std::abs(x - tth(i)) < patrange.step()) near = i;
  if (near > 0) {
    float best = -99999.0f;
    for (int i = std::max(1, near - 2); i <= std::min(npoints, near + 2); ++i)
      if (obs(i) >= best) best = obs(i), x_out = tth(i);
    h_out = best;
  }
  for (int k = 1; k <= std::clamp(peaklist.npeak, 0, kMaxPeaks); ++k)
    if (std::abs(x_out - peaklist.peak_tth[static_cast<std::size_t>(k)]) <= 1e-7f) ok = 0;
}

void edit_peak_list_report(int mode) {
  const int picks = std::clamp(patpicks.number, 0, kPatternPicks);
  PeakList& pl = peaklist;
  if (mode == kPickDeletePeaks) {
    int kept = 0;
    for (int k = 1; k <= std::clamp(pl.npeak, 0, kMaxPeaks); ++k) {
      const auto j = static_cast<std::size_t>(k);
      const int c = tth_to_column(pl.peak_tth[j]);
      bool hit = false;
      for (int p = 1; p <= picks && !hit; ++p) hit = std::abs(c - patpicks.column[static_cast<std::size_t>(p)]) < 5;
      if (hit) continue;
      const auto d = static_cast<std::size_t>(++kept);
      pl.peak_tth[d] = pl.peak_tth[j], pl.peak_height[d] = pl.peak_height[j], pl.peak_flag[d] = pl.peak_flag[j];
      pl.peak_asym[d] = pl.peak_asym[j];
    }
    listing_line(report_line("Number of deleted peaks", picks));
    pl.npeak = pl.npeak_keep = kept;
    refilter_peak_list();
  } else if (mode == kPickAddPeaks) {
    for (int p = 1; p <= picks; ++p) {
      float xo = 0.0f, ho = 0.0f;
      int ok = 0;
      snap_peak(static_cast<float>(pixel_to_tth(patpicks.column[static_cast<std::size_t>(p)])), xo, ho, ok);
      if (ok != 1 || pl.npeak >= kMaxPeaks) continue;
      pl.npeak_keep = ++pl.npeak;
      const auto j = static_cast<std::size_t>(pl.npeak);
      pl.peak_tth[j] = xo, pl.peak_height[j] = ho, pl.peak_asym[j] = 0.0f, pl.peak_flag[j] = 1;
    }
    listing_line(report_line("Number of added peaks", picks));
    refilter_peak_list();
  } else if (mode == kPickDeleteBackground) {
    int kept = 0;
    for (int b = 1; b <= std::clamp(extrbgpts.number, 0, kBackgroundPoints); ++b) {
      bool hit = false;
      for (int p = 1; p <= picks && !hit; ++p)
        hit = near_background_point(b, patpicks.column[static_cast<std::size_t>(p)],
                                    patpicks.row[static_cast<std::size_t>(p)]);
      if (hit) continue;
      const auto d = static_cast<std::size_t>(++kept), s = static_cast<std::size_t>(b);
      extrbgpts.tth[d] = extrbgpts.tth[s], extrbgpts.count[d] = extrbgpts.count[s];
      extrbgpts.entry[d] = extrbgpts.entry[s];
    }
    extrbgpts.number = kept;
    copy_to_rietveld_background();
  } else if (mode == kPickAddBackground) {
    for (int p = 1; p <= picks; ++p) {
      if (extrbgpts.number >= kBackgroundPoints) {
        print_and_show_message(
            "Warning", fmt::format("The background-point list is full ({} points)", kBackgroundPoints),
            msgarea.msg_warning);
        break;
      }
      const auto j = static_cast<std::size_t>(++extrbgpts.number);
      const auto q = static_cast<std::size_t>(p);
      extrbgpts.entry[j] = plotstate.interval_view;
      extrbgpts.tth[j] = static_cast<float>(pixel_to_tth(patpicks.column[q]));
      extrbgpts.count[j] = static_cast<float>((runstate.winheight - patpicks.row[q]) / static_cast<double>(plotwin.scale_y) -
                                              plotwin.shift_y);
    }
    copy_to_rietveld_background();
  }
  patpicks.number = 0;
  gfx_clear();
  draw_pattern();
}

void redraw_pattern() {
  PlotState& p = plotstate;
  p.frozen_scale = 1;
  if (guirun.profile_view == -1) guirun.profile_view = 1;
  const double W = runstate.winwidth, H = runstate.winheight;
  const double dx = static_cast<double>(p.zoom_tth_high) - p.zoom_tth_low;
  const double dy = static_cast<double>(p.zoom_count_high) - p.zoom_count_low;
  plotwin.shift_x = -p.zoom_tth_low;
  plotwin.scale_x = static_cast<float>(dx > 0.0 ? W / dx : 1.0);
  plotwin.shift_y = -p.zoom_count_low;
  plotwin.scale_y = static_cast<float>(dy > 0.0 ? H / dy : 1.0);
  guirun.x_offset = plotwin.shift_x, guirun.x_scale = plotwin.scale_x, guirun.y_scale = plotwin.scale_y;
  guirun.y_offset = static_cast<float>(H - static_cast<double>(plotwin.shift_y) * plotwin.scale_y);
  if (p.interval_view > intervals.count) p.interval_view = 200;
  int lo = pksearch.view_first, hi = pksearch.view_last;
  if (p.interval_view <= 50 && p.interval_view >= 1 && p.interval_view <= kIntervalEntries) {
    lo = intervals.first_point[static_cast<std::size_t>(p.interval_view)];
    hi = intervals.last_point[static_cast<std::size_t>(p.interval_view)];
  }
  if (hi <= 0 || hi > npoints) hi = npoints;
  gfx_clear();
  if (npoints < 1 || !(patrange.step() > 0.0f)) return;
  const double t1 = tth_corr(1), step = patrange.step();
  p.shown_first_point = std::max(lo, static_cast<int>(std::trunc((p.zoom_tth_low - t1) / step)) - 2);
  p.shown_last_point = std::min(hi, static_cast<int>(std::trunc((p.zoom_tth_high - t1) / step)) + 2);
  if (p.shown_last_point < lo || p.shown_first_point > hi) return;
  p.shown_first_point = std::clamp(p.shown_first_point, 1, npoints);
  p.shown_last_point = std::clamp(p.shown_last_point, 1, npoints);
  p.tth_first = tth_corr(p.shown_first_point);
  p.tth_last = tth_corr(p.shown_last_point);
  draw_pattern();
}

void pattern_zoom_to_area(int x0, int y0, int width, int height) {
  PlotState& p = plotstate;
  const int x1 = x0 + width - 1, y1 = y0 + height - 1;
  const double H = runstate.winheight;
  auto to_tth = [](int x) { return x / static_cast<double>(plotwin.scale_x) - plotwin.shift_x; };
  auto to_count = [H](int y) { return (H - y) / static_cast<double>(plotwin.scale_y) - plotwin.shift_y; };
  p.zoom_tth_low = static_cast<float>(to_tth(std::min(x0, x1)));
  p.zoom_tth_high = static_cast<float>(to_tth(std::max(x0, x1)));
  p.zoom_count_low = static_cast<float>(to_count(std::max(y0, y1)));
  p.zoom_count_high = static_cast<float>(to_count(std::min(y0, y1)));
  const int top = std::min(y0, y1);
  const int h = std::max(1, std::abs(height));
  p.zoom_top_row = top;
  p.zoom_height = h;
  p.autoscale_state = 0;
  p.axis_row = static_cast<float>(H * (p.axis_row - top) / h);
  p.tick_row = static_cast<float>(H * (p.tick_row - top) / h);
  p.diff_row = static_cast<float>(H * (p.diff_row - top) / h);
  redraw_pattern();
}

void pattern_rescale_view(int old_width, int old_height, int width, int height) {
  PlotState& p = plotstate;
  const double rx = old_width > 0 ? static_cast<double>(width) / old_width : 1.0;
  const double ry = old_height > 0 ? static_cast<double>(height) / old_height : 1.0;
  runstate.winwidth = width, runstate.winheight = height;
  patpicks.ratio_x = static_cast<float>(rx), patpicks.ratio_y = static_cast<float>(ry);
  if (p.frozen_scale == 1) {
    p.zoom_top_row = static_cast<int>(std::trunc(p.zoom_top_row * ry));
    p.zoom_height = static_cast<int>(std::trunc(p.zoom_height * ry));
    p.axis_row = static_cast<float>(p.axis_row * ry);
    p.tick_row = static_cast<float>(p.tick_row * ry);
    p.diff_row = static_cast<float>(p.diff_row * ry);
    redraw_pattern();
  } else {
    gfx_clear();
    draw_pattern();
  }
  patpicks.ratio_x = patpicks.ratio_y = 1.0f;
}

void pattern_reset_pick_and_redraw() {
  patpicks.number = 0;
  gfx_clear();
  draw_pattern();
}

void pattern_view_redraw() {
  const int w = runstate.winwidth, h = runstate.winheight;
  if (patpicks.drawn_width > 0 && patpicks.drawn_height > 0 &&
      (w != patpicks.drawn_width || h != patpicks.drawn_height)) {
    pattern_rescale_view(patpicks.drawn_width, patpicks.drawn_height, w, h);
    return;
  }
  pattern_redraw_view();
}

void pattern_redraw_view() {
  gfx_clear();
  draw_pattern();
}

}  // namespace pulx
