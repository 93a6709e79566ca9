// "Manage restraints": the restraints of phase 1 (distances, angles,
// planes and sums of parameters) on the working copy `restrgui`, the
// three weights and the automatic weighting switch.  OK hands the copy to
// the restraint list (sorted by kind and printed), Cancel puts back the
// list saved at opening.
//
// A record that would not fit the 6000 words of the table, or a pick of
// more than 500 atoms, is refused with a box and nothing is written.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "core/view_blocks.h"
#include "gui/dialog_helpers.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/widget_lookup.h"
#include "model/dialog_services.h"
#include "model/restraints.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

// The upper limit on one pick, tested in restraint_atoms_selected before any record is built. A
// pick of exactly 500 passes and 501 is turned down as a whole.
constexpr int kPickedAtoms = 500;

// The state shared by the callbacks and the public functions below. There is one instance, so one
// dialog at a time; it outlives closing, because closing hides the window instead of destroying
// it, and only forget_restraints_dialog resets it.
struct RestraintDialog {
  GtkWidget* dialog = nullptr;
  GtkWidget* owner = nullptr;
  GtkWidget* tree = nullptr;
  // The branch and child of the action tree chosen last, both counted from 0. The branch decides
  // later how a pick is checked and which kind of record it becomes.
  int action = 0, action_child = 0;
  // Index of the last word in use, the table being counted from 1, so the next record starts at
  // words_used + 1. fill_restraint_list works it out afresh on each call.
  int words_used = 0;
  // Atom numbers of the last accepted pick, in the order of viewopt.saved_picks. That order
  // matters, since couples and triples are cut from it one after the other.
  std::vector<int> picked;
  // Codes 1 to 11 of the ticked parameters, each one more than its index in kParameterLabels.
  std::vector<int> sum_parameters;
  // Counters indexed by kind - 1: distances, angles, planes, sums.
  std::array<int, 4> kind_counts{};
  // 1 only while "by List" is the chosen action; any other choice sets it back to 0 and locks the
  // rows again.
  int delete_by_list = 0;
  int selected_row = -1;
  // A copy of the open branch's path, owned here: whoever replaces or clears it must free it
  // first.
  GtkTreePath* expanded = nullptr;
  std::vector<std::string> labels;  // 8 characters each
  // Set while the code itself changes a selection, so that the selection callbacks return at once
  // instead of acting on it.
  bool quiet = false;
};
RestraintDialog rd;

const char* const kKindLetters[4] = {"D", "A", "P", "S"};
const char* const kParameterLabels[11] = {"  x   ", "  y   ", "  z   ", "B[iso]", "  11  ", "  12  ",
                                          "  13  ", "  22  ", "  23  ", "  33  ", " Occ. "};
const char* const kWeights[3] = {"wdis", "wang", "wpla"};

// The parameters of the block the window is showing, or the global set when there is none. Weights
// are read and written through this one function, so both go to the same place.
RietPar& block() { return rietwin.block ? *rietwin.block : rietpar; }

// Finds a widget under the key it was given in build_restraints_dialog. Without a dialog the
// result is null, which lets sensitive() be called at any time.
GtkWidget* rw(const std::string& key) { return rd.dialog ? find_widget_by_name(rd.dialog, key.c_str()) : nullptr; }

void sensitive(const std::string& key, bool on) {
  if (GtkWidget* w = rw(key)) gtk_widget_set_sensitive(w, on);
}

// Reads one word of the float table as an integer. The index counts from 1, and outside the table
// the result is 0, which is no valid kind, so a walk that runs off the end stops by itself.
int word(int w) { return w >= 1 && w <= kRestraintWords ? static_cast<int>(restrgui.words[std::size_t(w)]) : 0; }

// The length of the record at word w; 0 for a kind not known or a record
// past the table.
int record_length(int w) {
  // A record is kind, number of atoms, sigma, target, then the atoms. In a sum the fourth word is
  // the number of parameters, whose codes stand before the atoms. A distance takes 2 + 4 = 6
  // words; a sum of 2 parameters over 3 atoms takes 3 + 4 + 2 = 9.
  const int kind = word(w), n = word(w + 1);
  if (kind < 1 || kind > 4 || n < 0) return 0;
  const int len = n + 4 + (kind == 4 ? word(w + 3) : 0);
  // The last word of the record is w + len - 1, so a record that ends exactly on the last word of
  // the table still counts.
  return w + len - 1 <= kRestraintWords ? len : 0;
}

// Atom numbers count from 1 and labels from 0. An atom without a label is shown by its number,
// padded to the same 8 characters so the columns stay in line.
std::string label_of(int atom) {
  if (atom >= 1 && atom <= int(rd.labels.size())) return rd.labels[std::size_t(atom - 1)];
  return fmt::format("{:<8}", atom);
}

// Closes the open branch of the action tree and drops the stored path. It may be called with
// nothing open, and the pointer is cleared so the path can't be freed twice.
void collapse_expanded() {
  if (rd.expanded && rd.tree) gtk_tree_view_collapse_row(GTK_TREE_VIEW(rd.tree), rd.expanded);
  if (rd.expanded) gtk_tree_path_free(rd.expanded);
  rd.expanded = nullptr;
}

// Rows can be selected only after "by List" (a selection made before it
// would be undone at once).
void rows_selectable(GtkWidget* list) {
  if (!list) return;
  if (rd.delete_by_list == 0) clist_unselect_all(list);
  for (int r = 0; r < clist_row_count(list); ++r) clist_set_selectable(list, r, rd.delete_by_list == 1);
}

// Rebuilds the visible list, the counts and words_used by walking the table from word 1. Callers
// run it after each change to the table, because row numbers must match record numbers for
// deletion by list.
void fill_restraint_list(GtkWidget* list) {
  clist_clear(list);
  rd.kind_counts.fill(0);
  int w = 1;
  for (int r = 0; r < restrgui.count; ++r) {
    const int len = record_length(w);
    // A record that can't be read ends the walk: without its length the start of the next one is
    // unknown, and a step of 0 would show the same record over and over.
    if (len == 0) break;
    const int kind = word(w), n = word(w + 1);
    const float sigma = restrgui.words[std::size_t(w + 2)], target = restrgui.words[std::size_t(w + 3)];
    // record_length has already limited the kind to 1 to 4, so this index stays within the array.
    ++rd.kind_counts[std::size_t(kind - 1)];
    std::string row;
    // Word w + 4 is the first atom for distances, angles and planes. For a sum the parameter codes
    // come first, and this is moved past them below.
    int first_atom = w + 4;
    if (kind == 1) row = fmt::format("{} {:7.5f} {:6.4f}    ", kKindLetters[0], sigma, target);
    if (kind == 2) row = fmt::format("{} {:7.5f} {:6.2f}    ", kKindLetters[1], sigma, target);
    if (kind == 3) row = fmt::format("{} {:7.5f}           ", kKindLetters[2], sigma);
    if (kind == 4) {
      row = fmt::format("{} {:7.5f}  ", kKindLetters[3], sigma);
      const int m = word(w + 3);
      for (int k = 0; k < m; ++k) {
        const int code = word(w + 4 + k);
        if (code >= 1 && code <= 11) row += kParameterLabels[code - 1];
      }
      first_atom += m;
    }
    for (int k = 0; k < n; ++k) row += label_of(word(first_atom + k));
    clist_append(list, {row});
    w += len;
  }
  rows_selectable(list);
  // w now stands on the first free word. After one distance and one angle it is 1 + 6 + 7 = 14, so
  // 13 words are in use.
  rd.words_used = w - 1;
  if (GtkWidget* info = rw("info"))
    gtk_label_set_text(GTK_LABEL(info), fmt::format("{} Distance restraints\n{} Angle restraints\n{} Planar restraints\n{} Sum restraints\n",
                                                    rd.kind_counts[0], rd.kind_counts[1], rd.kind_counts[2],
                                                    rd.kind_counts[3])
                                            .c_str());
}

// Carries out a choice in the tree. Branches 0 to 2 start a pick and return, and the work goes on
// in restraint_atoms_selected; branch 3 deletes at once, except for "by List", which only unlocks
// the rows and waits for the button.
void on_restraint_action_selected(int branch, int child) {
  rd.action = branch;
  rd.action_child = child;
  rd.delete_by_list = branch == 3 && child == 3 ? 1 : 0;
  rows_selectable(rw("listaRestr"));
  sensitive("delete", false);
  if (branch <= 2) {
    // Picking atoms in the structure view is the viewer's: until its atom
    // selection is in the program the choice only records the action.
    if (rietwin_hooks().begin_atom_selection) {
      // The dialog is locked while atoms are being picked; restraint_atoms_selected unlocks it
      // again, whether the pick is good or not.
      if (rd.dialog) gtk_widget_set_sensitive(rd.dialog, FALSE);
      rietwin_hooks().begin_atom_selection(child + 2, 2);
    } else {
      message_box("Pulvixan", not_available_text(child == 0 ? "Select by Mouse Click" : "Select by Polygon"), 1);
    }
    return;
  }
  // Children 0, 1 and 2 become -1, -2 and -3, the negated kinds that delete_restraints expects.
  // "Angle restraints" is child 1, so it gives -2 and removes the records of kind 2.
  if (child <= 2) delete_restraints(-(child + 1));
  if (child == 4) delete_restraints(-5);
}

void on_tree_selection_changed(GtkTreeSelection* sel, gpointer) {
  if (rd.quiet) return;
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return;
  GtkTreePath* path = gtk_tree_model_get_path(model, &it);
  // Only the children are actions. Selecting a branch heading, at depth 1, does nothing.
  if (gtk_tree_path_get_depth(path) == 2) {
    const int* idx = gtk_tree_path_get_indices(path);
    on_restraint_action_selected(idx[0], idx[1]);
  }
  // The path from gtk_tree_model_get_path belongs to the caller. Being a separate copy, it stays
  // valid even when the action above collapses the tree.
  gtk_tree_path_free(path);
}

// Keeps at most one branch open by collapsing the earlier one when another is expanded.
void on_tree_expanded(GtkTreeView* view, GtkTreeIter*, GtkTreePath* path, gpointer) {
  if (rd.expanded && gtk_tree_path_compare(rd.expanded, path) != 0) {
    GtkTreePath* old = rd.expanded;
    // The stored path is cleared before the collapse, so anything that runs during it finds no
    // open branch recorded.
    rd.expanded = nullptr;
    gtk_tree_view_collapse_row(view, old);
    gtk_tree_path_free(old);
  }
  if (rd.expanded) gtk_tree_path_free(rd.expanded);
  // The path handed to the signal belongs to GTK and ends with the call, so a copy is kept.
  rd.expanded = gtk_tree_path_copy(path);
}

GtkWidget* build_restraint_action_tree(GtkWidget* frame) {
  gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(sw, 180, 200);
  gtk_container_add(GTK_CONTAINER(frame), sw);
  GtkTreeStore* store = gtk_tree_store_new(1, G_TYPE_STRING);
  const std::vector<std::pair<const char*, std::vector<const char*>>> branches = {
      {"Set up distance restraints", {"Select by Mouse Click"}},
      {"Set up angle restraints", {"Select by Mouse Click"}},
      {"Set up plane restraints", {"Select by Mouse Click", "Select by Polygon"}},
      {"Delete restraints", {"Distance restraints", "Angle restraints", "Plane restraints", "by List", "All"}}};
  for (const auto& [top, children] : branches) {
    GtkTreeIter t, c;
    gtk_tree_store_append(store, &t, nullptr);
    gtk_tree_store_set(store, &t, 0, top, -1);
    for (const char* ch : children) {
      gtk_tree_store_append(store, &c, &t);
      gtk_tree_store_set(store, &c, 0, ch, -1);
    }
  }
  GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference to the store; giving up this one lets the store go together
  // with the tree.
  g_object_unref(store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(tree),
                              gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
  g_signal_connect(sel, "changed", G_CALLBACK(on_tree_selection_changed), nullptr);
  g_signal_connect(tree, "row-expanded", G_CALLBACK(on_tree_expanded), nullptr);
  gtk_container_add(GTK_CONTAINER(sw), tree);
  return tree;
}

// Makes a spin button and registers it on the dialog under its key, which is how rw() finds it
// later.
GtkWidget* spin(GtkWidget* d, const char* key, double value, double lo, double hi, double step, int digits) {
  // A page size of 0: with one, the spin would stop a page short of its top.
  GtkAdjustment* adj = gtk_adjustment_new(value, lo, hi, step, step, 0);
  GtkWidget* s = gtk_spin_button_new(adj, 1.0, guint(digits));
  g_object_set_data(G_OBJECT(d), key, s);
  return s;
}

void on_parameter_toggled(GtkToggleButton*, gpointer) {
  // The list is rebuilt from all eleven boxes at each toggle, so the codes are always in rising
  // order whatever the order of clicking. Ticking "Occ." and then "y" gives 2, 11.
  rd.sum_parameters.clear();
  for (int k = 0; k < 11; ++k)
    if (toggle_on(rw(fmt::format("{}", k)))) rd.sum_parameters.push_back(k + 1);
  sensitive("accept_val", !rd.sum_parameters.empty());
}

// With automatic weighting on, the three weight entries are greyed out. The switch goes into the
// block at once, without waiting for OK.
void on_autoweight_toggled(GtkToggleButton* c, gpointer) {
  const bool s = gtk_toggle_button_get_active(c);
  block().prof.auto_restraint_weights = s ? 1 : 0;
  sensitive("box_weights", !s);
}

// Keeps selected_row and the delete button in step with the list. Outside "by List" a selection is
// taken back straight away.
void on_row_selected(GtkWidget* list, int row, bool selected) {
  if (rd.quiet) return;
  if (selected) {
    rd.selected_row = row;
    if (rd.delete_by_list == 0) {
      // Unselecting a row can call this function again; the flag makes that inner call return
      // without touching the state.
      rd.quiet = true;
      clist_unselect_row(list, row);
      rd.quiet = false;
      rd.selected_row = -1;
      sensitive("delete", false);
    } else {
      sensitive("delete", true);
    }
  } else {
    rd.selected_row = -1;
    sensitive("delete", false);
  }
}

// Builds the window once. Each widget needed later is stored on the window under a key, and those
// keys are what rw() and sensitive() look up, so a key changed here must be changed there too.
GtkWidget* build_restraints_dialog() {
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  rd.dialog = d;
  g_object_set_data(G_OBJECT(d), "restraints_window", d);
  gtk_window_set_title(GTK_WINDOW(d), "Manage restraints");
  riet_escape_closes(d);
  gtk_window_set_default_size(GTK_WINDOW(d), 300, 450);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), top, FALSE, FALSE, 0);
  GtkWidget* fa = gtk_frame_new("Select Action");
  g_object_set_data(G_OBJECT(d), "frame_act", fa);
  rd.tree = build_restraint_action_tree(fa);
  g_object_set_data(G_OBJECT(d), "action_tree", rd.tree);
  gtk_box_pack_start(GTK_BOX(top), fa, TRUE, TRUE, 0);
  GtkWidget* fv = gtk_frame_new("Set values");
  g_object_set_data(G_OBJECT(d), "frame_val", fv);
  GtkWidget* vv = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(fv), vv);
  GtkWidget* t = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(t), 5);
  gtk_grid_set_row_spacing(GTK_GRID(t), 5);
  const char* const labels[3][2] = {{"Distance", "ldistance"}, {"Angle", "langle"}, {"ESD", "lesd"}};
  GtkWidget* spins[3] = {spin(d, "distance", 1.25, 0.9, 3.0, 0.05, 2), spin(d, "angle", 120, 90, 180, 0.1, 2),
                         spin(d, "esd", 0.01, 0.0001, 1, 0.001, 4)};
  for (int r = 0; r < 3; ++r) {
    GtkWidget* l = gtk_label_new(labels[r][0]);
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    g_object_set_data(G_OBJECT(d), labels[r][1], l);
    gtk_grid_attach(GTK_GRID(t), l, 0, r, 1, 1);
    gtk_grid_attach(GTK_GRID(t), spins[r], 1, r, 2, 1);
  }
  gtk_box_pack_start(GTK_BOX(vv), t, FALSE, FALSE, 0);
  GtkWidget* fp = gtk_frame_new("Parameters");
  g_object_set_data(G_OBJECT(d), "frame_par", fp);
  GtkWidget* pg = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(pg), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(pg), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(pg), 2);
  // Row and column of each box, in the order of kParameterLabels: x, y, z on top, B[iso] and
  // "Occ." on the second row, the six two-digit terms below. The attach call takes the column
  // first, hence place[k][1] before place[k][0].
  const int place[11][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {1, 2}};
  for (int k = 0; k < 11; ++k) {
    GtkWidget* c = qx_check_button_new_with_label(kParameterLabels[k]);
    // The box's index, "0" to "10", is its key, and on_parameter_toggled builds the same text to
    // find it. GLib copies the key, so the temporary string may go.
    g_object_set_data(G_OBJECT(d), fmt::format("{}", k).c_str(), c);
    g_signal_connect(c, "toggled", G_CALLBACK(on_parameter_toggled), nullptr);
    gtk_grid_attach(GTK_GRID(pg), c, place[k][1], place[k][0], 1, 1);
  }
  gtk_container_add(GTK_CONTAINER(fp), pg);
  gtk_box_pack_start(GTK_BOX(vv), fp, FALSE, FALSE, 0);
  GtkWidget* accept = new_pixmap_button("accept.xpm");
  g_object_set_data(G_OBJECT(d), "accept_val", accept);
  gtk_widget_set_halign(accept, GTK_ALIGN_CENTER);
  g_signal_connect(accept, "clicked", G_CALLBACK(on_restraint_values_accepted), GINT_TO_POINTER(1));
  gtk_box_pack_start(GTK_BOX(vv), accept, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), fv, TRUE, TRUE, 0);
  // Weights.
  GtkWidget* fw = gtk_frame_new("Set weights");
  GtkWidget* wv = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(fw), wv);
  GtkWidget* autow = qx_check_button_new_with_label("Autoweight");
  g_object_set_data(G_OBJECT(d), "Autoweight", autow);
  g_signal_connect(autow, "toggled", G_CALLBACK(on_autoweight_toggled), nullptr);
  gtk_box_pack_start(GTK_BOX(wv), autow, FALSE, FALSE, 0);
  GtkWidget* bw = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  g_object_set_data(G_OBJECT(d), "box_weights", bw);
  for (const char* k : kWeights) {
    gtk_box_pack_start(GTK_BOX(bw), gtk_label_new(k), FALSE, FALSE, 0);
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(e), 4);
    gtk_widget_set_size_request(e, 95, 24);
    g_object_set_data(G_OBJECT(d), k, e);
    gtk_box_pack_start(GTK_BOX(bw), e, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(wv), bw, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), fw, TRUE, TRUE, 0);
  // The list.
  GtkWidget* fl = gtk_frame_new("List of restraints");
  GtkWidget* lb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_add(GTK_CONTAINER(fl), lb);
  GtkWidget* list = new_scrolled_clist(d, lb, nullptr, "listaRestr", 0);
  // The rows are lined up by padding with blanks, which needs a font of fixed width.
  if (gfxserver.font_fixed) set_widget_font(list, gfxserver.font_fixed);
  clist_set_row_callback(list, on_row_selected);
  GtkWidget* side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* del = new_pixmap_button("deleteeq.xpm");
  g_object_set_data(G_OBJECT(d), "delete", del);
  gtk_widget_set_sensitive(del, FALSE);
  g_signal_connect(del, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // The row number serves as the record number, since the list is filled in
                     // table order.
                     if (rd.selected_row >= 0) delete_restraints(rd.selected_row);
                     sensitive("delete", false);
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(side), del, FALSE, FALSE, 0);
  GtkWidget* fd = gtk_frame_new("Defined restraints");
  GtkWidget* info = gtk_label_new("");
  gtk_label_set_justify(GTK_LABEL(info), GTK_JUSTIFY_LEFT);
  g_object_set_data(G_OBJECT(d), "info", info);
  gtk_container_add(GTK_CONTAINER(fd), info);
  gtk_box_pack_end(GTK_BOX(side), fd, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(lb), side, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), fl, TRUE, TRUE, 0);
  // OK and Cancel.
  GtkWidget* bb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(d), "ok_button", ok);
  g_object_set_data(G_OBJECT(d), "cancel_button", cancel);
  gtk_box_pack_start(GTK_BOX(bb), ok, FALSE, FALSE, 10);
  gtk_box_pack_end(GTK_BOX(bb), cancel, FALSE, FALSE, 10);
  gtk_box_pack_start(GTK_BOX(vbox), bb, FALSE, FALSE, 0);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_restraints_dialog_closed(b, 1); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_restraints_dialog_closed(b, 0); }),
                   nullptr);
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* b, GdkEvent*, gpointer) -> gboolean {
                     on_restraints_dialog_closed(b, 0);
                     // TRUE stops GTK from destroying the window, so closing it from the title bar
                     // is a Cancel and the dialog can be shown again.
                     return TRUE;
                   }),
                   nullptr);
  // Shows the contents but not the window, which stays hidden until open_restraints_dialog has
  // filled it.
  gtk_widget_show_all(vbox);
  return d;
}

}  // namespace

GtkWidget* restraints_dialog() { return rd.dialog; }

// Destroys the window, frees the stored path and resets the state, so the next opening builds
// everything anew. The path is freed before the reset, which would otherwise lose the pointer.
void forget_restraints_dialog() {
  if (rd.dialog) gtk_widget_destroy(rd.dialog);
  if (rd.expanded) gtk_tree_path_free(rd.expanded);
  rd = RestraintDialog{};
}

// Opens the dialog, building it on first use only. The labels must be read before the list is
// filled, because the rows are composed from them.
void open_restraints_dialog(GtkWidget* owner) {
  rd.owner = owner;
  if (rietwin.window) gtk_widget_hide(rietwin.window);
  gfxserver.viewer_tools_active = 1;
  if (!rd.dialog) build_restraints_dialog();
  if (owner) g_object_set_data(G_OBJECT(owner), "lsq_dlg", rd.dialog);
  // A result other than 0 means there is nothing to show: the main window comes back, the viewer
  // flag is cleared, and the dialog is neither shown nor put on the window stack.
  if (lsq_view_begin() != 0) {
    if (rietwin.window) gtk_widget_show(rietwin.window);
    gfxserver.viewer_tools_active = 0;
    return;
  }
  rd.labels.clear();
  // The labels in restrgui count from 1 and are taken as exactly 8 characters each. The smaller of
  // the atom count and the table size keeps the loop inside the label table.
  for (int i = 1; i <= std::min<int>(restrgui.atom_count, kRestraintLabels); ++i)
    rd.labels.emplace_back(restrgui.labels[std::size_t(i)].data(), 8);
  // A display without a model: the window's labels.
  if (rd.labels.empty())
    for (int a = 0; a < rietwin.n_atoms; ++a) rd.labels.push_back(fmt::format("{:<8.8}", rietwin.labels[std::size_t(a)]));
  sensitive("frame_act", true);
  fill_restraint_list(rw("listaRestr"));
  sensitive("frame_val", false);
  for (int k = 0; k < 3; ++k) set_entry_text(rw(kWeights[k]), fmt::format("{:.2f}", block().prof.restraint_weights(k + 1)));
  gtk_widget_show(rd.dialog);
  win_stack_push(rd.dialog);
}

// Takes over when a pick in the structure view ends. It copies the atoms, checks their number
// against the chosen action and then opens "Set values", from where on_restraint_values_accepted
// goes on.
void restraint_atoms_selected() {
  rd.picked.clear();
  for (int b : viewopt.saved_picks) {
    // The first 0 ends the pick; what follows it in the array is not read.
    if (b == 0) break;
    rd.picked.push_back(b);
  }
  const int n = static_cast<int>(rd.picked.size());
  const char* error = nullptr;
  // Several restraints can be set in one pick: 6 atoms make three distances, or two angles under
  // the next test, while 5 atoms fit neither.
  if (rd.action == 0 && (n < 2 || n % 2 != 0)) error = "You should select couples of atoms!";
  if (rd.action == 1 && (n < 3 || n % 3 != 0)) error = "You should select triples of atoms!";
  if (rd.action == 2 && n < 3) error = "You should select at least three atoms!";
  if (rd.action == 3 && n < 2) error = "You should select at least two atoms!";
  // Declared outside the test because error points into its text, which has to last until the box
  // is shown.
  std::string too_many;
  if (n > kPickedAtoms) {
    too_many = fmt::format("Too many atoms: at most {} atoms can be picked", kPickedAtoms);
    error = too_many.c_str();
  }
  if (rd.dialog) {
    // Unlocked before the check for errors, so a refused pick doesn't leave the dialog locked.
    gtk_widget_set_sensitive(rd.dialog, TRUE);
    gtk_window_present(GTK_WINDOW(rd.dialog));
  }
  if (error) {
    rd.picked.clear();
    message_box("Error", error, 8);
    return;
  }
  sensitive("frame_val", true);
  sensitive("accept_val", !(rd.action == 3 && rd.sum_parameters.empty()));
  sensitive("frame_par", rd.action == 3);
  // Until the values are accepted, no other action can be chosen and OK is greyed out, so a pick
  // can't be left half done by either.
  sensitive("frame_act", false);
  sensitive("ok_button", false);
  for (const char* k : {"distance", "ldistance", "angle", "langle"}) sensitive(k, false);
  if (rd.action == 0) sensitive("distance", true), sensitive("ldistance", true);
  if (rd.action == 1) sensitive("angle", true), sensitive("langle", true);
}

// Turns the pick and the values into records, then appends them to the working table. All records
// are built first and their total length is checked, so either the whole pick is added or none of
// it.
void on_restraint_values_accepted(GtkWidget*, gpointer) {
  if (!rd.dialog) return;
  const float s = static_cast<float>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(rw("esd"))));
  const int n = static_cast<int>(rd.picked.size());
  std::vector<std::vector<float>> records;
  if (rd.action == 0) {
    const float t = static_cast<float>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(rw("distance"))));
    // Each couple becomes its own record with the same sigma and target. Atoms 3, 7, 4, 8 give the
    // records 1, 2, s, t, 3, 7 and 1, 2, s, t, 4, 8.
    for (int k = 0; k + 1 < n; k += 2) records.push_back({1, 2, s, t, float(rd.picked[std::size_t(k)]), float(rd.picked[std::size_t(k + 1)])});
  } else if (rd.action == 1) {
    const float t = static_cast<float>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(rw("angle"))));
    for (int k = 0; k + 2 < n; k += 3)
      records.push_back({2, 3, s, t, float(rd.picked[std::size_t(k)]), float(rd.picked[std::size_t(k + 1)]),
                         float(rd.picked[std::size_t(k + 2)])});
  } else if (rd.action == 2) {
    // All the atoms go into a single plane record. A plane has no target, but its word is filled
    // with 0 to keep the atoms at the fifth place.
    std::vector<float> r = {3, float(n), s, 0.0f};
    for (int a : rd.picked) r.push_back(float(a));
    records.push_back(r);
  } else if (rd.action == 3) {
    if (rd.sum_parameters.empty()) return;
    std::vector<float> r = {4, float(n), s, float(rd.sum_parameters.size())};
    for (int m : rd.sum_parameters) r.push_back(float(m));
    for (int a : rd.picked) r.push_back(float(a));
    records.push_back(r);
  }
  std::size_t total = 0;
  for (const auto& r : records) total += r.size();
  // With 5990 words in use, two distances need 12 more; 6002 is over 6000, so both are refused.
  // The pick and the values stay as they were.
  if (rd.words_used + int(total) > kRestraintWords) {
    message_box("Error", fmt::format("No more restraints: the table holds {} words", kRestraintWords), 8);
    return;
  }
  for (const auto& r : records) {
    // words_used is raised before it is used as an index, since it names the last occupied word.
    for (float v : r) restrgui.words[std::size_t(++rd.words_used)] = v;
    ++restrgui.count;
  }
  lsq_view_end();
  fill_restraint_list(rw("listaRestr"));
  collapse_expanded();
  sensitive("frame_val", false);
  sensitive("frame_act", true);
  sensitive("ok_button", true);
}

// Removes records from the working table and refreshes the list. A code of 0 or more is a row
// number, -1 to -3 remove all records of that kind, and -5 empties the table.
void delete_restraints(int code) {
  collapse_expanded();
  if (code == -5) {
    // Setting the count is enough: the old words stay, but the refill below walks no records and
    // brings words_used back to 0.
    restrgui.count = 0;
  } else {
    // Kept records are moved down over the dropped ones in one pass. From distance, angle,
    // distance (6, 7 and 6 words), code -1 moves the angle from word 7 to word 1 and leaves a
    // count of 1.
    int read = 1, write = 1, dropped = 0;
    const int count = restrgui.count;
    for (int r = 0; r < count; ++r) {
      const int len = record_length(read);
      if (len == 0) break;
      const bool drop = code >= 0 ? r == code : word(read) == -code;
      if (drop) {
        ++dropped;
      } else {
        // write is never ahead of read, so copying upwards from the first word can't overwrite a
        // word still to be read.
        for (int k = 0; k < len; ++k) restrgui.words[std::size_t(write + k)] = restrgui.words[std::size_t(read + k)];
        write += len;
      }
      read += len;
    }
    restrgui.count -= dropped;
  }
  std::printf("cancella_riga numero restraints=%d\n", restrgui.count);
  lsq_view_end();
  fill_restraint_list(rw("listaRestr"));
}

// Ends the dialog for OK (1) and for Cancel or the title bar (0). The weights are dealt with
// first, because a refused text must return before anything is hidden or handed back.
void on_restraints_dialog_closed(GtkWidget*, int ok) {
  if (!rd.dialog) return;
  // 1. The weights; a text that is not a number is never stored (OK
  // keeps the dialog open, Cancel keeps the weight).
  for (int k = 0; k < 3; ++k) {
    double v = 0;
    if (leading_number(entry_text(rw(kWeights[k])), v)) {
      block().prof.restraint_weights(k + 1) = static_cast<float>(v);
    } else if (ok == 1) {
      refuse_text(kWeights[k]);
      return;
    }
  }
  // 2-4.
  collapse_expanded();
  gtk_widget_hide(rd.dialog);
  // The stack is popped only if this dialog is on top of it, so another window's entry isn't
  // removed by mistake.
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == rd.dialog) win_stack_pop();
  // The hand-back (the menu's "SelectLSQV2"): OK with a changed copy
  // rebuilds the restraint list sorted by kind and prints it, Cancel puts
  // back the list saved at opening; the weights go to `restrwgt`.
  accept_or_restore_restraints(ok == 1 ? 1 : 2, rd.words_used);
  gfxserver.viewer_tools_active = 0;
  if (rietwin.window) gtk_widget_show(rietwin.window);
}

// Test access to the action state.
void set_restraint_action(int branch, int child) { on_restraint_action_selected(branch, child); }

}  // namespace pulx
