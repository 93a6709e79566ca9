/*
 * Builds the labelling window once, keeps it hidden between uses and turns the user's choices into
 * the fields of labdialog. The flow is fixed by which frames are sensitive: selecting a species
 * row opens the settings, Accept stores them and closes the frames again, and after one or two
 * species Go starts the run. The handlers share the window pointer, the number of accepted species
 * and the current coordination. They find their widgets by the names attached to the window while
 * it is built, so a name must be changed in both places.
 */
#include "labelling/gui/labelling_dialog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "gui/dialog_helpers.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/qx_buttons.h"
#include "gui/science_bridges.h"
#include "gui/widget_lookup.h"
#include "labelling/labelling_dialog_side.h"
#include "labelling/labelling_directives.h"

namespace pulx {

namespace {

GtkWidget* window_ = nullptr;
// Also decides which fields of labdialog are written: those of the first species while it is 0,
// those of the second afterwards. Opening the dialog zeroes it; Go and Cancel do not.
int accepted = 0;      // species accepted so far
// 0 means nothing chosen yet, 1 tetrahedral, 2 octahedral.
int coordination = 0;  // chosen for the species being set

// Only the pointer is stored on the window, without taking a reference; the widgets stay alive
// through their containers.
void keep(GtkWidget* w, const char* name, GtkWidget* x) { g_object_set_data(G_OBJECT(w), name, x); }
// Gives null while no window exists, so the handlers that use the result directly rely on an open
// dialog.
GtkWidget* get(const char* name) { return window_ ? widget_by_name(window_, name) : nullptr; }

// The page size is zero because a spin button with a nonzero one could not reach its upper limit.
GtkWidget* spin(double value, double low, double high, double step, int digits) {
  GtkAdjustment* adj = gtk_adjustment_new(value, low, high, step, 10.0, 0.0);
  return gtk_spin_button_new(adj, 1.0, static_cast<guint>(digits));
}
double spin_value(const char* name) { return gtk_spin_button_get_value(GTK_SPIN_BUTTON(get(name))); }

// A warning box with the window insensitive meanwhile.
void warn(const char* text) {
  if (window_) gtk_widget_set_sensitive(window_, FALSE);
  print_and_show_message("WARNING", text, msgarea.msg_warning);
  if (window_) gtk_widget_set_sensitive(window_, TRUE);
}

// Puts the label in column 0 and the spin button in column 1 of the given row, and registers both
// on the window w.
void table_row(GtkWidget* table, int row, const char* label_name, const char* text, const char* spin_name,
               GtkWidget* s, GtkWidget* w) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 1.0f);
  gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_RIGHT);
  keep(w, label_name, l);
  keep(w, spin_name, s);
  gtk_widget_set_size_request(s, 80, 24);
  gtk_grid_attach(GTK_GRID(table), l, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(table), s, 1, row, 1, 1);
}

}  // namespace

GtkWidget* labelling_dialog_window() { return window_; }
int labelling_species_accepted() { return accepted; }

// Only builds the window; open_peak_labelling_dialog stores it in window_ and shows it. Until then
// get finds nothing, so the code here works with its local pointers.
GtkWidget* peak_labelling_dialog() {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Peak labelling procedure");
  gtk_window_set_modal(GTK_WINDOW(w), TRUE);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  keep(w, "window1", w);
  GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox1", vbox1);
  gtk_container_add(GTK_CONTAINER(w), vbox1);
  GtkWidget* hbox1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  keep(w, "hbox1", hbox1);
  gtk_box_pack_start(GTK_BOX(vbox1), hbox1, TRUE, TRUE, 0);
  GtkWidget* sel = gtk_frame_new("Select species");
  gtk_container_set_border_width(GTK_CONTAINER(sel), 5);
  gtk_box_pack_start(GTK_BOX(hbox1), sel, FALSE, FALSE, 0);
  GtkWidget* species_list = add_scrolled_clist(sel);
  keep(w, "listaAtomsSet", species_list);
  if (GtkWidget* sw = gtk_widget_get_parent(species_list)) gtk_widget_set_size_request(sw, 60, -1);
  // One species is set at a time, so the list allows a single selected row.
  clist_set_multiple(species_list, false);
  clist_set_row_callback(species_list, [](GtkWidget* l, int row, bool s) { on_species_row_selected(l, row, s); });
  GtkWidget* frame_lab = gtk_frame_new(nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(frame_lab), 5);
  keep(w, "frame_lab", frame_lab);
  gtk_box_pack_start(GTK_BOX(hbox1), frame_lab, TRUE, TRUE, 0);
  GtkWidget* vbox2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox2", vbox2);
  gtk_container_add(GTK_CONTAINER(frame_lab), vbox2);
  GtkWidget* value = gtk_frame_new("Set value");
  gtk_container_set_border_width(GTK_CONTAINER(value), 5);
  keep(w, "frame_value_lab", value);
  gtk_box_pack_start(GTK_BOX(vbox2), value, FALSE, FALSE, 0);
  GtkWidget* table = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_grid_set_row_spacing(GTK_GRID(table), 6);
  gtk_grid_set_column_spacing(GTK_GRID(table), 6);
  keep(w, "table1", table);
  gtk_container_add(GTK_CONTAINER(value), table);
  table_row(table, 0, "label1", "heavy atom to heavy atom distance (h.h.d.):", "spin_hhd", spin(2.5, 1.8, 5.0, 0.05, 2), w);
  table_row(table, 1, "label2", "tolerance:", "tollerance_hhd", spin(0.5, 0.0, 1.0, 0.05, 2), w);
  gtk_grid_attach(GTK_GRID(table), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), 0, 2, 2, 1);
  table_row(table, 3, "label3", "heavy atom to light atom distance (h.l.d):", "spin_hld", spin(1.8, 1.4, 5.0, 0.05, 2), w);
  table_row(table, 4, "label4", "tolerance:", "tollerance_hld", spin(0.5, 0.0, 1.0, 0.05, 2), w);
  GtkWidget* frame2 = gtk_frame_new("Select coordination");
  gtk_container_set_border_width(GTK_CONTAINER(frame2), 5);
  keep(w, "frame2", frame2);
  gtk_box_pack_start(GTK_BOX(vbox2), frame2, FALSE, FALSE, 0);
  GtkWidget* vbox3 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox3", vbox3);
  gtk_container_add(GTK_CONTAINER(frame2), vbox3);
  GtkWidget* tetra = qx_radio_button_new_with_label(nullptr, "Tetrahedral");
  GtkWidget* octa = qx_radio_button_new_with_label(gtk_radio_button_get_group(GTK_RADIO_BUTTON(tetra)), "Octahedral");
  // A radio group cannot return to having no active button by itself. With this third button
  // active, neither visible choice is marked, and the user has to pick one.
  GtkWidget* hidden = qx_radio_button_new(gtk_radio_button_get_group(GTK_RADIO_BUTTON(octa)));
  keep(w, "radiobutton1", tetra);
  keep(w, "Tetrahedral", tetra);
  keep(w, "radiobutton2", octa);
  keep(w, "Octahedral", octa);
  keep(w, "hidden_radio", hidden);
  gtk_box_pack_start(GTK_BOX(vbox3), tetra, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox3), octa, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox3), hidden, FALSE, FALSE, 0);
  // The opening calls gtk_widget_show_all, which would otherwise make this button visible.
  gtk_widget_set_no_show_all(hidden, TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hidden), TRUE);
  GtkWidget* hboxp = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  keep(w, "hboxp", hboxp);
  gtk_box_pack_start(GTK_BOX(vbox2), hboxp, FALSE, FALSE, 0);
  GtkWidget* labelp = gtk_label_new("Number of peaks to relabel:");
  keep(w, "labelp", labelp);
  gtk_box_pack_start(GTK_BOX(hboxp), labelp, FALSE, FALSE, 0);
  // The upper limit is kept at 1 or more so that the range stays valid when the model has no
  // atoms.
  GtkWidget* peaks = spin(1, 1, std::max(1, labellingdata.atoms), 1, 0);
  keep(w, "spin_peaks", peaks);
  gtk_box_pack_start(GTK_BOX(hboxp), peaks, FALSE, FALSE, 0);
  GtkWidget* accept = new_pixmap_button("accept.xpm");
  keep(w, "button1", accept);
  gtk_widget_set_halign(accept, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(hboxp), accept, TRUE, FALSE, 0);
  GtkWidget* atoms = gtk_frame_new("List of atoms");
  gtk_box_pack_start(GTK_BOX(vbox1), atoms, TRUE, TRUE, 0);
  GtkWidget* hb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_add(GTK_CONTAINER(atoms), hb);
  GtkWidget* lab_list = add_scrolled_clist(hb);
  keep(w, "listaAtoms_lab", lab_list);
  if (GtkWidget* sw = gtk_widget_get_parent(lab_list)) {
    gtk_widget_set_size_request(sw, -1, 80);
    // The list is already packed into the box by add_scrolled_clist; this changes the packing so
    // that it expands over the full width.
    gtk_box_set_child_packing(GTK_BOX(hb), sw, TRUE, TRUE, 0, GTK_PACK_START);
  }
  if (gfxserver.font_fixed) set_widget_font(lab_list, gfxserver.font_fixed);
  GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  keep(w, "hseparator1", sep);
  gtk_box_pack_start(GTK_BOX(vbox1), sep, FALSE, FALSE, 0);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_SPREAD);
  keep(w, "hbuttonbox1", buttons);
  gtk_box_pack_start(GTK_BOX(vbox1), buttons, FALSE, FALSE, 0);
  GtkWidget* go = new_pixmap_button("go.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "button2", go);
  keep(w, "button3", cancel);
  keep(w, "cancel_button", cancel);
  gtk_container_add(GTK_CONTAINER(buttons), go);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs for its
  // cast. The wrapper also drops the unused data argument.
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_labelling_cancel_clicked(b); }),
                   nullptr);
  g_signal_connect(accept, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_labelling_accept_clicked(b); }),
                   nullptr);
  g_signal_connect(go, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_labelling_go_clicked(b); }), nullptr);
  g_signal_connect(tetra, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer) { on_coordination_toggled(b, 0); }),
                   nullptr);
  g_signal_connect(octa, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer) { on_coordination_toggled(b, 1); }),
                   nullptr);
  // Closing the window by its frame is handled as Cancel. Returning TRUE stops GTK from destroying
  // the window, which is only hidden and used again at the next opening.
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer) -> gboolean {
                     gtk_button_clicked(GTK_BUTTON(widget_by_name(win, "cancel_button")));
                     return TRUE;
                   }),
                   nullptr);
  // Clearing the pointer on destruction makes the next opening build a new window instead of using
  // a dead one.
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { window_ = nullptr; }), nullptr);
  // Nothing can be set before a species row is selected, so Accept, which sits inside this frame,
  // cannot be clicked without a row.
  gtk_widget_set_sensitive(frame_lab, FALSE);
  gtk_widget_set_sensitive(value, FALSE);
  return w;
}

// Puts back the same starting values that the builder gives the spin buttons, so the two sets must
// be changed together. The accepted count is left alone because Go still needs it after this call.
void reset_labelling_dialog(GtkWidget*) {
  gtk_widget_set_sensitive(get("frame_value_lab"), FALSE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(get("hidden_radio")), TRUE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(get("spin_peaks")), 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(get("spin_hhd")), 2.5);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(get("tollerance_hhd")), 0.5);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(get("spin_hld")), 1.8);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(get("tollerance_hld")), 0.5);
  clist_clear(get("listaAtoms_lab"));
  clist_unselect_all(get("listaAtomsSet"));
  // Activating the hidden button only switches the visible ones off, which on_coordination_toggled
  // ignores, so the choice has to be cleared by hand.
  coordination = 0;
}

void open_peak_labelling_dialog() {
  accepted = 0;
  labelling_step_bridge();
  // Without a heavy species the function returns before any window is built or pushed on the
  // window stack.
  if (labellingdata.heavy <= 0) {
    print_and_show_message("ERROR",
                           " No heavy species are present in the unit cell content. The procedure cannot be applied ",
                           msgarea.msg_warning);
    return;
  }
  // The window is reused between openings, which is why Go and Cancel reset its contents before
  // hiding it.
  if (!window_) window_ = peak_labelling_dialog();
  // The current model may be larger than at the first opening: the limit
  // follows it.
  GtkAdjustment* adj = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(get("spin_peaks")));
  gtk_adjustment_set_upper(adj, std::max(1, labellingdata.atoms));
  GtkWidget* list = get("listaAtomsSet");
  if (gfxserver.font_fixed) set_widget_font(list, gfxserver.font_fixed);
  clist_fill_strings(list, labellingdata.names, true);
  gtk_widget_show_all(window_);
  // Go and Cancel each pop the stack once, which balances this push.
  win_stack_push(window_);
  // A list that takes the focus selects its first row: no species is
  // chosen at the opening.
  clist_unselect_all(list);
  gtk_widget_set_sensitive(get("frame_lab"), FALSE);
  gtk_widget_set_sensitive(get("frame_value_lab"), FALSE);
}

// The row is stored as soon as it is selected, so choosing another row before Accept simply
// overwrites it. A deselection only closes the settings and leaves the stored row as it was.
void on_species_row_selected(GtkWidget*, int row, bool selecting) {
  if (!selecting) {
    gtk_widget_set_sensitive(get("frame_lab"), FALSE);
    return;
  }
  // labdialog has room for two species, so a third selection is answered with a warning and stores
  // nothing.
  if (accepted >= 2) {
    warn("Scemo! Solo due specie.");
    return;
  }
  (accepted == 0 ? labdialog.row1 : labdialog.row2) = row + 1;
  gtk_widget_set_sensitive(get("frame_lab"), TRUE);
  // The distances are asked for only with the first species and hold for the second as well.
  if (accepted == 0) gtk_widget_set_sensitive(get("frame_value_lab"), TRUE);
}

// Switching between the two buttons sends the signal for both. Only the one that became active
// counts, and its index 0 or 1 is stored as 1 or 2.
void on_coordination_toggled(GtkToggleButton* button, int index) {
  if (gtk_toggle_button_get_active(button)) coordination = index + 1;
}

// Stores the current settings as the first or second species, adds a line to the list and closes
// the frames until another row is selected.
void on_labelling_accept_clicked(GtkWidget*) {
  if (coordination == 0) {
    warn("You should select coordination!");
    return;
  }
  const int peaks = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(get("spin_peaks")));
  if (accepted == 0) {
    labdialog.n1 = peaks;
    labdialog.hhd = static_cast<float>(spin_value("spin_hhd"));
    labdialog.hhd_tol = static_cast<float>(spin_value("tollerance_hhd"));
    labdialog.hld = static_cast<float>(spin_value("spin_hld"));
    labdialog.hld_tol = static_cast<float>(spin_value("tollerance_hld"));
    labdialog.coord1 = coordination;
  } else {
    labdialog.n2 = peaks;
    labdialog.coord2 = coordination;
  }
  // The visible buttons are cleared for the next species, but the coordination itself must last
  // until the list line below has been made.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(get("hidden_radio")), TRUE);
  gtk_widget_set_sensitive(get("frame_lab"), FALSE);
  gtk_widget_set_sensitive(get("frame_value_lab"), FALSE);
  // The stored row starts at 1, so row 3 is names[2]. A row outside the list gives an empty name.
  const int row = accepted == 0 ? labdialog.row1 : labdialog.row2;
  const std::string name =
      row >= 1 && row <= static_cast<int>(labellingdata.names.size()) ? labellingdata.names[static_cast<std::size_t>(row - 1)] : "";
  char line[160];
  // The second species is listed with the distances stored for the first. Fixed field widths keep
  // the lines aligned, and snprintf cuts a line that would not fit the buffer.
  std::snprintf(line, sizeof line, "Relabel %d %-5s %-11s h.h.d.= %.2f (%.2f)  h.l.d. = %.2f (%.2f)", peaks,
                name.c_str(), coordination == 1 ? "tetrahedric" : "octahedric", labdialog.hhd, labdialog.hhd_tol,
                labdialog.hld, labdialog.hld_tol);
  clist_append(get("listaAtoms_lab"), {line});
  coordination = 0;
  // Counted last, because the choice of fields and of the row above depends on the old value.
  ++accepted;
}

// The window is reset and hidden before the run starts, so it is out of the way while the
// labelling works. The count is passed on after the reset, which does not touch it.
void on_labelling_go_clicked(GtkWidget*) {
  if (accepted < 1) {
    warn(" One species must be selected! ");
    return;
  }
  reset_labelling_dialog(window_);
  gtk_widget_hide(window_);
  win_stack_pop();
  busy_start();
  labdialog.species_count = accepted;
  run_labelling_bridge();
  busy_stop();
}

// Values already accepted stay in labdialog, but species_count is not set and no run is started.
// The next opening begins again from zero accepted species.
void on_labelling_cancel_clicked(GtkWidget*) {
  reset_labelling_dialog(window_);
  gtk_widget_hide(window_);
  win_stack_pop();
}

// Destroying the window clears the pointer through its destroy handler, but the count and the
// coordination outlive the window and have to be zeroed here.
void reset_labelling_dialog_state() {
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  accepted = 0;
  coordination = 0;
}

// The dialog is reached through the registered name and the labelling routines through the two
// hooks, so this has to run before any of them is used.
void install_labelling_dialog() {
  register_gui_handler("labelling_dialog", [](GtkWidget*, gpointer) { open_peak_labelling_dialog(); });
  science_bridge_hooks().labelling_dialog_data = [] { labelling_dialog_data(); };
  science_bridge_hooks().run_labelling_from_gui = [] { run_labelling_from_gui(); };
}

}  // namespace pulx
