// The model-building tools' dialogs (see model_edit_dialogs.h).
#include "model/gui/model_edit_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>
#include <string>

#include "gui/main_window.h"
#include "model/gui/build_dialogs.h"
#include "gui/widget_lookup.h"
#include "model/model_building.h"
#include "model/model_constructions.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

// One modal run: the window on the stack, a nested loop until answered.
struct ModalRun {
  GtkWidget* window = nullptr;
  GMainLoop* loop = nullptr;
  int result = 0;
  bool done = false;
};

void finish(ModalRun* run, int result) {
  if (run->done) return;
  run->done = true;
  run->result = result;
  if (run->loop && g_main_loop_is_running(run->loop)) g_main_loop_quit(run->loop);
}

gboolean close_is_cancel(GtkWidget*, GdkEvent*, gpointer data) {
  auto* run = static_cast<ModalRun*>(data);
  finish(run, static_cast<int>(reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(run->window), "cancel_code"))));
  return TRUE;  // destroyed by the runner
}

void run_modal(ModalRun& run, int cancel_code) {
  g_object_set_data(G_OBJECT(run.window), "cancel_code", reinterpret_cast<gpointer>(static_cast<intptr_t>(cancel_code)));
  g_signal_connect(run.window, "delete-event", G_CALLBACK(close_is_cancel), &run);
  gtk_window_set_modal(GTK_WINDOW(run.window), TRUE);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(run.window), GTK_WINDOW(mainwin.window));
  gtk_widget_show_all(run.window);
  win_stack_push(run.window);
  if (auto* f = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(run.window), "focus"))) gtk_widget_grab_focus(f);
  run.loop = g_main_loop_new(nullptr, FALSE);
  if (!run.done) g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  run.loop = nullptr;
  win_stack_pop();
  gtk_widget_destroy(run.window);
  run.window = nullptr;
}

GtkWidget* named_button(GtkWidget* window, const char* picture, const char* name) {
  GtkWidget* b = new_pixmap_button(picture);
  g_object_set_data(G_OBJECT(window), name, b);
  return b;
}

// A button that answers `code`.
void answer_on_click(GtkWidget* button, ModalRun* run, int code) {
  g_object_set_data(G_OBJECT(button), "answer", reinterpret_cast<gpointer>(static_cast<intptr_t>(code)));
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                     finish(static_cast<ModalRun*>(data),
                            static_cast<int>(reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(b), "answer"))));
                   }),
                   run);
}

GtkWidget* top_window(const char* title, int border) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_container_set_border_width(GTK_CONTAINER(w), static_cast<guint>(border));
  return w;
}

}  // namespace

int ring_template_dialog(int n) {
  ModalRun run;
  run.window = top_window("Select the case", 7);
  gtk_window_set_resizable(GTK_WINDOW(run.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(run.window), GTK_WIN_POS_MOUSE);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(run.window), vbox);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
  struct Pic {
    const char* file;
    int ring_case;
  };
  const Pic three[] = {{"ring13.xpm", 1}, {"ring23.xpm", 2}, {"ring33.xpm", 3}};
  const Pic two[] = {{"ring12.xpm", 4}, {"ring22.xpm", 5}};
  const Pic* pics = n == 2 ? two : three;
  const int count = n == 2 ? 2 : 3;
  for (int k = 0; k < count; ++k) {
    GtkWidget* b = named_button(run.window, pics[k].file, pics[k].file);
    answer_on_click(b, &run, pics[k].ring_case);
    gtk_box_pack_start(GTK_BOX(row), b, FALSE, FALSE, 0);
    if (k == 0) gtk_box_pack_start(GTK_BOX(row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* cancel = named_button(run.window, "cancel.xpm", "cancel");
  answer_on_click(cancel, &run, 7);
  gtk_box_pack_start(GTK_BOX(vbox), cancel, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(run.window), "focus", cancel);
  run_modal(run, 7);
  return run.result;
}

int bond_length_dialog(int ring_case) {
  ModalRun run;
  run.window = top_window("Set Bond length", 7);
  gtk_window_set_resizable(GTK_WINDOW(run.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(run.window), GTK_WIN_POS_MOUSE);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(run.window), vbox);
  GtkWidget* frame = gtk_frame_new("Bond Length");
  gtk_container_set_border_width(GTK_CONTAINER(frame), 4);
  g_object_set_data(G_OBJECT(run.window), "frame", frame);
  gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, FALSE, 0);
  GtkAdjustment* adj = gtk_adjustment_new(1.39, 0.9, 1.6, 0.01, 0.1, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adj);
  gtk_scale_set_digits(GTK_SCALE(scale), 3);
  gtk_scale_set_value_pos(GTK_SCALE(scale), GTK_POS_BOTTOM);
  gtk_widget_set_size_request(scale, 220, -1);
  g_object_set_data(G_OBJECT(run.window), "hscale", scale);
  gtk_container_add(GTK_CONTAINER(frame), scale);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_container_set_border_width(GTK_CONTAINER(bbox), 2);
  g_object_set_data(G_OBJECT(run.window), "hbbox", bbox);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  GtkWidget* ok = named_button(run.window, "ok.xpm", "ok");
  GtkWidget* cancel = named_button(run.window, "cancel.xpm", "cancel");
  gtk_container_add(GTK_CONTAINER(bbox), ok);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  answer_on_click(cancel, &run, 0);
  // OK reads the scale before the window goes.
  struct BondOut {
    ModalRun* run;
    double value;
  } out{&run, 1.39};
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                     auto* o = static_cast<BondOut*>(data);
                     GtkWidget* s = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(b)), "hscale"));
                     o->value = gtk_range_get_value(GTK_RANGE(s));
                     finish(o->run, 1);
                   }),
                   &out);
  g_object_set_data(G_OBJECT(run.window), "focus", ok);
  run_modal(run, 0);
  if (run.result != 1) return 0;
  // The scale shows three decimals: that value is the length.
  return ring_result_code(ring_case, out.value);
}

int choose_ring_case(int n) {
  int ring_case = 0;
  if (n == 1) ring_case = 6;
  else if (n == -1) ring_case = 0;
  else {
    ring_case = ring_template_dialog(n);
    if (ring_case == 7) return 0;
  }
  return bond_length_dialog(ring_case);
}

int relabel_dialog() {
  ModalRun run;
  run.window = top_window("ReLabel", 5);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(run.window), vbox);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 5);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 5);
  gtk_box_pack_start(GTK_BOX(vbox), grid, FALSE, FALSE, 0);
  struct Choice {
    GtkWidget* chosen = nullptr;
  };
  auto* choice = new Choice;
  g_object_set_data_full(G_OBJECT(run.window), "choice", choice, [](gpointer p) { delete static_cast<Choice*>(p); });
  const int ns = std::min(species.n_species, kMaxSpecies);
  for (int s = 0; s < ns; ++s) {
    std::string sym = species.symbol(s);
    if (!sym.empty()) sym[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
    GtkWidget* t = gtk_toggle_button_new_with_label(sym.c_str());
    GtkWidget* pix = new_pixmap_widget(t, "indica2.xpm");
    g_object_set_data(G_OBJECT(t), "n", GINT_TO_POINTER(s));
    g_object_set_data(G_OBJECT(t), "pix", pix);
    g_object_set_data(G_OBJECT(run.window), ("species" + std::to_string(s + 1)).c_str(), t);
    gtk_grid_attach(GTK_GRID(grid), t, 0, s, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), pix, 1, s, 1, 1);
    gtk_widget_set_no_show_all(pix, TRUE);
    g_signal_connect(t, "toggled", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                       auto* c = static_cast<Choice*>(data);
                       if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b))) return;
                       if (c->chosen && c->chosen != b) {
                         GtkWidget* old = c->chosen;
                         c->chosen = b;
                         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(old), FALSE);
                         gtk_widget_hide(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(old), "pix")));
                       }
                       c->chosen = b;
                       gtk_widget_show(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "pix")));
                     }),
                     choice);
  }
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  GtkWidget* ok = named_button(run.window, "ok.xpm", "ok");
  GtkWidget* cancel = named_button(run.window, "cancel.xpm", "cancel");
  gtk_container_add(GTK_CONTAINER(bbox), ok);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                     auto* c = static_cast<Choice*>(g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(b)), "choice"));
                     if (!c || !c->chosen) return;  // no choice yet: the dialog stays
                     finish(static_cast<ModalRun*>(data), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(c->chosen), "n")) + 1);
                   }),
                   &run);
  answer_on_click(cancel, &run, -1);
  run_modal(run, -1);
  return run.result;
}

int renumber_dialog(std::string& prefix) {
  ModalRun run;
  run.window = top_window("ReNumber", 5);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(run.window), vbox);
  GtkWidget* frame = gtk_frame_new("Label prefix");
  gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, FALSE, 10);
  GtkWidget* fbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(frame), fbox);
  GtkWidget* species_radio = gtk_radio_button_new_with_label(nullptr, "Atomic species");
  GtkWidget* user = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(species_radio), "User defined string");
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_sensitive(entry, FALSE);
  g_object_set_data(G_OBJECT(run.window), "species", species_radio);
  g_object_set_data(G_OBJECT(run.window), "userdef", user);
  g_object_set_data(G_OBJECT(run.window), "entry", entry);
  g_signal_connect(user, "toggled", G_CALLBACK(+[](GtkWidget* b, gpointer e) {
                     gtk_widget_set_sensitive(static_cast<GtkWidget*>(e), gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b)));
                   }),
                   entry);
  gtk_box_pack_start(GTK_BOX(fbox), species_radio, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fbox), user, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fbox), entry, FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 10);
  GtkWidget* lab = gtk_label_new("Initial Sequence Number");
  gtk_label_set_xalign(GTK_LABEL(lab), 0.0f);
  gtk_box_pack_start(GTK_BOX(row), lab, FALSE, FALSE, 0);
  GtkAdjustment* adj = gtk_adjustment_new(1, 1, 3000, 1, 10, 0);
  GtkWidget* spin = gtk_spin_button_new(adj, 1, 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
  g_object_set_data(G_OBJECT(run.window), "spin", spin);
  gtk_box_pack_start(GTK_BOX(row), spin, FALSE, FALSE, 0);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  GtkWidget* ok = named_button(run.window, "ok.xpm", "ok");
  GtkWidget* cancel = named_button(run.window, "cancel.xpm", "cancel");
  gtk_container_add(GTK_CONTAINER(bbox), ok);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  struct Out {
    ModalRun* run;
    std::string* prefix;
  } out{&run, &prefix};
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                     auto* o = static_cast<Out*>(data);
                     GtkWidget* w = gtk_widget_get_toplevel(b);
                     GtkWidget* sp = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "spin"));
                     GtkWidget* u = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "userdef"));
                     GtkWidget* e = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "entry"));
                     gtk_spin_button_update(GTK_SPIN_BUTTON(sp));
                     *o->prefix = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(u)) ? gtk_entry_get_text(GTK_ENTRY(e)) : "";
                     finish(o->run, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(sp)));
                   }),
                   &out);
  answer_on_click(cancel, &run, -1);
  g_object_set_data(G_OBJECT(run.window), "focus", ok);
  run_modal(run, -1);
  return run.result;
}

void install_model_edit_dialogs() {
  ModelEditDialogs& d = model_edit_dialogs();
  d.choose_ring_case = choose_ring_case;
  d.relabel_dialog = relabel_dialog;
  d.renumber_dialog = renumber_dialog;
  install_model_edit_tools();
  install_build_dialogs();
}

}  // namespace pulx
