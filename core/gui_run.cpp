#include "core/gui_run.h"

#include "core/run_blocks.h"

namespace pulx {

GuiRun guirun;

void reset_guirun() { guirun = GuiRun{}; }

GuiWaitHooks& gui_wait_hooks() {
  static GuiWaitHooks hooks;
  return hooks;
}

namespace {
bool gui_up() { return runstate.guiactive != 0 && runstate.gfxwanted == 1; }
}  // namespace

void wait_for_continue() {
  if (gui_up() && gui_wait_hooks().wait_for_continue) gui_wait_hooks().wait_for_continue();
}

void set_continue_items(int on) {
  if (gui_up() && gui_wait_hooks().set_continue_items) gui_wait_hooks().set_continue_items(on);
}

void toggle_cycle_item(int code) {
  if (gui_up() && gui_wait_hooks().toggle_cycle_item) gui_wait_hooks().toggle_cycle_item(code);
}

}  // namespace pulx
