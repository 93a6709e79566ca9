// The direct services of the interface that the science side calls
// beside the request server: the screen refresh, the status line and the
// progress bar, and the two batch-drawing services.  They share the
// server's drawing target and colour table.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string>
#include <vector>

namespace pulx {

// Paints the current target's surface on its window at once (the science
// side computes without running the main loop, so a queued redraw alone
// would show nothing until it does).  Nothing while no display is open.
void refresh_drawing_area();
// Paints an area's surface on its window at once.
void paint_area_now(GtkWidget* area);

// The status line shows the text, whole.
void statusbar_message(const std::string& text);

// Operation 1: the bar at q / r (limited to 0..1; r = 0 gives a full bar
// for q > 0, an empty one otherwise); 2: reset and shown; 3: hidden; 4:
// the status line shows the text.  Pending events run first while event
// pumping is on.  Returns 0.
int progress_control(int operation, int q, int r, const std::string& text);

// Bonds in two halves: line i from (x1, y1) to (xm, ym) in colour1[i], then
// from (xm, ym) to (x2, y2) in colour2[i]; clear first fills the main
// drawing area with the background colour.
void draw_bicolour_lines(const std::vector<int>& x1, const std::vector<int>& y1, const std::vector<int>& xm,
                         const std::vector<int>& ym, const std::vector<int>& x2, const std::vector<int>& y2,
                         const std::vector<int>& colour1, const std::vector<int>& colour2, int count, int clear);

// One polyline through the elements first..last (1-based, inclusive) of
// the pixel arrays, each coordinate truncated to 16 bits.  Any number of
// points.
void draw_polyline_range(int first, int last, int colour, std::span<const float> x, std::span<const float> y);

// A "+" of 13 pixels centred on (x, y), shown at once.
void draw_cross_marker(int x, int y, int colour);

}  // namespace pulx
