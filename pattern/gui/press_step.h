// The test script's step "press-tth W K tth [y]": a button press (and its
// release) on the drawing area K of window W at the pixel column of a
// 2-theta by the plot's current mapping, row y (the area's middle when
// not given).  A script can so click on a given 2-theta of a window whose
// size it does not know.
//
// "xdrag-tth W K tth0 y0 tth1 y1 [button]": the same columns, a drag
// through the X server (XTest): the button down at (column of tth0, y0),
// ten moves to (column of tth1, y1), the button up; a row of -1 is the
// area's bottom row.
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// A press and a release of button 1 on the widget at (x, y).
void press_widget_at(GtkWidget* widget, int x, int y);
// The column a 2-theta is pressed at: the nearest column of the mapping
// the plot draws its vertices by.
int press_column(double two_theta);

void install_press_step();

}  // namespace pulx
