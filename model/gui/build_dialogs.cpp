// Settings > Build and the "Aided Build" dialog (see build_dialogs.h).
#include "model/gui/build_dialogs.h"

#include <cstdio>
#include <string>

#include "core/gui_text.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/science_services.h"
#include "gui/widget_lookup.h"
#include "model/whole_molecules.h"

namespace pulx {

namespace {

// Null until the dialog is first opened; a weak pointer sets it back to null if the window is
// destroyed, and the next opening builds a new one.
GtkWidget* aided_window = nullptr;
// Kept by selection_changed; negated, it is the request that removes a condition, so it must match
// the order of the applied conditions.
int undo_row = 0;  // the selected row + 1, 0 none

// Finds a widget by the key it was stored under with keep; null when there is no window or no such
// key.
GtkWidget* w(const char* key) {
  return aided_window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(aided_window), key)) : nullptr;
}
// Stores a plain pointer without a reference: the window owns the widgets as its descendants.
void keep(GtkWidget* widget, const char* key) { g_object_set_data(G_OBJECT(aided_window), key, widget); }

int spin(int k) {
  const std::string key = "sp" + std::to_string(k);
  return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w(key.c_str())));
}
std::string combo_text(const char* key) {
  gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w(key)));
  std::string s = t ? t : "";
  g_free(t);
  return s;
}
// Takes nothing from its arguments, so aided_build_cb can call it with nulls to refresh the label.
void cells_changed(GtkWidget*, gpointer) {
  char t[48];
  std::snprintf(t, sizeof t, "%d, %d, %d", spin(0), spin(1), spin(2));
  gtk_label_set_text(GTK_LABEL(w("ncelll")), t);
}
void combo_changed(GtkWidget* combo, gpointer label) {
  gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  // Emptying a combo leaves no active entry; the text is then null and the label goes blank.
  gtk_label_set_text(GTK_LABEL(label), t ? t : "");
  g_free(t);
}
GtkListStore* rows() { return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(w("appcond")))); }

void close_aided() {
  // The visibility test keeps the window stack balanced: one pop for the push made when the dialog
  // was shown. Hiding keeps the widgets for the next opening.
  if (!aided_window || !gtk_widget_get_visible(aided_window)) return;
  gtk_widget_hide(aided_window);
  win_stack_pop();
}

void apply_clicked(GtkWidget*, gpointer) {
  // GTK gives -1 for no active entry, which becomes 0 here and is turned away below; otherwise the
  // numbers start at 1.
  const int op = gtk_combo_box_get_active(GTK_COMBO_BOX(w("combosymop"))) + 1;
  const int m = gtk_combo_box_get_active(GTK_COMBO_BOX(w("combocentr"))) + 1;
  if (op < 1 || m < 1) return;
  const int a = spin(0), b = spin(1), c = spin(2);
  // Packs the condition into decimal digits. The cell shifts run from -3 to 3, so adding 3 gives a
  // digit 0-6: operator 3, centring 2 and cells 1, 0, -1 make 32432.
  const int code = 10000 * op + 1000 * m + 100 * (a + 3) + 10 * (b + 3) + (c + 3);
  // A refused request adds no row, which keeps row numbers equal to condition numbers.
  if (aided_build_request(code) != 0) return;
  char t[160];
  std::snprintf(t, sizeof t, "%s   %s  %d, %d, %d", combo_text("combosymop").c_str(), combo_text("combocentr").c_str(), a,
                b, c);
  GtkTreeIter it;
  gtk_list_store_append(rows(), &it);
  gtk_list_store_set(rows(), &it, 0, t, -1);
}

void undo_clicked(GtkWidget*, gpointer) {
  if (undo_row < 1) return;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(w("appcond")));
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return;
  // Sent before the row goes, because removing it can change the selection, and selection_changed
  // then rewrites undo_row. The rows below move up by one.
  aided_build_request(-undo_row);
  gtk_list_store_remove(rows(), &it);
}

void reset_clicked(GtkWidget*, gpointer) {
  reset_build_cb(nullptr, nullptr);
  gtk_list_store_clear(rows());
}

void selection_changed(GtkTreeSelection* sel, gpointer) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (gtk_tree_selection_get_selected(sel, &model, &it)) {
    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
    // The list is flat, so the path's first index is the row; the top row gives 1, leaving 0 for
    // no selection.
    undo_row = gtk_tree_path_get_indices(path)[0] + 1;
    gtk_tree_path_free(path);
    gtk_widget_set_sensitive(w("undo"), TRUE);
  } else {
    undo_row = 0;
    gtk_widget_set_sensitive(w("undo"), FALSE);
  }
}

GtkWidget* framed(const char* title, GtkWidget* child) {
  GtkWidget* f = gtk_frame_new(title);
  gtk_container_set_border_width(GTK_CONTAINER(f), 3);
  gtk_container_add(GTK_CONTAINER(f), child);
  return f;
}

// Creates the widgets without showing them; aided_build_cb fills the combos and shows the window.
// The window comes first since keep hangs each widget on it.
void build_aided_window() {
  aided_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(aided_window), "Aided Build");
  gtk_window_set_default_size(GTK_WINDOW(aided_window), 350, 400);
  gtk_container_set_border_width(GTK_CONTAINER(aided_window), 5);
  // TRUE stops GTK from destroying the window on a close from its title bar, so it is only hidden.
  g_signal_connect(aided_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     close_aided();
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(aided_window), vbox);
  GtkWidget* symop = gtk_combo_box_text_new();
  keep(symop, "combosymop");
  gtk_box_pack_start(GTK_BOX(vbox), framed("Symmetry operators", symop), FALSE, FALSE, 0);
  GtkWidget* boxc = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(boxc, "boxc");
  GtkWidget* centr = gtk_combo_box_text_new();
  keep(centr, "combocentr");
  gtk_box_pack_start(GTK_BOX(boxc), centr, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), framed("Centring translations", boxc), FALSE, FALSE, 0);
  GtkWidget* cells = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  const char* along[3] = {"along a", "along b", "along c"};
  for (int k = 0; k < 3; ++k) {
    GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(col), gtk_label_new(along[k]), FALSE, FALSE, 0);
    // apply_clicked adds 3 and gives each shift one digit, so a range reaching below -3 or above 6
    // would spoil its code.
    GtkAdjustment* adj = gtk_adjustment_new(0, -3, 3, 1, 1, 0);
    GtkWidget* sp = gtk_spin_button_new(adj, 1, 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(sp), TRUE);
    // The temporary key is enough, as GLib interns its own copy of the string.
    keep(sp, ("sp" + std::to_string(k)).c_str());
    g_signal_connect(sp, "value-changed", G_CALLBACK(cells_changed), nullptr);
    gtk_box_pack_start(GTK_BOX(col), sp, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cells), col, TRUE, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(vbox), framed("Number of cells:", cells), FALSE, FALSE, 0);
  GtkWidget* cond = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget* symopl = gtk_label_new("");
  GtkWidget* centl = gtk_label_new("");
  GtkWidget* ncelll = gtk_label_new("0, 0, 0");
  keep(symopl, "symopl");
  keep(centl, "centl");
  keep(ncelll, "ncelll");
  gtk_box_pack_start(GTK_BOX(cond), symopl, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cond), new_pixmap_widget(aided_window, "plus.xpm"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cond), centl, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cond), new_pixmap_widget(aided_window, "plus.xpm"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cond), ncelll, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), framed("Condition to apply", cond), FALSE, FALSE, 0);
  // The labels travel as the handlers' user data, so they have to exist by now.
  g_signal_connect(symop, "changed", G_CALLBACK(combo_changed), symopl);
  g_signal_connect(centr, "changed", G_CALLBACK(combo_changed), centl);
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                                       "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  keep(list, "appcond");
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), "changed", G_CALLBACK(selection_changed), nullptr);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), list);
  GtkWidget* applied = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(applied), scroll, TRUE, TRUE, 0);
  GtkWidget* undo = new_pixmap_button("undo.xpm");
  keep(undo, "undo");
  gtk_widget_set_sensitive(undo, FALSE);
  g_signal_connect(undo, "clicked", G_CALLBACK(undo_clicked), nullptr);
  gtk_box_pack_start(GTK_BOX(applied), undo, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), framed("Conditions applied", applied), TRUE, TRUE, 0);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  keep(bbox, "hbuttonbox1");
  GtkWidget* apply = new_pixmap_button("apply.xpm");
  GtkWidget* reset = new_pixmap_button("resetbut.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(apply, "apply");
  keep(reset, "reset");
  keep(cancel, "cancel");
  g_signal_connect(apply, "clicked", G_CALLBACK(apply_clicked), nullptr);
  g_signal_connect(reset, "clicked", G_CALLBACK(reset_clicked), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { close_aided(); }), nullptr);
  gtk_container_add(GTK_CONTAINER(bbox), apply);
  gtk_container_add(GTK_CONTAINER(bbox), reset);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  g_object_add_weak_pointer(G_OBJECT(aided_window), reinterpret_cast<gpointer*>(&aided_window));
}

}  // namespace

GtkWidget* aided_build_window() { return aided_window; }

void automatic_build_cb(GtkWidget*, gpointer) {
  statusbar_message("Computing... please wait");
  busy_start();
  GdkWindow* gw = mainwin.area ? gtk_widget_get_window(mainwin.area) : nullptr;
  GdkCursor* wait = gw ? gdk_cursor_new_for_display(gdk_window_get_display(gw), GDK_WATCH) : nullptr;
  if (gw) gdk_window_set_cursor(gw, wait);
  automatic_build();
  statusbar_message("");
  busy_stop();
  // A null cursor lets the area take its parent's again; our own reference to the wait cursor is
  // dropped after that.
  if (gw) gdk_window_set_cursor(gw, nullptr);
  if (wait) g_object_unref(wait);
}

void reset_build_cb(GtkWidget*, gpointer) { reset_build(); }

void aided_build_cb(GtkWidget*, gpointer) {
  if (!aided_window) build_aided_window();
  // The list shown starts empty, and so do the conditions: the display is
  // back to the asymmetric unit and the rows' numbers are the conditions'.
  reset_aided_build();
  int n_ops = 0, n_cent = 0;
  aided_build_data(n_ops, n_cent);
  // Entries from an earlier opening are removed first, or the new ones would be added after them.
  for (const char* key : {"combosymop", "combocentr"}) gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w(key)));
  for (int k = 1; k <= n_ops + n_cent; ++k)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w(k <= n_ops ? "combosymop" : "combocentr")),
                                   guitext_line(k).c_str());
  // Choosing the first entry fires the changed signal, which fills the condition labels.
  gtk_combo_box_set_active(GTK_COMBO_BOX(w("combosymop")), 0);
  gtk_combo_box_set_active(GTK_COMBO_BOX(w("combocentr")), 0);
  gtk_list_store_clear(rows());
  // The spin buttons keep their values from the last opening, so the label is rebuilt from them.
  cells_changed(nullptr, nullptr);
  gtk_widget_set_sensitive(w("undo"), FALSE);
  undo_row = 0;
  // Pushed only when hidden, so a second request on an open dialog does not stack it twice.
  if (!gtk_widget_get_visible(aided_window)) {
    gtk_widget_show_all(aided_window);
    win_stack_push(aided_window);
  }
  gtk_window_present(GTK_WINDOW(aided_window));
}

// aided_build_cb may be registered before its window exists, as it builds the window when first
// run.
void install_build_dialogs() {
  register_gui_handler("automatic_build_cb", automatic_build_cb);
  register_gui_handler("aided_build_cb", aided_build_cb);
  register_gui_handler("reset_build_cb", reset_build_cb);
}

}  // namespace pulx
