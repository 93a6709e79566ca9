/*
 * Makes a stage wait for the user in a nested GTK main loop, and asks the quit question that can
 * end that wait. install_continue_step hangs these functions on core's wait hooks, the toolbar
 * service, the handler table and the script steps, so callers reach them without naming them.
 * run_continue_loop blocks until continue_clicked records the answer in guirun.step_word and quits
 * the loop, which returns control to the stage. confirm_quit can quit the same loop, leaving stop
 * flags in guirun and gfxserver for the code that resumes.
 */
#include "gui/continue_step.h"

#include <cstdio>
#include <cstring>

#include "core/gui_run.h"
#include "core/interface_services.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/message_boxes.h"
#include "gui/pattern_mouse.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"

namespace pulx {

ContinueStep continuestep;
void reset_continuestep() { continuestep = ContinueStep{}; }

// The static is built on the first call, so a hook can be installed from any start-up code
// whatever the order of initialisation.
QuitHooks& quit_hooks() {
  static QuitHooks h;
  return h;
}

void finalise_model_bridge() {
  if (quit_hooks().finalise_model_on_exit) quit_hooks().finalise_model_on_exit();
}

namespace {

// Looked up afresh on each call, so no pointer is kept here to a toolbar of an earlier main
// window; null without a window or a stored toolbar.
GtkWidget* continue_toolbar() {
  return mainwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), "toolbar_continue"))
                        : nullptr;
}

// The "continue" button: a picture button at the end of the toolbar's row,
// stored on the toolbar under its name.
GtkWidget* continue_button() {
  GtkWidget* t = continue_toolbar();
  return t ? toolbar_item(t, "continue") : nullptr;
}

void set_continue_sensitive(bool on) {
  GtkWidget* t = continue_toolbar();
  if (!t) return;
  set_toolbar_sensitivity(t, on ? 1 : 0);
  if (GtkWidget* b = continue_button()) gtk_widget_set_sensitive(b, on);
}

}  // namespace

// Returns at once without a display or main window, so a run with no interface does not block
// here. The menus go to state 0 and the toolbar is made sensitive before the focus is grabbed,
// since an insensitive button cannot take it.
void run_continue_loop() {
  if (!gfxserver.display_open || !mainwin.window) return;
  busy_stop();
  set_menubar_state(mainwin.window, 0);
  set_continue_sensitive(true);
  if (GtkWidget* b = continue_button()) {
    gtk_widget_set_can_focus(b, TRUE);
    gtk_widget_grab_focus(b);
  }
  // Set before gtk_main because continue_clicked and the script step act only while it is 1;
  // cleared again below for the case where something other than a click, such as confirm_quit,
  // ended the loop.
  continuestep.loop_flag = 1;
  ++continuestep.loops_waited;
  gtk_main();
  continuestep.loop_flag = 0;
}

void continue_clicked(GtkWidget*, gpointer data) {
  // The answer is stored even when no wait is running. "continue" passes its name, a pointer whose
  // integer value is not 1, and so gives 0; "Cycle" passes 1.
  guirun.step_word = GPOINTER_TO_INT(data) == 1 ? 1 : 0;
  if (!continuestep.loop_flag) return;
  if (mainwin.window) set_menu_sensitivity(mainwin.window, 0);
  set_continue_sensitive(false);
  busy_start();
  // Cleared before the loop is left, so a second click handled before gtk_main returns stops at
  // the test above and cannot quit an outer loop as well.
  continuestep.loop_flag = 0;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void continue_button_state(int code) {
  // Pending events are handled first, so a click made before the change still meets the old
  // sensitivity.
  if (gfxserver.event_pumping) pump_pending_events();
  if (code == 0 || code == 1) set_continue_sensitive(code == 1);
}

int continue_toolbar_control(int code, const std::string& text) {
  if (!gfxserver.display_open || !mainwin.window) return 0;
  if (gfxserver.event_pumping) pump_pending_events();
  switch (code) {
    case 1: push_toolbar(mainwin.window, "continue"); break;
    case 2: pop_toolbar(mainwin.window); break;
    case 3:
      drawevents.prompt = text;
      set_toolbar_prompt(mainwin.window, text);
      break;
    default: break;
  }
  return 0;
}

void show_cycle_item(int code) {
  GtkWidget* t = continue_toolbar();
  GtkWidget* cycle = t ? toolbar_item(t, "Cycle") : nullptr;
  if (!cycle) return;
  if (code == 1) gtk_widget_hide(cycle);
  if (code == 2) gtk_widget_show(cycle);
}

void confirm_quit(GtkWidget*, const char* data) {
  // A null data pointer counts as not forced; otherwise the word may stand anywhere in the text.
  const bool forced = data && std::strstr(data, "forced") != nullptr;
  const std::string text = forced ? "Exiting Pulvixan...\nAny new data that has not \nbeen saved may be lost.\n"
                                    "Do you really want\nstop the program?\n"
                                  : "\nDo you really want\nstop the program?\n";
  // Icon 2 while it asks: the box shows the dialog icon over it, and gives
  // icon 2 back when it closes.
  mainwin.status_icon = 2;
  set_status_icon(2);
  const int answer = message_box("Pulvixan Exit", text, 4);
  // Any answer but 1 restores status icon 1 and touches no run flag, so a wait in progress simply
  // goes on.
  if (answer != 1) {
    mainwin.status_icon = 1;
    set_status_icon(1);
    return;
  }
  if (forced) remove_tmp_and_exit(0);
  finalise_model_bridge();
  guirun.job_finished = 1;
  // A running job runs no further command; the wait after it does not
  // start.
  guirun.stop_request = 1;
  gfxserver.quit_requested = 1;
  // message_box has returned by now, so this leaves the loop outside it, for instance the one in
  // run_continue_loop. Without a running loop gtk_main_quit would be an error, hence the level
  // test.
  if (gtk_main_level() > 0) gtk_main_quit();
}

namespace {

// continue-until W: clicks "continue" each time the continue loop waits,
// until window W is shown ("userwait": request 999 waits for the user).
bool step_continue_until(const ScriptStep& s, gint64) {
  if (s.words.size() < 2) return false;
  // Tested before clicking, so that no further wait is clicked away once the window is there.
  if (script_window(s.words[1])) return true;
  if (continuestep.loop_flag) {
    GtkWidget* b = continue_button();
    if (b && script_widget_ready(b)) {
      std::fprintf(stderr, "gui script: line %d: clicked continue\n", s.line);
      std::fflush(stderr);
      activate_widget(b);
    }
  }
  return false;
}

}  // namespace

void install_continue_step() {
  GuiWaitHooks& w = gui_wait_hooks();
  w.wait_for_continue = run_continue_loop;
  w.set_continue_items = continue_button_state;
  w.toggle_cycle_item = show_cycle_item;
  // The service passes a C string that may be null, which a std::string cannot be built from, so
  // null becomes an empty text.
  interface_services().continue_toolbar_control = [](int op, const char* label) {
    continue_toolbar_control(op, label ? label : "");
  };
  register_gui_handler("continue_clicked", continue_clicked);
  register_gui_handler("confirm_quit", [](GtkWidget* widget, gpointer data) {
    // Data is the item's name (the menu's and the toolbar's Exit).
    confirm_quit(widget, data ? static_cast<const char*>(data) : "Exit");
  });
  area_hooks().confirm_quit = confirm_quit;
  register_script_step("continue-until", step_continue_until);
}

}  // namespace pulx
