// Clicks on the pattern: picks in the edit modes (peaks, background points,
// the reflection query), their application when the user confirms, the
// snapping of an added peak onto the pattern, and the redraws of a zoom.
#pragma once

#include <array>

namespace pulx {

// The edit modes of the pattern window.
enum PatternPickMode {
  kPickDeletePeaks = 40, kPickAddPeaks = 41, kPickDeleteBackground = 42, kPickAddBackground = 43,
  kPickReflectionQuery = 44
};

// A click at (column, row) in pick mode `mode`: 0 accepted (a pending
// pick), -1 refused (outside the range, nothing to delete, a duplicate, a
// full pick list, a query with no reflection near).
int pattern_pick(int mode, int column, int row);

// The reflections within 1 degree (strict) of the cursor among
// cursor_reflection - 5 .. + 5: their number, where cursor_reflection
// stands in the list (unchanged when absent), and the list.
void reflections_near_cursor(int column, int& n, int& position, std::array<int, 11>& list);

// A peak added at 2-theta x moved onto the largest observed count of the
// five points around the nearest point; ok 0 when a peak already stands
// there (within 1e-7 degree).
void snap_peak(float x, float& x_out, float& h_out, int& ok);

// Applies the pending picks of `mode`, writes the report line, redraws.
void edit_peak_list_report(int mode);

// The plot redrawn from the zoom window over the whole area.
void redraw_pattern();

// The Rietveld stage's background-point list holds this many points.
inline constexpr int kRietveldBackgroundPoints = 1000;

// The pattern branches of the viewer's handlers.
// A rectangle (top left x0, y0, width, height in pixels) zoomed: 2-theta and
// count limits of its corners, the zoom rows, then redraw_pattern.
void pattern_zoom_to_area(int x0, int y0, int width, int height);
// The drawing area resized to width x height with the plot zoomed or not.
void pattern_rescale_view(int old_width, int old_height, int width, int height);
// Pending picks cleared, the pattern drawn again.
void pattern_reset_pick_and_redraw();
void pattern_redraw_view();
// The viewer's redraw of the pattern (after a resize or a redraw request):
// when the drawing size differs from the size of the last picture, the
// resize of pattern_rescale_view from that size, else a redraw.
void pattern_view_redraw();

}  // namespace pulx
