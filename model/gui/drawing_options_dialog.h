// "Drawing Options" (Settings > Drawing Options) and its second instance
// "Set Perspective" (the perspective button of the "poly" toolbar): the
// six switches, the View Distance frame, the cells and the shell of the
// expansion; Reset, OK and Cancel (the close box is Cancel).
#pragma once

#include <gtk/gtk.h>

#include "model/drawing_options.h"

namespace pulx {

struct DrawingOptionsDialogs {
  GtkWidget* options = nullptr;      // "Drawing Options"
  GtkWidget* perspective = nullptr;  // "Set Perspective"
  DrawingOptionsRecord current{};
  DrawingOptionsRecord work{};
  bool setting_up = false;
};
extern DrawingOptionsDialogs drawoptdlg;

// Builds one instance; `ok` is its OK handler.
GtkWidget* drawing_options_dialog(GCallback ok, const char* title);
void drawing_options_menu(GtkWidget* widget = nullptr, gpointer data = nullptr);
void perspective_button(GtkWidget* widget = nullptr, gpointer data = nullptr);
// Busy animation, the exchange, the CellOn toggle from the cell switch.
void apply_drawing_options(int operation, DrawingOptionsRecord& record);

// Registers "drawing_options_menu" and "perspective_button".
void install_drawing_options_dialogs();

}  // namespace pulx
