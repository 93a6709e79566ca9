// The GUI run record `guirun`, shared in place by the science side and the
// interface side, and the waits of the stages on the "continue" toolbar.
//
// Without a main window every wait returns at once, so a batch run goes
// through every phase of a stage.  The interface installs its nested event
// loop and its toolbar switches through GuiWaitHooks.
#pragma once

#include <array>
#include <functional>

namespace pulx {

struct GuiRun {
  int window_mode = 0;      // 0 nothing shown (the logo), 1 structure view, 2 pattern
  int profile_view = 0;     // 0 off, -1 armed by Info > Profile, 1 on
  int rietveld_mode = 0;    // 1 while the Rietveld window owns the pattern
  std::array<float, 10> edit_low{};   // 2-theta limits being edited: 0 the standard
  std::array<float, 10> edit_high{};  // peak (or the range), 1..n the intervals
  int edit_index = 0;       // the index whose limits the spin buttons show
  float x_scale = 1.0f, y_scale = 1.0f, x_offset = 0.0f, y_offset = 0.0f;
  int edit_markers = 0;     // 1 while the limit markers are shown
  int menu_state = 0;       // applied to the menu bar by the continue pause
  int step_word = 0;        // 1 after "Cycle", 0 after "continue"
  int plot_stage = 0;       // stage code last given to the pattern plot
  int rwp_graph = 0;        // 1 while the Rwp graphic is wanted
  int viewer_shown = 0;     // cleared when the viewer window is hidden by its button
  // 0 normally; 1 after "File>>Exit" is confirmed during a pause or when a
  // stage hands over to the user; 2 after "Yes" to "Do you want stop the
  // run?".  The executor runs no further command while it is set.
  int stop_request = 0;
  // 1 once the user has confirmed the quit question from the menu or the
  // toolbar: the wait after the job says goodbye instead of waiting, and a
  // job run from the interface leaves the current loop.  Kept across jobs.
  int job_finished = 0;
  int sub_step = 0;         // the stage's sub-step code shown with the plot
  int rietveld_window = 0;  // 1 while the Rietveld window is open
  int legend = 0;           // 1: the pattern legend is shown
  int legend_x = -1, legend_y = -1;  // its top left corner (-1: not placed)
  int cursor_readout = 0;   // 1: the status line follows the pointer over the pattern
};
extern GuiRun guirun;
void reset_guirun();

// What the interface puts behind the waits (each may be empty).
struct GuiWaitHooks {
  std::function<void()> wait_for_continue;       // nested loop until continue or stop
  std::function<void(int on)> set_continue_items;
  std::function<void(int code)> toggle_cycle_item;
};
GuiWaitHooks& gui_wait_hooks();

// With the GUI active, enables the continue toolbar and waits until the
// user continues or stops; without it returns at once.
void wait_for_continue();
// With the GUI active: 0 makes the continue toolbar's items insensitive,
// 1 sensitive.
void set_continue_items(int on);
// With the GUI active: 1 hides, 2 shows the "Cycle" item.
void toggle_cycle_item(int code);

}  // namespace pulx
