// The toolbar stack of the main window and the menu state codes.
//
// One toolbar is shown at a time.  Entering a tool set pushes its toolbar
// ("toolbar_" + short name, looked up on the main window); its back button
// pops it and the previous one comes back.  Leaving the main toolbar saves
// the whole menu bar (the push snapshot, code -3 of set_menu_sensitivity)
// and leaves only Help sensitive; coming back to it restores the bar.
// The stack grows as deep as it is pushed.
//
// The menu state codes set which menus and items are sensitive for the
// program's phase:
//   1 pattern shown while a stage waits   5 structure viewer
//   2, 3, 4, 6 pattern edit modes         7 Rietveld window
// Code 0 applies the last code again (guirun.menu_state); other codes
// change nothing.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pulx {

struct ToolbarStack {
  std::vector<std::string> slots{"toolbar_main"};  // slot 0 the main toolbar
  int depth = 0;                                  // 0: the main toolbar is shown
};
extern ToolbarStack toolbarstack;
void reset_toolbarstack();

// What pop_toolbar and toolbar_back ask of the structure viewer and the
// pattern window; each does nothing until its order installs it.
struct ToolbarStackHooks {
  // Resets the pick modes: argument 1 also leaves the polyhedra mode.
  std::function<void(int argument)> reset_pick_modes;
  // Points picked on the pattern become window fractions.
  std::function<void()> normalise_picked_points;
  // The back button ended an atom selection for a dialog: the viewer
  // redraws (selection kind 3) and clears the selection kind.
  std::function<void()> end_dialog_selection;
  // The main toolbar's row was shown (the viewer's toolbar-show handler).
  std::function<void()> main_toolbar_shown;
};
ToolbarStackHooks& toolbar_stack_hooks();

// The toolbar shown now (the top of the stack); null before the toolbars
// are built.
GtkWidget* current_toolbar();

// Shows "toolbar_<name>": its toggles are first set from the settings with
// their handlers blocked ("togbg" from the background, "CellOnP" and
// "BallOn" from the viewer's switches, "legendTog" from the legend).
void push_toolbar(GtkWidget* window, const std::string& name);
// Back to the previous toolbar (at depth 0 the main toolbar stays).
void pop_toolbar(GtkWidget* window);
// Writes a prompt into the current toolbar's "entry" (a label or an entry
// gets the text, a status bar has it pushed); the status line when the
// toolbar has none.
void set_toolbar_prompt(GtkWidget* window, const std::string& text);
// The back button: pops the toolbar, gives the drawing area its
// "def_cursor" back, ends a dialog's atom selection and brings "lsq_dlg"
// back.
void toolbar_back(GtkWidget* button, gpointer data);

void set_menubar_state(GtkWidget* window, int code);

// Sets a toggle button without running its handlers ("handlerTog" and
// the help interceptor), also in On-Item help mode.
void set_toggle_quietly(GtkWidget* toggle, bool active);

}  // namespace pulx
