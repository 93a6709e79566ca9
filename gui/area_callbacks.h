// The main drawing area's resize handler, connected after its configure
// handler (which has made the new surface).
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// Clears the new surface to the background (black for background 0,
// white for 1) and makes a "savescreen" surface of the same size; the run
// state's window size and the plot rectangle take the new size.  The
// first configure after start only clears the skip flag (nothing is
// drawn before the science side has started); every later one
// passes the new size to the viewer (area_hooks().view_resize_redraw) and,
// in display mode 0, draws the logo.
gboolean main_area_resized(GtkWidget* area, GdkEventConfigure* event, gpointer);

}  // namespace pulx
