#include "core/gui_run.h"

#include "core/run_blocks.h"

namespace pulx {

GuiRun guirun;
ContinueHooks continue_hooks;

void reset_guirun() { guirun = GuiRun{}; }

void wait_for_continue() {
  if (runstate.guiactive <= 0) {
    guirun.step_word = 0;
    return;
  }
  set_continue_items(1);
  if (continue_hooks.wait) continue_hooks.wait();
}

void set_continue_items(int on) {
  if (runstate.guiactive > 0 && continue_hooks.items) continue_hooks.items(on);
}

void toggle_cycle_item(int code) {
  if (runstate.guiactive > 0 && continue_hooks.cycle_item) continue_hooks.cycle_item(code);
}

}  // namespace pulx
