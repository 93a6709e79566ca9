// The Drawing Options and Set Perspective dialogs (see
// drawing_options_dialog.h).  Each control writes its entry of the working
// record; OK applies the record through the viewer's exchange.
#include "model/gui/drawing_options_dialog.h"

#include <cmath>
#include <string>

#include "core/view_blocks.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/toolbar_table.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {

// Two GTK windows, one with the full set of drawing options and one for the perspective alone,
// come from one builder and edit one shared record. An opener fetches the current record, copies
// it to the working one, builds its window on the first call and then loads the controls. The
// setting_up flag is raised during loading, because GTK runs the change handlers at once and they
// would write back. Afterwards each change goes to the working record at an index derived from the
// handler's data. OK closes the window and passes the record on; edits left by Cancel are
// overwritten at the next opening.
DrawingOptionsDialogs drawoptdlg;

namespace {

const char* const kToggles[6] = {"Draw Cell Edges", "Apply Symmetry", "Fit to Window",
                                 "Draw Ghosts",     "Draw Restraints", "Draw Hydrogens"};

// Gives the widget one name in two places: as its GTK name, which the lookup through in() needs,
// and as a data key of the window. Both calls copy the string, so a temporary such as "toggle3"
// may be passed. The window's data holds no reference; the containers own the widgets.
void keep(GtkWidget* window, const char* name, GtkWidget* w) {
  gtk_widget_set_name(w, name);
  g_object_set_data(G_OBJECT(window), name, w);
}

GtkWidget* in(GtkWidget* dlg, const char* name) { return dlg ? find_widget_by_name(dlg, name) : nullptr; }

GtkWidget* dialog_of(GtkWidget* w) { return w ? gtk_widget_get_toplevel(w) : nullptr; }

// Serves the six switches and the Perspective button. The data is the record index itself, 1 to 6
// for the switches and 7 for the perspective, so the order of kToggles fixes which entry a switch
// writes.
void toggle_changed(GtkToggleButton* b, gpointer data) {
  if (drawoptdlg.setting_up) return;
  const int k = GPOINTER_TO_INT(data);
  const int on = gtk_toggle_button_get_active(b) ? 1 : 0;
  drawoptdlg.work[static_cast<std::size_t>(k)] = on;
  GtkWidget* dlg = dialog_of(GTK_WIDGET(b));
  if (k == 2) {
    if (GtkWidget* f = in(dlg, "cells_frame")) gtk_widget_set_sensitive(f, on);
  }
  if (k == 7) {
    GtkWidget* s = in(dlg, "distance_scale");
    if (s) gtk_widget_set_sensitive(s, on);
    if (!on) {
      drawoptdlg.setting_up = true;
      // The request is above the scale's upper bound, so GTK clamps it and the slider stands at
      // 200.
      if (s) gtk_range_set_value(GTK_RANGE(s), 2000.0);
      drawoptdlg.setting_up = false;
      // Stored directly, because the scale cannot deliver this value: its end, 200, would give 200
      // * 10 = 2000.
      drawoptdlg.work[8] = 20000000;
    }
  }
}

void scale_changed(GtkAdjustment* adj, gpointer) {
  if (drawoptdlg.setting_up) return;
  // The record holds ten times the whole number shown: 57.9 is cut to 57 and stored as 570.
  // set_controls divides by 10 to get back.
  drawoptdlg.work[8] = static_cast<int>(std::trunc(gtk_adjustment_get_value(adj))) * 10;
}

void spin_changed(GtkSpinButton* s, gpointer data) {
  if (drawoptdlg.setting_up) return;
  // Spin buttons are numbered from 1 and their entries start at 9, so button 1 writes entry 9 and
  // button 6 writes entry 14. set_controls uses the same mapping, written as 8 + k.
  drawoptdlg.work[static_cast<std::size_t>(9 + GPOINTER_TO_INT(data) - 1)] = gtk_spin_button_get_value_as_int(s);
}

void close(GtkWidget* dlg) {
  if (dlg && gtk_widget_get_visible(dlg)) dialog_close_by_code(dlg, 1);
}

void options_ok(GtkWidget* b, gpointer) {
  close(dialog_of(b));
  apply_drawing_options(2, drawoptdlg.work);
}

void perspective_ok(GtkWidget* b, gpointer) {
  close(dialog_of(b));
  // Just entries 8 and 7 are passed on; the rest of the working record is not applied from this
  // window.
  set_perspective(drawoptdlg.work[8], drawoptdlg.work[7]);
}

void reset_clicked(GtkWidget* b, gpointer) {
  close(dialog_of(b));
  // Operation 1 is also what both openers call before they use a record. The controls are not
  // refreshed here, since the window is closing and the next opening reloads them.
  drawing_options_exchange(1, drawoptdlg.work);
}

void cancel_clicked(GtkWidget* b, gpointer) { close(dialog_of(b)); }

gboolean delete_event(GtkWidget* w, GdkEvent*, gpointer) {
  cancel_clicked(w, nullptr);
  // TRUE stops GTK from destroying the window, whose pointer stays in drawoptdlg for the next
  // opening.
  return TRUE;
}

// Every control from the working record.
void set_controls(GtkWidget* dlg) {
  DrawingOptionsRecord& r = drawoptdlg.work;
  // Setting a control emits its signal, and the handlers return early while this is raised. That
  // is why the sensitivity of the scale and of the cells must be set by hand below.
  drawoptdlg.setting_up = true;
  for (int k = 1; k <= 6; ++k)
    if (GtkWidget* t = in(dlg, ("toggle" + std::to_string(k)).c_str()))
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), r[static_cast<std::size_t>(k)] != 0);
  if (GtkWidget* p = in(dlg, "perspective")) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p), r[7] != 0);
  if (GtkWidget* s = in(dlg, "distance_scale")) {
    // A stored value beyond the scale's range is shown at its end: 20000000 / 10 is clamped to
    // 200. The entry itself keeps its value, because scale_changed is muted.
    gtk_range_set_value(GTK_RANGE(s), r[8] / 10.0);
    gtk_widget_set_sensitive(s, r[7] != 0);
  }
  for (int k = 1; k <= 6; ++k)
    if (GtkWidget* s = in(dlg, ("spin" + std::to_string(k)).c_str()))
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), r[static_cast<std::size_t>(8 + k)]);
  if (GtkWidget* f = in(dlg, "cells_frame")) gtk_widget_set_sensitive(f, r[2] != 0);
  drawoptdlg.setting_up = false;
}

void show(GtkWidget* dlg) {
  gtk_widget_show(dlg);
  gtk_window_present(GTK_WINDOW(dlg));
  win_stack_push(dlg);
}

// The CellOn toggle of the toolbars that hold it.
void sync_cell_toggle() {
  if (!mainwin.window) return;
  for (const ToolbarList& t : toolbar_table()) {
    auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), t.name));
    GtkWidget* item = bar ? toolbar_item(bar, "CellOn") : nullptr;
    // The button is touched just when it disagrees with the cell switch, since setting it also
    // emits its signals. Toolbars without the item, or with one that is not a toggle, are passed
    // over.
    if (item && GTK_IS_TOGGLE_BUTTON(item) &&
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(item)) != (viewopt.cell == 1))
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(item), viewopt.cell == 1);
  }
}

}  // namespace

GtkWidget* drawing_options_dialog(GCallback ok, const char* title) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_container_add(GTK_CONTAINER(w), vbox);
  GtkWidget* table = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(table), 12);
  keep(w, "toggles", table);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, FALSE, 0);
  for (int k = 1; k <= 6; ++k) {
    GtkWidget* t = gtk_check_button_new_with_label(kToggles[k - 1]);
    keep(w, ("toggle" + std::to_string(k)).c_str(), t);
    // Two columns, filled row by row: switch 1 goes to column 0, row 0, and switch 4 to column 1,
    // row 1.
    gtk_grid_attach(GTK_GRID(table), t, (k - 1) % 2, (k - 1) / 2, 1, 1);
    g_signal_connect(t, "toggled", G_CALLBACK(toggle_changed), GINT_TO_POINTER(k));
  }
  GtkWidget* frame = gtk_frame_new("View Distance");
  keep(w, "distance_frame", frame);
  gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, FALSE, 0);
  GtkWidget* fbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_add(GTK_CONTAINER(frame), fbox);
  GtkWidget* persp = gtk_check_button_new_with_label("Perspective");
  keep(w, "perspective", persp);
  gtk_box_pack_start(GTK_BOX(fbox), persp, FALSE, FALSE, 0);
  g_signal_connect(persp, "toggled", G_CALLBACK(toggle_changed), GINT_TO_POINTER(7));
  GtkAdjustment* adj = gtk_adjustment_new(10.0, 10.0, 200.0, 1.0, 10.0, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adj);
  gtk_scale_set_digits(GTK_SCALE(scale), 0);
  keep(w, "distance_scale", scale);
  gtk_box_pack_start(GTK_BOX(fbox), scale, TRUE, TRUE, 0);
  g_signal_connect(adj, "value_changed", G_CALLBACK(scale_changed), nullptr);

  GtkWidget* cells = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(cells), 6);
  keep(w, "cells_frame", cells);
  gtk_box_pack_start(GTK_BOX(vbox), cells, FALSE, FALSE, 0);
  const char* heads[3] = {"a", "b", "c"};
  gtk_grid_attach(GTK_GRID(cells), gtk_label_new("Number of cells:"), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(cells), gtk_label_new("Shell around the cells:"), 0, 2, 1, 1);
  for (int k = 0; k < 3; ++k) {
    gtk_grid_attach(GTK_GRID(cells), gtk_label_new((std::string("along ") + heads[k]).c_str()), 1 + k, 0, 1, 1);
    // Cell counts run from 1 to 3 and use buttons 1 to 3, which are entries 9 to 11.
    GtkWidget* s = gtk_spin_button_new(gtk_adjustment_new(1, 1, 3, 1, 1, 0), 1, 0);
    keep(w, ("spin" + std::to_string(k + 1)).c_str(), s);
    gtk_grid_attach(GTK_GRID(cells), s, 1 + k, 1, 1, 1);
    g_signal_connect(s, "value_changed", G_CALLBACK(spin_changed), GINT_TO_POINTER(k + 1));
    // The shell is a percentage of the axis from 0 to 50 and uses buttons 4 to 6, which are
    // entries 12 to 14.
    GtkWidget* p = gtk_spin_button_new(gtk_adjustment_new(0, 0, 50, 1, 2, 0), 1, 0);
    gtk_widget_set_tooltip_text(p, (std::string("Perc. of ") + heads[k]).c_str());
    keep(w, ("spin" + std::to_string(k + 4)).c_str(), p);
    gtk_grid_attach(GTK_GRID(cells), p, 1 + k, 2, 1, 1);
    g_signal_connect(p, "value_changed", G_CALLBACK(spin_changed), GINT_TO_POINTER(k + 4));
  }
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  GtkWidget* reset = new_pixmap_button("resetbut.xpm");
  keep(w, "reset", reset);
  gtk_container_add(GTK_CONTAINER(bbox), reset);
  g_signal_connect(reset, "clicked", G_CALLBACK(reset_clicked), nullptr);
  GtkWidget* okb = new_pixmap_button("ok.xpm");
  keep(w, "ok", okb);
  gtk_container_add(GTK_CONTAINER(bbox), okb);
  g_signal_connect(okb, "clicked", ok, nullptr);
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  g_signal_connect(cancel, "clicked", G_CALLBACK(cancel_clicked), nullptr);
  g_signal_connect(w, "delete_event", G_CALLBACK(delete_event), nullptr);
  // Shows the contents but not the window, which appears in show(). That call uses
  // gtk_widget_show, so parts hidden after building stay hidden.
  gtk_widget_show_all(vbox);
  return w;
}

void apply_drawing_options(int operation, DrawingOptionsRecord& record) {
  busy_start();
  drawing_options_exchange(operation, record);
  busy_stop();
  // Comes after the exchange, so that the toolbar follows the view state as the exchange left it.
  sync_cell_toggle();
}

void drawing_options_menu(GtkWidget*, gpointer) {
  drawing_options_exchange(1, drawoptdlg.current);
  // Edits go to the copy, which also drops whatever a cancelled session left there.
  drawoptdlg.work = drawoptdlg.current;
  if (!drawoptdlg.options) drawoptdlg.options = drawing_options_dialog(G_CALLBACK(options_ok), "Drawing Options");
  set_controls(drawoptdlg.options);
  show(drawoptdlg.options);
}

void perspective_button(GtkWidget*, gpointer) {
  drawing_options_exchange(1, drawoptdlg.current);
  drawoptdlg.work = drawoptdlg.current;
  if (!drawoptdlg.perspective) {
    drawoptdlg.perspective = drawing_options_dialog(G_CALLBACK(perspective_ok), "Set Perspective");
    // Only the perspective is applied: its instance shows the View
    // Distance frame and the buttons.
    gtk_widget_hide(in(drawoptdlg.perspective, "toggles"));
    gtk_widget_hide(in(drawoptdlg.perspective, "cells_frame"));
    gtk_window_set_default_size(GTK_WINDOW(drawoptdlg.perspective), 250, 100);
  }
  set_controls(drawoptdlg.perspective);
  // Guarded again, so that moving the slider to 200 leaves entry 8 as it was read. Switching
  // Perspective on makes the scale usable through toggle_changed.
  drawoptdlg.setting_up = true;
  if (GtkWidget* s = in(drawoptdlg.perspective, "distance_scale")) {
    gtk_range_set_value(GTK_RANGE(s), 200.0);
    gtk_widget_set_sensitive(s, FALSE);
  }
  drawoptdlg.setting_up = false;
  show(drawoptdlg.perspective);
}

void install_drawing_options_dialogs() {
  register_gui_handler("drawing_options_menu", [](GtkWidget* w, gpointer p) { drawing_options_menu(w, p); });
  register_gui_handler("perspective_button", [](GtkWidget* w, gpointer p) { perspective_button(w, p); });
}

}  // namespace pulx
