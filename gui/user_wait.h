// The wait for the user after a job (request 999) and the read-only
// "Distances" window.
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// Decides the wait after a job.  With the job-finished word set it says
// goodbye on standard output and returns 0 (no wait).  Otherwise it stops
// the busy animation and sets menus, main toolbar and viewer tools for
// what is shown: display mode 1 menu state 5 and tools on, mode 2 menu
// state 1 and tools off, mode 0 the state at start and tools off; any
// other mode changes nothing.  Returns 1 (wait).
int prepare_user_wait(int unused = 0);
// The menus, the main toolbar and the viewer tools for what is shown
// (guirun.window_mode): 1 menu state 5 and tools on, 2 menu state 1 and
// tools off, 0 tools off and, with restore_start, menus and main toolbar
// back to their state at start.  Any other mode changes nothing.
void set_state_for_display_mode(bool restore_start);

// The first of the ten texts of `guitext` the Distances window shows
// (texts 200-209 counted from 0: entries 201-210).
inline constexpr int kDistancesFirstEntry = 201;
inline constexpr int kDistancesLines = 10;

// Shows "Distances" with the ten texts (their trailing blanks removed in
// `guitext` itself) and waits in a nested loop until it is closed.
void distances_window();
// Leaves the innermost nested loop, destroys the widget's top-level window
// and pops the window stack.
void close_dialog_and_quit(GtkWidget* widget, gpointer = nullptr);

}  // namespace pulx
