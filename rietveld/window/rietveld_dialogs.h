// The dialogs of the Rietveld window: "Print Options", "Least squares
// Options", "Thermal Parameter Constraints", "Modify Function" (the
// background function), "Modify atomic parameters", "Set/Unset
// Parameters" and "Manage restraints".  Each refuses, with a box naming
// the limit, a record, group or flag that would not fit its table.
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// Print Options.
void print_options_clicked();
GtkWidget* build_print_options_dialog();
void print_options_close(GtkWidget* button, int code);
extern GtkWidget* print_options_dialog;

// Least squares Options and the constraints.
void lsq_options_clicked();
GtkWidget* build_lsq_options_dialog();
void lsq_options_close(GtkWidget* button, int code);
extern GtkWidget* lsq_options_dialog;
void constraints_clicked(GtkWidget* button, GtkWidget* window);
void constraints_close(GtkWidget* button, int code);
void add_constraint_clicked();
void delete_constraint_clicked();
GtkWidget* constraints_dialog();
void forget_constraints_dialog();  // tests: the next opening builds it again

// Background function.
void modify_background_clicked(GtkWidget* button);
void save_restore_background_gui(int code);
GtkWidget* background_function_dialog();
void background_function_apply(GtkWidget* button, int code);
void background_function_cancel(GtkWidget* button);
struct BackgroundDialogState {
  int fit_switch = 1;
  int restore_fit = 1;  // starts equal to the switch
  int user_change = 1;
  int rows_shown = 0;
};
extern BackgroundDialogState bgdialog;

// Structure page dialogs.
void select_action_clicked(GtkWidget* button, gpointer kind);
GtkWidget* build_atomic_parameters_dialog();
void atomic_parameters_close(GtkWidget* button, int code);
extern GtkWidget* atomic_parameters_dialog;
GtkWidget* set_unset_parameters_dialog();
void set_unset_parameters_close(GtkWidget* button, int code);

// Restraints.
void open_restraints_dialog(GtkWidget* owner);
void restraint_atoms_selected();
void on_restraint_values_accepted(GtkWidget* button, gpointer);
void delete_restraints(int code);
void on_restraints_dialog_closed(GtkWidget* button, int ok);
GtkWidget* restraints_dialog();
void forget_restraints_dialog();
// The action tree's choice (branch 0-3, child), as a click on it makes it.
void set_restraint_action(int branch, int child);

}  // namespace pulx
