// Real pointer and key events through the X server's XTest extension:
// the pointer moved, buttons and keys pressed and released as a user's
// hand does, so that the events come back through the server with the
// button state, the toolkit's grabs and its motion compression.  Used by
// the test script's real-event steps and the interface's test kit; each
// call only queues the request and flushes it.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pulx {

// True when the default display is an X display with XTest.
bool real_pointer_available();
// The pointer to (x, y) of the widget (its own coordinates).
bool real_pointer_to(GtkWidget* widget, int x, int y);
void real_button(int button, bool down);
// A key by its X keysym name ("Escape"); false when the name is unknown.
bool real_key(const std::string& keysym);
// The widget's toplevel raised and given the keyboard focus.
void real_focus(GtkWidget* widget);
// Waits until the server has handled what was sent.
void real_sync();
// The same drag as the xdrag step (ten moves between the ends).
void real_drag(GtkWidget* widget, int x0, int y0, int x1, int y1, int button);

// Script steps (registered by register_pointer_script_steps):
//   xpress W K x y [button]        a press and release at (x, y)
//   xdrag W K x0 y0 x1 y1 [button] down at (x0, y0), ten moves, up at (x1, y1)
//   xdown W K x y [button]         the pointer to (x, y), the button down
//   xmove W K x y                  the pointer to (x, y)
//   xup W K x y [button]           the pointer to (x, y), the button up
//   xkey W keysym                  a key stroke in window W
void register_real_pointer_steps();

}  // namespace pulx
