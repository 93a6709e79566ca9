// The Background page's hand-over to the pattern window and the
// "Modify Function" dialog of the Rietveld background.
//
// Unlike the toolkit of the past, GTK 3's gtk_spin_button_set_range
// clamps the value and emits "value-changed": the count handler is
// blocked while the range changes, so that no coefficient count is lost.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace pulx {

// Builds and runs the dialog that edits the Rietveld background function, and hides the Rietveld
// window when background editing passes to the pattern window. The type, mode and count handlers
// write straight into the parameter block, while typed coefficients and the origin wait for OK or
// Apply. Opening the dialog therefore takes a snapshot first, and Cancel writes it back before
// destroying the dialog. The number of visible coefficient rows, the spin button and the block's
// count must agree, so a change of one has to pass through the count handler or be followed by a
// call to it.
BackgroundDialogState bgdialog;

namespace {

// Edits go to the block the Rietveld window was opened on; without one they go to the global
// `rietpar`.
RietPar& block() { return rietwin.block ? *rietwin.block : rietpar; }

// Set by the builder and null once the dialog is destroyed; bw(), apply and cancel test it before
// touching a widget.
GtkWidget* bg_dialog = nullptr;
// Id of the spin's "value-changed" connection, kept so that code that sets the range or value can
// block just that handler.
gulong count_handler = 0;

// The function as it stood when the dialog opened. `coeff` is 0-based while the block's
// coefficients count from 1, so coefficient 1 is kept in coeff[0]. Only the first `count` values
// are filled.
struct SavedFunction {
  int type = 0, mode = 0, count = 0;
  float coeff[kBackgroundCoeffs] = {};
} saved;

// Type 2, the Chebyshev series, may have up to 36 coefficients; types 1 and 3 stop at 12.
int type_maximum(int type) { return type == 2 ? 36 : 12; }

// Finds a dialog widget by its key, or gives null when no dialog exists, so handlers can call it
// at any time.
GtkWidget* bw(const std::string& key) { return bg_dialog ? find_widget_by_name(bg_dialog, key.c_str()) : nullptr; }

// Works on the half-open range from..to of 0-based rows. The entry key counts from 0 and the label
// key from 1: from 3 to 5 touches entry3 and entry4 with the labels 4 and 5.
void show_rows(int from, int to, bool show) {
  for (int i = from; i < to && i < kBackgroundCoeffs; ++i)
    for (const std::string& k : {fmt::format("entry{}", i), fmt::format("{}", i + 1)})
      if (GtkWidget* w = bw(k)) show ? gtk_widget_show(w) : gtk_widget_hide(w);
}

// Takes the value from the block, not from the spin, so the block's count must already suit the
// new range. As the handler is blocked, the visible rows do not follow by themselves; the caller
// has to bring them up to date.
void set_spin_range(int maximum) {
  GtkWidget* spin = bw("add_back");
  if (!spin) return;
  g_signal_handler_block(spin, count_handler);
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(spin), 1, maximum);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), std::clamp<int>(block().glob.n_background_coeff, 1, maximum));
  g_signal_handler_unblock(spin, count_handler);
}

// Only the rows between the old and the new count change: with 5 rows shown, a count of 8 shows
// rows 5 to 7, and a count of 3 hides rows 3 and 4.
void on_coefficient_count_changed(GtkSpinButton* spin, gpointer) {
  const int n = gtk_spin_button_get_value_as_int(spin);
  if (n > bgdialog.rows_shown)
    show_rows(bgdialog.rows_shown, n, true);
  else
    show_rows(n, bgdialog.rows_shown, false);
  // Must be stored after the rows are switched, since the old value marks where the change starts.
  bgdialog.rows_shown = n;
  block().glob.n_background_coeff = n;
}

void on_background_function_toggled(GtkToggleButton* r, gpointer kp) {
  // A radio group emits "toggled" for the button that goes off as well as for the one that comes
  // on; only the latter carries the new type.
  if (!gtk_toggle_button_get_active(r)) return;
  const int k = GPOINTER_TO_INT(kp);
  // The origin belongs to the polynomial alone, which is button 0.
  if (GtkWidget* h = bw("hbox_origin")) k == 0 ? gtk_widget_show(h) : gtk_widget_hide(h);
  // The count stays within the new type's range.
  if (block().glob.n_background_coeff > type_maximum(k + 1)) block().glob.n_background_coeff = type_maximum(k + 1);
  // From Chebyshev with 20 coefficients to the cosine series, the block's count has just been cut
  // to 12, the spin gets the range 1 to 12, and the direct call below hides rows 12 to 19.
  set_spin_range(type_maximum(k + 1));
  on_coefficient_count_changed(GTK_SPIN_BUTTON(bw("add_back")), nullptr);
  for (const char* f : {"frame_coeff", "frame_ncoeff"})
    if (GtkWidget* w = bw(f)) gtk_widget_set_sensitive(w, TRUE);
  // Coefficients of one function have no meaning in another, so a choice by the user starts from
  // zeros. Cancel sets `user_change` to 0 while it switches the radio back, otherwise the restored
  // coefficients would be wiped here.
  if (bgdialog.user_change == 1) {
    for (int i = 1; i <= type_maximum(k + 1); ++i) block().glob.background_coeff(i) = 0.0f;
    for (int i = 0; i < block().glob.n_background_coeff; ++i)
      set_entry_text(bw(fmt::format("entry{}", i)), fmt::format("{:12.6f}", 0.0));
  }
  // Buttons count from 0, the block's types from 1.
  block().glob.background_type = k + 1;
}

// Mode 1 is the automatic count; the spin is greyed then, because the number is not the user's to
// choose.
void on_auto_coefficients_toggled(GtkToggleButton* c, gpointer) {
  const bool s = gtk_toggle_button_get_active(c);
  block().glob.background_mode = s ? 1 : 0;
  if (GtkWidget* spin = bw("add_back")) gtk_widget_set_sensitive(spin, !s);
}

// The automatic count can be chosen only while the background is fitted, so its check button
// follows this one.
void on_fit_background_toggled(GtkToggleButton* c, gpointer) {
  const bool s = gtk_toggle_button_get_active(c);
  if (GtkWidget* a = bw("check_back")) gtk_widget_set_sensitive(a, s);
  bgdialog.fit_switch = s ? 1 : 0;
  bgdialog.restore_fit = 1 - bgdialog.fit_switch;
}

// Refreshes the entries from the block with three decimals, the same rounding the builder uses;
// background_function_apply() allows for it when it compares.
void show_coefficients() {
  for (int i = 0; i < block().glob.n_background_coeff && i < kBackgroundCoeffs; ++i)
    set_entry_text(bw(fmt::format("entry{}", i)), fmt::format("{:.3f}", block().glob.background_coeff(i + 1)));
}

}  // namespace

void modify_background_clicked(GtkWidget*) {
  // The pattern window's background editing: until its toolbar is in the
  // program the button changes nothing.
  if (!find_gui_handler("background_ok")) {
    message_box("Pulvixan", not_available_text("Modify Background"), 1);
    return;
  }
  if (rietwin.window) gtk_widget_hide(rietwin.window);
  // Popped only when this window is on top of the stack; another window there must keep its place.
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == rietwin.window)
    win_stack_pop();
  // Code 1 starts the editing in the pattern window; background_function_cancel() sends 2 when the
  // dialog has gone.
  if (rietwin_hooks().background_edit) rietwin_hooks().background_edit(1);
  if (rietwin.main) {
    push_toolbar(rietwin.main, "Background");
    if (GtkWidget* h = find_widget_by_name(rietwin.main, "hbox_background")) gtk_widget_hide(h);
  }
}

// Code 1 takes the snapshot, any other code writes it back. The count is not written back here:
// Cancel sets it itself, in step with the spin and the radio handler.
void save_restore_background_gui(int code) {
  RietGlob& g = block().glob;
  if (code == 1) {
    saved.type = g.background_type, saved.mode = g.background_mode, saved.count = g.n_background_coeff;
    for (int i = 1; i <= std::clamp<int>(saved.count, 0, kBackgroundCoeffs); ++i) saved.coeff[i - 1] = g.background_coeff(i);
    return;
  }
  g.background_type = saved.type, g.background_mode = saved.mode;
  for (int i = 1; i <= std::clamp(saved.count, 0, kBackgroundCoeffs); ++i) g.background_coeff(i) = saved.coeff[i - 1];
}

GtkWidget* background_function_dialog() {
  RietGlob& g = block().glob;
  // The dialog an OK hid goes now: each opening builds it anew.
  if (bg_dialog) gtk_widget_destroy(bg_dialog);
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bg_dialog = d;
  // The pointer is cleared only if it still names this very dialog, so destroying an old one
  // cannot lose a newer one.
  g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (bg_dialog == w) bg_dialog = nullptr;
                   }),
                   nullptr);
  gtk_window_set_title(GTK_WINDOW(d), "Modify Function");
  riet_escape_closes(d);
  // Must come before any handler can run, since the handlers change the block at once.
  save_restore_background_gui(1);
  // The row loop below shows exactly this many rows; the count handler later works from this
  // number.
  bgdialog.rows_shown = std::clamp<int>(g.n_background_coeff, 0, kBackgroundCoeffs);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  // 1.
  GtkWidget* f1 = gtk_frame_new("Function type");
  g_object_set_data(G_OBJECT(d), "frame1", f1);
  GtkWidget* tbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_add(GTK_CONTAINER(f1), tbox);
  static const char* const types[3] = {"Polynomial", "Chebyshev", "Cosine Fourier series"};
  GtkWidget* radios[3] = {};
  for (int k = 0; k < 3; ++k) {
    radios[k] = k == 0 ? qx_radio_button_new_with_label(nullptr, types[k])
                       : qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(radios[0]), types[k]);
    // The label text is also the key, and background_function_cancel() looks the button up by the
    // same strings. A changed label must be changed in both places.
    g_object_set_data(G_OBJECT(d), types[k], radios[k]);
    gtk_box_pack_start(GTK_BOX(tbox), radios[k], FALSE, FALSE, 0);
  }
  const int type = std::clamp<int>(g.background_type, 1, 3);
  // Set before the handlers are connected: the same activation afterwards would run the type
  // handler and could zero the coefficients.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radios[type - 1]), TRUE);
  gtk_box_pack_start(GTK_BOX(vbox), f1, FALSE, FALSE, 0);
  // 2.  The spin opens with the range of the block's type.
  GtkWidget* fn = gtk_frame_new("Number of Coefficients");
  g_object_set_data(G_OBJECT(d), "frame_ncoeff", fn);
  GtkWidget* nbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_add(GTK_CONTAINER(fn), nbox);
  GtkWidget* autoc = qx_check_button_new_with_label("Automatic");
  g_object_set_data(G_OBJECT(d), "check_back", autoc);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(autoc), g.background_mode == 1);
  gtk_widget_set_sensitive(autoc, bgdialog.fit_switch == 1);
  gtk_box_pack_start(GTK_BOX(nbox), autoc, FALSE, FALSE, 0);
  // The arguments are value, lowest 1, the type's highest, step 1, page 10 and page size 0; a
  // count of 0 in the block opens the spin at 1.
  GtkAdjustment* adj = gtk_adjustment_new(std::clamp<int>(g.n_background_coeff, 1, type_maximum(type)), 1,
                                          type_maximum(type), 1, 10, 0);
  GtkWidget* spin = gtk_spin_button_new(adj, 1, 0);
  g_object_set_data(G_OBJECT(d), "add_back", spin);
  gtk_widget_set_sensitive(spin, g.background_mode != 1);
  gtk_box_pack_start(GTK_BOX(nbox), spin, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), fn, FALSE, FALSE, 0);
  // 3.
  GtkWidget* ho = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  g_object_set_data(G_OBJECT(d), "hbox_origin", ho);
  gtk_box_pack_start(GTK_BOX(ho), gtk_label_new(" Origin:"), FALSE, FALSE, 0);
  GtkWidget* origin = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(origin), fmt::format("{:.6f}", block().opts.background_origin).c_str());
  g_object_set_data(G_OBJECT(d), "entry_origin", origin);
  gtk_box_pack_start(GTK_BOX(ho), origin, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), ho, FALSE, FALSE, 0);
  // 4.
  GtkWidget* fit = qx_check_button_new_with_label("Fit background");
  g_object_set_data(G_OBJECT(d), "check_fit", fit);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(fit), bgdialog.fit_switch == 1);
  bgdialog.restore_fit = bgdialog.fit_switch;  // Cancel without a toggle keeps the switch
  gtk_box_pack_start(GTK_BOX(vbox), fit, FALSE, FALSE, 0);
  // 5.
  GtkWidget* fc = gtk_frame_new("Coefficients");
  g_object_set_data(G_OBJECT(d), "frame_coeff", fc);
  GtkWidget* t = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(t), 4);
  gtk_grid_set_column_spacing(GTK_GRID(t), 4);
  gtk_container_set_border_width(GTK_CONTAINER(t), 5);
  gtk_container_add(GTK_CONTAINER(fc), t);
  // A row is made for every possible coefficient and the surplus is hidden, so a change of count
  // only shows or hides widgets.
  for (int i = 0; i < kBackgroundCoeffs; ++i) {
    GtkWidget* l = gtk_label_new(fmt::format("{}", i + 1).c_str());
    gtk_widget_set_halign(l, GTK_ALIGN_END);
    g_object_set_data(G_OBJECT(d), fmt::format("{}", i + 1).c_str(), l);
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(e), 4);
    gtk_widget_set_size_request(e, 150, 24);
    gtk_entry_set_text(GTK_ENTRY(e), fmt::format("{:.3f}", g.background_coeff(i + 1)).c_str());
    g_object_set_data(G_OBJECT(d), fmt::format("entry{}", i).c_str(), e);
    gtk_grid_attach(GTK_GRID(t), l, 2 * (i % 4), i / 4, 1, 1);
    gtk_grid_attach(GTK_GRID(t), e, 2 * (i % 4) + 1, i / 4, 1, 1);
    // Without this the gtk_widget_show_all() at the end would also reveal the rows beyond the
    // count.
    gtk_widget_set_no_show_all(l, TRUE);
    gtk_widget_set_no_show_all(e, TRUE);
    if (i < bgdialog.rows_shown) {
      gtk_widget_show(l);
      gtk_widget_show(e);
    }
  }
  gtk_box_pack_start(GTK_BOX(vbox), fc, FALSE, FALSE, 0);
  // 6.
  gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* bb = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bb), GTK_BUTTONBOX_SPREAD);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* apply = new_pixmap_button("apply.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(d), "button1", ok);
  g_object_set_data(G_OBJECT(d), "apply", apply);
  g_object_set_data(G_OBJECT(d), "button2", cancel);
  for (GtkWidget* b : {ok, apply, cancel}) gtk_container_add(GTK_CONTAINER(bb), b);
  gtk_box_pack_start(GTK_BOX(vbox), bb, FALSE, FALSE, 0);
  g_signal_connect(autoc, "toggled", G_CALLBACK(on_auto_coefficients_toggled), nullptr);
  g_signal_connect(fit, "toggled", G_CALLBACK(on_fit_background_toggled), nullptr);
  for (int k = 0; k < 3; ++k)
    g_signal_connect(radios[k], "toggled", G_CALLBACK(on_background_function_toggled), GINT_TO_POINTER(k));
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { background_function_apply(b, 1); }), nullptr);
  g_signal_connect(apply, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { background_function_apply(b, 2); }),
                   nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { background_function_cancel(b); }),
                   nullptr);
  // TRUE stops GTK's own handling of the close button, as the cancel routine has already destroyed
  // the window.
  g_signal_connect(d, "delete-event", G_CALLBACK(+[](GtkWidget* b, GdkEvent*, gpointer) -> gboolean {
                     background_function_cancel(b);
                     return TRUE;
                   }),
                   nullptr);
  // Connected last, when rows and spin already agree; the id is needed by every later block and
  // unblock.
  count_handler = g_signal_connect(spin, "value-changed", G_CALLBACK(on_coefficient_count_changed), nullptr);
  gtk_widget_show_all(vbox);
  // Has to follow show_all, which would show the origin again. Only the contents are shown here;
  // the window itself is left to the caller.
  if (type != 1) gtk_widget_hide(ho);
  return d;
}

// Code 1 is OK, which hides the dialog after the fit; any other code is Apply, which leaves it
// open and shows the new coefficients.
void background_function_apply(GtkWidget*, int code) {
  if (!bg_dialog) return;
  RietGlob& g = block().glob;
  // Everything read first: a text that is not a number stores nothing.
  std::vector<double> values;
  for (int i = 1; i <= std::clamp<int>(g.n_background_coeff, 0, kBackgroundCoeffs); ++i) {
    double v = 0;
    if (!leading_number(entry_text(bw(fmt::format("entry{}", i - 1))), v)) {
      refuse_text(fmt::format("coefficient {}", i));
      return;
    }
    values.push_back(v);
  }
  // The entry is read only for the polynomial; for the other types the stored origin stays as it
  // is.
  double origin = block().opts.background_origin;
  if (g.background_type == 1) {
    if (!leading_number(entry_text(bw("entry_origin")), origin)) {
      refuse_text("Origin");
      return;
    }
    // x = 2-theta / origin - 1: the origin must be above 0.
    if (origin <= 0.0) {
      message_box("Error", "The origin of the polynomial must be greater than 0", 8);
      return;
    }
  }
  // The entries show three decimals, so an untouched one differs slightly from the block: 1.23456
  // is shown as 1.235, 0.00044 away, and the full value is kept. Only a difference above 0.001 is
  // stored.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::fabs(values[i] - g.background_coeff(int(i) + 1)) > 0.001) g.background_coeff(int(i) + 1) = float(values[i]);
  if (g.background_type == 1) block().opts.background_origin = static_cast<float>(origin);
  busy_start();
  if (rietwin_hooks().fit_background)
    rietwin_hooks().fit_background(bgdialog.fit_switch);
  else
    message_box("Pulvixan", not_available_text("Fit background"), 1);
  busy_stop();
  if (code == 1) {
    if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == bg_dialog)
      win_stack_pop();
    gtk_widget_hide(bg_dialog);
    return;
  }
  // In automatic mode the spin takes the block's count after the fit. Its handler is not blocked
  // here, so the visible rows follow before the entries are filled.
  if (g.background_mode == 1)
    if (GtkWidget* s = bw("add_back")) gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), g.n_background_coeff);
  show_coefficients();
}

// Steps back in a fixed order: block, spin, count, check button, radio, and only then the widgets
// go.
void background_function_cancel(GtkWidget*) {
  if (!bg_dialog) return;
  RietGlob& g = block().glob;
  save_restore_background_gui(2);
  bgdialog.fit_switch = bgdialog.restore_fit;
  if (GtkWidget* s = bw("add_back")) {
    g_signal_handler_block(s, count_handler);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), saved.count);
    g_signal_handler_unblock(s, count_handler);
  }
  // Needed before the radio is switched. If the dialog stood on the cosine series and the saved
  // type is Chebyshev with 20 coefficients, the spin could only take 12; the type handler then
  // widens the range and reads 20 from here.
  g.n_background_coeff = saved.count;
  set_toggle(bw("check_back"), g.background_mode == 1);
  bgdialog.user_change = 0;
  static const char* const types[3] = {"Polynomial", "Chebyshev", "Cosine Fourier series"};
  set_toggle(bw(types[std::clamp<int>(g.background_type, 1, 3) - 1]), true);
  bgdialog.user_change = 1;
  // The type handler may have written the count again, with at least 1; this puts back the saved
  // number, even a 0.
  g.n_background_coeff = saved.count;
  GtkWidget* d = bg_dialog;
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == d) win_stack_pop();
  // Cleared first, so that a handler running during the destruction finds no dialog through bw().
  bg_dialog = nullptr;
  gtk_widget_destroy(d);
  if (rietwin_hooks().background_edit) rietwin_hooks().background_edit(2);
}

}  // namespace pulx
