// The test script's pointer and keyboard steps (gui/gui_script.h), for the
// end-to-end tests of the viewer and the pattern window:
//   press W K x y [button] [shift]   a press and a release at (x, y) on K
//   drag W K x0 y0 x1 y1 [button] [shift]
//                                    a press, ten motion events, a release
//   key W K name [ctrl]              a key press on K (a GDK key name)
// The events go to K's own handlers as the display would send them (the
// widget's window, the time, the button mask while a button is held).
#pragma once

namespace pulx {

void register_pointer_script_steps();

}  // namespace pulx
