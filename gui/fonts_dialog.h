// Settings > Fonts & Colors: one notebook dialog "Pulvixan: Select Font"
// with the font page (the toolkit's font chooser, the proportional and
// non-proportional radios "fspacingp" and "fspacingnp" and the labels
// "fnamep" and "fnamen"), "Colors" (the palette panel) and "Display" (the
// visual panel).  OK ("okay") and Apply ("apply") act on the page shown;
// every change goes to the configuration.  Cancel hides the dialog.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace pulx {

struct FontsDialogState {
  GtkWidget* dialog = nullptr;
  GtkWidget* notebook = nullptr;
  GtkWidget* chooser = nullptr;       // "fontselection"
  GtkWidget* font_page = nullptr;
  GtkWidget* colours_page = nullptr;
  GtkWidget* display_page = nullptr;
};
extern FontsDialogState fontsdlg;
void reset_fontsdlg();

// The label of a font name: "to be set" below 3 characters; for a name in
// the X logical font form ("-foundry-family-..."), its family field with
// each "%" and two hexadecimal digits decoded ("(nil)" without one, empty
// when the field is longer than 63 characters); else the Pango family.
std::string font_family_label(std::string_view name);

GtkWidget* build_fonts_dialog();
// Opens the dialog (built once), refreshed from the configuration.
void fonts_colours_dialog(GtkWidget* = nullptr, gpointer = nullptr);
// A radio became active: the chooser shows that kind's font; the
// non-proportional kind lists monospace families only.
void font_kind_toggled(GtkToggleButton* radio, gpointer kind);
// OK and Apply.
void fonts_dialog_apply(GtkWidget* button, gpointer);

void install_fonts_dialog();

}  // namespace pulx
