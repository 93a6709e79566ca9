/*
 * Builds and drives a two-page window for entering polyhedra requests: page one assigns a
 * coordination and distance limits to atoms, page two names pairs of cations with a missing one
 * between them. Widgets are stored under names on the window and fetched by those names, so the
 * window must exist before most functions here run. Row and toggle callbacks collect the current
 * choice in file-level variables and enable the next step; the accept handlers turn that choice
 * into request rows. Atoms come from the lists or from a mouse selection handed back through
 * reselect_polyhedra_atoms. The go button copies the row counts to polygui and starts the
 * calculation, while cancel resets everything.
 */
#include "polyhedra/gui/polyhedra_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "gui/dialog_helpers.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/qx_buttons.h"
#include "gui/science_bridges.h"
#include "gui/widget_lookup.h"
#include "model/pick_state.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

// Null while no window exists; the destroy handler clears it, so a test of this pointer is enough
// before using the widgets.
GtkWidget* window_ = nullptr;
int select_mode = 0;           // 0 by list, 1 by mouse
int page1_atom = 0;            // the current page-1 atom (1-based)
// The two cations are 1-based atom numbers in the order they were selected, 0 when not chosen.
int first_cation = 0, second_cation = 0, page2_selected = 0;
int chosen_species = 0;
// 0 means no coordination chosen, 1 tetrahedral, 2 octahedral.
int page1_kind = 0, page2_kind = 0;
std::vector<int> page2_rows;   // selected rows of listaAtoms_tenta2, in order
std::vector<int> picked_atoms; // of the last mouse selection

std::size_t uz(int i) { return static_cast<std::size_t>(i); }
// Only the pointer is stored and no reference is taken, so a name is good as long as its widget
// lives in the window.
void keep(const char* name, GtkWidget* w) { g_object_set_data(G_OBJECT(window_), name, w); }
// Gives null without a window and also for a name that was never kept, so a misspelt name shows up
// as a null widget.
GtkWidget* get(const char* name) { return window_ ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window_), name)) : nullptr; }

GtkWidget* spin(double value, double low, double high) {
  // The page size 0 of GTK 3 (a page size of 1 would make the upper limit
  // unreachable).
  GtkAdjustment* adj = gtk_adjustment_new(value, low, high, 0.05, 0.05, 0.0);
  return gtk_spin_button_new(adj, 1.0, 2);
}
float value(const char* name) { return static_cast<float>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(get(name)))); }

GtkWidget* frame(const char* title, int border) {
  GtkWidget* f = gtk_frame_new(title);
  gtk_container_set_border_width(GTK_CONTAINER(f), static_cast<guint>(border));
  return f;
}

// The dialog is made insensitive while the message is up. The pointer is tested again afterwards,
// as the window may have gone in the meantime.
void warn(const char* title, const char* text, int kind) {
  if (window_) gtk_widget_set_sensitive(window_, FALSE);
  print_and_show_message(title, text, kind);
  if (window_) gtk_widget_set_sensitive(window_, TRUE);
}

// Takes the 1-based atom number; one outside the label list gives an empty string.
std::string label_of(int atom) {
  return atom >= 1 && uz(atom) <= dlgatoms.labels.size() ? dlgatoms.labels[uz(atom - 1)] : std::string();
}

GtkWidget* radio(GSList* group, const char* text) {
  return text ? qx_radio_button_new_with_label(group, text) : qx_radio_button_new(group);
}
// GTK changes the head of the group list with each new member, so the group is fetched again from
// the latest button before adding another.
GSList* group_of(GtkWidget* r) { return gtk_radio_button_get_group(GTK_RADIO_BUTTON(r)); }

// Switching a radio button on also switches another one of its group off, and the toggled handlers
// of both run, provided they are connected.
void set_active(const char* name) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(get(name)), TRUE); }

int current_page() { return gtk_notebook_get_current_page(GTK_NOTEBOOK(get("notebook_tenta"))); }

// A spin table of three rows.
GtkWidget* value_table(const char* l1, const char* l2, const char* l3, const char* s1, const char* s2, const char* s3,
                       const char* key_prefix) {
  GtkWidget* t = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(t), 6);
  gtk_grid_set_column_spacing(GTK_GRID(t), 6);
  const char* labels[3] = {l1, l2, l3};
  const char* spins[3] = {s1, s2, s3};
  // Start value and limits per row: the distance starts at 1.6 within 0.9 to 3.0, both tolerances
  // at 0.2 within 0 to 1. reset_polyhedra_dialog repeats these start values, so the two places
  // must change together.
  const double v[3] = {1.6, 0.2, 0.2}, lo[3] = {0.9, 0.0, 0.0}, hi[3] = {3.0, 1.0, 1.0};
  for (int r = 0; r < 3; ++r) {
    GtkWidget* l = gtk_label_new(labels[r]);
    gtk_label_set_xalign(GTK_LABEL(l), 1.0f);
    std::string key = std::string(key_prefix) + "label" + std::to_string(r + 1);
    // The local string ends with the loop pass, so the key is interned to stay valid; the prefix
    // keeps the pages apart, as in p1label1 and p2label1.
    keep(g_intern_string(key.c_str()), l);
    GtkWidget* s = spin(v[r], lo[r], hi[r]);
    keep(spins[r], s);
    gtk_grid_attach(GTK_GRID(t), l, 0, r, 1, 1);
    gtk_grid_attach(GTK_GRID(t), s, 1, r, 1, 1);
  }
  return t;
}

// Attaches an int to a toggled handler. The signal also fires when a button goes off, which is why
// each handler first checks that its button is active.
void connect_toggle(GtkWidget* w, void (*fn)(GtkToggleButton*, int), int data) {
  struct Pack {
    void (*fn)(GtkToggleButton*, int);
    int data;
  };
  // Owned by the signal connection: the destroy notifier deletes it when the handler is
  // disconnected, at the latest with the widget.
  auto* p = new Pack{fn, data};
  g_signal_connect_data(
      w, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer d) {
        auto* q = static_cast<Pack*>(d);
        q->fn(b, q->data);
      }),
      p, +[](gpointer d, GClosure*) { delete static_cast<Pack*>(d); }, GConnectFlags(0));
}

// The hidden button of the group has no handler, so activating it does not clear page1_kind; code
// that does so sets the variable to 0 itself.
void on_page1_coordination(GtkToggleButton* b, int data) {
  if (gtk_toggle_button_get_active(b)) page1_kind = data + 1;
}
void on_page2_coordination(GtkToggleButton* b, int data) {
  if (!gtk_toggle_button_get_active(b)) return;
  page2_kind = data + 1;
  // The accept button of page two opens only with a coordination chosen, which is why
  // accept_page2_selection does not test for one.
  gtk_widget_set_sensitive(get("button_accept_p2"), TRUE);
}
void on_method(GtkToggleButton* b, int data) {
  // The values 0, 1 and 2 stand for Default, Fast and Slow, in the order the buttons are
  // connected.
  if (gtk_toggle_button_get_active(b)) polygui.trial_mode = data;
}

void on_page1_atom_row(GtkWidget*, int row, bool selected) {
  const int atom = row + 1;
  // Rows of atoms that already have a request are ignored, for selecting and unselecting alike.
  if (atom < 1 || uz(atom) > dlgatoms.used.size() || dlgatoms.used[uz(atom - 1)]) return;
  if (selected) {
    page1_atom = atom;
    gtk_widget_set_sensitive(get("frame_tenta1"), TRUE);
  } else {
    // page1_atom keeps its value here; closing the frame is what keeps the accept button out of
    // reach.
    gtk_widget_set_sensitive(get("frame_tenta1"), FALSE);
  }
}

// Keeps at most two rows and their order of selection, since the first and second cation are
// passed on separately. The species frame is open only while both are chosen.
void on_page2_atom_row(GtkWidget* list, int row, bool selected) {
  if (selected) {
    // A third row beeps and is not recorded. When it is unselected later, this callback runs for a
    // row missing from page2_rows and returns without touching the counters.
    if (page2_selected >= 2) {
      gdk_display_beep(gdk_display_get_default());
      // The row is selected after this callback: it is unselected again
      // once the selection has been applied.
      struct Later {
        GtkWidget* list;
        int row;
      };
      // The reference keeps the list alive until the idle function has run, even if the window is
      // destroyed first; the idle function releases it.
      g_object_ref(list);
      g_idle_add(+[](gpointer d) -> gboolean {
        auto* l = static_cast<Later*>(d);
        clist_unselect_row(l->list, l->row);
        g_object_unref(l->list);
        delete l;
        return G_SOURCE_REMOVE;
      }, new Later{list, row});
      return;
    }
    ++page2_selected;
    page2_rows.push_back(row);
    if (page2_selected == 1) {
      first_cation = row + 1;
      gtk_widget_set_sensitive(get("frame_specie_tenta2"), FALSE);
    } else {
      second_cation = row + 1;
      gtk_widget_set_sensitive(get("frame_specie_tenta2"), TRUE);
    }
  } else {
    auto it = std::find(page2_rows.begin(), page2_rows.end(), row);
    if (it == page2_rows.end()) return;
    page2_rows.erase(it);
    --page2_selected;
    // Removing the first of two rows moves the other up: with rows 4 and 7 selected, unselecting 4
    // leaves first_cation at 8 and second_cation at 0.
    first_cation = page2_rows.empty() ? 0 : page2_rows[0] + 1;
    second_cation = page2_rows.size() < 2 ? 0 : page2_rows[1] + 1;
    gtk_widget_set_sensitive(get("frame_specie_tenta2"), page2_selected == 2);
  }
}

void on_species_row(GtkWidget*, int row, bool selected) {
  // Unselecting keeps the last species number but closes the box holding the coordination and the
  // accept button.
  if (selected) chosen_species = row + 1;
  gtk_widget_set_sensitive(get("vbox_tenta2"), selected);
}

// Creates a list, registers it under its name and attaches the callback if there is one; the list
// of selections passes none because its rows trigger nothing.
GtkWidget* scrolled_list(GtkWidget* parent, const char* name, bool multiple, RowCallback cb) {
  GtkWidget* list = add_scrolled_clist(parent);
  keep(name, list);
  clist_set_multiple(list, multiple);
  if (cb) clist_set_row_callback(list, std::move(cb));
  if (gfxserver.font_fixed) set_widget_font(list, gfxserver.font_fixed);
  return list;
}

GtkWidget* build_polyhedra_page1() {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* sel = frame("Select action", 5);
  keep("selection_tenta1", sel);
  gtk_box_pack_start(GTK_BOX(page), sel, FALSE, FALSE, 0);
  GtkWidget* hbox3 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  keep("hbox3", hbox3);
  gtk_container_add(GTK_CONTAINER(sel), hbox3);
  GtkWidget* by_list = radio(nullptr, "Select by list");
  GtkWidget* by_mouse = radio(group_of(by_list), "Select by mouse click");
  // One button of a radio group stays active, so a third, invisible one stands for "nothing
  // chosen". With it active, a click on either visible button is a real change and fires its
  // handler.
  GtkWidget* hidden = radio(group_of(by_mouse), nullptr);
  keep("radiobutton_sel1", by_list);
  keep("radiobutton_sel2", by_mouse);
  keep("radio_hidden_selp1", hidden);
  gtk_box_pack_start(GTK_BOX(hbox3), by_list, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox3), by_mouse, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox3), hidden, FALSE, FALSE, 0);
  // Without this, the gtk_widget_show_all call that opens the dialog would reveal the button.
  gtk_widget_set_no_show_all(hidden, TRUE);
  // Done before the handlers are connected, so that building the page triggers none of them.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hidden), TRUE);
  connect_toggle(by_list, on_select_action_toggled, 0);
  connect_toggle(by_mouse, on_select_action_toggled, 1);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(page), row, TRUE, TRUE, 0);
  GtkWidget* fl = frame("Select atom(s)", 5);
  keep("framelista_tenta1", fl);
  gtk_widget_set_size_request(fl, 180, 100);
  // Opened by on_select_action_toggled when selection by list is chosen.
  gtk_widget_set_sensitive(fl, FALSE);
  gtk_box_pack_start(GTK_BOX(row), fl, TRUE, TRUE, 0);
  scrolled_list(fl, "listaAtoms_tenta1", false, on_page1_atom_row);
  GtkWidget* ft = frame(nullptr, 5);
  keep("frame_tenta1", ft);
  // Stays closed until an atom is selected in the list or handed over from the mouse selection.
  gtk_widget_set_sensitive(ft, FALSE);
  gtk_box_pack_start(GTK_BOX(row), ft, TRUE, TRUE, 0);
  GtkWidget* vbox2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep("vbox2", vbox2);
  gtk_container_add(GTK_CONTAINER(ft), vbox2);
  GtkWidget* f2 = frame("Select coordination", 7);
  keep("frame2", f2);
  gtk_box_pack_start(GTK_BOX(vbox2), f2, FALSE, FALSE, 0);
  GtkWidget* vbox3 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep("vbox3", vbox3);
  gtk_container_add(GTK_CONTAINER(f2), vbox3);
  GtkWidget* t = radio(nullptr, "Tetrahedral");
  GtkWidget* o = radio(group_of(t), "Octahedral");
  GtkWidget* h = radio(group_of(o), nullptr);
  keep("radiobutton1", t);
  keep("radiobutton2", o);
  keep("hidden_radiop1", h);
  gtk_box_pack_start(GTK_BOX(vbox3), t, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox3), o, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox3), h, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(h, TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(h), TRUE);
  connect_toggle(t, on_page1_coordination, 0);
  connect_toggle(o, on_page1_coordination, 1);
  GtkWidget* fv = frame("Set value", 5);
  keep("frame_value_tenta1", fv);
  gtk_box_pack_start(GTK_BOX(vbox2), fv, FALSE, FALSE, 0);
  GtkWidget* table = value_table("distance:", "tolerance for distance (tol1):", "tolerance for angle (tol2):",
                                 "spin_distancep1", "tolerance_dis_p1", "tolerance_ang_p1", "p1");
  keep("table1", table);
  gtk_container_add(GTK_CONTAINER(fv), table);
  GtkWidget* accept = new_pixmap_button("accept.xpm");
  keep("button_accept_p1", accept);
  gtk_widget_set_halign(accept, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(vbox2), accept, FALSE, FALSE, 4);
  g_signal_connect(accept, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { accept_page1_selection(b); }), nullptr);
  return page;
}

// The page is worked through in steps, each opening the next: action, two atoms, species,
// coordination, accept. The frames start insensitive to enforce that order.
GtkWidget* build_polyhedra_page2() {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* fm = frame("Set method", 5);
  gtk_box_pack_start(GTK_BOX(page), fm, FALSE, FALSE, 0);
  GtkWidget* mb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(fm), mb);
  // This group has no hidden button because a method is always in force; the first button is
  // active from the start, which matches trial_mode 0.
  GtkWidget* m1 = radio(nullptr, "Default");
  GtkWidget* m2 = radio(group_of(m1), "Fast");
  GtkWidget* m3 = radio(group_of(m2), "Slow");
  keep("radiobuttonm1", m1);
  keep("radiobuttonm2", m2);
  keep("radiobuttonm3", m3);
  for (GtkWidget* m : {m1, m2, m3}) gtk_box_pack_start(GTK_BOX(mb), m, FALSE, FALSE, 0);
  connect_toggle(m1, on_method, 0);
  connect_toggle(m2, on_method, 1);
  connect_toggle(m3, on_method, 2);
  GtkWidget* fc = frame("Select 2 cations between which the missing cation must be located", 5);
  gtk_box_pack_start(GTK_BOX(page), fc, TRUE, TRUE, 0);
  GtkWidget* hbox1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  keep("hbox1", hbox1);
  gtk_container_add(GTK_CONTAINER(fc), hbox1);
  GtkWidget* sel = frame("Select action", 5);
  keep("selection_tenta2", sel);
  gtk_box_pack_start(GTK_BOX(hbox1), sel, FALSE, FALSE, 0);
  GtkWidget* vb = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(sel), vb);
  GtkWidget* by_list = radio(nullptr, "Select by list");
  GtkWidget* by_mouse = radio(group_of(by_list), "Select by mouse click");
  GtkWidget* hidden = radio(group_of(by_mouse), nullptr);
  keep("radiobutton_sel1_p2", by_list);
  keep("radiobutton_sel2_p2", by_mouse);
  keep("radio_hidden_selp2", hidden);
  gtk_box_pack_start(GTK_BOX(vb), by_list, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vb), by_mouse, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vb), hidden, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(hidden, TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hidden), TRUE);
  connect_toggle(by_list, on_select_action_toggled, 0);
  connect_toggle(by_mouse, on_select_action_toggled, 1);
  GtkWidget* fl = frame("Select two atoms", 5);
  keep("framelista_tenta2", fl);
  gtk_widget_set_size_request(fl, 120, 100);
  gtk_widget_set_sensitive(fl, FALSE);
  gtk_box_pack_start(GTK_BOX(vb), fl, TRUE, TRUE, 0);
  // Multiple selection is on because a pair is needed; the limit of two is kept by the callback,
  // not by the list.
  scrolled_list(fl, "listaAtoms_tenta2", true, on_page2_atom_row);
  GtkWidget* fmiss = frame("Select missing cation", 5);
  keep("frame_missing", fmiss);
  gtk_box_pack_start(GTK_BOX(hbox1), fmiss, TRUE, TRUE, 0);
  GtkWidget* hb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(fmiss), hb);
  GtkWidget* fs = frame("Select species", 5);
  keep("frame_specie_tenta2", fs);
  gtk_widget_set_sensitive(fs, FALSE);
  gtk_box_pack_start(GTK_BOX(hb), fs, FALSE, FALSE, 0);
  scrolled_list(fs, "listaSpecie_tenta2", false, on_species_row);
  GtkWidget* vt = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep("vbox_tenta2", vt);
  gtk_widget_set_sensitive(vt, FALSE);
  gtk_box_pack_start(GTK_BOX(hb), vt, TRUE, TRUE, 0);
  GtkWidget* f6 = frame("Select coordination", 5);
  keep("frame6", f6);
  gtk_box_pack_start(GTK_BOX(vt), f6, FALSE, FALSE, 0);
  GtkWidget* vbox4 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep("vbox4", vbox4);
  gtk_container_add(GTK_CONTAINER(f6), vbox4);
  GtkWidget* t = radio(nullptr, "Tetrahedral");
  GtkWidget* o = radio(group_of(t), "Octahedral");
  GtkWidget* h = radio(group_of(o), nullptr);
  keep("radiobutton1_p2", t);
  keep("radiobutton2_p2", o);
  keep("hidden_radiop2", h);
  gtk_box_pack_start(GTK_BOX(vbox4), t, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox4), o, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox4), h, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(h, TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(h), TRUE);
  connect_toggle(t, on_page2_coordination, 0);
  connect_toggle(o, on_page2_coordination, 1);
  GtkWidget* fv = frame("Set value", 5);
  keep("frame_value_tenta2", fv);
  gtk_box_pack_start(GTK_BOX(vt), fv, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(fv), value_table("distance:", "tolerance for distance:", "tolerance for angle:",
                                                   "spin_distancep2", "tolerance_dis_p2", "tolerance_ang_p2", "p2"));
  GtkWidget* accept = new_pixmap_button("accept.xpm");
  keep("button_accept_p2", accept);
  gtk_widget_set_sensitive(accept, FALSE);
  gtk_box_pack_start(GTK_BOX(vt), accept, FALSE, FALSE, 4);
  g_signal_connect(accept, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { accept_page2_selection(b); }), nullptr);
  return page;
}

void append_selection(const std::string& text) {
  // Trailing line ends are removed because the text becomes a single list row.
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  clist_append(get("listaAtoms_tenta"), {t});
}

// Registers one atom with the current coordination and spin values. If the request is refused,
// nothing in the dialog changes; otherwise the atom's row is marked and the text joins the list of
// selections.
void add_page1(int atom) {
  std::string text;
  if (!add_polyhedra_page1_row(atom, page1_kind, value("spin_distancep1"), value("tolerance_dis_p1"),
                               value("tolerance_ang_p1"), text))
    return;
  GtkWidget* list = get("listaAtoms_tenta1");
  char row[64];
  // The label is padded to three characters, so the marks line up in a fixed font; an overlong
  // label is cut to the buffer.
  std::snprintf(row, sizeof row, "%-3s (selected)", label_of(atom).c_str());
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(list)));
  GtkTreeIter it;
  if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &it, nullptr, atom - 1))
    gtk_list_store_set(store, &it, 0, row, -1);
  clist_unselect_row(list, atom - 1);
  // The marked row can no longer be selected, so the list cannot offer the same atom twice.
  clist_set_selectable(list, atom - 1, false);
  append_selection(text);
}

// Unlike page one, the atom rows stay selectable, so a cation can take part in several pairs.
void add_page2(int first, int second) {
  std::string text;
  if (add_polyhedra_page2_row(first, second, chosen_species, page2_kind, value("spin_distancep2"),
                              value("tolerance_dis_p2"), value("tolerance_ang_p2"), text))
    append_selection(text);
}

}  // namespace

// Empty until the mouse selection code assigns it; callers must test it before the call. As a
// function-local static it exists at first use, whatever the order of static initialisation.
std::function<void(int)>& polyhedra_mouse_selection_hook() {
  static std::function<void(int)> h;
  return h;
}

GtkWidget* polyhedra_dialog_window() { return window_; }

GtkWidget* polyhedra_dialog() {
  // Assigned before anything else because keep stores every widget on this window. The function
  // does not check for an existing window, so callers test window_ first.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "TENTA procedure (TEN.TA.)");
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(mainwin.window));
  keep("window_tenta", window_);
  GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep("vbox1", vbox1);
  gtk_container_add(GTK_CONTAINER(window_), vbox1);
  GtkWidget* nb = gtk_notebook_new();
  keep("notebook_tenta", nb);
  gtk_box_pack_start(GTK_BOX(vbox1), nb, TRUE, TRUE, 0);
  GtkWidget* tab1 = gtk_label_new("Tenta 1");
  GtkWidget* tab2 = gtk_label_new("Tenta 2");
  keep("tenta1", tab1);
  keep("tenta2", tab2);
  gtk_notebook_append_page(GTK_NOTEBOOK(nb), build_polyhedra_page1(), tab1);
  gtk_notebook_append_page(GTK_NOTEBOOK(nb), build_polyhedra_page2(), tab2);
  GtkWidget* fsel = frame("List of selections", 5);
  gtk_box_pack_start(GTK_BOX(vbox1), fsel, TRUE, TRUE, 0);
  GtkWidget* hb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(hb), TRUE);
  gtk_container_add(GTK_CONTAINER(fsel), hb);
  GtkWidget* sel = scrolled_list(hb, "listaAtoms_tenta", false, nullptr);
  // The list sits inside a scrolled window, and the minimum size has to be set on that one.
  if (GtkWidget* sw = gtk_widget_get_parent(sel)) gtk_widget_set_size_request(sw, 80, 100);
  GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  keep("hseparator1", sep);
  gtk_box_pack_start(GTK_BOX(vbox1), sep, FALSE, FALSE, 0);
  GtkWidget* bb = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bb), GTK_BUTTONBOX_SPREAD);
  keep("hbuttonbox1", bb);
  gtk_box_pack_start(GTK_BOX(vbox1), bb, FALSE, FALSE, 0);
  GtkWidget* ok = new_pixmap_button("go.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep("ok_button", ok);
  keep("cancel_button", cancel);
  gtk_container_add(GTK_CONTAINER(bb), ok);
  gtk_container_add(GTK_CONTAINER(bb), cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_polyhedra_ok(b); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_polyhedra_cancel(b); }), nullptr);
  // Closing by the window manager is turned into a click on cancel, so the same clean-up runs.
  // Returning TRUE stops GTK from destroying the window, which is hidden and used again.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_button_clicked(GTK_BUTTON(widget_by_name(w, "cancel_button")));
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { window_ = nullptr; }), nullptr);
  return window_;
}

// Puts all widgets and the current choice back to their start; the window must exist.
void reset_polyhedra_dialog() {
  for (const char* s : {"spin_distancep1", "spin_distancep2"})
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(get(s)), 1.6);
  for (const char* s : {"tolerance_dis_p1", "tolerance_ang_p1", "tolerance_dis_p2", "tolerance_ang_p2"})
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(get(s)), 0.2);
  for (const char* r : {"radio_hidden_selp1", "radio_hidden_selp2", "hidden_radiop1", "hidden_radiop2"}) set_active(r);
  gtk_widget_set_sensitive(get("framelista_tenta1"), FALSE);
  gtk_widget_set_sensitive(get("framelista_tenta2"), FALSE);
  for (const char* l : {"listaAtoms_tenta1", "listaAtoms_tenta2", "listaSpecie_tenta2"}) clist_unselect_all(get(l));
  // Cleared after the lists are unselected, because the row callbacks edit these variables
  // themselves.
  page2_rows.clear();
  page2_selected = 0;
  first_cation = second_cation = 0;
  clist_set_multiple(get("listaAtoms_tenta1"), false);
  // Refilling with the plain labels removes the "(selected)" marks that add_page1 wrote into the
  // rows.
  clist_fill_strings(get("listaAtoms_tenta1"), dlgatoms.labels, true);
  clist_clear(get("listaAtoms_tenta"));
  gtk_widget_set_sensitive(get("button_accept_p2"), FALSE);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(get("notebook_tenta")), 0);
  set_active("radiobuttonm1");
  // Set by hand, since activating the hidden buttons above runs no handler that would do it.
  page1_kind = page2_kind = 0;
  page1_atom = 0;
}

// Opens the dialog for n labelled atoms. The labels are stored before the lists are filled from
// them, and an existing window is reused with fresh contents.
void show_polyhedra_dialog(GtkWidget*, const std::string& labels, int n) {
  reset_dlgatoms();
  set_polyhedra_dialog_labels(labels, n);
  polygui.trial_mode = 0;
  picked_atoms.clear();
  select_mode = 0;
  if (!window_) polyhedra_dialog();
  clist_fill_strings(get("listaAtoms_tenta1"), dlgatoms.labels, true);
  clist_fill_strings(get("listaAtoms_tenta2"), dlgatoms.labels, true);
  std::vector<std::string> names;
  // The symbols are read by 0-based index, while a list row r is later reported as species r + 1.
  for (int s = 0; s < std::clamp(species.n_species, 0, kMaxSpecies); ++s) names.push_back(species.symbol(s));
  clist_fill_strings(get("listaSpecie_tenta2"), names, true);
  // Undoes the lock that add_page1 put on rows in an earlier use of the window.
  for (int r = 0; r < static_cast<int>(dlgatoms.labels.size()); ++r) clist_set_selectable(get("listaAtoms_tenta1"), r, true);
  gtk_widget_show_all(window_);
  // Balanced by win_stack_pop in the go and cancel handlers; another way of hiding the window
  // would have to pop as well.
  win_stack_push(window_);
  for (const char* l : {"listaAtoms_tenta1", "listaAtoms_tenta2", "listaSpecie_tenta2"}) clist_unselect_all(get(l));
  page2_rows.clear();
  page2_selected = 0;
  // These frames are closed last, after the unselecting above may have run callbacks that change
  // them.
  gtk_widget_set_sensitive(get("frame_tenta1"), FALSE);
  gtk_widget_set_sensitive(get("frame_specie_tenta2"), FALSE);
  gtk_widget_set_sensitive(get("vbox_tenta2"), FALSE);
}

// Serves both pages, so the page is taken from the notebook and not from the button. Index 0 opens
// the page's list, index 1 starts a mouse selection.
void on_select_action_toggled(GtkToggleButton* button, int index) {
  if (!gtk_toggle_button_get_active(button)) return;
  const int page = current_page();
  select_mode = index;
  if (index == 0) {
    if (page == 0) {
      gtk_widget_set_sensitive(get("framelista_tenta1"), TRUE);
      clist_set_multiple(get("listaAtoms_tenta1"), false);
    } else {
      gtk_widget_set_sensitive(get("framelista_tenta2"), TRUE);
      clist_set_multiple(get("listaAtoms_tenta2"), true);
    }
    return;
  }
  if (page == 0) gtk_widget_set_sensitive(get("framelista_tenta1"), FALSE);
  if (mainwin.window) g_object_set_data(G_OBJECT(mainwin.window), "lsq_dlg", window_);
  // The hook is told which page asks: 4 for the first, 5 for the second.
  if (polyhedra_mouse_selection_hook())
    polyhedra_mouse_selection_hook()(page == 0 ? 4 : 5);
  else
    print_and_show_message("ERROR", "Select by mouse click: not available in this build", msgarea.msg_error);
  // Going back to the hidden button lets the user click the mouse option again; a button left
  // active would not fire. select_mode stays at 1, so accept still takes the picked atoms.
  set_active(page == 0 ? "radio_hidden_selp1" : "radio_hidden_selp2");
}

// Takes over a finished mouse selection. Here page 1 means the first page and page 0 the second,
// unlike the notebook's own numbering.
void reselect_polyhedra_atoms(int page, const std::vector<int>& picked) {
  std::vector<int> atoms = picked;
  // Without an explicit list, the atoms come from the global pick state, whose entries start at
  // index 1.
  if (atoms.empty())
    for (int k = 1; k <= std::min(pickstate.npick, kMaxPicks); ++k) atoms.push_back(pickstate.pick[uz(k)]);
  if (page == 1) {
    GtkWidget* list = get("listaAtoms_tenta1");
    clist_unselect_all(list);
    // Several atoms can be picked at once, so the list, normally single-selection, must be able to
    // show them all.
    clist_set_multiple(list, true);
    picked_atoms.clear();
    for (int a : atoms)
      if (a >= 1 && uz(a) <= dlgatoms.used.size() && !dlgatoms.used[uz(a - 1)]) {
        clist_select_row(list, a - 1);
        picked_atoms.push_back(a);
      }
    select_mode = 1;
    // The choice of action is locked while picks wait to be accepted. If none was usable it stays
    // open, so the user can try again.
    gtk_widget_set_sensitive(get("selection_tenta1"), picked_atoms.empty());
    if (!picked_atoms.empty()) gtk_widget_set_sensitive(get("frame_tenta1"), TRUE);
  } else if (page == 0) {
    // Consecutive picks form the pairs, so an odd number would leave one atom without a partner.
    if (atoms.size() < 2 || atoms.size() % 2 != 0) {
      warn("Error", "You should select couples of atoms!", msgarea.msg_error);
      return;
    }
    GtkWidget* list = get("listaAtoms_tenta2");
    clist_unselect_all(list);
    clist_set_multiple(list, true);
    picked_atoms = atoms;
    select_mode = 1;
    // The couples are taken as picked; the list shows them without
    // counting them as the list's own two rows.
    page2_rows.clear();
    page2_selected = 0;
    gtk_widget_set_sensitive(get("frame_specie_tenta2"), TRUE);
    gtk_widget_set_sensitive(get("selection_tenta2"), FALSE);
  }
}

// In list mode one atom is registered, in mouse mode every usable pick gets the same coordination
// and values. Without a coordination the choice is kept and only a warning appears.
void accept_page1_selection(GtkWidget*) {
  if (page1_kind == 0) {
    warn("WARNING", "You should select coordination!", msgarea.msg_warning);
    return;
  }
  if (select_mode == 0) {
    if (page1_atom >= 1) add_page1(page1_atom);
  } else {
    for (int a : picked_atoms)
      if (a >= 1 && uz(a) <= dlgatoms.used.size() && !dlgatoms.used[uz(a - 1)]) add_page1(a);
    picked_atoms.clear();
    gtk_widget_set_sensitive(get("selection_tenta1"), TRUE);
  }
  gtk_widget_set_sensitive(get("frame_tenta1"), FALSE);
  // The next atom starts without a coordination, so one has to be chosen again; the spin values
  // are left as they are.
  set_active("hidden_radiop1");
  page1_kind = 0;
  page1_atom = 0;
}

void accept_page2_selection(GtkWidget*) {
  if (select_mode == 0) {
    if (first_cation >= 1 && second_cation >= 1) add_page2(first_cation, second_cation);
  } else {
    // Steps through the picks two at a time: 3, 7, 7, 9 gives the pairs 3-7 and 7-9, all with the
    // same species, coordination and values.
    for (std::size_t k = 0; k + 1 < picked_atoms.size(); k += 2) add_page2(picked_atoms[k], picked_atoms[k + 1]);
    picked_atoms.clear();
  }
  // Reopens the frame that reselect_polyhedra_atoms locked.
  gtk_widget_set_sensitive(get("selection_tenta2"), TRUE);
  clist_unselect_all(get("listaAtoms_tenta2"));
  // Unselecting the species runs on_species_row, which closes the coordination box until a species
  // is chosen again.
  clist_unselect_all(get("listaSpecie_tenta2"));
  page2_rows.clear();
  page2_selected = 0;
  set_active("hidden_radiop2");
  gtk_widget_set_sensitive(get("button_accept_p2"), FALSE);
  page2_kind = 0;
}

// Needs at least one row from either page; otherwise it warns and leaves the dialog open.
void on_polyhedra_ok(GtkWidget*) {
  if (dlgatoms.page1_rows == 0 && dlgatoms.page2_rows == 0) {
    warn("WARNING", " No selection! ", msgarea.msg_warning);
    return;
  }
  gtk_widget_hide(window_);
  // The counts must be in polygui before the run starts, as they tell it how many requests of each
  // kind were entered.
  polygui.npoly = dlgatoms.page1_rows;
  polygui.nbridge = dlgatoms.page2_rows;
  win_stack_pop();
  run_polyhedra_bridge();
  // The pointer is tested because the window may have been destroyed during the run.
  if (window_) clist_clear(get("listaAtoms_tenta"));
}

void on_polyhedra_cancel(GtkWidget*) {
  // A mouse selection that was never accepted leaves these frames locked, and
  // reset_polyhedra_dialog does not reopen them.
  gtk_widget_set_sensitive(get("selection_tenta1"), TRUE);
  gtk_widget_set_sensitive(get("selection_tenta2"), TRUE);
  // Runs before reset_dlgatoms because it refills the first list from dlgatoms.labels.
  reset_polyhedra_dialog();
  reset_dlgatoms();
  polygui.trial_mode = 0;
  gtk_widget_hide(window_);
  win_stack_pop();
}

void reset_polyhedra_dialog_window() {
  // Destroying the window runs its destroy handler, which clears the pointer; the next show then
  // builds a new window.
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
}

// Connects the dialog to the rest of the program through function hooks, so callers need not know
// this module. It has to run before the dialog is requested through them.
void install_polyhedra_dialog() {
  science_bridge_hooks().show_polyhedra_dialog = [](GtkWidget* main, const std::string& labels, int n) {
    show_polyhedra_dialog(main, labels, n);
  };
  science_bridge_hooks().run_polyhedra_from_gui = [] { run_polyhedra_from_gui(); };
  polyhedra_dialog_opener() = [](const std::string& labels, int n) { polyhedra_dialog_bridge(labels, n); };
}

}  // namespace pulx
