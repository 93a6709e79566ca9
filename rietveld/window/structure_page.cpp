// The Structure page of the Rietveld window, "Modify atomic parameters"
// and "Set/Unset Parameters".  Flags exist for the first 400 atoms (the
// flag table's limit): atoms beyond are shown without checks, and a pick
// of one is refused.
#include <fmt/format.h>

#include <algorithm>

#include "core/view_blocks.h"
#include "gui/dialog_helpers.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/widget_lookup.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace pulx {

// Non-null while the atomic-parameters dialog exists. The toggle handlers and the store routine
// find their widgets through this pointer, so it is set at the start of the build and cleared only
// after the dialog is destroyed.
GtkWidget* atomic_parameters_dialog = nullptr;

namespace {

// Falls back to the global rietpar while the window has no block attached, so the code here can
// use the result without a null test.
RietPar& block() { return rietwin.block ? *rietwin.block : rietpar; }

// Makes the dialogs behave as modal: opening one disables the Rietveld window and closing it
// enables the window again. A way out of a dialog that misses the second call would leave the
// window dead.
void window_sensitive(bool on) {
  if (rietwin.window) gtk_widget_set_sensitive(rietwin.window, on);
}

// Looks a widget up by its key on the open dialog and gives null when no dialog is open. Grid keys
// end in the zero-based atom followed by one parameter digit, so "checkstru123" is atom index 12,
// parameter 3. A parameter index of two digits would make the keys ambiguous.
GtkWidget* dlg(const char* key) {
  return atomic_parameters_dialog ? find_widget_by_name(atomic_parameters_dialog, key) : nullptr;
}

// Takes zero-based atom and parameter indices. The table wants them one-based with the coordinate
// first, hence the swap and the added ones.
int coord_colour(int a, int m) { return block().opts.coord_colour(m + 1, a + 1); }

// Red marks a coordinate whose check must not change. The test m < 3 comes first because only x, y
// and z have a colour; B[iso] and Occ. are never looked up and never count as fixed.
bool fixed(int a, int m) { return m < 3 && coord_colour(a, m) == kRietRed; }

// Copies the state of an atom's button to the checks of its row. Fixed coordinates are skipped
// here because an insensitive check can still be changed by the program.
void on_atom_button_clicked(GtkToggleButton* b, gpointer atom) {
  const int a = GPOINTER_TO_INT(atom);
  const bool s = gtk_toggle_button_get_active(b);
  for (int m = 0; m < 5; ++m)
    if (!fixed(a, m)) set_toggle(dlg(fmt::format("checkstru{}{}", a, m).c_str()), s);
}

// Does the same down one parameter column, for example m = 3 for B[iso]. For x, y or z the fixed
// test is made per atom, so one column can be set for some atoms and skipped for others.
void on_parameter_column_clicked(GtkToggleButton* b, gpointer param) {
  const int m = GPOINTER_TO_INT(param);
  const bool s = gtk_toggle_button_get_active(b);
  for (int a = 0; a < rietwin.n_atoms; ++a)
    if (!fixed(a, m)) set_toggle(dlg(fmt::format("checkstru{}{}", a, m).c_str()), s);
}

// Works through the atom buttons and not the checks: toggling "buttonlabel" runs
// on_atom_button_clicked, which sets the row and keeps the fixed coordinates out. An atom button
// that is already in the wanted state emits no signal, so its row stays as it is.
void on_species_button_clicked(GtkToggleButton* b, gpointer species) {
  const int i = GPOINTER_TO_INT(species);
  const bool s = gtk_toggle_button_get_active(b);
  for (int a = 0; a < rietwin.n_atoms; ++a)
    if (rietwin.species_index[std::size_t(a)] == i) set_toggle(dlg(fmt::format("buttonlabel{}", a).c_str()), s);
}

// Keeps the blue coordinates of one atom in the same state. With x and y blue and z black, ticking
// x ticks y and leaves z alone.
void on_tied_coordinate_clicked(GtkToggleButton* b, gpointer atom) {
  const int a = GPOINTER_TO_INT(atom);
  const bool s = gtk_toggle_button_get_active(b);
  for (int m = 0; m < 3; ++m) {
    if (coord_colour(a, m) != kRietBlue) continue;
    GtkWidget* c = dlg(fmt::format("checkstru{}{}", a, m).c_str());
    // Setting a check fires this handler again for the same atom. The comparison ends that
    // recursion: once the blue checks agree, the nested call finds nothing to change.
    if (c && toggle_on(c) != s) set_toggle(c, s);
  }
}

// The entries of the dialog into the block; false (the box shown, nothing
// stored) when one holds no number.
bool atomic_parameters_to_block() {
  static const char* const names[5] = {"x", "y", "z", "B[iso]", "Occ."};
  const int n = std::min(rietwin.n_atoms, kRietAtoms);
  // Staging area, five values per atom in row order, so atom index 2 with B[iso] (m = 3) sits at
  // 13. Nothing goes to the block until every text has been read, which is why a refused entry
  // leaves the block untouched.
  std::vector<double> values(std::size_t(n) * 5);
  for (int a = 0; a < n; ++a)
    for (int m = 0; m < 5; ++m) {
      double v = 0;
      if (!leading_number(entry_text(dlg(fmt::format("entrystru{}{}", a, m).c_str())), v)) {
        // The box names the parameter and the atom's label, so the user can find the entry among
        // many rows. The first bad text ends the pass.
        refuse_text(fmt::format("{} of {}", names[m], rietwin.labels[std::size_t(a)]));
        return false;
      }
      values[std::size_t(a) * 5 + std::size_t(m)] = v;
    }
  for (int a = 0; a < n; ++a)
    for (int m = 0; m < 5; ++m) {
      float& f = block().prof.atom_par(m + 1, a + 1, 1);
      const double v = values[std::size_t(a) * 5 + std::size_t(m)];
      // The entry shows six decimals only, while the float may hold more. A stored 0.33333334
      // appears as 0.333333; reading that back counts as unchanged, so the stored value keeps its
      // digits. An unconditional store would round the parameters at each OK.
      if (differs_at_precision(v, f)) f = static_cast<float>(v);
      // Atoms past the flag table have neither a slot nor a check, so only their values are
      // stored. For the others the flag becomes exactly 1 or 0, whatever nonzero value it had
      // before.
      if (a < kFlaggedAtoms)
        block().ref.flag(atom_slot(a + 1, m + 1), 1) = toggle_on(dlg(fmt::format("checkstru{}{}", a, m).c_str())) ? 1 : 0;
    }
  fill_selected_atoms_list();
  return true;
}

}  // namespace

// Builds the page and appends it to the notebook. Widgets are registered on the window under fixed
// keys, through which other code finds them, so a key can't be changed here alone.
void build_structure_page(GtkWidget* notebook, GtkWidget* w) {
  GtkWidget* g = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(g), 5);
  gtk_grid_set_row_spacing(GTK_GRID(g), 5);
  gtk_grid_set_column_spacing(GTK_GRID(g), 2);
  GtkWidget* info = gtk_label_new("");
  riet_register(w, "label_info", info);
  GtkWidget* fi = gtk_frame_new("Info");
  gtk_container_add(GTK_CONTAINER(fi), info);
  gtk_grid_attach(GTK_GRID(g), fi, 0, 0, 2, 1);
  GtkWidget* fa = gtk_frame_new("Select Action");
  riet_register(w, "frame_action", fa);
  GtkWidget* abox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(fa), abox);
  static const char* const actions[3] = {"Select by List", "Select by Mouse Click", "Select by Polygon"};
  // The index k travels as callback data and select_action_clicked branches on it, so the order of
  // the labels matters. The label text is also the registration key; rewording a button changes
  // its key too.
  for (int k = 0; k < 3; ++k) {
    GtkWidget* b = gtk_button_new_with_label(actions[k]);
    gtk_container_set_border_width(GTK_CONTAINER(b), 5);
    riet_register(w, actions[k], b);
    g_signal_connect(b, "clicked", G_CALLBACK(select_action_clicked), GINT_TO_POINTER(k));
    gtk_box_pack_start(GTK_BOX(abox), b, FALSE, FALSE, 0);
  }
  gtk_grid_attach(GTK_GRID(g), fa, 0, 1, 1, 1);
  GtkWidget* f4 = gtk_frame_new("Selected Atoms");
  riet_register(w, "frame4", f4);
  GtkWidget* lbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(f4), lbox);
  GtkWidget* list = new_scrolled_clist(w, lbox, nullptr, "SelAtoms", 50);
  clist_set_multiple(list, true);
  if (gfxserver.font_fixed) set_widget_font(list, gfxserver.font_fixed);
  gtk_widget_set_hexpand(f4, TRUE);
  gtk_widget_set_vexpand(f4, TRUE);
  gtk_grid_attach(GTK_GRID(g), f4, 1, 1, 1, 3);
  GtkWidget* rb = new_pixmap_button("restraints.xpm");
  riet_register(w, "restraints.xpm", rb);
  g_signal_connect(rb, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { open_restraints_dialog(rietwin.main); }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(g), rb, 0, 2, 1, 1);
  GtkWidget* cb = new_pixmap_button("constraints.xpm");
  riet_register(w, "constraints.xpm", cb);
  // The Rietveld window is read from rietwin at the click, not captured when the page is built.
  g_signal_connect(cb, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { constraints_clicked(b, rietwin.window); }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(g), cb, 0, 3, 1, 1);
  GtkWidget* fd = gtk_frame_new("Damping");
  // One frame registered under two keys; both lookups give the same widget.
  riet_register(w, "framedamp2", fd);
  riet_register(w, "framed", fd);
  GtkWidget* dg = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(dg), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(dg), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(dg), 15);
  static const char* const heads[3] = {"x,y,z", "B", "Occ"};
  // Damping factors are numbered from 1 and the entry keys from 0: k = 0 shows damping(3) in
  // "entrydamp2" and k = 2 shows damping(5) in "entrydamp4". Code that reads the entries back has
  // to keep this offset of one.
  for (int k = 0; k < 3; ++k) {
    gtk_grid_attach(GTK_GRID(dg), gtk_label_new(heads[k]), k, 0, 1, 1);
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(e), 4);
    gtk_widget_set_size_request(e, 90, 24);
    gtk_entry_set_text(GTK_ENTRY(e), fmt::format("{:10.4f}", block().damping(3 + k)).c_str());
    riet_register(w, fmt::format("entrydamp{}", 2 + k).c_str(), e);
    gtk_grid_attach(GTK_GRID(dg), e, k, 1, 1, 1);
  }
  gtk_container_add(GTK_CONTAINER(fd), dg);
  gtk_grid_attach(GTK_GRID(g), fd, 0, 4, 2, 1);
  GtkWidget* tab = gtk_label_new("Structure");
  riet_register(w, "page4", tab);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), g, tab);
}

// Starts one of three ways to choose atoms. Only the list (k = 0) is handled by a dialog of this
// page; the other two are handed to the begin_atom_selection hook.
void select_action_clicked(GtkWidget* button, gpointer kind) {
  const int k = GPOINTER_TO_INT(kind);
  if (k == 0) {
    // Disabled before the dialog is built; atomic_parameters_close enables it again.
    window_sensitive(false);
    atomic_parameters_dialog = build_atomic_parameters_dialog();
    gtk_widget_show_all(atomic_parameters_dialog);
    return;
  }
  // Picking atoms in the structure view is the viewer's: until its atom
  // selection is in the program the button changes nothing.
  (void)button;
  if (rietwin_hooks().begin_atom_selection) {
    // The Rietveld window is left on the main window under "lsq_dlg" before the hook runs, so that
    // it is already there when the selection starts.
    if (rietwin.main && rietwin.window) g_object_set_data(G_OBJECT(rietwin.main), "lsq_dlg", rietwin.window);
    rietwin_hooks().begin_atom_selection(k == 1 ? 2 : 3, 1);
    return;
  }
  message_box("Pulvixan", not_available_text(k == 1 ? "Select by Mouse Click" : "Select by Polygon"), 1);
}

// Fills the dialog from the block and returns it without showing it; the caller does that. Edits
// stay in the widgets until OK, so Cancel needs no undo.
GtkWidget* build_atomic_parameters_dialog() {
  const int n = std::min(rietwin.n_atoms, kRietAtoms);
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Set before any widget exists, since the handlers connected below look their partners up
  // through it.
  atomic_parameters_dialog = d;
  gtk_window_set_title(GTK_WINDOW(d), "Modify atomic parameters");
  riet_escape_closes(d);
  if (rietwin.window) gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(rietwin.window));
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, TRUE, TRUE, 0);
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
  // Allows 38 pixels per row plus one row for the headings, up to 500: 5 atoms give 228, 12 give
  // 494, and from 13 on the height stays at 500 and the table scrolls.
  const int height = std::min(38 * (n + 1), 500);
  gtk_widget_set_size_request(sw, 750, height);
  g_object_set_data(G_OBJECT(d), "scrolled", sw);
  gtk_box_pack_start(GTK_BOX(hbox), sw, TRUE, TRUE, 0);
  GtkWidget* t = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(t), 5);
  gtk_grid_set_row_spacing(GTK_GRID(t), 4);
  gtk_grid_set_column_spacing(GTK_GRID(t), 4);
  static const char* const heads[5] = {"x", "y", "z", "B[iso]", "Occ."};
  for (int m = 0; m < 5; ++m) {
    GtkWidget* b = qx_toggle_button_new_with_label(heads[m]);
    g_object_set_data(G_OBJECT(d), heads[m], b);
    g_signal_connect(b, "toggled", G_CALLBACK(on_parameter_column_clicked), GINT_TO_POINTER(m));
    // Column 0 holds the atom buttons, then each parameter takes two columns, entry and check. For
    // B[iso] (m = 3) these are 7 and 8, and the heading spans both.
    gtk_grid_attach(GTK_GRID(t), b, 2 * m + 1, 0, 2, 1);
  }
  for (int a = 0; a < n; ++a) {
    GtkWidget* lb = qx_toggle_button_new_with_label(rietwin.labels[std::size_t(a)].c_str());
    g_object_set_data(G_OBJECT(d), fmt::format("buttonlabel{}", a).c_str(), lb);
    g_signal_connect(lb, "toggled", G_CALLBACK(on_atom_button_clicked), GINT_TO_POINTER(a));
    gtk_grid_attach(GTK_GRID(t), lb, 0, a + 1, 1, 1);
    for (int m = 0; m < 5; ++m) {
      GtkWidget* e = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(e), 4);
      gtk_widget_set_size_request(e, 100, 24);
      gtk_entry_set_text(GTK_ENTRY(e), precise_text("{:12.6f}", block().prof.atom_par(m + 1, a + 1, 1)).c_str());
      g_object_set_data(G_OBJECT(d), fmt::format("entrystru{}{}", a, m).c_str(), e);
      gtk_grid_attach(GTK_GRID(t), e, 2 * m + 1, a + 1, 1, 1);
      if (m < 3) riet_text_colour(e, coord_colour(a, m));
      if (a >= kFlaggedAtoms) continue;  // no flag slot: no check
      GtkWidget* c = qx_check_button_new();
      // The stored flag is loaded before the "toggled" handler is connected, so filling the table
      // cannot spread one coordinate's flag to the ones tied to it.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), block().ref.flag(atom_slot(a + 1, m + 1), 1) != 0);
      g_object_set_data(G_OBJECT(d), fmt::format("checkstru{}{}", a, m).c_str(), c);
      if (m < 3 && coord_colour(a, m) == kRietBlue)
        g_signal_connect(c, "toggled", G_CALLBACK(on_tied_coordinate_clicked), GINT_TO_POINTER(a));
      // A fixed coordinate still shows its flag, but the user can't change it. The row and column
      // handlers skip it through the same colour test.
      if (m < 3 && coord_colour(a, m) == kRietRed) gtk_widget_set_sensitive(c, FALSE);
      gtk_grid_attach(GTK_GRID(t), c, 2 * m + 2, a + 1, 1, 1);
    }
  }
  // The table joins the window once filled: its rows are styled once.
  gtk_container_add(GTK_CONTAINER(sw), t);
  GtkWidget* fs = gtk_frame_new("Select by species");
  gtk_container_set_border_width(GTK_CONTAINER(fs), 10);
  GtkWidget* sbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(fs), sbox);
  // Limited to 8 because rietwin.present has eight places; the index i below would otherwise run
  // past its end.
  for (int i = 0; i < std::min(gfxserver.object_count, 8); ++i) {
    const std::string name = i < int(gfxserver.object_names.size()) ? gfxserver.object_names[std::size_t(i)] : "";
    GtkWidget* c = qx_check_button_new_with_label(name.c_str());
    g_object_set_data(G_OBJECT(d), fmt::format("species{}", i).c_str(), c);
    gtk_box_pack_start(GTK_BOX(sbox), c, FALSE, FALSE, 0);
    if (rietwin.present[std::size_t(i)]) {
      g_signal_connect(c, "toggled", G_CALLBACK(on_species_button_clicked), GINT_TO_POINTER(i));
    } else {
      // The caller shows the dialog with gtk_widget_show_all, which would reveal this check as
      // well. The no-show-all mark keeps a species without atoms hidden.
      gtk_widget_set_no_show_all(c, TRUE);
    }
  }
  gtk_box_pack_start(GTK_BOX(hbox), fs, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* bb = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bb), GTK_BUTTONBOX_SPREAD);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(d), "button1", ok);
  g_object_set_data(G_OBJECT(d), "button2", cancel);
  gtk_container_add(GTK_CONTAINER(bb), ok);
  gtk_container_add(GTK_CONTAINER(bb), cancel);
  gtk_box_pack_start(GTK_BOX(vbox), bb, FALSE, FALSE, 0);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { atomic_parameters_close(b, 1); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { atomic_parameters_close(b, 2); }),
                   nullptr);
  // Closing by the window frame counts as Cancel. TRUE stops GTK's own destruction of the window,
  // because atomic_parameters_close has already destroyed it.
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* b, GdkEvent*, gpointer) -> gboolean {
                     atomic_parameters_close(b, 2);
                     return TRUE;
                   }),
                   nullptr);
  return d;
}

// The single way out of the dialog: code 1 stores, any other code discards. The store reads the
// widgets, so it must come before the destroy. A further call after closing finds the pointer null
// and does nothing.
void atomic_parameters_close(GtkWidget*, int code) {
  if (!atomic_parameters_dialog) return;
  if (code == 1 && !atomic_parameters_to_block()) return;  // the dialog stays open
  gtk_widget_destroy(atomic_parameters_dialog);
  atomic_parameters_dialog = nullptr;
  window_sensitive(true);
}

namespace {
// The open "Set/Unset Parameters" dialog, null when there is none; set_unset_parameters_close
// relies on that to ignore a second call.
GtkWidget* set_unset = nullptr;
}

// Asks which parameters to flag for the atoms picked in the structure view. The checks start clear
// and do not show the present flags. Unlike the atomic-parameters dialog, this one shows itself
// and is pushed on the window stack, so its close routine has to take it off again.
GtkWidget* set_unset_parameters_dialog() {
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  set_unset = d;
  gtk_window_set_title(GTK_WINDOW(d), "Set/Unset Parameters");
  riet_escape_closes(d);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_MOUSE);
  window_sensitive(false);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* fp = gtk_frame_new("Parameters");
  gtk_container_set_border_width(GTK_CONTAINER(fp), 5);
  g_object_set_data(G_OBJECT(d), "frameP", fp);
  GtkWidget* v2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  g_object_set_data(G_OBJECT(d), "vbox2", v2);
  gtk_container_add(GTK_CONTAINER(fp), v2);
  static const char* const names[5] = {"x", "y", "z", "B[iso]", "Occ."};
  for (int m = 0; m < 5; ++m) {
    GtkWidget* c = qx_check_button_new_with_label(names[m]);
    g_object_set_data(G_OBJECT(d), fmt::format("checkframe{}", m).c_str(), c);
    gtk_box_pack_start(GTK_BOX(v2), c, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(vbox), fp, FALSE, FALSE, 0);
  GtkWidget* bb = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bb), GTK_BUTTONBOX_SPREAD);
  gtk_box_set_spacing(GTK_BOX(bb), 10);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  g_object_set_data(G_OBJECT(d), "button1", ok);
  gtk_container_add(GTK_CONTAINER(bb), ok);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { set_unset_parameters_close(b, 1); }), nullptr);
  gtk_box_pack_start(GTK_BOX(vbox), bb, FALSE, FALSE, 0);
  // Code 0 closes without touching the flags; TRUE again leaves the destruction to the close
  // routine.
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* b, GdkEvent*, gpointer) -> gboolean {
                     set_unset_parameters_close(b, 0);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(d);
  win_stack_push(d);
  return d;
}

void set_unset_parameters_close(GtkWidget*, int code) {
  if (!set_unset) return;
  if (code == 1) {
    // The pick list first: an atom without a flag slot refuses the whole set.
    std::vector<int> atoms;
    // Picks are atom numbers counted from 1 and the first 0 ends the list, so 3, 7, 0, 9 gives
    // atoms 3 and 7.
    for (int b : viewopt.saved_picks) {
      if (b == 0) break;
      if (b < 1 || b > kFlaggedAtoms) {
        message_box("Error", fmt::format("Atom {} has no refinement flags: at most {} atoms can be refined", b,
                                         kFlaggedAtoms),
                    8);
        // Leaves before any flag is written, with the dialog still open and the Rietveld window
        // still disabled. Picks of 3 and then 401 therefore flag neither atom.
        return;
      }
      atoms.push_back(b);
    }
    for (int m = 0; m < 5; ++m) {
      // An unticked parameter is skipped, so its flags keep the values they had.
      if (!toggle_on(find_widget_by_name(set_unset, fmt::format("checkframe{}", m).c_str()))) continue;
      for (int b : atoms) block().ref.flag(atom_slot(b, m + 1), 1) = 1;
    }
  }
  // From here on the steps run for either code: list, viewer state and window are restored even
  // when no flag was set.
  fill_selected_atoms_list();
  gfxserver.viewer_tools_active = 0;
  if (rietwin.window) gtk_window_present(GTK_WINDOW(rietwin.window));
  GtkWidget* d = set_unset;
  // Cleared before the destroy, so that a close call arriving during the destruction returns at
  // once.
  set_unset = nullptr;
  gtk_widget_destroy(d);
  // The top of the stack is at index win_stack_depth, not one below it. The entry is popped only
  // if it is still this dialog, so another window on top is left alone. The destroyed widget is
  // compared by address only and not used.
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == d) win_stack_pop();
  window_sensitive(true);
}

}  // namespace pulx
