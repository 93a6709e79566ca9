// The GUI run record shared in place by the science side and the
// interface side, and the waits of the "continue" toolbar that the stages
// pause on.  Only the words the stages use so far are here; the interface
// library installs the nested wait and the toolbar item switches through
// `continue_hooks`.  Without a running GUI every wait returns at once, so a
// batch run goes straight through.
#pragma once

#include <functional>

namespace pulx {

struct GuiRun {
  int window_mode = 0;    // 1 structure view, 2 pattern shown
  int menu_state = 0;     // code the continue pause applies to the menu bar
  int step_word = 0;      // set by the continue toolbar: 1 after "Cycle", 0 after "continue"
  int plot_stage = 0;     // stage code last given to the pattern plot
  int stop_request = 0;   // 1 after a confirmed "File>>Exit" during a pause
};
extern GuiRun guirun;
void reset_guirun();

// What the interface provides for the waits.  Each may be left empty.
struct ContinueHooks {
  // Runs a nested event loop until the user continues ("continue" or
  // "Cycle", which set the step word) or stops (stop_request 1).
  std::function<void()> wait;
  // 0 makes the continue toolbar's items insensitive, 1 sensitive.
  std::function<void(int on)> items;
  // 1 hides, 2 shows the "Cycle" item.
  std::function<void(int code)> cycle_item;
};
extern ContinueHooks continue_hooks;

// With the GUI active: enables the continue toolbar, waits for the user
// and clears the wait flags.  Without the GUI it returns at once and
// leaves the step word at 0 ("continue").
void wait_for_continue();
// With the GUI active: 0 insensitive, 1 sensitive.
void set_continue_items(int on);
// With the GUI active: 1 hides, 2 shows the "Cycle" item.
void toggle_cycle_item(int code);

}  // namespace pulx
