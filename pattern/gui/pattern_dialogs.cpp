#include "pattern/gui/pattern_dialogs.h"

#include <algorithm>
#include <string>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "gui/descriptor_dialogs.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/qx_buttons.h"
#include "gui/view_bridges.h"
#include "gui/widget_lookup.h"
#include "pattern/gui/edit_modes.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_handlers.h"
#include "pattern/window/pattern_picture.h"

namespace pulx {

PatternDialogState patdialogs;
void reset_patdialogs() { patdialogs = PatternDialogState{}; }

std::array<int, 8> option_availability(int stage, int submode) {
  std::array<int, 8> a{};
  a[0] = a[4] = a[5] = 1;  // observed profile, x axis, reflection marks
  const bool full = stage != 2 && stage != 3;
  a[1] = a[2] = a[3] = a[7] = full ? 1 : 0;
  if (stage == 3) a[2] = 1;
  if (submode == 2 || submode == 3) a[7] = 1;
  if (submode == 3) a[6] = 1;
  return a;
}

int marker_half_size(int v) { return std::max(v / 2, 1); }

namespace {

constexpr const char* kSwitchLabels[8] = {"Plot Observed Profile", "Plot Computed Profile", "Plot Background",
                                          "Plot Difference Profile", "Plot X Axis", "Mark Reflections",
                                          "Mark Background Points", "Mark Intervals"};
constexpr const char* kMarkerPictures[6] = {"crossx.xpm", "cross.xpm", "empty_circle.xpm",
                                            "fill_circle.xpm", "square_empty.xpm", "square.xpm"};

void keep(GtkWidget* window, const char* key, GtkWidget* w) {
  g_object_set_data(G_OBJECT(window), key, w);
  gtk_widget_set_name(w, key);
}

GtkWidget* picture_toggle(GtkWidget* owner, const char* file) {
  GtkWidget* b = gtk_toggle_button_new();
  if (GdkPixbuf* pb = load_picture(owner, file)) gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_pixbuf(pb));
  gtk_button_set_always_show_image(GTK_BUTTON(b), TRUE);
  return b;
}

// A spin button with numeric input and a page size of 0 (GTK 3 would stop
// the value one page below the top with a page size).
GtkWidget* number_spin(double value, double low, double high, double step, double page, double climb, int digits) {
  GtkWidget* s = gtk_spin_button_new(gtk_adjustment_new(value, low, high, step, page, 0.0), climb, digits);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(s), TRUE);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(s), GTK_UPDATE_IF_VALID);
  return s;
}

// The OK, Apply and Cancel picture buttons in a row.
GtkWidget* button_row(GtkWidget* window, GtkWidget* box, bool apply) {
  GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_end(GTK_BOX(box), row, FALSE, FALSE, 5);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  keep(window, "ok", ok);
  gtk_container_add(GTK_CONTAINER(row), ok);
  if (apply) {
    GtkWidget* a = new_pixmap_button("apply.xpm");
    keep(window, "apply", a);
    gtk_container_add(GTK_CONTAINER(row), a);
  }
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(window, "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(row), cancel);
  g_signal_connect(cancel, "clicked", G_CALLBACK(pattern_dialog_cancel), window);
  close_clicks_button(window, cancel);
  gtk_box_pack_end(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 5);
  return row;
}

void show_and_push(GtkWidget* window) {
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  win_stack_push(window);
}

GtkWidget* new_dialog_window(const char* title, const char* key) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_widget_set_name(w, key);
  if (mainwin.window) {
    gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
    g_object_set_data(G_OBJECT(mainwin.window), key, w);
  }
  return w;
}

// --- Drawing Options -------------------------------------------------------

void marker_toggled(GtkToggleButton* b, gpointer frame) {
  PatternDialogState& d = patdialogs;
  const bool on = gtk_toggle_button_get_active(b);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), on ? GTK_SHADOW_IN : GTK_SHADOW_NONE);
  if (!on) {
    if (d.marker_button == GTK_WIDGET(b)) d.marker_button = nullptr;
    return;
  }
  GtkWidget* previous = d.marker_button;
  d.marker_button = GTK_WIDGET(b);
  for (int k = 0; k < 6; ++k)
    if (d.marker_buttons[static_cast<std::size_t>(k)] == GTK_WIDGET(b)) d.marker = k;
  if (previous && previous != GTK_WIDGET(b)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(previous), FALSE);
}

void plot_type_changed(GtkComboBox* combo, gpointer window) {
  const int p = gtk_combo_box_get_active(combo);
  if (p < 0) return;
  auto* w = static_cast<GtkWidget*>(window);
  const bool markers = p != 0;
  patdialogs.plot_type = p + 1;
  for (const char* key : {"frame_marker", "hbox_marker_size"})
    if (auto* x = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), key))) gtk_widget_set_sensitive(x, markers);
}

void legend_clicked(GtkWidget* b, gpointer) {
  toggle_pattern_legend(b);
  set_pattern_legend(guirun.legend);
  if (guirun.legend == 1) place_and_draw_legend();
  store_legend_switch();
}

void switch_toggled(GtkToggleButton* b, gpointer data) {
  const auto k = static_cast<std::size_t>(GPOINTER_TO_INT(data));
  if (k < patdialogs.working.size()) patdialogs.working[k] = gtk_toggle_button_get_active(b) ? 1 : 0;
}

void options_apply(GtkWidget* window) {
  PatternDialogState& d = patdialogs;
  auto* spin = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "spinsize"));
  d.half_size = marker_half_size(spin ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)) : 2);
  pattern_display_cfg_update(d.plot_type, d.marker, d.half_size);
  set_pattern_display_flags(d.plot_type, d.marker, d.half_size);
  int word = 0;
  pattern_options_exchange(2, word, d.working);
}

void options_ok(GtkWidget*, gpointer window) {
  options_apply(static_cast<GtkWidget*>(window));
  patdialogs.marker_button = nullptr;
  gtk_widget_destroy(static_cast<GtkWidget*>(window));
  win_stack_pop();
}

void options_apply_clicked(GtkWidget*, gpointer window) { options_apply(static_cast<GtkWidget*>(window)); }

void load_display_settings() {
  PatternDialogState& d = patdialogs;
  if (d.loaded) return;
  d.loaded = true;
  d.plot_type = std::clamp(cfgstate.pattern_display[0], 1, 3);
  d.marker = std::clamp(cfgstate.pattern_display[1], 0, 5);
  d.half_size = std::max(cfgstate.pattern_display[2], 1);
}

// --- Set Search Condition --------------------------------------------------

void search_ok(GtkWidget*, gpointer window) {
  auto* w = static_cast<GtkWidget*>(window);
  PatternDialogState& d = patdialogs;
  for (int k = 0; k < 4; ++k) {
    const std::string key = "spinbutton" + std::to_string(k + 1);
    if (auto* s = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), key.c_str())))
      d.search[static_cast<std::size_t>(k)] = gtk_spin_button_get_value(GTK_SPIN_BUTTON(s));
  }
  gtk_widget_destroy(w);
  win_stack_pop();
  busy_start();
  int op = 2;
  double low = 0, high = 0;
  peak_search_conditions(op, low, high, d.search);
  busy_stop();
}

// --- Polynomial Coefficients -----------------------------------------------

void poly_ok(GtkWidget*, gpointer window) {
  auto* w = static_cast<GtkWidget*>(window);
  auto* s = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "spinbutton"));
  int number = s ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s)) : patdialogs.coefficients;
  patdialogs.coefficients = number;
  gtk_widget_destroy(w);
  win_stack_pop();
  busy_start();
  background_function_exchange(2, number, patedit.edit_view + 1);
  busy_stop();
}

}  // namespace

void pattern_dialog_cancel(GtkWidget*, gpointer dialog) {
  patdialogs.marker_button = nullptr;
  if (dialog) gtk_widget_destroy(static_cast<GtkWidget*>(dialog));
  win_stack_pop();
}

GtkWidget* open_pattern_options() {
  PatternDialogState& d = patdialogs;
  load_display_settings();
  int word = 0;
  std::vector<int> record;
  pattern_options_exchange(1, word, record);
  record.resize(8, 0);
  d.available = option_availability(guirun.plot_stage, plotstate.submode);
  d.fetched = record;
  d.working = record;
  d.marker_button = nullptr;
  d.marker_buttons.fill(nullptr);

  GtkWidget* w = new_dialog_window("Drawing Options", "options_patt_dlg");
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_MOUSE);
  gtk_container_set_border_width(GTK_CONTAINER(w), 5);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(w), column);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);

  // The view options.
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(row), left, TRUE, TRUE, 0);
  GtkWidget* view = gtk_frame_new("View Options");
  gtk_box_pack_start(GTK_BOX(left), view, TRUE, TRUE, 0);
  GtkWidget* checks = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(view), checks);
  for (int k = 0; k < 8; ++k) {
    GtkWidget* c = gtk_check_button_new_with_label(kSwitchLabels[k]);
    gtk_container_set_border_width(GTK_CONTAINER(c), 5);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), record[static_cast<std::size_t>(k)] == 1);
    gtk_widget_set_sensitive(c, d.available[static_cast<std::size_t>(k)] == 1);
    g_signal_connect(c, "toggled", G_CALLBACK(switch_toggled), GINT_TO_POINTER(k));
    const std::string key = "check" + std::to_string(k + 1);
    keep(w, key.c_str(), c);
    gtk_box_pack_start(GTK_BOX(checks), c, FALSE, FALSE, 0);
  }
  GtkWidget* legend_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(left), legend_row, FALSE, FALSE, 5);
  gtk_box_pack_start(GTK_BOX(legend_row), gtk_label_new("Display legend"), FALSE, FALSE, 5);
  // Active while the legend is on, showing "legendaoff.xpm" (what a click
  // does); a click switches the legend at once.
  GtkWidget* legend = qx_toggle_button_new_with_icons("legendaon.xpm", "legendaoff.xpm", guirun.legend == 1 ? 1 : 0);
  if (GTK_IS_TOGGLE_BUTTON(legend)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(legend), guirun.legend == 1);
  keep(w, "toggle_legend", legend);
  g_signal_connect(legend, "clicked", G_CALLBACK(legend_clicked), nullptr);
  gtk_box_pack_start(GTK_BOX(legend_row), legend, FALSE, FALSE, 0);

  // The plot type.
  GtkWidget* type_frame = gtk_frame_new("Plot Type");
  gtk_box_pack_start(GTK_BOX(row), type_frame, TRUE, TRUE, 0);
  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_set_border_width(GTK_CONTAINER(right), 5);
  gtk_container_add(GTK_CONTAINER(type_frame), right);
  GtkWidget* combo = gtk_combo_box_text_new();
  for (const char* t : {"Line", "Scatter", "Line + Symbol"}) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), t);
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), d.plot_type - 1);
  gtk_widget_set_size_request(combo, 150, 30);
  keep(w, "combo_plot_type", combo);
  gtk_box_pack_start(GTK_BOX(right), combo, FALSE, FALSE, 0);
  GtkWidget* markers = gtk_frame_new("Markers");
  keep(w, "frame_marker", markers);
  gtk_box_pack_start(GTK_BOX(right), markers, FALSE, FALSE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 5);
  gtk_container_add(GTK_CONTAINER(markers), grid);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) {
      const int m = 2 * r + c;
      GtkWidget* cell = gtk_frame_new(nullptr);
      gtk_frame_set_shadow_type(GTK_FRAME(cell), GTK_SHADOW_NONE);
      GtkWidget* b = picture_toggle(w, kMarkerPictures[m]);
      gtk_widget_set_size_request(b, 30, 30);
      const std::string key = "marker" + std::to_string(m);
      keep(w, key.c_str(), b);
      d.marker_buttons[static_cast<std::size_t>(m)] = b;
      gtk_container_add(GTK_CONTAINER(cell), b);
      gtk_grid_attach(GTK_GRID(grid), cell, c, r, 1, 1);
      g_signal_connect(b, "toggled", G_CALLBACK(marker_toggled), cell);
    }
  GtkWidget* size_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  keep(w, "hbox_marker_size", size_row);
  gtk_box_pack_start(GTK_BOX(right), size_row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(size_row), gtk_label_new("Marker Size:"), FALSE, FALSE, 0);
  GtkWidget* size = number_spin(2.0 * d.half_size, 1, 30, 1, 10, 1, 0);
  keep(w, "spinsize", size);
  gtk_box_pack_start(GTK_BOX(size_row), size, FALSE, FALSE, 0);
  g_signal_connect(combo, "changed", G_CALLBACK(plot_type_changed), w);
  plot_type_changed(GTK_COMBO_BOX(combo), w);
  if (d.plot_type != 1) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d.marker_buttons[static_cast<std::size_t>(d.marker)]), TRUE);

  button_row(w, column, true);
  g_signal_connect(g_object_get_data(G_OBJECT(w), "ok"), "clicked", G_CALLBACK(options_ok), w);
  g_signal_connect(g_object_get_data(G_OBJECT(w), "apply"), "clicked", G_CALLBACK(options_apply_clicked), w);
  show_and_push(w);
  return w;
}

GtkWidget* open_search_conditions() {
  PatternDialogState& d = patdialogs;
  int op = 1;
  double low = 0, high = 0;
  peak_search_conditions(op, low, high, d.search);
  GtkWidget* w = new_dialog_window("Set Search Condition", "Set Search Condition");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), column);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 30);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 20);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
  gtk_box_pack_start(GTK_BOX(column), grid, TRUE, TRUE, 0);
  const char* labels[4] = {"Minimum 2-theta: ", "Maximum 2-theta:", "% Int. Threshold:", "Number of Peaks:"};
  const double lows[4] = {low, low, 0, 1}, highs[4] = {high, high, 99, 150};
  for (int k = 0; k < 4; ++k) {
    GtkWidget* l = gtk_label_new(labels[k]);
    gtk_widget_set_halign(l, GTK_ALIGN_END);
    gtk_grid_attach(GTK_GRID(grid), l, 0, k, 1, 1);
    GtkWidget* s = number_spin(d.search[static_cast<std::size_t>(k)], lows[k], highs[k], 1, 10, 0, k == 3 ? 0 : 2);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), d.search[static_cast<std::size_t>(k)]);
    gtk_widget_set_size_request(s, 76, -1);
    const std::string key = "spinbutton" + std::to_string(k + 1);
    keep(w, key.c_str(), s);
    gtk_grid_attach(GTK_GRID(grid), s, 1, k, 1, 1);
  }
  button_row(w, column, false);
  GtkWidget* ok = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "ok"));
  g_object_set_data(G_OBJECT(w), "search_ok", ok);
  g_object_set_data(G_OBJECT(w), "search_cancel", g_object_get_data(G_OBJECT(w), "cancel"));
  g_signal_connect(ok, "clicked", G_CALLBACK(search_ok), w);
  show_and_push(w);
  return w;
}

GtkWidget* open_polynomial_coefficients() {
  if (guirun.rietveld_mode == 1) {
    if (pattern_edit_hooks().open_rietveld_background_window) pattern_edit_hooks().open_rietveld_background_window();
    return nullptr;
  }
  PatternDialogState& d = patdialogs;
  int number = 1;
  background_function_exchange(1, number, patedit.edit_view + 1);
  d.coefficients = number;
  GtkWidget* w = new_dialog_window("Polynomial Coefficients", "Polynomial Coefficients");
  gtk_container_set_border_width(GTK_CONTAINER(w), 30);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), column);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Number of Coefficients:"), FALSE, FALSE, 0);
  GtkWidget* s = number_spin(std::clamp(number, 1, 11), 1, 11, 1, 10, 1, 0);
  gtk_widget_set_size_request(s, 60, -1);
  keep(w, "spinbutton", s);
  gtk_box_pack_start(GTK_BOX(row), s, FALSE, FALSE, 0);
  button_row(w, column, false);
  GtkWidget* ok = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "ok"));
  g_object_set_data(G_OBJECT(w), "poly_ok", ok);
  g_object_set_data(G_OBJECT(w), "poly_cancel", g_object_get_data(G_OBJECT(w), "cancel"));
  g_signal_connect(ok, "clicked", G_CALLBACK(poly_ok), w);
  show_and_push(w);
  return w;
}

void install_pattern_dialogs() {
  register_gui_handler("show_pattern_options", [](GtkWidget*, gpointer) { open_pattern_options(); });
  register_gui_handler("new_peak_search_cb", [](GtkWidget*, gpointer) { open_search_conditions(); });
  register_gui_handler("background_function_cb", [](GtkWidget*, gpointer) { open_polynomial_coefficients(); });
}

}  // namespace pulx
