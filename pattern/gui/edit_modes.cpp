#include "pattern/gui/edit_modes.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/gui_run.h"
#include "extraction/extraction_blocks.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/pattern_mouse.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_handlers.h"

namespace pulx {

PatternEdit patedit;
void reset_patedit() { patedit = PatternEdit{}; }

PatternEditHooks& pattern_edit_hooks() {
  static PatternEditHooks h;
  return h;
}

int round_nearest(double v) { return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5); }

int two_theta_column(double t) { return static_cast<int>((t + guirun.x_offset) * guirun.x_scale); }

double column_two_theta(double x) { return x / guirun.x_scale - guirun.x_offset; }

namespace {

std::size_t at(int k) { return static_cast<std::size_t>(k); }

GtkWidget* toolbar_of(const char* name) {
  return mainwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), name)) : nullptr;
}

GtkWidget* window_box(const char* key) {
  return mainwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), key)) : nullptr;
}

// The whole pattern shown after an edit: the view beyond the table.
void show_edit_view(int code) {
  plotstate.interval_view = patedit.edit_view + 1;
  redraw_after_edit(patedit.edit_view, code);
}

// A spin's value set without its handler moving the markers twice.
void set_spin(GtkWidget* spin, double low, double high, double value) {
  if (!spin) return;
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(spin), low, high);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
}

void spin_changed(GtkSpinButton* spin, gpointer data) {
  const int which = GPOINTER_TO_INT(data);
  const int k = std::clamp(guirun.edit_index, 0, 9);
  const double v = gtk_spin_button_get_value(spin);
  if (which == 1) {
    guirun.edit_low[at(k)] = static_cast<float>(v);
    if (!drawevents.grab_low) drawevents.marker_low = two_theta_column(v);
  } else {
    guirun.edit_high[at(k)] = static_cast<float>(v);
    if (!drawevents.grab_high) drawevents.marker_high = two_theta_column(v);
  }
  if (guirun.edit_markers == 1) redraw_limit_markers();
}

// The lower or upper spin: a label, then the button (2 decimals, step
// 0.05, 70 pixels; climb 0 for the lower and 1.0 for the upper).  A page
// size of 0: with a page size the upper value would stop one page short.
GtkWidget* limit_spin(GtkWidget* box, int which, double value) {
  GtkWidget* label = gtk_label_new(which == 1 ? " Two Theta min:" : " Two Theta max:");
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  GtkAdjustment* adj = gtk_adjustment_new(value, patedit.low_limit, patedit.high_limit, 0.05, 0.05, 0.0);
  GtkWidget* spin = gtk_spin_button_new(adj, which == 1 ? 0.0 : 1.0, 2);
  gtk_widget_set_size_request(spin, 70, -1);
  gtk_widget_set_name(spin, which == 1 ? "spin_low" : "spin_high");
  // Found by the test script as "<container>/spin_low" ("hbox_range/spin_low").
  g_object_set_data(G_OBJECT(box), which == 1 ? "spin_low" : "spin_high", spin);
  gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);
  g_signal_connect(spin, "value-changed", G_CALLBACK(spin_changed), GINT_TO_POINTER(which));
  gtk_widget_show(label);
  gtk_widget_show(spin);
  return spin;
}

void set_limits(double low, double high) {
  patedit.low_limit = low, patedit.high_limit = high;
  patedit.low_pixel = (low + guirun.x_offset) * guirun.x_scale;
  patedit.high_pixel = (high + guirun.x_offset) * guirun.x_scale;
}

// The markers at two 2-theta values over the picture saved now.
void place_markers(double low, double high) {
  save_restore_screen(1);
  drawevents.marker_low = two_theta_column(low);
  drawevents.marker_high = two_theta_column(high);
  redraw_limit_markers();
}

void fill_combo(GtkWidget* combo, const std::vector<std::string>& texts) {
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
  for (const auto& t : texts) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), t.c_str());
}

void intervals_combo_changed(GtkComboBox* combo, gpointer) {
  const int p = gtk_combo_box_get_active(combo);
  if (p >= 0) choose_interval(p);
}

void background_combo_changed(GtkComboBox* combo, gpointer) {
  const int p = gtk_combo_box_get_active(combo);
  if (p >= 0) choose_background_interval(p);
}

// The Rietveld window shown again and put back on the window stack.
void back_to_rietveld_window() {
  GtkWidget* w = pattern_edit_hooks().rietveld_window ? pattern_edit_hooks().rietveld_window() : nullptr;
  if (!w) return;
  gtk_widget_show(w);
  win_stack_push(w);
}

}  // namespace

void redraw_limit_markers() {
  save_restore_screen(2);
  draw_pattern_marker(drawevents.marker_high);
  draw_pattern_marker(drawevents.marker_low);
}

void clamp_spin_low(int x) {
  const int k = std::clamp(guirun.edit_index, 0, 9);
  double value;
  if (x < patedit.low_pixel || guirun.edit_index == 1) {
    drawevents.marker_low = round_nearest(patedit.low_pixel);
    value = patedit.low_limit;
  } else {
    value = column_two_theta(x);
  }
  guirun.edit_low[at(k)] = static_cast<float>(value);
  if (patedit.spin_low) gtk_spin_button_set_value(GTK_SPIN_BUTTON(patedit.spin_low), value);
}

void clamp_spin_high(int x) {
  const int k = std::clamp(guirun.edit_index, 0, 9);
  double value;
  if (x > patedit.high_pixel || guirun.edit_index == patedit.n) {
    drawevents.marker_high = round_nearest(patedit.high_pixel);
    value = patedit.high_limit;
  } else {
    value = column_two_theta(x);
  }
  guirun.edit_high[at(k)] = static_cast<float>(value);
  if (patedit.spin_high) gtk_spin_button_set_value(GTK_SPIN_BUTTON(patedit.spin_high), value);
}

// --- Range -----------------------------------------------------------------

void show_range_toolbar(GtkWidget*, gpointer) {
  PatternEdit& e = patedit;
  guirun.edit_markers = 1;
  guirun.edit_index = 0;
  e.n = 100;
  range_edit(0);
  set_limits(guirun.edit_low[0], guirun.edit_high[0]);
  place_markers(guirun.edit_low[0], guirun.edit_high[0]);
  if (!e.range_low) {
    if (GtkWidget* box = window_box("hbox_range")) {
      e.range_low = limit_spin(box, 1, guirun.edit_low[0]);
      e.range_high = limit_spin(box, 2, guirun.edit_high[0]);
    }
  } else {
    set_spin(e.range_low, e.low_limit, e.high_limit, guirun.edit_low[0]);
    set_spin(e.range_high, e.low_limit, e.high_limit, guirun.edit_high[0]);
  }
  e.spin_low = e.range_low, e.spin_high = e.range_high;
  push_toolbar(mainwin.window, "Range");
}

void range_default(GtkWidget*, gpointer) {
  PatternEdit& e = patedit;
  guirun.edit_markers = 0;
  range_edit(2);
  set_limits(guirun.edit_low[0], guirun.edit_high[0]);
  save_restore_screen(1);
  set_spin(e.range_low, e.low_limit, e.high_limit, e.low_limit);
  set_spin(e.range_high, e.low_limit, e.high_limit, e.high_limit);
  guirun.edit_markers = 1;
  drawevents.marker_low = two_theta_column(e.low_limit);
  drawevents.marker_high = two_theta_column(e.high_limit);
  redraw_limit_markers();
}

void range_ok(GtkWidget*, gpointer) {
  guirun.edit_markers = 0;
  range_edit(1);
  pop_toolbar(mainwin.window);
}

void range_cancel(GtkWidget*, gpointer) {
  guirun.edit_markers = 0;
  range_edit(3);
  toolbar_back(nullptr, nullptr);
}

// --- Intervals -------------------------------------------------------------

void show_intervals_toolbar(GtkWidget*, gpointer) {
  PatternEdit& e = patedit;
  guirun.edit_markers = 1;
  int op = -1;
  intervals_edit(op);
  e.n = std::clamp(op, 1, 8);
  set_limits(guirun.edit_low[1], guirun.edit_high[at(e.n)]);
  place_markers(guirun.edit_low[1], guirun.edit_high[1]);
  guirun.edit_index = 1;
  std::vector<std::string> texts{"Single Peak"};
  for (int k = 1; k <= e.n; ++k) texts.push_back(fmt::format("interval {:2d}", k));
  e.last_position = 1;
  if (!e.intervals_combo) {
    GtkWidget* box = window_box("hbox_intervals");
    if (box) {
      e.intervals_combo = gtk_combo_box_text_new();
      fill_combo(e.intervals_combo, texts);
      gtk_combo_box_set_active(GTK_COMBO_BOX(e.intervals_combo), 1);
      gtk_widget_set_size_request(e.intervals_combo, 110, -1);
      gtk_widget_set_name(e.intervals_combo, "combo_list");
      g_object_set_data(G_OBJECT(mainwin.window), "combo_list", e.intervals_combo);
      gtk_box_pack_start(GTK_BOX(box), e.intervals_combo, FALSE, FALSE, 0);
      gtk_widget_show(e.intervals_combo);
      g_signal_connect(e.intervals_combo, "changed", G_CALLBACK(intervals_combo_changed), nullptr);
      e.intervals_low = limit_spin(box, 1, guirun.edit_low[1]);
      e.intervals_high = limit_spin(box, 2, guirun.edit_high[1]);
    }
  } else {
    g_signal_handlers_block_by_func(e.intervals_combo, reinterpret_cast<gpointer>(intervals_combo_changed), nullptr);
    fill_combo(e.intervals_combo, texts);
    gtk_combo_box_set_active(GTK_COMBO_BOX(e.intervals_combo), 1);
    g_signal_handlers_unblock_by_func(e.intervals_combo, reinterpret_cast<gpointer>(intervals_combo_changed), nullptr);
    set_spin(e.intervals_low, e.low_limit, e.high_limit, guirun.edit_low[1]);
    set_spin(e.intervals_high, e.low_limit, e.high_limit, guirun.edit_high[1]);
  }
  if (e.intervals_low) gtk_widget_set_sensitive(e.intervals_low, FALSE);
  if (e.intervals_high) gtk_widget_set_sensitive(e.intervals_high, TRUE);
  e.spin_low = e.intervals_low, e.spin_high = e.intervals_high;
  push_toolbar(mainwin.window, "Intervals");
}

void choose_interval(int p) {
  PatternEdit& e = patedit;
  if (p == e.last_position) return;
  e.last_position = p;
  guirun.edit_index = p;
  const int k = std::clamp(p, 0, 9);
  // The stored limits go to the spins; their handlers move the markers.
  const float low = guirun.edit_low[at(k)], high = guirun.edit_high[at(k)];
  if (e.intervals_low) gtk_spin_button_set_value(GTK_SPIN_BUTTON(e.intervals_low), low);
  if (e.intervals_high) gtk_spin_button_set_value(GTK_SPIN_BUTTON(e.intervals_high), high);
  bool low_on = true, high_on = true;
  if (p == 1) {
    low_on = false;
  } else if (p == e.n) {
    high_on = false;
  }
  if (e.intervals_low) gtk_widget_set_sensitive(e.intervals_low, low_on);
  if (e.intervals_high) gtk_widget_set_sensitive(e.intervals_high, high_on);
}

void intervals_ok(GtkWidget*, gpointer) {
  PatternEdit& e = patedit;
  int op = 1;
  intervals_edit(op);
  if (op == 0) {
    guirun.edit_markers = 0;
    pop_toolbar(mainwin.window);
    e.edit_view = 200;
    show_edit_view(2);
    return;
  }
  const int k = std::clamp(guirun.edit_index, 0, 9);
  const float low = guirun.edit_low[at(k)], high = guirun.edit_high[at(k)];
  if (e.intervals_low) gtk_spin_button_set_value(GTK_SPIN_BUTTON(e.intervals_low), low);
  if (e.intervals_high) gtk_spin_button_set_value(GTK_SPIN_BUTTON(e.intervals_high), high);
}

void intervals_cancel(GtkWidget*, gpointer) {
  guirun.edit_markers = 0;
  toolbar_back(nullptr, nullptr);
  patedit.edit_view = 200;
  show_edit_view(2);
}

// --- Background ------------------------------------------------------------

void show_background_toolbar(GtkWidget*, gpointer) {
  PatternEdit& e = patedit;
  int n = 0;
  background_save_restore(1, n);
  e.edit_view = 1;
  show_edit_view(2);
  std::vector<std::string> texts;
  for (int k = 1; k <= n; ++k) texts.push_back(fmt::format("interval {:2d}", k));
  if (!e.background_combo) {
    if (GtkWidget* box = window_box("hbox_background")) {
      e.background_combo = gtk_combo_box_text_new_with_entry();
      fill_combo(e.background_combo, texts);
      gtk_combo_box_set_active(GTK_COMBO_BOX(e.background_combo), 0);
      GtkWidget* entry = gtk_bin_get_child(GTK_BIN(e.background_combo));
      gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
      gtk_entry_set_width_chars(GTK_ENTRY(entry), 10);
      gtk_widget_set_name(entry, "intervals");
      g_object_set_data(G_OBJECT(mainwin.window), "intervals", entry);
      gtk_widget_set_size_request(e.background_combo, 110, -1);
      gtk_box_pack_start(GTK_BOX(box), e.background_combo, FALSE, FALSE, 0);
      gtk_widget_show(e.background_combo);
      g_signal_connect(e.background_combo, "changed", G_CALLBACK(background_combo_changed), nullptr);
    }
  } else {
    g_signal_handlers_block_by_func(e.background_combo, reinterpret_cast<gpointer>(background_combo_changed), nullptr);
    fill_combo(e.background_combo, texts);
    gtk_combo_box_set_active(GTK_COMBO_BOX(e.background_combo), 0);
    g_signal_handlers_unblock_by_func(e.background_combo, reinterpret_cast<gpointer>(background_combo_changed), nullptr);
  }
  push_toolbar(mainwin.window, "Background");
}

void choose_background_interval(int p) {
  patedit.edit_view = p + 1;
  show_edit_view(2);
}

void background_fit_cb(GtkWidget*, gpointer) {
  busy_start();
  if (guirun.rietveld_mode == 1) patedit.edit_view = 1;
  fit_background(patedit.edit_view);
  busy_stop();
}

void background_ok(GtkWidget*, gpointer) {
  patedit.edit_view = 200;
  show_edit_view(2);
  pop_toolbar(mainwin.window);
  if (guirun.rietveld_mode != 1) return;
  int function = 1, coefficients = 0;
  if (pattern_edit_hooks().rietveld_background) pattern_edit_hooks().rietveld_background(function, coefficients);
  static const char* const names[] = {"Polynomial", "Chebyshev", "Cosine Fourier series"};
  const char* name = function >= 1 && function <= 3 ? names[function - 1] : "";
  GtkWidget* w = pattern_edit_hooks().rietveld_window ? pattern_edit_hooks().rietveld_window() : nullptr;
  if (GtkWidget* label = w ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "infoback")) : nullptr)
    if (GTK_IS_LABEL(label))
      gtk_label_set_text(GTK_LABEL(label),
                         fmt::format("Function type: {}\nNumber of coefficient: {}\n", name, coefficients).c_str());
  back_to_rietveld_window();
}

void background_cancel(GtkWidget*, gpointer) {
  int n = 0;
  background_save_restore(2, n);
  toolbar_back(nullptr, nullptr);
  patedit.edit_view = 200;
  if (guirun.rietveld_mode != 1) {
    show_edit_view(2);
  } else {
    redraw_after_edit(patedit.edit_view, 3);
    back_to_rietveld_window();
  }
}

// --- Peaks and profiles ----------------------------------------------------

void show_peaks_toolbar(GtkWidget*, gpointer) {
  int state = 1;
  peak_list_save_restore(state);
  if (state > 1)
    if (GtkWidget* b = toolbar_of("toolbar_Peaks") ? toolbar_item(toolbar_of("toolbar_Peaks"), "New Search") : nullptr)
      gtk_widget_set_sensitive(b, FALSE);
  push_toolbar(mainwin.window, "Peaks");
}

void peaks_done(GtkWidget*, gpointer data) {
  if (GPOINTER_TO_INT(data) == 1) {
    pop_toolbar(mainwin.window);
    return;
  }
  int op = 2;
  peak_list_save_restore(op);
  toolbar_back(nullptr, nullptr);
  patedit.edit_view = 200;
  show_edit_view(2);
}

void show_profile_toolbar(GtkWidget*, gpointer) {
  push_toolbar(mainwin.window, "Profile");
  guirun.profile_view = -1;
}

void profile_cancel(GtkWidget*, gpointer) {
  guirun.profile_view = 0;
  toolbar_back(nullptr, nullptr);
}

void install_edit_modes() {
  register_gui_handler("show_range_toolbar", show_range_toolbar);
  register_gui_handler("show_intervals_toolbar", show_intervals_toolbar);
  register_gui_handler("show_background_toolbar", show_background_toolbar);
  register_gui_handler("show_peaks_toolbar", show_peaks_toolbar);
  register_gui_handler("show_profile_toolbar", show_profile_toolbar);
  register_gui_handler("range_default", range_default);
  register_gui_handler("range_ok", range_ok);
  register_gui_handler("range_cancel", range_cancel);
  register_gui_handler("intervals_ok", intervals_ok);
  register_gui_handler("intervals_cancel", intervals_cancel);
  register_gui_handler("background_fit_cb", background_fit_cb);
  register_gui_handler("background_ok", background_ok);
  register_gui_handler("background_cancel", background_cancel);
  register_gui_handler("peaks_done", peaks_done);
  register_gui_handler("profile_cancel", profile_cancel);
  pattern_mouse_hooks().clamp_spin_low = clamp_spin_low;
  pattern_mouse_hooks().clamp_spin_high = clamp_spin_high;
}

}  // namespace pulx
