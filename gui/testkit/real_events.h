// Real pointer and key events for the interface's tests: the X server's
// XTest extension moves the pointer, presses and releases buttons and
// keys, so that an event reaches the program the way a user's does
// (through the server, the toolkit's grabs and its event compression).
//
// Tests that use it move the one pointer of the display: they are
// registered to run alone (pulx_tests SERIAL, fixtures named
// "RealPointer*").
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pulx::testkit {

// True when the display is an X display with the XTest extension.
bool real_events_available();

// The widget's window shown and on top, the pointer's focus on its
// toplevel; the events sent so far handled.
void bring_to_front(GtkWidget* widget);

// Pointer to (x, y) in the widget's own coordinates.
void pointer_to(GtkWidget* widget, int x, int y);
// Button down or up where the pointer is.
void button_down(int button);
void button_up(int button);
// A press and release at (x, y) of the widget.
void click_at(GtkWidget* widget, int x, int y, int button = 1);
// Button down at (x0, y0), the pointer moved in `steps` equal steps to
// (x1, y1), button up there.
void drag(GtkWidget* widget, int x0, int y0, int x1, int y1, int button = 1, int steps = 10);
// A key (an X keysym name: "Escape", "Return", "a") pressed and released.
void key_stroke(const std::string& keysym);

// Runs the toolkit's events for about `ms` milliseconds (motion events
// are handed out on the frame clock, not at once).
void settle(int ms = 60);

}  // namespace pulx::testkit
