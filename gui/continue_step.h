// The "continue" step, in which a stage waits for the user between its
// steps, and the quit question.
//
// A stage shows the "continue" toolbar (continue_toolbar_control 1), then
// waits in run_continue_loop: a nested main loop with "toolbar_continue"
// sensitive and its "continue" button holding the keyboard focus, so that
// Enter goes on.  "continue" leaves the loop; "Cycle" leaves it asking for
// another cycle (guirun.step_word 1).  The quit question (File > Exit, the
// main toolbar's Exit, closing the main window) can end the wait too.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace pulx {

struct ContinueStep {
  int loop_flag = 0;      // 1 while run_continue_loop waits
  int loops_waited = 0;   // how many times it has waited (tests, the script)
};
extern ContinueStep continuestep;
void reset_continuestep();

// What the quit question asks of the structure viewer before the run
// ends; does nothing until the viewer installs it.
struct QuitHooks {
  std::function<void()> finalise_model_on_exit;
};
QuitHooks& quit_hooks();
// Calls the viewer's finalisation (nothing when none is installed).
void finalise_model_bridge();

// The science side's wait_for_continue.
void run_continue_loop();
// "Cycle" (data 1) or "continue" (data its name).
void continue_clicked(GtkWidget* widget, gpointer data);
// Code 0 or 1: "toolbar_continue" insensitive or sensitive.
void continue_button_state(int code);
// 1 pushes the "continue" toolbar, 2 pops it, 3 sets its prompt; nothing
// without a display.  Returns 0.
int continue_toolbar_control(int code, const std::string& text);
// 1 hides, 2 shows the "Cycle" button of "toolbar_continue".
void show_cycle_item(int code);

// The quit question: "Pulvixan Exit", Yes/No.  With data holding
// "forced" (the main window was closed) Yes ends the program at once
// through the stop path; otherwise Yes ends the job and the wait normally.
void confirm_quit(GtkWidget* widget, const char* data);

// Installs the continue step as core's wait hooks and the science side's
// toolbar service, registers "continue_clicked" and "confirm_quit", the
// quit question as the main window's close, and the script step
// "continue-until W".
void install_continue_step();

}  // namespace pulx
