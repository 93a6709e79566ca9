// "Print Options", "Least squares Options" and "Thermal Parameter
// Constraints" of the Rietveld window.
#include <fmt/format.h>

#include <algorithm>

#include "core/gui_text.h"
#include "gui/colour_table.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/split_and_sensitivity.h"
#include "gui/dialog_helpers.h"
#include "gui/widget_lookup.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace pulx {

// Runs three dialogs of the Rietveld window that edit its parameter block: print switches, the
// least squares method and groups of atoms tied in their thermal parameters. The first two are
// built at each opening, keep the Rietveld window insensitive while open and are destroyed on
// closing. The constraints dialog is built once, then hidden and shown again, with its lists
// reloaded from the block at each opening. In all three the choices stay in widgets or working
// copies until OK, so Cancel and the window's close button leave the block as it was.
GtkWidget* print_options_dialog = nullptr;
// Both pointers are null while their dialog is closed, and the close routines return at once then,
// so a second close does nothing.
GtkWidget* lsq_options_dialog = nullptr;

namespace {

// The block the window was opened on, or the global `rietpar` when the window has none.
RietPar& block() { return rietwin.block ? *rietwin.block : rietpar; }

// The print and least squares dialogs use this to keep the Rietveld window from being operated
// beneath them; each close routine must switch it on again.
void window_sensitive(bool on) {
  if (rietwin.window) gtk_widget_set_sensitive(rietwin.window, on);
}

// Adds the separator with the OK and Cancel buttons and hands both back through the references.
// Nothing is connected here: each dialog attaches its own close routine with its own codes.
GtkWidget* button_row(GtkWidget* vbox, GtkWidget* dialog, GtkWidget*& ok, GtkWidget*& cancel) {
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* bb = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bb), GTK_BUTTONBOX_SPREAD);
  ok = new_pixmap_button("ok.xpm");
  cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(dialog), "button1", ok);
  g_object_set_data(G_OBJECT(dialog), "button2", cancel);
  gtk_container_add(GTK_CONTAINER(bb), ok);
  gtk_container_add(GTK_CONTAINER(bb), cancel);
  gtk_box_pack_start(GTK_BOX(vbox), bb, FALSE, FALSE, 0);
  return bb;
}

// Gives the address of a row's switch, so the builder can read and the close routine write through
// one table. `row` must be 0 to 3, in the order of `kPrintRows`.
std::int32_t* print_switch(int row) {
  RietOpts& o = block().opts;
  std::int32_t* s[4] = {&o.print_all_parameters, &o.print_correlation, &o.print_restraints, &o.print_ls_matrices};
  return s[row];
}

// Each text is both the button's label and the key it is found by on closing. The order has to
// match print_switch(), or a check button would set another row's switch.
const char* const kPrintRows[4] = {"Print all parameters", "Print correlation matrix",
                                   "Print informations about restraints", "Print Least squares matrices"};

// `row` numbers the line of the dialog and picks its "last cycle" button, which can be used only
// while the print switch beside it is on.
void on_print_option_toggled(GtkToggleButton* c, gpointer row) {
  GtkWidget* last = riet_widget(fmt::format("lastprint{}", GPOINTER_TO_INT(row)).c_str());
  if (!last) return;
  if (gtk_toggle_button_get_active(c)) {
    gtk_widget_set_sensitive(last, TRUE);
  } else {
    // Cleared as well as greyed: on closing the two buttons are added up, and a forgotten tick
    // here would turn an unprinted item into 1.
    set_toggle(last, false);
    gtk_widget_set_sensitive(last, FALSE);
  }
}

// Button 1 is Gauss-Newton and 2 is Levenberg-Marquardt. The framed options belong to Gauss-Newton
// and are greyed for the other. The choice goes only to the window's working copy.
void on_lsq_method_clicked(GtkToggleButton* r, gpointer k) {
  if (!gtk_toggle_button_get_active(r)) return;
  const int m = GPOINTER_TO_INT(k);
  if (GtkWidget* f = riet_widget("frame_lsq_options")) gtk_widget_set_sensitive(f, m == 1);
  rietwin.lsq_method = m;
}

// The two variants of Gauss-Newton: button 1, damping factors, is stored as method 1, and button
// 2, line search, as method 3. Number 2 is already taken by Levenberg-Marquardt.
void on_lsq_variant_clicked(GtkToggleButton* r, gpointer k) {
  if (!gtk_toggle_button_get_active(r)) return;
  GtkWidget* stop = riet_widget("check_stopconv");
  if (GPOINTER_TO_INT(k) == 1) {
    if (stop) gtk_widget_set_sensitive(stop, TRUE);
    rietwin.lsq_method = 1;
  } else {
    // Line search does not offer the stop on a rising chi squared, so its tick is removed too;
    // otherwise OK would still store it.
    if (stop) {
      gtk_widget_set_sensitive(stop, FALSE);
      set_toggle(stop, false);
    }
    rietwin.lsq_method = 3;
  }
}

// The constraints dialog's working state.
struct ConstraintWork {
  // Kept after closing, because the dialog is only hidden; forget_constraints_dialog() destroys
  // it.
  GtkWidget* dialog = nullptr;
  // The window hidden while the dialog is open and shown again on closing; may be null.
  GtkWidget* owner = nullptr;
  int n = 0;
  std::vector<std::string> labels;
  // One element per atom, with atom a at index a - 1. `available` is 0 for an atom that is in a
  // group, `selected` is 1 for a row chosen for the next group.
  std::vector<int> species, available, selected;
  // Atom numbers counted from 1, as in the block. Group r stands in row r of the constraints list,
  // and deletion relies on that.
  std::vector<std::vector<int>> groups;
  // Row of the constraint chosen for deletion, -1 for none.
  int selected_row = -1;
  // Set while the code itself changes the atoms list, so that the row callback does not take those
  // changes for the user's.
  bool filling = false;
};
ConstraintWork cw;

// The limits for groups and for atoms in one group, used both when the block is read and when a
// group is added.
constexpr int kMaxGroups = 50, kMaxGroupAtoms = 100;

// Writes a group the way the list shows it: atoms 1 and 3 with the labels C1 and O1 give "B(C1) =
// B(O1)". The atom numbers must lie within 1 to `n`.
std::string group_text(const std::vector<int>& g) {
  std::string t;
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (i) t += " = ";
    t += "B(" + cw.labels[std::size_t(g[i] - 1)] + ")";
  }
  return t;
}

// Looks a widget up in the constraints dialog and gives null before that dialog is built.
GtkWidget* cwid(const char* key) { return cw.dialog ? find_widget_by_name(cw.dialog, key) : nullptr; }

// Redraws the atoms from `available`, free ones blue and grouped ones red, and drops the
// selection. It has to run after every change of the groups.
void fill_constraint_atoms_list(GtkWidget* list) {
  cw.filling = true;
  clist_clear(list);
  const GdkRGBA blue = riet_colour(kRietDarkBlue), red = riet_colour(kRietRed);
  for (int a = 0; a < cw.n; ++a) {
    const int row = clist_append(list, {cw.labels[std::size_t(a)]});
    clist_set_colours(list, row, cw.available[std::size_t(a)] ? &blue : &red, nullptr);
    // An atom of a group cannot be selected again.
    clist_set_selectable(list, row, cw.available[std::size_t(a)] != 0);
  }
  clist_unselect_all(list);
  // The callback ignored the unselecting above, so the flags must be cleared by hand to match the
  // empty selection.
  std::fill(cw.selected.begin(), cw.selected.end(), 0);
  cw.filling = false;
}

// Starts a new edit from the block: whatever an earlier, cancelled edit left in the groups is
// replaced here. The dialog must exist already, as its list is filled too.
void load_constraints_list() {
  // The labels of the model's atoms (the science side's list when it has
  // one, else the window's).
  cw.labels.assign(rietwin.labels.begin(), rietwin.labels.begin() + rietwin.n_atoms);
  cw.n = rietwin.n_atoms;
  cw.species.assign(std::size_t(cw.n), 0);
  // The window counts species from 0. They are moved to start at 1 because select_available() uses
  // 0 for all species.
  for (int a = 0; a < cw.n; ++a) cw.species[std::size_t(a)] = rietwin.species_index[std::size_t(a)] + 1;
  cw.available.assign(std::size_t(cw.n), 1);
  cw.selected.assign(std::size_t(cw.n), 0);
  cw.groups.clear();
  GtkWidget* cl = cwid("listaconstr");
  clist_clear(cl);
  const RietCons& c = block().cons;
  // A larger count in the block is cut to the table's limits, so no element beyond them is read.
  for (int g = 1; g <= std::min<int>(c.n_groups, kMaxGroups); ++g) {
    std::vector<int> atoms;
    for (int i = 1; i <= std::min<int>(c.group_size(g), kMaxGroupAtoms); ++i) {
      const int a = c.group_atom(g, i);
      // Atom numbers outside the present model are left out; with 10 atoms, a 12 in a group is
      // skipped. The group itself still gets its row.
      if (a < 1 || a > cw.n) continue;
      atoms.push_back(a);
      cw.available[std::size_t(a - 1)] = 0;
    }
    // Group and row are added together, which keeps the row number equal to the index in `groups`.
    cw.groups.push_back(atoms);
    clist_append(cl, {group_text(atoms)});
  }
  cw.selected_row = -1;
}

// Records in `selected` what the user picks. add_constraint_clicked() reads only these flags, not
// the list.
void on_constraint_atom_row(GtkWidget* list, int row, bool selected) {
  if (cw.filling || row < 0 || row >= cw.n) return;
  if (cw.available[std::size_t(row)] || !selected) {
    cw.selected[std::size_t(row)] = selected ? 1 : 0;
  } else {
    // A grouped atom was picked after all: its row is unselected under `filling`, so that this
    // callback does not act on its own change.
    cw.filling = true;
    clist_unselect_row(list, row);
    cw.filling = false;
    cw.selected[std::size_t(row)] = 0;
  }
}

// Starts from "nothing chosen" at every event and enables the delete button only for a selected
// row. A call with row -1 therefore serves as a reset.
void on_constraint_row(GtkWidget*, int row, bool selected) {
  if (GtkWidget* d = cwid("del_co")) gtk_widget_set_sensitive(d, FALSE);
  cw.selected_row = -1;
  if (row >= 0 && selected) {
    if (GtkWidget* d = cwid("del_co")) gtk_widget_set_sensitive(d, TRUE);
    cw.selected_row = row;
  }
}

// Adds rows to the present selection, leaving out atoms already in a group. The `selected` flags
// are not set here but by on_constraint_atom_row(), so `filling` must be off.
void select_available(int species) {
  GtkWidget* list = cwid("listaatomi");
  for (int a = 0; a < cw.n; ++a)
    if (cw.available[std::size_t(a)] && (species == 0 || cw.species[std::size_t(a)] == species))
      clist_select_row(list, a);
}

// Creates the widgets once and leaves the lists empty; load_constraints_list() and
// fill_constraint_atoms_list() supply the contents at each opening.
GtkWidget* build_constraints_dialog() {
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  cw.dialog = d;
  gtk_window_set_title(GTK_WINDOW(d), "Thermal Parameter Constraints");
  riet_escape_closes(d);
  gtk_window_set_default_size(GTK_WINDOW(d), 480, 400);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(g), 6);
  gtk_box_pack_start(GTK_BOX(vbox), g, TRUE, TRUE, 0);
  GtkWidget* fa = gtk_frame_new("Atoms");
  GtkWidget* abox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(fa), abox);
  GtkWidget* atoms = new_scrolled_clist(d, abox, nullptr, "listaatomi", 80);
  clist_set_multiple(atoms, true);
  clist_set_row_callback(atoms, on_constraint_atom_row);
  gtk_widget_set_hexpand(fa, TRUE);
  gtk_widget_set_vexpand(fa, TRUE);
  gtk_grid_attach(GTK_GRID(g), fa, 0, 0, 1, 3);
  GtkWidget* fs = gtk_frame_new("Selections");
  GtkWidget* sbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(fs), sbox);
  // A radio group always has one active button. This unseen one can hold that state, so that none
  // of the three visible buttons appears chosen.
  GtkWidget* hidden = qx_radio_button_new_with_label(nullptr, "");
  g_object_set_data(G_OBJECT(d), "nascosto", hidden);
  g_object_ref_sink(hidden);  // never packed
  GtkWidget* all = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(hidden), "Select All");
  GtkWidget* none = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(hidden), "Unselect All");
  GtkWidget* spec = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(hidden), "Select species");
  // The button's label is its key as well.
  for (GtkWidget* r : {all, none, spec}) {
    g_object_set_data(G_OBJECT(d), gtk_button_get_label(GTK_BUTTON(r)), r);
    gtk_box_pack_start(GTK_BOX(sbox), r, FALSE, FALSE, 0);
  }
  g_signal_connect(all, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer) { select_available(0); }), nullptr);
  // Acts only when the button comes on. "toggled" also arrives when the user moves to another
  // button, and the selection must not be cleared then.
  g_signal_connect(none, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer) {
                     if (gtk_toggle_button_get_active(t)) clist_unselect_all(cwid("listaatomi"));
                   }),
                   nullptr);
  // Takes no more names than the vector holds, even if the object count is larger; a negative
  // count gives an empty list.
  std::vector<std::string> names(gfxserver.object_names.begin(),
                                 gfxserver.object_names.begin() +
                                     std::min<std::size_t>(gfxserver.object_names.size(), std::size_t(std::max(0, gfxserver.object_count))));
  // Static because the combo is given its address, which must stay valid after this function
  // returns.
  static int chosen = 0;
  GtkWidget* combo = new_string_combo(sbox, names, -1, &chosen);
  g_object_set_data(G_OBJECT(d), "species_combo", combo);
  gtk_widget_set_sensitive(combo, FALSE);
  // The species combo can be used only while "Select species" is active; it starts greyed to
  // match.
  g_signal_connect(spec, "toggled", G_CALLBACK(sensitive_if_active), combo);
  g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer) {
                     // The combo gives -1 when no entry is chosen. Entry 0 is species 1, in line
                     // with the numbers in `species`.
                     const int k = gtk_combo_box_get_active(c);
                     if (k >= 0) select_available(k + 1);
                   }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(g), fs, 1, 0, 1, 2);
  GtkWidget* add = new_pixmap_button("block_add.xpm");
  gtk_widget_set_tooltip_text(add, "Select atoms for constraint and press this button");
  g_object_set_data(G_OBJECT(d), "block_add", add);
  g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { add_constraint_clicked(); }), nullptr);
  gtk_grid_attach(GTK_GRID(g), add, 1, 2, 1, 1);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* fc = gtk_frame_new("Constraints");
  GtkWidget* cbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_add(GTK_CONTAINER(fc), cbox);
  GtkWidget* cl = new_scrolled_clist(d, cbox, nullptr, "listaconstr", 80);
  clist_set_row_callback(cl, on_constraint_row);
  GtkWidget* del = new_pixmap_button("block_del.xpm");
  g_object_set_data(G_OBJECT(d), "del_co", del);
  gtk_widget_set_tooltip_text(del, "Select constraints to be deleted and press this button");
  // Stays greyed until on_constraint_row() reports a selected row.
  gtk_widget_set_sensitive(del, FALSE);
  g_signal_connect(del, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { delete_constraint_clicked(); }), nullptr);
  gtk_box_pack_end(GTK_BOX(cbox), del, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), fc, TRUE, TRUE, 0);
  GtkWidget *ok, *cancel;
  button_row(vbox, d, ok, cancel);
  // Code 1 stores the groups in the block; 0, also used by the window's close button, leaves the
  // block alone.
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { constraints_close(b, 1); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { constraints_close(b, 0); }), nullptr);
  // TRUE keeps GTK from destroying the window: constraints_close() only hides it, and the next
  // opening uses it again.
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     constraints_close(w, 0);
                     return TRUE;
                   }),
                   nullptr);
  return d;
}

}  // namespace

// Print Options.
void print_options_clicked() {
  // The window stays insensitive until print_options_close() runs, which every way out of the
  // dialog must reach.
  window_sensitive(false);
  print_options_dialog = build_print_options_dialog();
  gtk_widget_show_all(print_options_dialog);
}

GtkWidget* build_print_options_dialog() {
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  print_options_dialog = d;
  gtk_window_set_title(GTK_WINDOW(d), "Print Options");
  riet_escape_closes(d);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 10);
  gtk_grid_set_column_spacing(GTK_GRID(g), 10);
  gtk_container_set_border_width(GTK_CONTAINER(g), 15);
  gtk_box_pack_start(GTK_BOX(vbox), g, TRUE, TRUE, 0);
  gtk_grid_attach(GTK_GRID(g), gtk_label_new("Only for last cycle"), 1, 0, 1, 1);
  for (int r = 0; r < 4; ++r) {
    // The switch has three states: 0 is off, 1 prints, and 2 prints for the last cycle only.
    const int v = *print_switch(r);
    GtkWidget* c = qx_check_button_new_with_label(kPrintRows[r]);
    // Registered with the window as well, since the toggle handler looks its partner up through
    // riet_widget() rather than in the dialog.
    if (rietwin.window) riet_register(rietwin.window, kPrintRows[r], c);
    g_object_set_data(G_OBJECT(d), kPrintRows[r], c);
    g_signal_connect(c, "toggled", G_CALLBACK(on_print_option_toggled), GINT_TO_POINTER(r));
    gtk_grid_attach(GTK_GRID(g), c, 0, r + 1, 1, 1);
    GtkWidget* last = qx_check_button_new();
    const std::string key = fmt::format("lastprint{}", r);
    if (rietwin.window) riet_register(rietwin.window, key.c_str(), last);
    g_object_set_data(G_OBJECT(d), key.c_str(), last);
    // Set directly because a row with the value 0 causes no toggle, so the handler would not run
    // to grey the button.
    gtk_widget_set_sensitive(last, v == 1 || v == 2);
    gtk_grid_attach(GTK_GRID(g), last, 1, r + 1, 1, 1);
    // A value of 1 ticks the first button only, and 2 ticks both. The last-cycle button already
    // exists here, so the handler started by this toggle can find it.
    set_toggle(c, v == 1 || v == 2);
    set_toggle(last, v == 2);
  }
  GtkWidget *ok, *cancel;
  button_row(vbox, d, ok, cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { print_options_close(b, 1); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { print_options_close(b, 2); }), nullptr);
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     print_options_close(w, 2);
                     return TRUE;
                   }),
                   nullptr);
  return d;
}

// Code 1 is OK. With any other code the block is left alone and the dialog just goes.
void print_options_close(GtkWidget*, int code) {
  if (!print_options_dialog) return;
  if (code == 1) {
    // The two ticks are added: none gives 0, the first alone 1, both 2, the same coding the
    // builder reads. The widgets have to be read before the dialog is destroyed.
    for (int r = 0; r < 4; ++r) {
      GtkWidget* c = find_widget_by_name(print_options_dialog, kPrintRows[r]);
      GtkWidget* last = find_widget_by_name(print_options_dialog, fmt::format("lastprint{}", r).c_str());
      *print_switch(r) = (toggle_on(c) ? 1 : 0) + (toggle_on(last) ? 1 : 0);
    }
  }
  gtk_widget_destroy(print_options_dialog);
  print_options_dialog = nullptr;
  window_sensitive(true);
}

// Least squares Options.
void lsq_options_clicked() {
  // Switched back on by lsq_options_close().
  window_sensitive(false);
  lsq_options_dialog = build_lsq_options_dialog();
  gtk_widget_show_all(lsq_options_dialog);
}

GtkWidget* build_lsq_options_dialog() {
  // The handlers work on this copy; the block's method changes only on OK.
  rietwin.lsq_method = block().opts.ls_method;
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  lsq_options_dialog = d;
  gtk_window_set_title(GTK_WINDOW(d), "Least squares Options");
  riet_escape_closes(d);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 10);
  gtk_container_set_border_width(GTK_CONTAINER(g), 15);
  gtk_box_pack_start(GTK_BOX(vbox), g, TRUE, TRUE, 0);
  GtkWidget* gn = qx_radio_button_new_with_label(nullptr, "Gauss-Newton Method");
  GtkWidget* lm = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(gn), "Levenberg-Marquardt Method");
  g_object_set_data(G_OBJECT(d), "Gauss-Newton Method", gn);
  g_object_set_data(G_OBJECT(d), "Levenberg-Marquardt Method", lm);
  gtk_grid_attach(GTK_GRID(g), gn, 0, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(g), lm, 0, 2, 2, 1);
  GtkWidget* frame = gtk_frame_new(nullptr);
  // Registered with the window because the handlers find the frame through riet_widget().
  if (rietwin.window) riet_register(rietwin.window, "frame_lsq_options", frame);
  g_object_set_data(G_OBJECT(d), "frame_lsq_options", frame);
  GtkWidget* fbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(fbox), 6);
  gtk_container_add(GTK_CONTAINER(frame), fbox);
  GtkWidget* damp = qx_radio_button_new_with_label(nullptr, "Use damping factors");
  GtkWidget* line = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(damp), "Line search");
  g_object_set_data(G_OBJECT(d), "Use damping factors", damp);
  g_object_set_data(G_OBJECT(d), "Line search", line);
  // The window knows this button by another key than the dialog does, with "_lsq" added.
  if (rietwin.window) riet_register(rietwin.window, "Line search_lsq", line);
  gtk_box_pack_start(GTK_BOX(fbox), damp, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fbox), line, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* stop = qx_check_button_new_with_label("Stop refinement when chisquared increases");
  if (rietwin.window) riet_register(rietwin.window, "check_stopconv", stop);
  g_object_set_data(G_OBJECT(d), "check_stopconv", stop);
  // Set before the method is applied below, so that an opening with line search still ends with
  // the tick removed.
  set_toggle(stop, block().opts.stop_on_chi2_increase != 0);
  gtk_box_pack_start(GTK_BOX(fbox), stop, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(g), frame, 0, 1, 2, 1);
  // The numbers passed are button numbers. For the first pair they equal the method, while the
  // second pair is translated by on_lsq_variant_clicked().
  g_signal_connect(gn, "toggled", G_CALLBACK(on_lsq_method_clicked), GINT_TO_POINTER(1));
  g_signal_connect(lm, "toggled", G_CALLBACK(on_lsq_method_clicked), GINT_TO_POINTER(2));
  g_signal_connect(damp, "toggled", G_CALLBACK(on_lsq_variant_clicked), GINT_TO_POINTER(1));
  g_signal_connect(line, "toggled", G_CALLBACK(on_lsq_variant_clicked), GINT_TO_POINTER(2));
  // The block's method; an activation that changes a radio runs its handler.
  const int m = rietwin.lsq_method;
  if (m == 2) {
    // This toggle runs the method handler, which greys the frame for Levenberg-Marquardt.
    set_toggle(lm, true);
  } else {
    set_toggle(gn, true);
    set_toggle(m == 3 ? line : damp, true);
    // Already active radios do not toggle: run the rule once.
    on_lsq_variant_clicked(GTK_TOGGLE_BUTTON(m == 3 ? line : damp), GINT_TO_POINTER(m == 3 ? 2 : 1));
    // Gauss-Newton is active from the start, so its handler may not have run to enable the frame.
    gtk_widget_set_sensitive(frame, TRUE);
  }
  rietwin.lsq_method = m;
  GtkWidget *ok, *cancel;
  button_row(vbox, d, ok, cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { lsq_options_close(b, 1); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { lsq_options_close(b, 2); }), nullptr);
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     lsq_options_close(w, 2);
                     return TRUE;
                   }),
                   nullptr);
  return d;
}

// Code 1 stores the stop switch and the method; any other code drops them.
void lsq_options_close(GtkWidget*, int code) {
  if (!lsq_options_dialog) return;
  if (code == 1) {
    block().opts.stop_on_chi2_increase = toggle_on(find_widget_by_name(lsq_options_dialog, "check_stopconv")) ? 1 : 0;
    block().opts.ls_method = rietwin.lsq_method;
    // Methods 1 and 2 pass 1, line search (3) passes 0.
    set_damping_sensitivity(rietwin.lsq_method != 3 ? 1 : 0);
  }
  gtk_widget_destroy(lsq_options_dialog);
  lsq_options_dialog = nullptr;
  // The registered widgets have just been destroyed, so their keys are set to null; a later lookup
  // would otherwise return a dead pointer.
  if (rietwin.window) {
    for (const char* k : {"frame_lsq_options", "Line search_lsq", "check_stopconv"})
      riet_register(rietwin.window, k, nullptr);
  }
  window_sensitive(true);
}

// Thermal Parameter Constraints.
GtkWidget* constraints_dialog() { return cw.dialog; }

// Destroys the dialog and resets the working state, labels and groups included. The next
// constraints_clicked() builds everything again.
void forget_constraints_dialog() {
  if (cw.dialog) gtk_widget_destroy(cw.dialog);
  cw = ConstraintWork{};
}

// Opens the dialog over `window`. The order matters: the widgets must exist before the lists are
// loaded, and the atoms list is drawn from the flags that loading sets.
void constraints_clicked(GtkWidget*, GtkWidget* window) {
  cw.owner = window;
  if (!cw.dialog) build_constraints_dialog();
  load_constraints_list();
  fill_constraint_atoms_list(cwid("listaatomi"));
  gtk_widget_show_all(cw.dialog);
  set_toggle(cwid("nascosto"), true);
  // constraints_close() shows this window again through `owner`.
  if (window) gtk_widget_hide(window);
  win_stack_push(cw.dialog);
}

// Makes a group from the selected atoms. With fewer than two there is nothing to tie, so no group
// is added, yet the selection is still cleared.
void add_constraint_clicked() {
  std::vector<int> atoms;
  for (int a = 0; a < cw.n; ++a)
    if (cw.selected[std::size_t(a)]) atoms.push_back(a + 1);
  if (atoms.size() >= 2) {
    // Both limits are checked before anything is changed: with 50 groups a further one is refused,
    // as is a group of 101 atoms, and the lists keep their state.
    if (int(cw.groups.size()) >= kMaxGroups || int(atoms.size()) > kMaxGroupAtoms) {
      message_box("Error",
                  int(cw.groups.size()) >= kMaxGroups
                      ? fmt::format("No more constraints: the table holds {} groups", kMaxGroups)
                      : fmt::format("Too many atoms: a group holds at most {} atoms", kMaxGroupAtoms),
                  8);
    } else {
      // Taking the atoms out of `available` keeps an atom from being added to a second group.
      for (int a : atoms) cw.available[std::size_t(a - 1)] = 0;
      cw.groups.push_back(atoms);
      clist_append(cwid("listaconstr"), {group_text(atoms)});
    }
  }
  // Redraws the new members in red and unselects all rows, also after a refusal.
  fill_constraint_atoms_list(cwid("listaatomi"));
}

// Removes the chosen group and frees its atoms for new ones. Without a valid row it does nothing.
void delete_constraint_clicked() {
  const int r = cw.selected_row;
  if (r < 0 || r >= int(cw.groups.size())) return;
  // Must come before the erase, which removes the list of members.
  for (int a : cw.groups[std::size_t(r)]) cw.available[std::size_t(a - 1)] = 1;
  cw.groups.erase(cw.groups.begin() + r);
  GtkWidget* cl = cwid("listaconstr");
  // The groups behind the deleted one move up by one, so the list is written anew to keep row and
  // index equal.
  clist_clear(cl);
  for (const auto& g : cw.groups) clist_append(cl, {group_text(g)});
  // Row -1 forgets the selected row and greys the delete button; the old number would now point at
  // another group.
  on_constraint_row(cl, -1, false);
  fill_constraint_atoms_list(cwid("listaatomi"));
}

// Code 1 replaces the block's groups by the edited ones. Either way the dialog is only hidden and
// its owner comes back.
void constraints_close(GtkWidget*, int code) {
  if (!cw.dialog) return;
  if (code == 1) {
    RietCons& c = block().cons;
    // Counted up again in the loop, where it also serves as the index from 1 of the group being
    // written. Entries above the final count are not cleared, and load_constraints_list() does not
    // read them.
    c.n_groups = 0;
    for (const auto& g : cw.groups) {
      ++c.n_groups;
      c.group_size(c.n_groups) = static_cast<std::int32_t>(g.size());
      for (std::size_t i = 0; i < g.size(); ++i) c.group_atom(c.n_groups, int(i) + 1) = g[i];
    }
  }
  // Popped only if the dialog is on top, so another window's entry is not removed.
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == cw.dialog)
    win_stack_pop();
  gtk_widget_hide(cw.dialog);
  if (cw.owner) gtk_widget_show(cw.owner);
}

}  // namespace pulx
