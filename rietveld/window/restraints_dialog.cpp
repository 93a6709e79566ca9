// "Manage restraints" of the Rietveld window's Structure page.
#include "gui/gui_handlers.h"
#include "gui/message_boxes.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace pulx {

void open_restraints_dialog(GtkWidget*) { message_box("Pulvixan", not_available_text("Manage restraints"), 1); }
void restraint_atoms_selected() {}
void on_restraint_values_accepted(GtkWidget*, gpointer) {}
void delete_restraints(int) {}
void on_restraints_dialog_closed(GtkWidget*, int) {}
GtkWidget* restraints_dialog() { return nullptr; }
void forget_restraints_dialog() {}

}  // namespace pulx
