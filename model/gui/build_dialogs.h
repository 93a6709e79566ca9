// Settings > Build of the structure viewer (GTK): "Automatic", "Aided"
// (the "Aided Build" dialog) and "Reset", registered as
// "automatic_build_cb", "aided_build_cb" and "reset_build_cb".
#pragma once

#include <gtk/gtk.h>

namespace pulx {

void automatic_build_cb(GtkWidget* widget, gpointer data);
void aided_build_cb(GtkWidget* widget, gpointer data);
void reset_build_cb(GtkWidget* widget, gpointer data);

// "Aided Build": built once and kept (hidden on Cancel or close).  Its
// widgets are object data of the window: "combosymop", "combocentr",
// "boxc", "symopl", "centl", "ncelll", "sp0"-"sp2", "appcond" (a tree view
// of one text column), "undo", "apply", "reset", "cancel".
GtkWidget* aided_build_window();

void install_build_dialogs();

}  // namespace pulx
