// "Define Plot Style": the viewer's plot style, the ball radius mode and
// the ellipsoid probability, with a live preview of the three-atom
// molecule in the dialog's drawing area "draw_area".  Built once, kept
// hidden between uses; OK applies the choice, Cancel (or the window's
// close box) gives the viewer back as it was.
#pragma once

#include <gtk/gtk.h>

#include "core/plot_style_record.h"

namespace pulx {

GtkWidget* create_plotstyle_dialog(int width, int height);
// Settings > Plot Style, the "Plot Style" button of "toolbar_four", Ctrl+P.
void show_plotstyle_dialog(GtkWidget* widget = nullptr, gpointer data = nullptr);
void plotstyle_toggled(GtkToggleButton* button, gpointer code);
void plotstyle_ok(GtkWidget* button, gpointer data);
void plotstyle_cancel(GtkWidget* button, gpointer data);
void plotstyle_probability_changed(GtkAdjustment* adjustment, gpointer data);

// The dialog's state: the window, the working record and the copy taken
// when it opened.
struct PlotStyleDialog {
  GtkWidget* window = nullptr;
  PlotStyleRecord work;
  PlotStyleRecord opening;
  int kept_tools = 0;
  bool open = false;
  bool setting_up = false;  // the buttons are being set from the record
};
extern PlotStyleDialog plotstyledlg;

// Registers "show_plotstyle_dialog".
void install_plot_style_dialog();

}  // namespace pulx
