// The mouse and keys over the main drawing area, sent to the window it
// shows by the display mode: the structure viewer (mode 1: its picks, the
// drag that turns or shifts the model, its keys) or the pattern (mode 2,
// also the Rietveld pattern: the cursor read-out on the status line, the
// two 2-theta range markers, the pattern's picks).  The area zoom by
// rubber band works over both: it starts where the button goes down, ends
// on the release, and Escape or button 3 cancel it.
//
// Drawing goes into the area's surface and is painted at once; the rubber
// band alone is an overlay the area's "draw" handler paints over the
// surface, so the surface stays as it was.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace pulx {

struct DrawEvents {
  int no_drag_since_release = 1;
  int area_zoom = 0;           // 1 from begin_area_zoom to the release
  int label_moving = 0;
  int label_drag = 0;
  int legend_drag = 0;
  int grab_dx = 0, grab_dy = 0;  // the grab point inside the legend
  int drag_enabled = 0;        // set by a button-1 or button-2 press in the area
  int marker_low = -1, marker_high = -1;  // pixel x of the range markers
  int grab_low = 0, grab_high = 0;
  int band_x0 = -1, band_y0 = -1, band_w = 0, band_h = 0;  // the rubber band
  int last_x0 = -1, last_y0 = -1;  // the last zoom rectangle's corner
  std::string prompt;          // the toolbar's prompt the read-out follows
};
extern DrawEvents drawevents;
void reset_drawevents();

// What the pattern window's order puts behind the mouse (each may be
// empty; two_theta_to_d then uses Bragg's law with 1.5406 A).
struct PatternMouseHooks {
  // The shown window's own press and key handlers (the viewer's picks,
  // which over the pattern go to the pattern's picks; the viewer's keys).
  std::function<gboolean(GtkWidget*, GdkEventButton*)> window_press;
  std::function<gboolean(GtkWidget*, GdkEventKey*)> window_key;
  std::function<double(double two_theta)> two_theta_to_d;
  std::function<void(int x)> clamp_spin_low, clamp_spin_high;
  std::function<void(int x0, int y0, int width, int height)> zoom_to_area;
  std::function<void(int x, int y, int code)> drag_start;
  std::function<void()> drag_end;
  std::function<void(int code)> redraw_view;
  // A legend drag: the legend frame drawn with its top left corner there.
  std::function<void(int x, int y)> drag_legend;
};
PatternMouseHooks& pattern_mouse_hooks();

// d by Bragg's law, d = lambda / (2 sin(2-theta / 2)); 0 for 2-theta <= 0.
double bragg_d(double two_theta_deg, double wavelength);
// The hook, else Bragg's law with 1.5406 A.
double two_theta_to_d_bridge(double two_theta_deg);

// The status line's text for the pointer at (x, y) over the pattern: the
// prompt, then "    2-Theta: %.2f  d: %.2f  counts: %.2f"; the prompt
// alone when that is longer than the configured width / 8 characters.
std::string cursor_readout_text(int x, int y);

// A press on the pattern at (x, y) while the limit markers are shown
// (`guirun.edit_markers` 1): within 5 pixels of a marker's column and in
// the top 6 rows it grabs that marker (the lower first when both are in
// reach) for the motion handler; true when it grabbed one.
bool grab_pattern_marker(int x, int y);
// A press on the pattern within 5 pixels of the shown legend's box starts
// a legend drag: the screen saved, the corner marks drawn, the grab
// point's offset kept; true when it did.
bool grab_pattern_legend(int x, int y);

// A press: in area-zoom mode button 1 or 2 starts the band there and
// button 3 cancels the zoom; otherwise, over the pattern, a press on a
// marker's head or the legend grabs it; else button 1 or 2 enables a drag
// and the press goes to the shown window's press handler.
gboolean main_area_press(GtkWidget* area, GdkEventButton* event, gpointer = nullptr);
// A motion: the legend and marker drags and the read-out over the
// pattern; with button 1 or 2 held after a press in the area, the band in
// area-zoom mode, else in the structure view the viewer's drag.
gboolean main_area_motion(GtkWidget* area, GdkEventMotion* event, gpointer = nullptr);
// A release: ends the marker grabs, the band (the zoom) and, in the
// structure view, the viewer's drag.
gboolean main_area_release(GtkWidget* area, GdkEventButton* event, gpointer = nullptr);
// Escape in area-zoom mode cancels the zoom; other keys go to the shown
// window's key handler.
gboolean main_area_key(GtkWidget* area, GdkEventKey* event, gpointer = nullptr);
void begin_area_zoom(GtkWidget* widget, gpointer data);
// Leaves area-zoom mode without zooming: the band erased, menus, toolbar
// and cursor as before the zoom began.
void cancel_area_zoom();

// Mode 1 copies the surface to "savescreen"; any other mode copies it back
// and paints it.
void save_restore_screen(int mode);
// Stores the markers, saves the screen and draws a marker at each.
void mark_two_theta_range(int x_low, int x_high);
void draw_pattern_marker(int x);
// The contrast colour's colour-table entry (opposite the background).
int contrast_entry();

// Installs the handlers on the area hooks and registers begin_area_zoom.
void install_pattern_mouse();

}  // namespace pulx
