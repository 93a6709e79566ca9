#include "pattern/window/pattern_picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/reflection_profiles.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"

namespace pulx {

PatternPicks patpicks;
void reset_patpicks() { patpicks = PatternPicks{}; }

PatternWindowHooks& pattern_window_hooks() {
  static PatternWindowHooks h;
  return h;
}
void reset_pattern_window_hooks() { pattern_window_hooks() = PatternWindowHooks{}; }

int plot_colour(PlotObject object) { return viewopt.object_colours[static_cast<std::size_t>(object)]; }

void set_pattern_display_flags(int plot_type, int marker, int half_size) {
  if (plot_type >= 0) {  // a negative first value keeps the switches
    dispflags.flags[0] = plot_type;
    dispflags.flags[1] = marker;
    dispflags.flags[2] = half_size;
  }
  if (guirun.window_mode == 2) {
    gfx_clear();
    draw_pattern();
  }
}

void set_pattern_legend(int on) {
  dispflags.flags[3] = on;
  // Switched off, the box must go: the picture is drawn again without it.
  if (on == 0 && guirun.window_mode == 2) {
    gfx_clear();
    draw_pattern();
  }
}

namespace {

constexpr float kF = kPlotFontHeight;

int stage_digit() {
  runstate.stagedigit = runstate.stagecode % 10;
  return runstate.stagedigit;
}

bool rietveld() { return guirun.rietveld_mode == 1; }

float scale_of(int entry) {
  if (entry < 1 || entry > kIntervalEntries) return 0.0f;
  return extrfit.interval_scale[static_cast<std::size_t>(entry)];
}

int last_of(int entry) { return intervals.last_point[static_cast<std::size_t>(entry)]; }

// The row of zero counts.
int zero_row() { return runstate.winheight - nint(static_cast<double>(plotwin.shift_y) * plotwin.scale_y); }

int column_of(double x) { return nint((x + plotwin.shift_x) * plotwin.scale_x); }

bool range_valid() {
  const PlotState& p = plotstate;
  return p.shown_first_point >= 1 && p.shown_last_point <= npoints && p.shown_first_point <= p.shown_last_point &&
         counts.allocated();
}

// Widens [lo, hi] by the value v.
void widen(double v, float& hi, float& lo) {
  if (!std::isfinite(v)) return;
  hi = std::max(hi, static_cast<float>(v));
  lo = std::min(lo, static_cast<float>(v));
}

void copy_rietveld_background() {
  const auto& h = pattern_window_hooks();
  if (!h.rietveld_background_count || !h.rietveld_background_point) return;
  const int n = std::clamp(h.rietveld_background_count(), 0, kBackgroundPoints);
  for (int k = 1; k <= n; ++k)
    h.rietveld_background_point(k, extrbgpts.tth[static_cast<std::size_t>(k)],
                                extrbgpts.count[static_cast<std::size_t>(k)]);
  extrbgpts.number = n;
}

// Step 2: the ordinate range of the curves shown.
void ordinate_range(float& ymin) {
  PlotState& p = plotstate;
  p.y_top = -9999.0f;
  ymin = 9999.0f;
  if (rietveld()) copy_rietveld_background();
  if (range_valid()) {
    bool first = true;
    auto take = [&](double v) {
      if (!std::isfinite(v)) return;
      if (first) {
        p.y_top = static_cast<float>(v), ymin = static_cast<float>(v), first = false;
      } else {
        widen(v, p.y_top, ymin);
      }
    };
    for (int i = p.shown_first_point; i <= p.shown_last_point; ++i) {
      const double o = rietveld() ? obs_saved(i) : obs(i);
      const double c = rietveld() ? static_cast<double>(calc(i)) + bkg(i)
                                  : static_cast<double>(calc(i)) * scale_of(scale_entry(i, false)) + bkg(i);
      if (p.show_observed == 1) take(o);
      if (p.show_computed == 1) take(c);
      if (p.show_difference == 1) take(o - c);
      if (p.show_background == 1) take(bkg(i));
    }
  }
  p.y_top_counts = static_cast<int>(std::trunc(std::clamp(p.y_top, -2.0e9f, 2.0e9f)));
}

void polyline_of_shown(int colour) {
  const PlotState& p = plotstate;
  const int n = p.shown_last_point - p.shown_first_point + 1;
  if (n < 1) return;
  std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    x[static_cast<std::size_t>(k)] = static_cast<float>(plot_columns(p.shown_first_point + k));
    y[static_cast<std::size_t>(k)] = static_cast<float>(plot_rows(p.shown_first_point + k));
  }
  draw_polyline_gui(1, n, colour, x, y);
}

void draw_observed() {
  const PlotState& p = plotstate;
  curve_to_pixels(kCurveObserved);
  const int colour = plot_colour(kPlotObserved);
  const int type = dispflags.flags[0], marker = dispflags.flags[1], s = dispflags.flags[2];
  if (type == 1) {
    polyline_of_shown(colour);
    return;
  }
  if (type != 2 && type != 3) return;
  for (int i = p.shown_first_point; i <= p.shown_last_point; ++i) {
    const int c = plot_columns(i), r = plot_rows(i);
    switch (marker) {
      case 0: gfx_marker(c, r, s, colour, 1); break;
      case 1: gfx_marker(c, r, s, colour, 0); break;
      case 2: gfx_circle(c, r, s, colour, 0, colour); break;
      case 3: gfx_circle(c, r, s, colour, 1, colour); break;
      case 4: gfx_box(c - s, r - s, c + s, r + s, colour, -1); break;
      case 5: gfx_box(c - s, r - s, c + s, r + s, colour, colour); break;
      default: break;
    }
  }
  if (type == 3) polyline_of_shown(colour);
}

void draw_background_points() {
  const PlotState& p = plotstate;
  const double lo = tth(p.shown_first_point), hi = tth(p.shown_last_point);
  const int colour = plot_colour(kMarkBackground);
  const int n = std::clamp(extrbgpts.number, 0, kBackgroundPoints);
  for (int b = 1; b <= n; ++b) {
    const auto k = static_cast<std::size_t>(b);
    if (!(extrbgpts.tth[k] > lo && extrbgpts.tth[k] < hi)) continue;
    if (p.interval_view <= 10 && extrbgpts.entry[k] != p.interval_view) continue;
    int c = 0, r = 0;
    plot_to_pixels(extrbgpts.tth[k], extrbgpts.count[k], c, r);
    gfx_circle(c, r, 3, colour, 0, colour);
  }
}

void peak_bar(float tth2, float height, int colour) {
  int c = 0, r = 0;
  plot_to_pixels(tth2, height, c, r);
  gfx_thick_line(c, r - 20, c, r - 10, colour, 1);
}

}  // namespace

int scale_entry(int i, bool curve_rule) {
  const int count = intervals.count;
  if (curve_rule && count >= 1 && plotstate.shown_last_point - plotstate.shown_first_point < 500 && i <= last_of(1))
    return 1;
  if (count >= 2 && i <= last_of(2)) return 2;
  for (int k = 3; k <= std::min(count, kIntervalEntries); ++k)
    if (last_of(k - 1) < i && i <= last_of(k)) return k;
  return std::clamp(count, 1, kIntervalEntries);
}

double curve_value(int curve, int i) {
  if (rietveld()) {
    switch (curve) {
      case kCurveObserved: return obs_saved(i);
      case kCurveComputed: return static_cast<double>(calc(i)) + bkg(i);
      case kCurveBackground: return bkg(i);
      case kCurveDifference: return static_cast<double>(obs_saved(i)) - calc(i) - bkg(i);
      default: return 0.0;
    }
  }
  switch (curve) {
    case kCurveObserved: return obs(i);
    case kCurveBackground: return bkg(i);
    case kCurveComputed: return static_cast<double>(calc(i)) * scale_of(scale_entry(i, true)) + bkg(i);
    case kCurveDifference:
      return static_cast<double>(obs(i)) - (static_cast<double>(calc(i)) * scale_of(scale_entry(i, true)) + bkg(i));
    default: return 0.0;
  }
}

void curve_to_pixels(int curve) {
  const PlotState& p = plotstate;
  if (!range_valid()) return;
  if (!plot_columns.allocated() || plot_columns.extent(1) < npoints) {
    plot_columns.allocate(npoints);
    plot_rows.allocate(npoints);
  }
  const double H = runstate.winheight;
  for (int i = p.shown_first_point; i <= p.shown_last_point; ++i) {
    plot_columns(i) = column_of(tth_corr(i));
    double v = curve_value(curve, i);
    if (!std::isfinite(v)) v = 0.0;
    const double row = H - nint((v + plotwin.shift_y) * plotwin.scale_y);
    plot_rows(i) = curve == kCurveDifference ? static_cast<int>(std::trunc(row + (p.tick_row - p.diff_row)))
                                             : static_cast<int>(row);
  }
}

void draw_interval_marks(int n, int colour_odd, int colour_even) {
  const PlotState& p = plotstate;
  if (p.show_intervals != 1 || !range_valid()) return;
  const int digit = stage_digit();
  const int r0 = zero_row();
  for (int k = 1; k <= std::min(n, kIntervalEntries); ++k) {
    int a = intervals.first_point[static_cast<std::size_t>(k)], b = last_of(k);
    if (!(b >= p.shown_first_point && a <= p.shown_last_point)) continue;
    if (a < p.shown_first_point && p.shown_first_point < b) a = p.shown_first_point;
    if (a < p.shown_last_point && p.shown_last_point < b) b = p.shown_last_point;
    a = std::clamp(a, 1, npoints), b = std::clamp(b, 1, npoints);
    int ca = 0, ra = 0, cb = 0, rb = 0;
    plot_to_pixels(tth_corr(a), obs(a), ca, ra);
    plot_to_pixels(tth_corr(b), obs(b), cb, rb);
    int colour = colour_odd, row = r0 + 2;
    if (k == 1 && digit == 4) {
      row = r0 - 1;
    } else if (k % 2 == 0) {
      colour = colour_even, row = r0 + 4;
    }
    for (auto [c, r] : {std::pair{ca, ra}, std::pair{cb, rb}}) {
      gfx_line(c - 5, r, c, r, colour);
      gfx_line(c, r, c + 5, r, colour);
      gfx_line(c, r - 5, c, r, colour);
      gfx_line(c, r, c, r + 5, colour);
    }
    gfx_line(ca, row, cb, row, colour);
    gfx_line(ca, row - 1, cb, row - 1, colour);
  }
}

void draw_reflection_ticks(float lo, float hi) {
  PlotState& p = plotstate;
  const int colour = plot_colour(kMarkReflections);
  int t = 0;
  if (p.frozen_scale == 1) {
    t = static_cast<int>(std::trunc(p.tick_row));
  } else {
    t = static_cast<int>(std::trunc(runstate.winheight - kF - 30.0f));
    p.tick_row = static_cast<float>(t);
  }
  const int n = std::clamp(reflcnt.nref, 0, kUser);
  for (int r = 1; r <= n; ++r) {
    const float x = xrefl.r(r, kRflTth);
    if (lo <= x && x <= hi) {
      const int c = column_of(x);
      gfx_line(c, t, c, t + 10, colour);
    }
  }
}

AxisSteps axis_steps(double w) {
  AxisSteps s{5.0, 10.0, 1.0};
  if (w <= 10.0) s.major = 0.5, s.label = 1.0;
  else if (w <= 20.0) s.major = 5.0, s.label = 5.0;
  if (w < 10.0) s.minor = 0.5;
  if (w < 5.0) s.minor = 0.1;
  return s;
}

void draw_tth_axis(float lo, float hi) {
  PlotState& p = plotstate;
  const int colour = plot_colour(kPlotXAxis);
  const double w = static_cast<double>(hi) - lo;
  const AxisSteps st = axis_steps(w);
  int y = 0;
  if (p.frozen_scale == 1) {
    y = static_cast<int>(std::trunc(p.axis_row));
  } else {
    y = static_cast<int>(std::trunc(runstate.winheight - kF - 10.0f));
    p.axis_row = static_cast<float>(y);
  }
  gfx_line(column_of(lo), y, column_of(hi), y, colour);
  const int yt = static_cast<int>(std::trunc(y + kF / 2.0f)), yl = static_cast<int>(std::trunc(y + kF));
  // Steps are counted, not summed, so that a long axis lands exactly on
  // its multiples.
  if (hi > 0.0f) {
    for (long k = 1;; ++k) {
      const double t = k * st.major;
      if (lo <= t && t <= hi) gfx_line(column_of(t), y, column_of(t), yt, colour);
      if (t >= hi) break;
    }
  }
  if (lo <= 0.0001f) {
    const int w0 = gfx_text_width("0");
    gfx_text(column_of(0.0) - w0 / 2, yl, "0", colour);
  }
  if (hi > 0.0f) {
    for (long k = 1;; ++k) {
      const double s = k * st.label;
      if (lo <= s && s <= hi) {
        const std::string text = fmt::format("{}", static_cast<int>(s));  // the I3 field, left-adjusted
        const int tw = gfx_text_width(text);
        gfx_text(column_of(s) - tw / 2, yl, text, colour);
      }
      if (s >= hi) break;
    }
  }
  const double start = std::trunc(static_cast<double>(lo));
  for (long k = 0;; ++k) {
    const double f = start + k * st.minor;
    if (!(f < hi)) break;
    if (lo <= f + 1e-9 && f <= hi) gfx_line(column_of(f), y, column_of(f), y - 5, colour);
  }
}

void draw_peak_marks(float lo, float hi) {
  (void)lo;
  const int colour = plot_colour(kMarkPeak);
  const int n = std::clamp(peaklist.npeak, 0, kMaxPeaks);
  for (int k = 1; k <= n; ++k) {
    const auto j = static_cast<std::size_t>(k);
    if (peaklist.peak_flag[j] != 0 && plotstate.tth_first <= peaklist.peak_tth[j] && peaklist.peak_tth[j] <= hi)
      peak_bar(peaklist.peak_tth[j], peaklist.peak_height[j], colour);
  }
}

void draw_peak_list_marks(float lo, float hi) {
  std::array<float, kMaxPeaks + 1> wt{}, wh{};
  if (idxpeaks.source == 1 && idxpeaks.stored_switch_1 == 1 && idxpeaks.stored_switch_2 == 1) {
    int count = 0, start = 0, end = 0, head = 0, allocated = 0;
    store_get_entry(39, count, start, end, head, allocated);
    if (count > 0) load_peak_list_5();
    for (int k = 1; k <= std::clamp(peaklist.npeak, 0, kMaxPeaks); ++k) {
      const auto j = static_cast<std::size_t>(k);
      wt[j] = peaklist.peak_tth[j], wh[j] = peaklist.peak_height[j];
      if (peaklist.peak_flag[j] == 1 && k <= kPeakEntries) idxpeaks.idx_rel_int[j] = peaklist.peak_height[j];
    }
  } else if (idxpeaks.source > 1) {
    for (int k = 1; k <= std::min(kMaxPeaks, kPeakEntries); ++k) {
      const auto j = static_cast<std::size_t>(k);
      wt[j] = idxpeaks.idx_tth[j], wh[j] = idxpeaks.idx_rel_int[j];
    }
  } else {
    return;
  }
  int colour = viewopt.object_colours[5];
  for (int k = 1; k <= std::clamp(peaklist.npeak, 0, std::min(kMaxPeaks, kPeakEntries)); ++k) {
    const auto j = static_cast<std::size_t>(k);
    if (!(lo <= wt[j] && wt[j] <= hi)) continue;
    if (peaklist.peak_flag[j] == 1) colour = plot_colour(kMarkPeak);
    else if (peaklist.peak_flag[j] == 2) colour = plot_colour(kMarkReflections);
    peak_bar(wt[j], wh[j], colour);
  }
}

void draw_pending_picks() {
  const int colour = 1 - viewopt.background_colour;
  for (int k = 1; k <= std::clamp(patpicks.number, 0, kPatternPicks); ++k) {
    const auto j = static_cast<std::size_t>(k);
    patpicks.column[j] = nint(patpicks.column[j] * static_cast<double>(patpicks.ratio_x));
    patpicks.row[j] = nint(patpicks.row[j] * static_cast<double>(patpicks.ratio_y));
    const int c = patpicks.column[j], r = patpicks.row[j];
    gfx_line(c - 6, r, c + 6, r, colour);
    gfx_line(c, r - 6, c, r + 6, colour);
  }
}

void draw_pattern_picture() {
  PlotState& p = plotstate;
  guirun.window_mode = 2;
  stage_digit();
  float ymin = 9999.0f;
  ordinate_range(ymin);
  if (p.auto_scale == 1 && p.frozen_scale == 0) set_pattern_scale(p.tth_first, ymin, p.tth_last, p.y_top);
  const int H = runstate.winheight;
  if (range_valid()) {
    if (p.show_observed == 1) draw_observed();
    if (p.show_computed == 1) {
      curve_to_pixels(kCurveComputed);
      polyline_of_shown(plot_colour(kPlotComputed));
    }
    if (p.show_background == 1) {
      curve_to_pixels(kCurveBackground);
      polyline_of_shown(plot_colour(kPlotBackground));
      if (p.show_bkg_points == 1) draw_background_points();
    }
    const int c0 = column_of(tth(p.shown_first_point)), c1 = column_of(tth(p.shown_last_point));
    gfx_line(c0, zero_row(), c1, zero_row(), plot_colour(kPlotXAxis));
    if (!rietveld()) draw_interval_marks(intervals.count - 1, plot_colour(kMarkPeak), plot_colour(kMarkInterval));
    const float lo = std::max(p.tth_first, tth_corr(p.shown_first_point));
    const float hi = std::min(p.tth_last, tth_corr(p.shown_last_point));
    if (p.show_axis == 1) draw_tth_axis(lo, hi);
    if (p.show_reflections == 1) draw_reflection_ticks(p.tth_first, p.tth_last);
    if (dataopts.peak_marks == 1) draw_peak_marks(p.tth_first, p.tth_last);
    if (idxpeaks.list_display == 1) draw_peak_list_marks(p.tth_first, p.tth_last);
    if (p.show_difference == 1) {
      if (p.frozen_scale != 1) p.diff_row = static_cast<float>(H) - kF - 80.0f;
      const int dr = static_cast<int>(std::trunc(p.diff_row));
      gfx_line(c0, dr, c1, dr, plot_colour(kPlotXAxis));
      curve_to_pixels(kCurveDifference);
      polyline_of_shown(plot_colour(kPlotDifference));
    }
    if (guirun.profile_view == 1) {
      const auto whole = static_cast<std::size_t>(std::clamp(intervals.count, 1, kIntervalEntries));
      const float plo = std::max(p.zoom_tth_low, intervals.start[whole]);
      const float phi = std::min(p.zoom_tth_high, intervals.end[whole]);
      int first = 0, last = 0, status = 0, entries = 0;
      float count = 0.0f;
      draw_reflection_profiles(plo, phi, first, last, status, entries, count);
    }
  }
  if (guirun.edit_markers == 1 && pattern_window_hooks().draw_range_markers) {
    const auto e = static_cast<std::size_t>(std::clamp(guirun.edit_index, 0, 9));
    auto col = [](float t) { return static_cast<int>(std::trunc((t + plotwin.shift_x) * plotwin.scale_x)); };
    pattern_window_hooks().draw_range_markers(col(guirun.edit_low[e]), col(guirun.edit_high[e]));
  }
  if (dispflags.flags[3] == 1 && pattern_window_hooks().draw_pattern_legend) pattern_window_hooks().draw_pattern_legend();
  if (patpicks.number > 0) draw_pending_picks();
  patpicks.drawn_width = runstate.winwidth, patpicks.drawn_height = runstate.winheight;
  gfx_flush();
}

}  // namespace pulx
