// The "Peak labelling procedure" dialog (Direct > Peak labelling, GTK): one
// or two heavy species, the peaks to relabel, the coordination and the
// distances, written into `labdialog`; Go runs the labelling stage.
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// Registers "labelling_dialog" and the labelling bridges' routines.
void install_labelling_dialog();

void open_peak_labelling_dialog();
GtkWidget* peak_labelling_dialog();
void reset_labelling_dialog(GtkWidget* window);
void on_species_row_selected(GtkWidget* list, int row, bool selecting);
void on_coordination_toggled(GtkToggleButton* button, int index);
void on_labelling_accept_clicked(GtkWidget* button);
void on_labelling_go_clicked(GtkWidget* button);
void on_labelling_cancel_clicked(GtkWidget* button);

// The dialog (null before its first opening); destroyed by the reset.
GtkWidget* labelling_dialog_window();
void reset_labelling_dialog_state();
// Species accepted so far (0, 1, 2) and the coordination chosen (0-2).
int labelling_species_accepted();

}  // namespace pulx
