#include "fourier/gui/fourier_dialogs.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/interface_services.h"
#include "fourier/recycle_fragment.h"
#include "gui/dialog_helpers.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/science_bridges.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/stage_dialog_services.h"
#include "model/geometry_tables.h"
#include "model/info_services.h"

namespace pulx {

FourierDialogRecord fourierrec;

std::function<void(int)>& rietveld_map_type_hook() {
  static std::function<void(int)> h;
  return h;
}

namespace {

GtkWidget* fourier_window = nullptr;
GtkWidget* tables_window = nullptr;
GtkWidget* restart_window = nullptr;
int trial_selected = -1;

void keep(GtkWidget* window, const char* name, GtkWidget* w) { g_object_set_data(G_OBJECT(window), name, w); }

GtkWidget* spin(double value, double low, double high, double step, int digits) {
  // Page size 0: a spin button's upper limit is reachable.
  GtkAdjustment* adj = gtk_adjustment_new(value, low, high, step, 10.0, 0.0);
  GtkWidget* s = gtk_spin_button_new(adj, 1.0, static_cast<guint>(digits));
  return s;
}

GtkWidget* left_label(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  return l;
}

// A kept dialog's pointer is cleared when the window goes (the display
// closed).
void forget_on_destroy(GtkWidget* w, GtkWidget** slot) {
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) { *static_cast<GtkWidget**>(p) = nullptr; }),
                   slot);
}

GtkWidget* dialog_window(const char* title) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_container_set_border_width(GTK_CONTAINER(w), 10);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  return w;
}

// Closing a kept dialog clicks its Cancel button.
gboolean close_clicks_cancel(GtkWidget* window, GdkEvent*, gpointer) {
  if (GtkWidget* c = find_widget_by_name(window, "cancel_button")) gtk_button_clicked(GTK_BUTTON(c));
  return TRUE;
}

void cancel_clicked(GtkWidget* button, gpointer) { dialog_close_by_code(button, 1); }

void show_and_push(GtkWidget* w) {
  gtk_widget_show_all(w);
  win_stack_push(w);
}

bool active(GtkWidget* w) { return w && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }

}  // namespace

GtkWidget* fourier_dialog_window() { return fourier_window; }
GtkWidget* tables_dialog_window() { return tables_window; }
GtkWidget* restart_dialog_window() { return restart_window; }
int& selected_trial() { return trial_selected; }

// ---------------------------------------------------------------- Fourier

GtkWidget* create_fourier_dialog() {
  GtkWidget* w = dialog_window("Fourier Synthesis");
  GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox1", vbox1);
  gtk_container_add(GTK_CONTAINER(w), vbox1);
  GtkWidget* frame0 = gtk_frame_new("Info");
  keep(w, "frame0", frame0);
  GtkWidget* info = gtk_label_new(" ");
  keep(w, "info", info);
  gtk_container_add(GTK_CONTAINER(frame0), info);
  gtk_box_pack_start(GTK_BOX(vbox1), frame0, FALSE, FALSE, 0);
  GtkWidget* hbox1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  keep(w, "hbox1", hbox1);
  gtk_box_pack_start(GTK_BOX(vbox1), hbox1, TRUE, TRUE, 0);
  GtkWidget* frame1 = gtk_frame_new("Fourier type");
  keep(w, "frame1", frame1);
  gtk_box_pack_start(GTK_BOX(hbox1), frame1, TRUE, TRUE, 0);
  GtkWidget* vbox2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox2", vbox2);
  // Room between the frames' lines and what they hold: the longest type,
  // "2*Fobs - Fcalc", otherwise ends on the frame's line.
  gtk_container_set_border_width(GTK_CONTAINER(vbox2), 4);
  gtk_container_add(GTK_CONTAINER(frame1), vbox2);
  const char* labels[3] = {"Observed", "2*Fobs - Fcalc", "Fobs - Fcalc"};
  GSList* group = nullptr;
  GtkWidget* radio[3];
  for (int i = 0; i < 3; ++i) {
    radio[i] = qx_radio_button_new_with_label(group, labels[i]);
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio[i]));
    char name[16];
    std::snprintf(name, sizeof name, "radiof[%d]", i);
    keep(w, name, radio[i]);
    gtk_box_pack_start(GTK_BOX(vbox2), radio[i], FALSE, FALSE, 0);
  }
  GtkWidget* frame2 = gtk_frame_new("Fourier conditions");
  keep(w, "frame2", frame2);
  gtk_box_pack_start(GTK_BOX(hbox1), frame2, TRUE, TRUE, 0);
  GtkWidget* vbox3 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(vbox3), 4);
  gtk_container_add(GTK_CONTAINER(frame2), vbox3);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox3), row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), left_label("Peaks to add"), TRUE, TRUE, 0);
  GtkWidget* add = spin(1, 1, 500, 1, 0);
  keep(w, "add", add);
  gtk_box_pack_start(GTK_BOX(row), add, FALSE, FALSE, 0);
  GtkWidget* weight = qx_check_button_new_with_label("weight");
  keep(w, "check_weight", weight);
  gtk_box_pack_start(GTK_BOX(vbox3), weight, FALSE, FALSE, 0);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_SPREAD);
  keep(w, "hbuttonbox1", buttons);
  gtk_box_pack_start(GTK_BOX(vbox1), buttons, FALSE, FALSE, 0);
  GtkWidget* go = new_pixmap_button("go.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "button1", go);
  keep(w, "button2", cancel);
  keep(w, "cancel_button", cancel);
  gtk_container_add(GTK_CONTAINER(buttons), go);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio[1]), TRUE);
  fourierrec.map_type = 2;
  for (int i = 0; i < 3; ++i)
    g_signal_connect(radio[i], "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer d) {
                       on_fourier_type_toggled(b, GPOINTER_TO_INT(d));
                     }),
                     GINT_TO_POINTER(i));
  g_signal_connect(cancel, "clicked", G_CALLBACK(cancel_clicked), nullptr);
  g_signal_connect(go, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_fourier_go_clicked(b); }), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(close_clicks_cancel), nullptr);
  return w;
}

void open_fourier_dialog() {
  if (!project_open_for_map()) return;
  int atoms = 0, peaks = 5;
  fourier_dialog_defaults(atoms, peaks);
  if (!fourier_window) {
    fourier_window = create_fourier_dialog();
    forget_on_destroy(fourier_window, &fourier_window);
  }
  show_and_push(fourier_window);
  char text[64];
  std::snprintf(text, sizeof text, " %d atoms in current model", atoms);
  gtk_label_set_text(GTK_LABEL(widget_by_name(fourier_window, "info")), text);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget_by_name(fourier_window, "add")), peaks);
}

void on_fourier_type_toggled(GtkToggleButton* button, int index) {
  if (!gtk_toggle_button_get_active(button)) return;
  fourierrec.map_type = index + 1;
  if (rietveld_map_type_hook()) rietveld_map_type_hook()(fourierrec.map_type);
}

void on_fourier_go_clicked(GtkWidget* button) {
  GtkWidget* w = gtk_widget_get_toplevel(button);
  fourierrec.peaks = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(widget_by_name(w, "add")));
  fourierrec.weights = active(widget_by_name(w, "check_weight")) ? 1 : 0;
  busy_start();
  gtk_widget_hide(w);
  win_stack_pop();
  fourier_dialog_map(fourierrec);
  busy_stop();
}

// ----------------------------------------------------------------- Tables

GtkWidget* create_tables_dialog() {
  GtkWidget* w = dialog_window("Select Tables to produce");
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_MOUSE);
  keep(w, "window1", w);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), vbox);
  GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 5);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, TRUE, TRUE, 0);
  GtkWidget* tables = gtk_frame_new("Tables");
  gtk_container_set_border_width(GTK_CONTAINER(tables), 3);
  gtk_box_pack_start(GTK_BOX(hbox), tables, TRUE, TRUE, 0);
  GtkWidget* tv = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(tables), tv);
  const char* names[3] = {"Atoms", "Distances", "Angles"};
  for (int i = 0; i < 3; ++i) {
    GtkWidget* c = qx_check_button_new_with_label(names[i]);
    keep(w, names[i], c);
    gtk_box_pack_start(GTK_BOX(tv), c, FALSE, FALSE, 0);
    g_signal_connect(c, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer d) {
                       on_table_choice_toggled(b, GPOINTER_TO_INT(d));
                     }),
                     GINT_TO_POINTER(i));
  }
  GtkWidget* dist = gtk_frame_new("Distance range");
  keep(w, "frameDist", dist);
  gtk_container_set_border_width(GTK_CONTAINER(dist), 3);
  gtk_box_pack_start(GTK_BOX(hbox), dist, TRUE, TRUE, 0);
  GtkWidget* dv = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(dist), dv);
  gtk_box_pack_start(GTK_BOX(dv), left_label("Minimum distance"), FALSE, FALSE, 0);
  GtkWidget* minspin = spin(0.2, 0.2, 3.6, 0.1, 3);
  keep(w, "minspin", minspin);
  gtk_box_pack_start(GTK_BOX(dv), minspin, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(dv), spin(1.7, 0.3, 3.6, 0.1, 3), FALSE, FALSE, 0);
  GList* kids = gtk_container_get_children(GTK_CONTAINER(dv));
  GtkWidget* maxspin = GTK_WIDGET(g_list_last(kids)->data);
  g_list_free(kids);
  keep(w, "maxspin", maxspin);
  gtk_box_pack_end(GTK_BOX(dv), left_label("Maximum distance"), FALSE, FALSE, 0);
  gtk_widget_set_sensitive(dist, FALSE);
  GtkWidget* actions = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_EDGE);
  gtk_box_pack_start(GTK_BOX(vbox), actions, FALSE, FALSE, 0);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "ok_button", ok);
  keep(w, "cancel_button", cancel);
  gtk_container_add(GTK_CONTAINER(actions), ok);
  gtk_container_add(GTK_CONTAINER(actions), cancel);
  // OK reads the dialog before its close handler hides it, then runs the
  // tables (the close handler runs first as its own connection).
  g_signal_connect(ok, "clicked", G_CALLBACK(cancel_clicked), nullptr);
  g_signal_connect_after(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { on_tables_ok_clicked(b); }),
                         nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(cancel_clicked), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(close_clicks_cancel), nullptr);
  return w;
}

void open_tables_dialog() {
  if (!tables_window) {
    tables_window = create_tables_dialog();
    forget_on_destroy(tables_window, &tables_window);
  }
  for (const char* n : {"Atoms", "Distances", "Angles"})
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_by_name(tables_window, n)), FALSE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget_by_name(tables_window, "minspin")), 0.2);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget_by_name(tables_window, "maxspin")), 1.7);
  show_and_push(tables_window);
  gtk_widget_set_sensitive(widget_by_name(tables_window, "frameDist"), FALSE);
}

void on_table_choice_toggled(GtkToggleButton* button, int) {
  GtkWidget* w = gtk_widget_get_toplevel(GTK_WIDGET(button));
  const bool on = active(widget_by_name(w, "Distances")) || active(widget_by_name(w, "Angles"));
  gtk_widget_set_sensitive(widget_by_name(w, "frameDist"), on);
}

int run_create_tables(const std::array<float, 6>& request) {
  const int rc = CreateTables(request);
  if (rc != 0) return rc;
  return BrowserV2(6);
}

void on_tables_ok_clicked(GtkWidget* button) {
  GtkWidget* w = gtk_widget_get_toplevel(button);
  std::array<float, 6> request{};
  request[0] = active(widget_by_name(w, "Atoms")) ? 1.0f : 0.0f;
  request[1] = active(widget_by_name(w, "Distances")) ? 1.0f : 0.0f;
  request[2] = active(widget_by_name(w, "Angles")) ? 1.0f : 0.0f;
  request[4] = static_cast<float>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(widget_by_name(w, "minspin"))));
  request[5] = static_cast<float>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(widget_by_name(w, "maxspin"))));
  run_create_tables(request);
}

// ---------------------------------------------------------------- Restart

GtkWidget* create_restart_dialog(int cycles) {
  GtkWidget* w = dialog_window("Restart conditions");
  GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox1", vbox1);
  gtk_container_add(GTK_CONTAINER(w), vbox1);
  GtkWidget* frame2 = gtk_frame_new("Restart Fourier/Least-Squares refinement");
  keep(w, "frame2", frame2);
  gtk_box_pack_start(GTK_BOX(vbox1), frame2, FALSE, FALSE, 0);
  GtkWidget* hbox1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  keep(w, "hbox1", hbox1);
  gtk_container_add(GTK_CONTAINER(frame2), hbox1);
  GtkWidget* l = gtk_label_new("Number of cycle(s)");
  gtk_label_set_xalign(GTK_LABEL(l), 0.9f);
  gtk_box_pack_start(GTK_BOX(hbox1), l, TRUE, TRUE, 0);
  // The upper limit holds the default as given (100 when the stage code
  // ends in 1).
  GtkWidget* ncycl = spin(cycles, 0, std::max(20, cycles), 1, 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(ncycl), TRUE);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(ncycl), GTK_UPDATE_IF_VALID);
  keep(w, "ncycl", ncycl);
  gtk_box_pack_start(GTK_BOX(hbox1), ncycl, FALSE, FALSE, 0);
  GtkWidget* old = gtk_frame_new("Select new trial");
  keep(w, "frameOldTrials", old);
  gtk_box_pack_start(GTK_BOX(vbox1), old, TRUE, TRUE, 0);
  GtkWidget* vbox3 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox3", vbox3);
  gtk_container_add(GTK_CONTAINER(old), vbox3);
  GtkWidget* label = gtk_label_new("Set (trial)  mabs aldcomb psicomb cphase cfom  nund done");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  keep(w, "labelRestart", label);
  gtk_box_pack_start(GTK_BOX(vbox3), label, FALSE, FALSE, 0);
  GtkWidget* list = add_scrolled_clist(vbox3);
  keep(w, "listaTrials", list);
  if (GtkWidget* sw = gtk_widget_get_parent(list)) gtk_widget_set_size_request(sw, 400, 200);
  clist_set_multiple(list, false);
  clist_set_row_callback(list, [](GtkWidget* lst, int row, bool sel) { on_trial_row_selected(lst, row, sel); });
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_SPREAD);
  keep(w, "hbuttonbox1", buttons);
  gtk_box_pack_start(GTK_BOX(vbox1), buttons, FALSE, FALSE, 0);
  GtkWidget* go = new_pixmap_button("go.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "button1", go);
  keep(w, "button2", cancel);
  keep(w, "cancel_button", cancel);
  gtk_container_add(GTK_CONTAINER(buttons), go);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  g_signal_connect(cancel, "clicked", G_CALLBACK(cancel_clicked), nullptr);
  g_signal_connect(go, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer win) { on_restart_go_clicked(GTK_WIDGET(win)); }),
                   w);
  g_signal_connect(w, "delete-event", G_CALLBACK(close_clicks_cancel), nullptr);
  return w;
}

void show_restart_dialog(GtkWidget*, const std::string& text, int cycles, int lines) {
  trial_selected = -1;
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < text.size() && static_cast<int>(rows.size()) < lines) {
    std::size_t at = text.find('@', start);
    if (at == std::string::npos) at = text.size();
    std::string r = text.substr(start, at - start);
    const auto b = r.find_first_not_of(' ');
    const auto e = r.find_last_not_of(' ');
    rows.push_back(b == std::string::npos ? std::string() : r.substr(b, e - b + 1));
    start = at + 1;
  }
  if (!restart_window) {
    restart_window = create_restart_dialog(cycles);
    forget_on_destroy(restart_window, &restart_window);
  }
  show_and_push(restart_window);
  GtkWidget* list = widget_by_name(restart_window, "listaTrials");
  if (gfxserver.font_fixed) {
    set_widget_font(list, gfxserver.font_fixed);
    set_widget_font(widget_by_name(restart_window, "labelRestart"), gfxserver.font_fixed);
  }
  clist_fill_strings(list, rows, true);
}

void on_trial_row_selected(GtkWidget*, int row, bool selecting) {
  trial_selected = selecting && row >= 0 ? row + 1 : -1;
}

void restart_chosen_trial(int trial, int cycles) {
  set_menu_sensitivity(mainwin.window, 0);
  set_toolbar_sensitivity("toolbar_main", 0);
  restart(trial, cycles);
  set_menu_sensitivity(mainwin.window, 1);
  set_toolbar_sensitivity("toolbar_main", 1);
}

void on_restart_go_clicked(GtkWidget* window) {
  const int cycles = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(widget_by_name(window, "ncycl")));
  if (trial_selected < 1) return;
  busy_start();
  gtk_widget_hide(window);
  win_stack_pop();
  restart_chosen_trial(trial_selected, cycles);
  set_menubar_state(mainwin.window, 5);
  busy_stop();
}

void explore_other_trials() { restart_trials_list(); }

void recycle_in_extraction_activated() {
  set_menu_sensitivity(mainwin.window, 0);
  set_toolbar_sensitivity("toolbar_main", 0);
  busy_start();
  recycle_fragment_in_extraction();
  busy_stop();
  set_menubar_state(mainwin.window, 5);
  set_toolbar_sensitivity("toolbar_main", 1);
  // The job ended meanwhile: the loop that waited for the user is left.
  if (guirun.job_finished != 0 && gtk_main_level() > 0) gtk_main_quit();
}

void reset_fourier_dialogs() {
  for (GtkWidget* w : {fourier_window, tables_window, restart_window})
    if (w) gtk_widget_destroy(w);
  fourier_window = tables_window = restart_window = nullptr;
  trial_selected = -1;
  fourierrec = FourierDialogRecord{};
}

// ----------------------------------------------------------------- wiring

void install_fourier_dialogs() {
  register_gui_handler("fourier_menu_cb", [](GtkWidget*, gpointer) { open_fourier_dialog(); });
  register_gui_handler("tables_menu_cb", [](GtkWidget*, gpointer) { open_tables_dialog(); });
  register_gui_handler("explore_trials_cb", [](GtkWidget*, gpointer) { explore_other_trials(); });
  register_gui_handler("recycle_in_extraction_cb", [](GtkWidget*, gpointer) { recycle_in_extraction_activated(); });
  interface_services().restart_trials_dialog = [](const std::string& text, int cycles, int lines) {
    show_restart_dialog(mainwin.window, text, cycles, lines);
  };
  science_bridge_hooks().tables_browser = [](int code) { BrowserV2(code); };
  displaymap_hooks().show_toolbar = [](const std::string& name) { push_toolbar_service(name); };
  displaymap_hooks().redraw = [] { show_structure(0); };
}

}  // namespace pulx
