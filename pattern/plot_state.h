// The state record of the pattern plot, `plotstate`, and the one entry the
// stages use to change it, `pattern_plot_mode`.  Without graphics the call
// records the plot stage and its words and returns; with a display the
// interface draws the pattern from this record (the drawing belongs to the
// interface side and hooks in through set_pattern_draw_hook).
#pragma once

#include <cstdint>

namespace pulx {

struct PlotState {
  std::int32_t fit_resume = 0;       // resume word of the extraction fit (not read by the plot)
  float tth_first = 0.0f;            // two-theta of the first displayed point
  float tth_last = 0.0f;             // two-theta of the last displayed point
  std::int32_t interval_view = 0;    // interval entry shown; 200/333: the whole range
  std::int32_t shown_first_point = 0;
  std::int32_t shown_last_point = 0;
  float y_top = -9999.0f;
  std::int32_t frozen_scale = 0;     // 1 after a zoom
  float axis_row = 0.0f;
  float tick_row = 0.0f;
  float zoom_tth_low = 0.0f, zoom_tth_high = 0.0f;
  float zoom_count_high = 0.0f, zoom_count_low = 0.0f;
  std::int32_t zoom_top_row = 0, zoom_height = 0;
  std::int32_t auto_scale = 1;
  float diff_row = 0.0f;
  std::int32_t show_observed = 0, show_computed = 0, show_background = 0, show_difference = 0;
  std::int32_t show_axis = 0, show_reflections = 0, show_bkg_points = 0, show_intervals = 0;
  std::int32_t autoscale_state = 0;
  std::int32_t cursor_reflection = 0;
  std::int32_t y_top_counts = 0;
  std::int32_t stage = 0;            // plot stage: 2..6, 101 in the Rietveld stage
  std::int32_t submode = 0;
};
extern PlotState plotstate;
// The record as the start-up reset leaves it: zero, auto_scale 1.
void reset_plotstate();

// Records the plot stage and sub-mode; with graphics wanted also sets the
// display switches of the stage and the displayed range, and asks the
// interface to draw.
void pattern_plot_mode(int stage, int submode);

// The pixel of a plot point (2-theta, counts) in the drawing area: column
// NINT((x + x offset) x scale x), row H - NINT((y + y offset) x scale y)
// with the mapping of `plotwin` and H the drawing height of `runstate`
// (NINT: halves away from zero).
void plot_to_pixels(float x, float y, int& column, int& row);

// The drawing font height of the plot's margins and the plot origin
// column x0 (1 after any resize).
inline constexpr float kPlotFontHeight = 15.0f;
inline constexpr int kPlotOriginColumn = 1;

// The mapping of the pattern plot onto the drawing area (W x H of
// `runstate`): X0 = xmin - m dx, X1 = xmax + m dx with dx 5 % of the
// range (m 0 right after an autoscale of a zoom window); the ordinate from
// 0 to Ytop = ymax + 5 % of (ymax - ymin); zero counts on row
// H - F - B (B 130 with the difference curve shown, else 40), Ytop on row
// 0, X0 on column x0.  A degenerate range never gives an infinite scale:
// with Ytop <= 0 the ordinate runs from 0 to 1 count, with X1 <= X0 the
// abscissa spans X0 +- 0.5 degrees.  The words go to `plotwin` and to
// `guirun` (`x_scale`, `y_scale`, `x_offset`, `y_offset` the zero row);
// X0, X1, 0, Ytop to the world limits `viewxform.plot_window`.
void set_pattern_scale(float xmin, float ymin, float xmax, float ymax);

// Draws the whole plot from `plotstate` over what the area holds (the
// interface's drawing behind `plothooks.draw`; nothing without it).
void draw_pattern();

// Where the plot finds what other stages own: whether graphics is wanted
// (without a hook: the run's graphics switch), the number of entries of the extraction's interval table with the first
// and last point of an entry, whether the "smoo" background is in force,
// and the drawing itself.  Each other hook may be left empty: the table
// then has one entry spanning the pattern, and nothing is drawn.
struct PlotHooks {
  bool (*graphics_wanted)() = nullptr;
  int (*interval_count)() = nullptr;
  void (*interval_points)(int entry, int& first, int& last) = nullptr;
  bool (*smoothed_background)() = nullptr;
  void (*draw)() = nullptr;
};
extern PlotHooks plothooks;

}  // namespace pulx
