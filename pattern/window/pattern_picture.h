// The picture of the powder pattern in the main drawing area: the observed,
// computed, background and difference curves, the zero line, the interval
// marks, the 2-theta axis, the reflection ticks, the peak marks, the
// reflection profiles of a zoomed region, the range markers, the legend and
// the crosses of the picks not yet applied.  Everything goes through the
// graphics gateway; the interface's own pieces (range markers, legend, the
// Rietveld stage's background points and profiles) come through
// `pattern_window_hooks()`.  No toolkit here.
#pragma once

#include <array>
#include <functional>

namespace pulx {

// What the plot reaches through hooks (each may be empty: nothing drawn,
// nothing copied).
struct PatternWindowHooks {
  // The two range markers at pixel columns low and high.
  std::function<void(int low, int high)> draw_range_markers;
  // The legend box of the current plot stage.
  std::function<void()> draw_pattern_legend;
  // The Rietveld stage's background points: their number and the
  // 2-theta and count of point k (1-based).
  std::function<int()> rietveld_background_count;
  std::function<void(int k, float& tth, float& count)> rietveld_background_point;
  // The background points written into the Rietveld stage's list (n
  // points, 1-based arrays of 2-theta and count).
  std::function<void(int n, const float* tth, const float* count)> store_rietveld_background;
  // The Fourier recycling's factor and calculated |F| of reflection r
  // (false when the recycling has none).
  std::function<bool(int r, float& factor, float& fc)> recycling_factor;
  // The Rietveld stage's own reflection profiles between lo and hi.
  std::function<void(float lo, float hi)> rietveld_reflection_profiles;
};
PatternWindowHooks& pattern_window_hooks();
void reset_pattern_window_hooks();

// The pattern picks not applied yet: pixel column and row, 1-based.
inline constexpr int kPatternPicks = 100;
struct PatternPicks {
  int number = 0;
  std::array<int, kPatternPicks + 1> column{}, row{};
  // The resize ratios of the drawing area (1 except during a resize).
  float ratio_x = 1.0f, ratio_y = 1.0f;
  // The drawing size of the last picture (0 before the first).
  int drawn_width = 0, drawn_height = 0;
};
extern PatternPicks patpicks;
void reset_patpicks();

// The palette slots of the plot's objects in `viewopt.object_colours`.
enum PlotObject {
  kPlotObserved = 13, kPlotBackground, kPlotComputed, kPlotDifference, kPlotXAxis,
  kMarkReflections, kMarkBackground, kMarkInterval, kMarkPeak
};
int plot_colour(PlotObject object);

// The curve codes of curve_to_pixels.
enum PlotCurve { kCurveObserved = 2, kCurveDifference = 4, kCurveComputed = 5, kCurveBackground = 7 };

// The whole plot (plothooks.draw): ordinate range, mapping, then every
// piece in drawing order, and the flush.
void draw_pattern_picture();
// The value curve `curve` takes at point i (computed and difference with
// the interval scale of the curve rule).
double curve_value(int curve, int i);
// The interval entry whose scale a point takes: `curve_rule` true gives
// entry 1 to the standard peak's points of a range of fewer than 500
// points; the y range never does.
int scale_entry(int i, bool curve_rule);
// Fills Grafica_pattern (plot_columns, plot_rows) for the shown points.
void curve_to_pixels(int curve);
void draw_interval_marks(int n, int colour_odd, int colour_even);
void draw_reflection_ticks(float lo, float hi);
void draw_tth_axis(float lo, float hi);
void draw_peak_marks(float lo, float hi);
void draw_peak_list_marks(float lo, float hi);
void draw_pending_picks();

// The axis steps by width: major tick, label and minor tick steps.
struct AxisSteps {
  double major, label, minor;
};
AxisSteps axis_steps(double width);

// `dispflags`: plot type (1 line, 2 scatter, 3 line + symbol), marker
// (0-5), marker half-size (a negative plot type keeps them), then a redraw
// while the pattern is shown; the legend switch, with a redraw when it is
// switched off.
void set_pattern_display_flags(int plot_type, int marker, int half_size);
void set_pattern_legend(int on);

}  // namespace pulx
