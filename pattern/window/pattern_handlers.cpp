#include "pattern/window/pattern_handlers.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "extraction/edited_intervals.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_checks.h"
#include "pattern/peak_search.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_picks.h"
#include "pattern/window/pattern_picture.h"
#include "store/pattern_lists.h"

namespace pulx {

PatternHandlerHooks& pattern_handler_hooks() {
  static PatternHandlerHooks h;
  return h;
}

namespace {

std::size_t at(int k) { return static_cast<std::size_t>(k); }

int step_word() { return pattern_handler_hooks().gui_step_word ? pattern_handler_hooks().gui_step_word() : guirun.sub_step; }

void show_current_mode() { pattern_plot_mode(plotstate.stage, plotstate.submode); }

void clear_and_draw() {
  gfx_clear();
  draw_pattern();
}

std::array<int*, 8> switches() {
  PlotState& p = plotstate;
  return {&p.show_observed, &p.show_computed, &p.show_background, &p.show_difference,
          &p.show_axis,     &p.show_reflections, &p.show_bkg_points, &p.show_intervals};
}

// The save areas of the dialogs: one copy each.
struct PeaksSaved {
  PeakList list;
  float min_tth = 0, max_tth = 0, min_rel = 0;
  int wanted = 0;
};
PeaksSaved peaks_saved;
std::array<int, 8> options_saved{};

struct BackgroundSaved {
  ExtrBgPts points;
  int count = 0;
  std::array<std::array<float, kBackgroundCoefs + 1>, kIntervalEntries + 1> coef{};
  std::array<int, kIntervalEntries + 1> ncoef{};
};
BackgroundSaved background_saved;

struct RangeSaved {
  bool saved = false;
  int shown_first = 0, shown_last = 0, used_first = 0, used_last = 0;
  float tth_first = 0, tth_last = 0;
};
RangeSaved range_saved;

// The allowed points of the zoom: the shown interval (content up to
// `upto`) or the used range.
void allowed_points(int upto, int& lo, int& hi) {
  lo = pksearch.view_first, hi = pksearch.view_last;
  const int v = plotstate.interval_view;
  if (v >= 1 && v <= upto && v <= kIntervalEntries) lo = intervals.first_point[at(v)], hi = intervals.last_point[at(v)];
  if (hi <= 0 || hi > npoints) hi = npoints;
  lo = std::clamp(lo, 1, std::max(1, npoints));
}

}  // namespace

std::string reflections_at_cursor_text(int column) {
  int n = 0, position = 0;
  std::array<int, 11> list{};
  reflections_near_cursor(column, n, position, list);
  std::string text = " num.   h    k    l     2-theta \n";
  for (int q = 0; q < n; ++q) {
    const int r = list[at(q)];
    text += fmt::format("\n{:3d})  {:3d}  {:3d}  {:3d} {:10.2f}", r, xrefl.i(r, kRflH), xrefl.i(r, kRflK),
                        xrefl.i(r, kRflL), static_cast<float>(xrefl.r(r, kRflTth)));
    if (r == plotstate.cursor_reflection) text += " +";
  }
  return text;
}

void show_reflections_at_cursor(int column) {
  const std::string text = reflections_at_cursor_text(column);
  if (pattern_handler_hooks().show_reflection_label) pattern_handler_hooks().show_reflection_label(text);
}

double two_theta_to_d(double two_theta_deg) {
  if (two_theta_deg <= 0.0) return 0.0;
  const double lambda = datasets.wavelength > 0.0f ? datasets.wavelength : 1.5406;
  return lambda / (2.0 * std::sin(two_theta_deg / 2.0 * 3.14159265358979323846 / 180.0));
}

void pattern_options_exchange(int operation, int& word, std::vector<int>& record) {
  auto sw = switches();
  word = step_word();
  if (operation == 1) {
    record.assign(8, 0);
    for (int k = 0; k < 8; ++k) record[at(k)] = options_saved[at(k)] = *sw[at(k)];
    return;
  }
  bool changed = false;
  for (int k = 0; k < 8 && k < static_cast<int>(record.size()); ++k) {
    if (*sw[at(k)] != record[at(k)]) changed = true;
    *sw[at(k)] = record[at(k)];
  }
  if (changed) clear_and_draw();
}

void peak_search_conditions(int& operation, double& low, double& high, std::array<double, 4>& record) {
  if (operation == 1) {
    low = patrange.first_tth(), high = patrange.last_tth();
    record = {pksearch.search_min_tth, pksearch.search_max_tth, pksearch.min_rel_int,
              static_cast<double>(peaklist.npeak_keep)};
    return;
  }
  pksearch.search_min_tth = static_cast<float>(record[0]);
  pksearch.search_max_tth = static_cast<float>(record[1]);
  pksearch.min_rel_int = static_cast<float>(record[2]);
  pksearch.gui_rerun = 1;
  pksearch.search_mode = 1;
  peaklist.npeak_keep = peaklist.npeak = static_cast<int>(std::clamp(std::trunc(record[3]), 0.0, double(kMaxPeaks)));
  listing_line(std::string(16, ' ') + "********** NEW Peak Search conditions ************");
  int status = 0;
  new_peak_search(status);
  operation = step_word();
  pksearch.search_mode = 0;
  show_current_mode();
}

void background_function_exchange(int operation, int& code, int view) {
  if (view < 1 || view > kIntervalEntries) return;
  if (operation == 1)
    code = extrbgpoly.ncoef[at(view)];
  else
    extrbgpoly.ncoef[at(view)] = std::clamp(code, 1, kBackgroundCoefs);
}

void peak_list_save_restore(int& operation) {
  if (operation == 1) {
    peaks_saved.wanted = peaklist.npeak_keep;
    peaklist.npeak_keep = peaklist.npeak;
    peaks_saved.list = peaklist;
    peaks_saved.min_tth = pksearch.search_min_tth, peaks_saved.max_tth = pksearch.search_max_tth;
    peaks_saved.min_rel = pksearch.min_rel_int;
    operation = step_word();
    return;
  }
  peaklist = peaks_saved.list;
  peaklist.npeak_keep = peaks_saved.wanted;
  pksearch.search_min_tth = peaks_saved.min_tth, pksearch.search_max_tth = peaks_saved.max_tth;
  pksearch.min_rel_int = peaks_saved.min_rel;
  const std::string indent(16, ' ');
  listing_line(indent + std::string(52, '*'));
  listing_line(indent + "*          The originary search conditions         *");
  listing_line(indent + "*                 have been restored               *");
  listing_line(indent + std::string(52, '*'));
  refilter_peak_list();
}

void background_save_restore(int operation, int& count) {
  if (operation == 1) {
    background_saved.points = extrbgpts;
    background_saved.count = intervals.count;
    background_saved.coef = extrbgpoly.coef;
    background_saved.ncoef = extrbgpoly.ncoef;
  } else {
    extrbgpts = background_saved.points;
    intervals.count = background_saved.count;
    extrbgpoly.coef = background_saved.coef;
    extrbgpoly.ncoef = background_saved.ncoef;
  }
  count = intervals.count - 2;
}

void intervals_edit(int& operation) {
  Intervals& t = intervals;
  const int count = std::clamp(t.count, 1, kIntervalEntries);
  if (operation == -1) {
    operation = count - 2;
    for (int k = 1; k <= count - 1; ++k) guirun.edit_low[at(k - 1)] = t.start[at(k)], guirun.edit_high[at(k - 1)] = t.end[at(k)];
    return;
  }
  keep_interval_limits();
  const double t1 = npoints >= 1 ? tth(1) : 0.0, step = patrange.step();
  if (!(step > 0.0)) {
    operation = -1;
    return;
  }
  int new_count = count;
  for (int k = 1; k <= count - 1; ++k) {
    t.first_point[at(k)] = static_cast<int>(std::trunc((guirun.edit_low[at(k - 1)] - t1) / step + 1.5));
    t.last_point[at(k)] = static_cast<int>(std::trunc((guirun.edit_high[at(k - 1)] - t1) / step + 1.0));
    t.first_point[at(k)] = std::clamp(t.first_point[at(k)], 1, std::max(1, npoints));
    t.last_point[at(k)] = std::clamp(t.last_point[at(k)], 1, std::max(1, npoints));
  }
  for (int k = 2; k <= count - 1; ++k)
    if (guirun.edit_high[at(k - 1)] >= patrange.last_tth()) {
      new_count = k + 1;
      break;
    }
  t.count = new_count;
  int status = 0;
  check_user_intervals(status);
  operation = status;
}

void range_edit(int operation) {
  PlotState& p = plotstate;
  if (operation == 0) {
    range_saved.saved = false;
    const int a = std::clamp(pksearch.view_first, 1, std::max(1, npoints));
    const int b = pksearch.view_last <= 0 ? npoints : std::clamp(pksearch.view_last, 1, std::max(1, npoints));
    if (npoints >= 1) guirun.edit_low[0] = tth(a), guirun.edit_high[0] = tth(b);
    return;
  }
  if (operation == 1) {
    int first = pksearch.view_first, last = pksearch.view_last;
    for (int i = 1; i <= npoints; ++i) {
      if (tth(i) <= guirun.edit_low[0]) first = i;
      if (tth(i) <= guirun.edit_high[0]) last = i;
    }
    pksearch.view_first = first, pksearch.view_last = last;
    p.shown_first_point = first, p.shown_last_point = last;
    if (first >= 1 && first <= npoints) p.tth_first = tth_corr(first);
    if (last >= 1 && last <= npoints) p.tth_last = tth_corr(last);
    clear_and_draw();
    return;
  }
  if (operation == 2) {
    if (!range_saved.saved) {
      range_saved = {true, p.shown_first_point, p.shown_last_point, pksearch.view_first, pksearch.view_last,
                     p.tth_first, p.tth_last};
    }
    pksearch.view_first = p.shown_first_point = 1;
    pksearch.view_last = p.shown_last_point = npoints;
    if (npoints >= 1) {
      p.tth_first = tth_corr(1), p.tth_last = tth_corr(npoints);
      guirun.edit_low[0] = tth(1), guirun.edit_high[0] = tth(npoints);
    }
    clear_and_draw();
    return;
  }
  if (range_saved.saved) {
    p.shown_first_point = range_saved.shown_first, p.shown_last_point = range_saved.shown_last;
    pksearch.view_first = range_saved.used_first, pksearch.view_last = range_saved.used_last;
    p.tth_first = range_saved.tth_first, p.tth_last = range_saved.tth_last;
    range_saved.saved = false;
  }
  clear_and_draw();
}

void fit_background(int op) {
  plotstate.interval_view = op + 1;
  recompute_background(1);
  show_current_mode();
}

void pattern_autoscale() {
  PlotState& p = plotstate;
  if (p.autoscale_state == 1) return;
  if (p.frozen_scale != 1) {
    p.autoscale_state = 2;
    clear_and_draw();
    return;
  }
  p.autoscale_state = 1;
  p.frozen_scale = 0;
  if (p.interval_view > intervals.count) p.interval_view = 200;
  int lo = 1, hi = npoints;
  allowed_points(50, lo, hi);
  const double step = patrange.step();
  if (npoints >= 1 && step > 0.0) {
    const double t1 = tth_corr(1);
    const int first = static_cast<int>(std::trunc((p.zoom_tth_low - t1) / step)) - 2;
    const int last = static_cast<int>(std::trunc((p.zoom_tth_high - t1) / step)) + 2;
    p.shown_first_point = std::clamp(first, lo, hi);
    p.shown_last_point = std::clamp(last, lo, hi);
    // The zoom window's own limits, or the allowed points where it reaches beyond them.
    p.tth_first = first < lo ? tth_corr(p.shown_first_point) : p.zoom_tth_low;
    p.tth_last = last > hi ? tth_corr(p.shown_last_point) : p.zoom_tth_high;
  }
  clear_and_draw();
  p.frozen_scale = 0;
}

void pattern_zoom_step(int direction) {
  PlotState& p = plotstate;
  if (p.frozen_scale != 1 && p.autoscale_state != 1) return;
  const float dx = (p.zoom_tth_high - p.zoom_tth_low) / 5.0f;
  const float dy = (p.zoom_count_high - p.zoom_count_low) / 5.0f;
  int lo = 1, hi = npoints;
  allowed_points(10, lo, hi);
  if (npoints < 1) return;
  p.shown_first_point = lo, p.shown_last_point = hi;
  const float lower = tth_corr(lo), upper = tth_corr(hi);
  const float H = static_cast<float>(runstate.winheight);
  switch (direction) {
    case 1:
      if (p.zoom_tth_low > lower) p.zoom_tth_low -= dx, p.zoom_tth_high -= dx;
      break;
    case 2:
      if (p.zoom_tth_high < upper) p.zoom_tth_low += dx, p.zoom_tth_high += dx;
      break;
    case 3:
      if (!(p.zoom_count_high > p.y_top_counts)) {
        p.zoom_count_low += dy, p.zoom_count_high += dy;
        p.zoom_top_row = static_cast<int>(std::trunc(p.zoom_top_row - p.zoom_height / 5.0));
        p.axis_row += H / 5.0f, p.tick_row += H / 5.0f, p.diff_row += H / 5.0f;
      }
      break;
    case 4:
      if (!(p.axis_row < H)) {
        p.zoom_count_low -= dy, p.zoom_count_high -= dy;
        p.zoom_top_row = static_cast<int>(std::trunc(p.zoom_top_row + p.zoom_height / 5.0));
        p.axis_row -= H / 5.0f, p.tick_row -= H / 5.0f, p.diff_row -= H / 5.0f;
      }
      break;
    default:
      break;
  }
  if (p.autoscale_state == 1) {
    p.frozen_scale = 1;
    p.autoscale_state = 0;
    pattern_autoscale();
  } else {
    p.autoscale_state = 0;
    redraw_pattern();
  }
}

void zoom_off() {
  plotstate.frozen_scale = 0;
  plotstate.autoscale_state = 0;
  show_current_mode();
}

void redraw_after_edit(int view, int what) {
  if (what == 1) {
    if (pattern_handler_hooks().draw_structure) pattern_handler_hooks().draw_structure();
  } else if (what == 2) {
    // Entry view + 1 of the intervals table (beyond it the whole pattern)
    // shown afresh, its points and scale from the table: a zoom of the
    // view before is left.
    plotstate.interval_view = view + 1;
    zoom_off();
  } else if (what == 3) {
    clear_and_draw();
  }
}

void redraw_pattern_structure(int flag) {
  gfx_clear();
  if (flag == 1 && pattern_handler_hooks().draw_structure) pattern_handler_hooks().draw_structure();
}

void pattern_noop() {}

}  // namespace pulx
