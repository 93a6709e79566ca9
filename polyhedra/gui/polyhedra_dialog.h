// The polyhedra procedure's dialog "TENTA procedure (TEN.TA.)" (GTK): page
// "Tenta 1" builds tetrahedra or octahedra around chosen cations, page
// "Tenta 2" a missing cation between two; each accepted choice is a row of
// `polygui` and a line of "List of selections"; OK runs the stage.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The dialog as the bridges open it, the science side's opener and the
// stage's run hook.
void install_polyhedra_dialog();

void show_polyhedra_dialog(GtkWidget* main_window, const std::string& labels, int n);
GtkWidget* polyhedra_dialog();
void reset_polyhedra_dialog();
// The structure view ended a mouse selection started here: page code 1
// re-selects page 1, 0 page 2; `picked` are 1-based atom numbers (the
// viewer's pick list when empty).
void reselect_polyhedra_atoms(int page, const std::vector<int>& picked = {});

void on_select_action_toggled(GtkToggleButton* button, int index);
void accept_page1_selection(GtkWidget* button);
void accept_page2_selection(GtkWidget* button);
void on_polyhedra_ok(GtkWidget* button);
void on_polyhedra_cancel(GtkWidget* button);

// The structure view's atom selection started in click mode for caller
// code 4 (page 1) or 5 (page 2); installed by the viewer.  Empty: the
// mouse selection says it is not available.
std::function<void(int code)>& polyhedra_mouse_selection_hook();

GtkWidget* polyhedra_dialog_window();
// Destroys the dialog (tests).
void reset_polyhedra_dialog_window();

}  // namespace pulx
