/*
 * Keeps the pattern plot's shared record and turns a stage's request into display switches, a
 * displayed point range and a redraw. The mode call writes its choices into `plotstate`,
 * `pksearch` and `dataopts`, and the draw hook runs last so that it finds them complete. The scale
 * call derives one linear mapping from a data range and stores it in `plotwin`; the pixel
 * conversion only reads that mapping, so the scale must be set first, and set again after a resize
 * or a change of the difference switch.
 */
#include "pattern/plot_state.h"

#include <cmath>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"

namespace pulx {

PlotState plotstate;
PlotHooks plothooks;

void reset_plotstate() { plotstate = PlotState{}; }

void plot_to_pixels(float x, float y, int& column, int& row) {
  column = nint((static_cast<double>(x) + plotwin.shift_x) * plotwin.scale_x);
  row = runstate.winheight - nint((static_cast<double>(y) + plotwin.shift_y) * plotwin.scale_y);
}

void set_pattern_scale(float xmin, float ymin, float xmax, float ymax) {
  const double m = std::abs(1 - plotstate.autoscale_state);
  const double dx = m * (static_cast<double>(xmax) - xmin) / 20.0;
  double x0 = xmin - dx, x1 = xmax + dx;
  // Written as a negated comparison so that a NaN limit also lands here; a centre that is not
  // finite becomes 0, giving -0.5 to 0.5.
  if (!(x1 > x0)) {  // a single point or an empty range: never a zero width
    const double c = std::isfinite(x0) ? x0 : 0.0;
    x0 = c - 0.5, x1 = c + 0.5;
  }
  double ytop = static_cast<double>(ymax) + (static_cast<double>(ymax) - ymin) / 20.0;
  if (!(ytop > 0.0) || !std::isfinite(ytop)) ytop = 1.0;  // the ordinate still starts at 0
  const double W = runstate.winwidth, H = runstate.winheight;
  const double bottom = plotstate.show_difference == 1 ? 130.0 : 40.0;
  // Row of zero counts: with H 600 and no difference curve, 600 - 15 - 40 = 545. For ytop 1090 the
  // scale is 0.5 and shift_y 110, so 0 counts map to row 545 and 1090 counts to row 0.
  const double h = std::trunc(H - kPlotFontHeight - bottom);
  const double sx = W / (x1 - x0);
  const double sy = h / ytop;
  plotwin.scale_x = static_cast<float>(sx);
  plotwin.scale_y = static_cast<float>(sy);
  plotwin.shift_x = static_cast<float>(kPlotOriginColumn / sx - x0);
  plotwin.shift_y = static_cast<float>((H - h) / sy);
  guirun.x_scale = plotwin.scale_x;
  guirun.y_scale = plotwin.scale_y;
  guirun.x_offset = plotwin.shift_x;
  guirun.y_offset = static_cast<float>(H - static_cast<double>(plotwin.shift_y) * plotwin.scale_y);
  viewxform.plot_window = {static_cast<float>(x0), static_cast<float>(x1), 0.0f, static_cast<float>(ytop)};
}

void draw_pattern() {
  gfx_clear();
  if (plothooks.draw) plothooks.draw();
  runstate.stagedigit = runstate.stagecode % 10;
}

namespace {

int interval_entries() { return plothooks.interval_count ? plothooks.interval_count() : 1; }

void set_switches(int stage) {
  PlotState& p = plotstate;
  switch (stage) {
    case 2:
      p.show_observed = 1, p.show_computed = 0, p.show_background = 0, p.show_difference = 0;
      p.show_axis = 1, p.show_reflections = 1, dataopts.peak_marks = 0;
      break;
    case 3:
      p.show_observed = 1, p.show_computed = 0;
      p.show_background = pksearch.index_display > 0 ? 0 : 1;
      p.show_difference = 0, p.show_axis = 1, p.show_reflections = 1, dataopts.peak_marks = 0;
      break;
    case 4:
      // The four curve switches stay as the previous stage left them.
      p.show_axis = 1, p.show_reflections = 1, dataopts.peak_marks = 0;
      break;
    case 5:
      p.show_observed = 1, p.show_computed = 1, p.show_background = 1, p.show_difference = 1;
      p.show_axis = 1, p.show_reflections = 1, dataopts.peak_marks = 0;
      break;
    case 6:
      p.show_observed = 1, p.show_computed = 0, p.show_background = 0, p.show_difference = 0;
      p.show_axis = 1, p.show_reflections = 0, dataopts.peak_marks = 1;
      break;
    default:
      break;
  }
}

}  // namespace

void pattern_plot_mode(int stage, int submode) {
  PlotState& p = plotstate;
  p.stage = stage;
  guirun.plot_stage = stage;
  p.submode = submode;
  // An entry beyond the table falls back to the whole range, for example the 1000 set after the
  // alpha2 correction when the table is shorter.
  if (p.interval_view > interval_entries()) p.interval_view = 200;
  dataopts.peak_marks = 0;
  pksearch.plot_word = p.interval_view;
  const bool graphics = plothooks.graphics_wanted ? plothooks.graphics_wanted() : runstate.gfxwanted == 1;
  if (!graphics) return;

  // A view_last of 0 stands for the last point, and is resolved here before the range is copied
  // below.
  if (pksearch.view_last == 0 || pksearch.view_last > npoints) pksearch.view_last = npoints;
  set_switches(stage);
  if (submode == 3) {
    p.show_bkg_points = 1, p.show_intervals = 1;
  } else if (submode == 2) {
    p.show_intervals = 1, p.show_bkg_points = 0;
  } else if (submode == 1) {
    p.show_bkg_points = 0;
  }
  // Has to follow the sub-mode choice, since it overrides the background points that sub-mode 3
  // turns on.
  if (plothooks.smoothed_background && plothooks.smoothed_background()) p.show_bkg_points = 0;

  if (p.interval_view <= 10 && plothooks.interval_points) {
    plothooks.interval_points(p.interval_view, p.shown_first_point, p.shown_last_point);
  } else {
    p.shown_first_point = pksearch.view_first;
    p.shown_last_point = pksearch.view_last;
  }
  // An index outside 1..npoints leaves the previous two-theta limit in place.
  if (p.shown_first_point >= 1 && p.shown_first_point <= npoints) p.tth_first = tth_corr(p.shown_first_point);
  if (p.shown_last_point >= 1 && p.shown_last_point <= npoints) p.tth_last = tth_corr(p.shown_last_point);
  gfx_clear();
  if (plothooks.draw) plothooks.draw();
  runstate.stagedigit = runstate.stagecode % 10;
}

}  // namespace pulx
