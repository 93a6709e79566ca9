// The model-building tools' dialogs (see model_edit_dialogs.h).
#include "model/gui/model_edit_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>
#include <string>

#include "gui/main_window.h"
#include "model/gui/build_dialogs.h"
#include "gui/widget_lookup.h"
#include "core/gui_text.h"
#include "gui/drawing_target.h"
#include "model/add_one_atom.h"
#include "model/model_building.h"
#include "model/model_constructions.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

// One modal run: the window on the stack, a nested loop until answered.
struct ModalRun {
  // Filled in by the caller before run_modal, which destroys the window and sets this back to
  // null.
  GtkWidget* window = nullptr;
  // Exists just while run_modal is waiting; finish checks it for null.
  GMainLoop* loop = nullptr;
  // The answer code; its meaning belongs to the dialog that runs.
  int result = 0;
  // Set by the first answer; later ones are ignored.
  bool done = false;
};

// Records the first answer and ends the nested loop. An answer that comes before the loop runs is
// kept too: done is then already set, and run_modal skips the loop instead of waiting for a click
// that has already happened.
void finish(ModalRun* run, int result) {
  if (run->done) return;
  run->done = true;
  run->result = result;
  if (run->loop && g_main_loop_is_running(run->loop)) g_main_loop_quit(run->loop);
}

// Treats the close box like Cancel, with the code that run_modal stored on the window.
gboolean close_is_cancel(GtkWidget*, GdkEvent*, gpointer data) {
  auto* run = static_cast<ModalRun*>(data);
  finish(run, static_cast<int>(reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(run->window), "cancel_code"))));
  return TRUE;  // destroyed by the runner
}

// Shows the prepared window and blocks until a handler calls finish. The handlers keep the address
// of run, which is usually a local of the caller; that works because the window is destroyed
// before this returns. For the same reason no widget may be read afterwards, so a handler must
// copy its values out before it calls finish.
void run_modal(ModalRun& run, int cancel_code) {
  g_object_set_data(G_OBJECT(run.window), "cancel_code", reinterpret_cast<gpointer>(static_cast<intptr_t>(cancel_code)));
  g_signal_connect(run.window, "delete-event", G_CALLBACK(close_is_cancel), &run);
  gtk_window_set_modal(GTK_WINDOW(run.window), TRUE);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(run.window), GTK_WINDOW(mainwin.window));
  gtk_widget_show_all(run.window);
  win_stack_push(run.window);
  // The "focus" entry is optional; relabel_dialog, for one, sets none.
  if (auto* f = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(run.window), "focus"))) gtk_widget_grab_focus(f);
  run.loop = g_main_loop_new(nullptr, FALSE);
  if (!run.done) g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  run.loop = nullptr;
  // The window leaves the stack before it is destroyed, so the stack does not end with a pointer
  // to a dead widget.
  win_stack_pop();
  gtk_widget_destroy(run.window);
  run.window = nullptr;
}

// Creates the button and files it under the given key of the window. Placing it in a container is
// left to the caller.
GtkWidget* named_button(GtkWidget* window, const char* picture, const char* name) {
  GtkWidget* b = new_pixmap_button(picture);
  g_object_set_data(G_OBJECT(window), name, b);
  return b;
}

// A button that answers `code`.
void answer_on_click(GtkWidget* button, ModalRun* run, int code) {
  // The code sits on the button because the handler's data slot is taken by the run. Going through
  // intptr_t keeps negative codes such as -1 intact.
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

// Asks for the ring case by picture and returns its code. With n equal to 2 there are two
// pictures, codes 4 and 5; with another n there are three, codes 1 to 3. Cancel and the close box
// return 7, which no picture uses.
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
    // A line after the first picture sets it apart from the rest.
    if (k == 0) gtk_box_pack_start(GTK_BOX(row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* cancel = named_button(run.window, "cancel.xpm", "cancel");
  // The same 7 is given to run_modal for the close box, and choose_ring_case tests for it, so the
  // three must change together.
  answer_on_click(cancel, &run, 7);
  gtk_box_pack_start(GTK_BOX(vbox), cancel, FALSE, FALSE, 0);
  // The keyboard starts on Cancel, so pressing Enter or Space straight away leaves without picking
  // a case.
  g_object_set_data(G_OBJECT(run.window), "focus", cancel);
  run_modal(run, 7);
  return run.result;
}

// Asks for a length between 0.9 and 1.6, starting at 1.39, and returns it combined with the ring
// case by ring_result_code. Cancel and the close box return 0. The ring case does not influence
// the dialog; it is just passed through.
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
    // Lives on this stack frame, which outlasts the handler because run_modal returns after the
    // window is gone.
    ModalRun* run;
    double value;
  } out{&run, 1.39};
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                     auto* o = static_cast<BondOut*>(data);
                     GtkWidget* s = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(b)), "hscale"));
                     // Must be read before finish: once the loop ends, run_modal destroys the
                     // scale.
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

// Turns n into a ring case, then asks for the bond length. A value of 1 gives case 6 and -1 gives
// case 0 without a question; other values open the picture dialog. With n = 2 and the second
// picture, for example, the length dialog runs with case 5. The result is 0 when either dialog is
// cancelled.
int choose_ring_case(int n) {
  int ring_case = 0;
  if (n == 1) ring_case = 6;
  else if (n == -1) ring_case = 0;
  else {
    ring_case = ring_template_dialog(n);
    // Cancelling the pictures ends the whole choice; the length is not asked for.
    if (ring_case == 7) return 0;
  }
  return bond_length_dialog(ring_case);
}

// Offers one toggle per species and returns the number of the chosen one, counted from 1, or -1
// for Cancel and the close box. The toggles are independent widgets, so their handler keeps the
// choice single by hand.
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
    // Null until the first toggle is pressed, which OK relies on.
    GtkWidget* chosen = nullptr;
  };
  auto* choice = new Choice;
  // The window owns the choice and deletes it when its data is cleared, so there is no delete on
  // the way out of this function.
  g_object_set_data_full(G_OBJECT(run.window), "choice", choice, [](gpointer p) { delete static_cast<Choice*>(p); });
  // Capped at kMaxSpecies, so that a larger count does not lead to rows beyond that limit.
  const int ns = std::min(species.n_species, kMaxSpecies);
  for (int s = 0; s < ns; ++s) {
    std::string sym = species.symbol(s);
    // The cast to unsigned char is required because toupper is undefined for negative char values.
    // An empty symbol is left as it is.
    if (!sym.empty()) sym[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
    GtkWidget* t = gtk_toggle_button_new_with_label(sym.c_str());
    GtkWidget* pix = new_pixmap_widget(t, "indica2.xpm");
    // Counted from 0 here; the OK handler adds 1, so the third toggle holds 2 and the dialog
    // returns 3.
    g_object_set_data(G_OBJECT(t), "n", GINT_TO_POINTER(s));
    g_object_set_data(G_OBJECT(t), "pix", pix);
    g_object_set_data(G_OBJECT(run.window), ("species" + std::to_string(s + 1)).c_str(), t);
    gtk_grid_attach(GTK_GRID(grid), t, 0, s, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), pix, 1, s, 1, 1);
    // Without this, the gtk_widget_show_all in run_modal would show the mark beside each species
    // before a choice is made.
    gtk_widget_set_no_show_all(pix, TRUE);
    g_signal_connect(t, "toggled", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                       auto* c = static_cast<Choice*>(data);
                       // Runs for releases too, including the one caused below, and ignores them.
                       // Releasing the chosen toggle by hand therefore does not clear the choice,
                       // and its mark stays.
                       if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b))) return;
                       if (c->chosen && c->chosen != b) {
                         GtkWidget* old = c->chosen;
                         // Recorded before the old toggle is released, since the release calls
                         // this handler again from within. That inner call then finds the new
                         // choice already in place.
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
  // Cannot be mistaken for a species, whose numbers start at 1.
  answer_on_click(cancel, &run, -1);
  run_modal(run, -1);
  return run.result;
}

// Asks for a label prefix and a first number. Returns the number, 1 to 3000, or -1 for Cancel and
// the close box. The prefix is written on OK alone; an empty one stands for the "Atomic species"
// choice, or for a user string that was left blank.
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
  // Matches the initial state of the radio buttons: the first of a new group is the active one,
  // here the species.
  gtk_widget_set_sensitive(entry, FALSE);
  g_object_set_data(G_OBJECT(run.window), "species", species_radio);
  g_object_set_data(G_OBJECT(run.window), "userdef", user);
  g_object_set_data(G_OBJECT(run.window), "entry", entry);
  // The entry takes input just while the user-defined choice is active. The handler runs both when
  // that button is selected and when it loses the selection.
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
  // Typed text counts only if it is a number within the range; with 5000, the spin button goes
  // back to its last valid value.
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
    // Carries both destinations to the OK handler, which has a single data pointer.
    ModalRun* run;
    std::string* prefix;
  } out{&run, &prefix};
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
                     auto* o = static_cast<Out*>(data);
                     GtkWidget* w = gtk_widget_get_toplevel(b);
                     GtkWidget* sp = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "spin"));
                     GtkWidget* u = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "userdef"));
                     GtkWidget* e = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "entry"));
                     // Takes over text that was typed but not yet committed; otherwise the number
                     // read below could be the previous one. The entry text is copied into the
                     // caller's string before finish, while the entry still exists.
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

namespace {

// The "Add one atom" dialog's state, kept with the window.
struct AddAtomDialog {
  // Built on first use and hidden between runs, so a later call reuses it.
  GtkWidget* window = nullptr;
  // Set while add_atom_window waits and null otherwise.
  GMainLoop* loop = nullptr;
  // 1 for OK, 0 for Cancel or the close box.
  int answer = 0;
  // Counted from 1, one more than the row in the combo box.
  int species = 1;
  // Distance, bond angle and torsion angle of the new atom. The spin buttons write them through
  // add_atom_value_changed, and the preview reads them.
  float d = 1.39f, b = 120.0f, t = 180.0f;
  bool quiet = false;  // values being set by the program
};
AddAtomDialog addatomdlg;

// Looks a widget up by its key on the dialog window, which must exist. The keys "distance",
// "ang_t" and "ang_b" hold adjustments, not widgets, and are read directly instead.
GtkWidget* add_widget(const char* key) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(addatomdlg.window), key));
}

// Places the atom from the current values, then updates the text and the small picture. It leaves
// the small area as the drawing target, so leaving the dialog has to switch back with
// use_main_drawing_area.
void refresh_add_atom_preview() {
  AddAtomDialog& a = addatomdlg;
  GtkWidget* mini = add_widget("miniscreen");
  // The preview may be needed before a configure event has prepared the area, so the preparation
  // is run by hand when its "offscreen" entry is absent.
  if (!mini || !g_object_get_data(G_OBJECT(mini), "offscreen")) drawing_area_configure(mini, nullptr, nullptr);
  use_drawing_area(mini);
  // Before layout GTK reports a tiny allocation; the lower bounds equal the size requested when
  // the area was built, 350 by 280.
  const int w = std::max(gtk_widget_get_allocated_width(mini), 350), h = std::max(gtk_widget_get_allocated_height(mini), 280);
  place_new_atom(w, h, a.b, a.t, a.d, a.species);
  std::string info;
  // Joins four text lines with line breaks between them and none at the end.
  for (int k = 1; k <= 4; ++k) info += guitext_line(k) + (k < 4 ? "\n" : "");
  gtk_label_set_text(GTK_LABEL(add_widget("info")), info.c_str());
  gtk_widget_queue_draw(mini);
}

// One handler for three adjustments: word points to the float of addatomdlg that belongs to the
// sender. The value is stored even while quiet is set; just the redraw is held back.
void add_atom_value_changed(GtkAdjustment* adj, gpointer word) {
  *static_cast<float*>(word) = static_cast<float>(gtk_adjustment_get_value(adj));
  if (!addatomdlg.quiet) refresh_add_atom_preview();
}

// Common end for OK, Cancel and the close box. It restores the main drawing target, hides the
// window and stops the loop, after which add_atom_window returns the answer.
void add_atom_answer(int ok) {
  AddAtomDialog& a = addatomdlg;
  a.answer = ok;
  use_main_drawing_area();
  // The stack is popped just if the window is still shown, so a repeated answer does not remove
  // some other window from it.
  if (gtk_widget_get_visible(a.window)) {
    win_stack_pop();
    gtk_widget_hide(a.window);
  }
  if (a.loop && g_main_loop_is_running(a.loop)) g_main_loop_quit(a.loop);
}

// Builds a framed spin button and adds it to the column. Either key may be null, in which case
// nothing is filed under it. The keys go to addatomdlg.window, so that must be set before the
// first call.
GtkWidget* spin_in_frame(GtkWidget* column, const char* title, GtkAdjustment* adj, int digits, const char* spin_key,
                         const char* frame_key) {
  GtkWidget* frame = gtk_frame_new(title);
  GtkWidget* spin = gtk_spin_button_new(adj, 1, static_cast<guint>(digits));
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_container_add(GTK_CONTAINER(frame), spin);
  gtk_box_pack_start(GTK_BOX(column), frame, FALSE, FALSE, 0);
  if (spin_key) g_object_set_data(G_OBJECT(addatomdlg.window), spin_key, spin);
  if (frame_key) g_object_set_data(G_OBJECT(addatomdlg.window), frame_key, frame);
  return spin;
}

void build_add_atom_dialog() {
  AddAtomDialog& a = addatomdlg;
  a.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* w = a.window;
  gtk_window_set_title(GTK_WINDOW(w), "Add one atom");
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(w), 8);
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     add_atom_answer(0);
                     // Keeps GTK from destroying the window, which is hidden and used again.
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(w), vbox);
  GtkWidget* f1 = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(f1), GTK_SHADOW_IN);
  GtkWidget* mini = gtk_drawing_area_new();
  gtk_widget_set_size_request(mini, 350, 280);
  g_signal_connect(mini, "configure-event", G_CALLBACK(drawing_area_configure), nullptr);
  g_signal_connect(mini, "draw", G_CALLBACK(drawing_area_repaint), nullptr);
  gtk_container_add(GTK_CONTAINER(f1), mini);
  g_object_set_data(G_OBJECT(w), "miniscreen", mini);
  gtk_box_pack_start(GTK_BOX(vbox), f1, FALSE, FALSE, 0);
  GtkWidget* f2 = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(f2), GTK_SHADOW_IN);
  GtkWidget* info = gtk_label_new("\n\n");
  gtk_label_set_xalign(GTK_LABEL(info), 0.0f);
  gtk_container_add(GTK_CONTAINER(f2), info);
  g_object_set_data(G_OBJECT(w), "info", info);
  gtk_box_pack_start(GTK_BOX(vbox), f2, FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(row), left, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), right, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
  // Serves for building alone: add_atom_window puts in a fresh distance adjustment at each call.
  // The two angle adjustments stay for the life of the window.
  GtkAdjustment* dist = gtk_adjustment_new(1.39, 0.9, 1.6, 0.01, 0.1, 0);
  GtkAdjustment* ang_t = gtk_adjustment_new(180, -180, 180, 0.5, 10, 0);
  GtkAdjustment* ang_b = gtk_adjustment_new(120, 50, 310, 0.5, 10, 0);
  spin_in_frame(left, "Distance D", dist, 3, "spin_distance", "frame_dist");
  spin_in_frame(left, "Torsion Angle T", ang_t, 1, "spin_torsion", nullptr);
  spin_in_frame(right, "Bond Angle B", ang_b, 1, "spin_angle", nullptr);
  g_object_set_data(G_OBJECT(w), "distance", dist);
  g_object_set_data(G_OBJECT(w), "ang_t", ang_t);
  g_object_set_data(G_OBJECT(w), "ang_b", ang_b);
  for (GtkAdjustment* adj : {dist, ang_t, ang_b}) g_object_set_data(G_OBJECT(adj), "miniscreen", mini);
  // The three floats belong to a global, so their addresses stay valid as long as the handlers can
  // run.
  g_signal_connect(dist, "value-changed", G_CALLBACK(add_atom_value_changed), &a.d);
  g_signal_connect(ang_t, "value-changed", G_CALLBACK(add_atom_value_changed), &a.t);
  g_signal_connect(ang_b, "value-changed", G_CALLBACK(add_atom_value_changed), &a.b);
  GtkWidget* fs = gtk_frame_new("New Species");
  GtkWidget* combo = gtk_combo_box_text_new();
  gtk_container_add(GTK_CONTAINER(fs), combo);
  gtk_box_pack_start(GTK_BOX(right), fs, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(w), "combo_spec", combo);
  g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkWidget* c, gpointer) {
                     const int k = gtk_combo_box_get_active(GTK_COMBO_BOX(c));
                     // No row is active while the list is emptied for refilling; without this test
                     // the species would become 0.
                     if (k < 0) return;
                     addatomdlg.species = k + 1;
                     if (!addatomdlg.quiet) refresh_add_atom_preview();
                   }),
                   nullptr);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_container_set_border_width(GTK_CONTAINER(bbox), 10);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(w), "ok", ok);
  g_object_set_data(G_OBJECT(w), "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(bbox), ok);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { add_atom_answer(1); }), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { add_atom_answer(0); }), nullptr);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  // GTK clears the pointer if the window is ever destroyed, so that add_atom_window builds a new
  // one instead of using a dead one.
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&addatomdlg.window));
}

}  // namespace

// Null before the first add_atom_window call and after the window has been destroyed; between runs
// it is the hidden window.
GtkWidget* add_atom_dialog_window() { return addatomdlg.window; }

// Resets the dialog, shows it and blocks until it is answered; returns 1 for OK and 0 otherwise.
// The distance can be set up to dmax, but the limit is never below 1.6: a dmax of 12.5 gives 12.5,
// and 1.2 gives 1.6.
int add_atom_window(int species_number, float dmax) {
  AddAtomDialog& a = addatomdlg;
  if (!a.window) build_add_atom_dialog();
  a.species = species_number;
  // Refilling the list and setting the values emit change signals. While this is set they store
  // their values without drawing a half-filled preview.
  a.quiet = true;
  GtkWidget* combo = add_widget("combo_spec");
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
  for (int s = 0; s < std::min(species.n_species, kMaxSpecies); ++s) {
    std::string sym = species.symbol(s);
    if (!sym.empty()) sym[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), sym.c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), species_number - 1);
  // Set directly because an adjustment signals a real change only: one that already stands at 120
  // would not call the handler.
  a.d = 1.39f, a.b = 120.0f, a.t = 180.0f;
  // A new distance range each time: up to the longest cell edge.
  GtkAdjustment* dist = gtk_adjustment_new(1.39, 0.9, std::max(1.6f, dmax), 0.01, 0.1, 0);
  g_object_set_data(G_OBJECT(dist), "miniscreen", add_widget("miniscreen"));
  // The new adjustment needs its own connection; the earlier one belongs to the adjustment being
  // replaced.
  g_signal_connect(dist, "value-changed", G_CALLBACK(add_atom_value_changed), &a.d);
  // Replaced together with the spin button's adjustment, since the button drops its reference to
  // the old one and the entry would point to a freed object.
  g_object_set_data(G_OBJECT(a.window), "distance", dist);
  gtk_spin_button_set_adjustment(GTK_SPIN_BUTTON(add_widget("spin_distance")), dist);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(add_widget("spin_distance")), 1.39);
  gtk_adjustment_set_value(GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(a.window), "ang_b")), 120.0);
  gtk_adjustment_set_value(GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(a.window), "ang_t")), 180.0);
  a.quiet = false;
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(a.window), GTK_WINDOW(mainwin.window));
  gtk_widget_show_all(a.window);
  win_stack_push(a.window);
  // One preview for the finished set of values, drawn after the window is shown.
  refresh_add_atom_preview();
  a.answer = 0;
  a.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(a.loop);
  g_main_loop_unref(a.loop);
  a.loop = nullptr;
  use_main_drawing_area();
  return a.answer;
}

// Enters the four dialogs in the table from model_edit_dialogs(), through which the tools can call
// them without naming these functions, then installs the editing tools and the build dialogs.
void install_model_edit_dialogs() {
  ModelEditDialogs& d = model_edit_dialogs();
  d.choose_ring_case = choose_ring_case;
  d.relabel_dialog = relabel_dialog;
  d.renumber_dialog = renumber_dialog;
  d.add_atom_window = add_atom_window;
  install_model_edit_tools();
  install_build_dialogs();
}

}  // namespace pulx
