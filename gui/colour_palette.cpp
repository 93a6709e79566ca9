/*
 * Lets the user recolour drawn objects and edit the 16 base colours, through an embedded panel
 * with a live preview and a modal chooser window. Both use the same 4 x 4 toggle grid and work on
 * copies: palette.working holds the base colours and gfxserver.object_colours the colour index of
 * each object slot, loaded by load_working_colours on opening. The panel's toggles, spins and rows
 * change these copies and redraw the preview. choose_object_colours commits the object colours to
 * the view options and the current scheme, or restores them on Cancel. A separate table shows the
 * display's visual.
 */
#include "gui/colour_palette.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/colour_table.h"
#include "gui/descriptor_dialogs.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/qx_buttons.h"
#include "gui/shaded_kernels.h"
#include "gui/widget_lookup.h"

namespace pulx {

// Panel, chooser and signal handlers share this state. Its pointers panel, chooser and
// visual_panel are registered as weak pointers, so they turn null when their widget is destroyed.
PaletteState palette;

namespace {

// Side in pixels of the preview; the widget, its surface and the sphere painter must agree on it.
constexpr int kPreviewSize = 150;

// The grid being built or shown: the panel's and the chooser's own.
struct Grid {
  // The array index is the base colour index, 0 to 15, in both arrays.
  std::array<GtkWidget*, 16> toggles{};
  std::array<GtkWidget*, 16> frames{};
  // The panel's provider is kept across rebuilds and released by reset_palette; the chooser's
  // belongs to its window and goes with it.
  GtkCssProvider* css = nullptr;
};
// The toggles' handler data points at these two objects, so they have to outlive the widgets; file
// scope ensures that.
Grid panel_grid;
Grid chooser_grid;

void store(GtkWidget* owner, const char* key, gpointer w) { g_object_set_data(G_OBJECT(owner), key, w); }

// Channels are 16 bits wide, and 257 maps them onto 8 bits exactly at both ends: 65535 / 257 = 255
// and 0 stays 0. A value of 32896 gives 128, written as 80.
std::string rgb_css(const std::array<int, 3>& c) {
  return fmt::format("#{:02x}{:02x}{:02x}", c[0] / 257, c[1] / 257, c[2] / 257);
}

// The toggles' backgrounds: one style sheet naming each toggle.
void paint_grid(Grid& g) {
  if (!g.css) return;
  std::string css;
  for (int i = 0; i < 16; ++i)
    css += fmt::format("#pulx-colour-{} {{ background-image: none; background-color: {}; }}\n", i,
                       rgb_css(palette.working[static_cast<std::size_t>(i)]));
  // Loading replaces the provider's whole former sheet, so all 16 rules are written each time.
  // Both grids use the same widget names without a clash, since each toggle's style context has
  // only its own grid's provider added.
  gtk_css_provider_load_from_data(g.css, css.c_str(), -1, nullptr);
}

// Restarts the editing copies from the colour table and the view options. Edits not yet committed
// are lost, so call it when a dialog opens or refreshes, not in the middle of an edit.
void load_working_colours() {
  for (int i = 0; i < 16; ++i) {
    const ColourEntry& e = colourtab.entries[static_cast<std::size_t>(i)];
    palette.working[static_cast<std::size_t>(i)] = {e.red, e.green, e.blue};
  }
  gfxserver.object_colours = viewopt.object_colours;
}

using ToggleHandler = void (*)(int index);

// One is allocated per toggle and freed by the closure's destroy notice when the signal connection
// goes away.
struct ToggleData {
  Grid* grid;
  int index;
  ToggleHandler handler;
};

void grid_toggled(GtkToggleButton* button, gpointer data) {
  auto* d = static_cast<ToggleData*>(data);
  GtkWidget* frame = d->grid->frames[static_cast<std::size_t>(d->index)];
  // Switching the other toggles off calls this function again for each of them, but those calls
  // take the else branch, which only flattens the frame. So the handler runs once, for the new
  // colour, after the others are off. A click on the active toggle leaves none active and does not
  // call the handler.
  if (gtk_toggle_button_get_active(button)) {
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    // One toggle is active at a time.
    for (int k = 0; k < 16; ++k)
      if (k != d->index && d->grid->toggles[static_cast<std::size_t>(k)] &&
          gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->grid->toggles[static_cast<std::size_t>(k)])))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->grid->toggles[static_cast<std::size_t>(k)]), FALSE);
    if (d->handler) d->handler(d->index);
  } else {
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_NONE);
  }
}

// The frame "Colors": a 4 x 4 grid of 30 x 30 toggles, button i at row
// i / 4, column i % 4, each in its own frame.
GtkWidget* build_colour_grid(GtkWidget* owner, Grid& g, ToggleHandler handler) {
  GtkWidget* frame = gtk_frame_new("Colors");
  GtkWidget* table = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(table), 10);
  gtk_grid_set_column_spacing(GTK_GRID(table), 10);
  gtk_container_set_border_width(GTK_CONTAINER(table), 10);
  gtk_widget_set_halign(table, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(table, GTK_ALIGN_CENTER);
  store(owner, "table1", table);
  gtk_container_add(GTK_CONTAINER(frame), table);
  // A grid that still has its provider reuses it; the chooser clears its grid first and therefore
  // gets a new one.
  if (!g.css) g.css = gtk_css_provider_new();
  for (int i = 0; i < 16; ++i) {
    GtkWidget* f = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(f), GTK_SHADOW_NONE);
    GtkWidget* t = gtk_toggle_button_new();
    gtk_widget_set_size_request(t, 30, 30);
    gtk_widget_set_name(t, fmt::format("pulx-colour-{}", i).c_str());
    gtk_style_context_add_provider(gtk_widget_get_style_context(t), GTK_STYLE_PROVIDER(g.css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data(G_OBJECT(t), "id", GINT_TO_POINTER(i));
    // The toggle can be looked up on the owner by its decimal index, "0" to "15".
    store(owner, fmt::format("{}", i).c_str(), t);
    gtk_container_add(GTK_CONTAINER(f), t);
    gtk_grid_attach(GTK_GRID(table), f, i % 4, i / 4, 1, 1);
    g.toggles[static_cast<std::size_t>(i)] = t;
    g.frames[static_cast<std::size_t>(i)] = f;
    auto* d = new ToggleData{&g, i, handler};
    g_signal_connect_data(t, "toggled", G_CALLBACK(grid_toggled), d,
                          [](gpointer p, GClosure*) { delete static_cast<ToggleData*>(p); }, GConnectFlags(0));
  }
  paint_grid(g);
  return frame;
}

// GTK emits "toggled" only on a real change, so a toggle that is already active does not run the
// grid's handler again. An index outside 0 to 15 is ignored and leaves the grid as it was.
void set_active_toggle(Grid& g, int index) {
  if (index < 0 || index > 15 || !g.toggles[static_cast<std::size_t>(index)]) return;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g.toggles[static_cast<std::size_t>(index)]), TRUE);
}

// Runs only the off branch of grid_toggled, so no colour is chosen or written by clearing the
// grid.
void all_toggles_off(Grid& g) {
  for (GtkWidget* t : g.toggles)
    if (t) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), FALSE);
}

// The colour of an object slot in the working colours.
std::array<int, 3> slot_rgb(int slot) {
  const int c = std::clamp(gfxserver.object_colours[static_cast<std::size_t>(std::clamp(slot, 0, 24))], 0, 15);
  return palette.working[static_cast<std::size_t>(c)];
}

void source(cairo_t* cr, const std::array<int, 3>& c) {
  cairo_set_source_rgb(cr, c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0);
}

void segment(cairo_t* cr, int x0, int y0, int x1, int y1) {
  // The half-pixel shift puts a line one pixel wide on the pixel centres; on the edges it would
  // straddle two rows.
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
  cairo_rectangle(cr, x1, y1, 1, 1);  // the end pixel too
  cairo_fill(cr);
}

// Screen y grows downwards, so the peak is subtracted from the base line at 110. With c = 75 and h
// = 90 the top is at y = 20 for x = 75, and far from the centre the value comes back to about 110.
int gauss(int x, double c, double k, double h) { return static_cast<int>(110.0 - h * std::exp(-k * (x - c) * (x - c))); }

void pattern_picture(cairo_t* cr) {
  cairo_set_line_width(cr, 1.0);
  source(cr, slot_rgb(17));
  segment(cr, 10, 130, 140, 130);
  // The style affects only the curve marked as observed: 1 draws lines, 2 draws dots, and other
  // values draw both.
  const int style = cfgstate.pattern_display[0];
  auto curve = [&](int slot, auto f, bool observed) {
    source(cr, slot_rgb(slot));
    // Steps of 4 pixels: the last start is x = 138, so the curve ends at 142, inside the clipped
    // preview.
    for (int x = 10; x <= 138; x += 4) {
      const int y0 = f(x), y1 = f(x + 4);
      if (!observed || style == 1) {
        segment(cr, x, y0, x + 4, y1);
      } else {
        cairo_rectangle(cr, x, y0, 2, 2);
        cairo_fill(cr);
        if (style != 2) segment(cr, x, y0, x + 4, y1);
      }
    }
  };
  curve(13, [](int x) { return gauss(x, 75, 0.00125, 90); }, true);
  curve(15, [](int x) { return gauss(x, 70, 0.0010816657, 85); }, false);
  curve(14, [](int x) { return gauss(x, 80, 0.0003125, 10); }, false);
  // The first curve's height minus the second's, drawn about the same base line: adding the second
  // peak to the first curve's y gives 110 - (first - second). At x = 70 that is 85 + 22 = 107,
  // just above the base line.
  curve(16, [](int x) {
    return static_cast<int>(85.0 * std::exp(-0.0010816657 * (x - 70) * (x - 70)) + gauss(x, 75, 0.00125, 90));
  }, false);
  source(cr, slot_rgb(18));
  segment(cr, 75, 148, 75, 132);
  source(cr, slot_rgb(20));
  // "+" of half-size 5: arms of 5 pixels counting the centre, so that the
  // mark stays clear of the axis row.
  for (int x : {10, 140}) {
    segment(cr, x - 4, 135, x + 4, 135);
    segment(cr, x, 131, x, 139);
  }
  source(cr, slot_rgb(19));
  for (auto [x, y] : {std::pair{10, 110}, std::pair{130, 100}}) {
    cairo_arc(cr, x + 0.5, y + 0.5, 2.5, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_rectangle(cr, x - 2 + 0.5, y - 2 + 0.5, 5, 5);
    cairo_stroke(cr);
  }
  source(cr, slot_rgb(21));
  segment(cr, 75, 4, 75, 16);
}

void structure_picture(cairo_t* cr) {
  cairo_set_line_width(cr, 1.0);
  source(cr, slot_rgb(11));
  segment(cr, 47, 2, 47, 27);
  segment(cr, 47, 27, 2, 65);
  segment(cr, 47, 27, 143, 115);
  // Two bonds, 5 wide, lighter along their middle.
  const std::array<int, 3> bond = slot_rgb(9);
  // The fifth number is how strongly the middle of the bond is lightened.
  for (auto [x0, y0, x1, y1, f] : {std::tuple{111, 38, 49, 56, 0.7}, std::tuple{49, 56, 34, 120, 0.6}}) {
    // Eight strokes lie on top of each other, from 5 pixels wide down to 0.625, each lighter than
    // the one before. The widest must come first or it would cover the rest. For f = 0.7 the last
    // stroke goes 0.35 of the way to white, so a channel of 0 ends at 22937.
    for (int strip = 0; strip < 8; ++strip) {
      const double w = 5.0 * (8 - strip) / 8.0;
      const double lift = f * strip / 7.0;
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = static_cast<int>(bond[static_cast<std::size_t>(k)] + (65535 - bond[static_cast<std::size_t>(k)]) * lift * 0.5);
      source(cr, c);
      cairo_set_line_width(cr, w);
      cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
      cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
      cairo_stroke(cr);
    }
  }
  cairo_set_line_width(cr, 1.0);
  // Atoms: the viewer's shaded spheres (15 shade rows of the colour
  // table, stride 16) in the previewed object's colour; a smaller ghost.
  {
    cairo_surface_t* target = cairo_get_target(cr);
    // The painter works on the surface itself, so cairo's pending drawing has to be finished
    // before it starts.
    cairo_surface_flush(target);
    Painter p(target, kPreviewSize, kPreviewSize);
    // The sphere kernel takes a colour index, not an RGB value, hence this second lookup beside
    // slot_rgb with the same clamps.
    auto colour_of = [](int slot) {
      return std::clamp(gfxserver.object_colours[static_cast<std::size_t>(std::clamp(slot, 0, 24))], 0, 15);
    };
    const int atom = colour_of(palette.preview_object);
    for (auto [x, y] : {std::pair{111, 38}, std::pair{49, 56}, std::pair{34, 120}})
      shaded_sphere_kernel(p, x, y, 10, atom, 15, 16, 7);
    shaded_sphere_kernel(p, 94, 95, 5, colour_of(8), 15, 16, 3);
  }
  source(cr, slot_rgb(10));
  for (auto [x, y, t] : {std::tuple{115, 25, "C12"}, std::tuple{16, 71, "C13"}, std::tuple{54, 130, "C10"}}) {
    PangoLayout* layout = new_text_layout(cr, gfxserver.font_proportional, t);
    // Pango places a layout by its top left corner; taking off the baseline makes y the line on
    // which the letters stand. Pango units are divided by PANGO_SCALE to get pixels.
    const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
    cairo_move_to(cr, x, y - baseline);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  source(cr, slot_rgb(12));
  cairo_move_to(cr, 47.5, 54.5);
  cairo_line_to(cr, 42.5, 84.5);
  cairo_line_to(cr, 79.5, 47.5);
  cairo_close_path(cr);
  cairo_stroke(cr);
}

// Copies the stored picture only; the drawing is done by draw_palette_preview, so an expose costs
// no redraw of the curves or spheres.
gboolean preview_draw(GtkWidget* area, cairo_t* cr, gpointer) {
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen"));
  if (!surface) return FALSE;
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

void spins_changed(GtkSpinButton*, gpointer) {
  GtkWidget* r = palette_widget("spinred");
  GtkWidget* g = palette_widget("spingreen");
  GtkWidget* b = palette_widget("spinblue");
  // Without all three spins there is no complete colour, so nothing is changed.
  if (!r || !g || !b) return;
  // The inverse of the division by 257 elsewhere: 255 * 257 = 65535 and 128 * 257 = 32896.
  palette.edited = {gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(r)) * 257,
                    gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(g)) * 257,
                    gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(b)) * 257};
  // Base colours 0-2 are fixed: only 3-15 take the edit.
  if (palette.active_colour >= 3 && palette.active_colour <= 15) {
    palette.working[static_cast<std::size_t>(palette.active_colour)] = palette.edited;
    paint_grid(panel_grid);
  }
  draw_palette_preview();
}

void set_spins(int index) {
  const auto& c = palette.working[static_cast<std::size_t>(index)];
  const char* names[] = {"spinred", "spingreen", "spinblue"};
  for (int k = 0; k < 3; ++k) {
    GtkWidget* s = palette_widget(names[k]);
    if (!s) continue;
    // Blocked because active_colour already names the new colour: the first value set would
    // otherwise fire spins_changed and write the new red with the old green and blue into it. It
    // also keeps channels that are not multiples of 257 from being rounded, such as 1000, which
    // would come back as 3 * 257 = 771.
    g_signal_handlers_block_by_func(s, reinterpret_cast<gpointer>(spins_changed), nullptr);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), c[static_cast<std::size_t>(k)] / 257);
    g_signal_handlers_unblock_by_func(s, reinterpret_cast<gpointer>(spins_changed), nullptr);
    // The spins are greyed for colours 0 to 2, matching the range that spins_changed accepts.
    gtk_widget_set_sensitive(s, index > 2);
  }
  palette.edited = c;
}

// Does two things at once: it makes the colour the one the spins edit, and assigns it to the
// selected object. A selected_object below 0 means that no object takes it.
void panel_colour_chosen(int index) {
  palette.active_colour = index;
  set_spins(index);
  if (palette.selected_object >= 0)
    gfxserver.object_colours[static_cast<std::size_t>(palette.selected_object)] = index;
  draw_palette_preview();
}

void object_row_selected(GtkWidget*, int row, bool selected) {
  if (!selected) return;
  const int slot = palette_row_slot(row, gfxserver.object_count);
  // Only the program's own objects, listed first, change the colour of the preview's atoms; the
  // fixed rows leave it alone.
  if (row < gfxserver.object_count) palette.preview_object = row;
  // The slot must be stored before the toggle is set. Setting the toggle can run
  // panel_colour_chosen, which writes to selected_object and would otherwise give this row's
  // colour to the row selected before.
  palette.selected_object = slot;
  set_active_toggle(panel_grid, gfxserver.object_colours[static_cast<std::size_t>(slot)]);
  // Needed even though panel_colour_chosen draws too: if both rows have the same colour, no toggle
  // changes and that handler does not run.
  draw_palette_preview();
}

void palette_radio_toggled(GtkToggleButton* b, gpointer data) {
  // A change of radio button signals twice, once for the button going off and once for the one
  // going on; only the latter counts. The stored number is 0 to 3 for the labels 1 to 4.
  if (gtk_toggle_button_get_active(b)) palette.chosen_palette = GPOINTER_TO_INT(data);
}

void background_toggled(GtkToggleButton* b, gpointer) {
  palette.preview_background = gtk_toggle_button_get_active(b) ? 1 : 0;
  draw_palette_preview();
}

// Only records the wish; nothing is reset here.
void reset_toggled(GtkToggleButton* b, gpointer) { palette.reset_requested = gtk_toggle_button_get_active(b) ? 1 : 0; }

// The row order, own objects and then the fixed names, is what palette_row_slot relies on.
void fill_object_list() {
  GtkWidget* list = palette_widget("lista");
  if (!list) return;
  std::vector<std::string> names;
  for (int i = 0; i < std::min<int>(gfxserver.object_count, static_cast<int>(gfxserver.object_names.size())); ++i)
    names.push_back(gfxserver.object_names[static_cast<std::size_t>(i)]);
  for (const char* n : kFixedObjectNames) names.push_back(n);
  clist_fill_strings(list, names, true);
}

// The range 0 to 255 is one 8-bit channel; spins_changed widens it to 16 bits.
GtkWidget* spin(GtkWidget* owner, const char* name) {
  GtkAdjustment* adj = gtk_adjustment_new(0, 0, 255, 1, 10, 0);
  GtkWidget* s = gtk_spin_button_new(adj, 1, 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(s), TRUE);
  gtk_widget_set_size_request(s, 60, 24);
  store(owner, name, s);
  g_signal_connect(s, "value-changed", G_CALLBACK(spins_changed), nullptr);
  return s;
}

// Builds the panel without a parent and registers its named widgets on the owner. The handlers and
// open_palette_dialog find them by these names, so a name changed here must change there too.
GtkWidget* build_palette_panel(GtkWidget* owner) {
  GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  store(owner, "hbox1", hbox);
  gtk_box_pack_start(GTK_BOX(hbox), build_colour_grid(owner, panel_grid, panel_colour_chosen), FALSE, FALSE, 0);

  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_box_pack_start(GTK_BOX(hbox), middle, FALSE, FALSE, 0);
  GtkWidget* pf = gtk_frame_new("Select Colors Palette");
  GtkWidget* radios = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(pf), radios);
  GtkWidget* first = nullptr;
  for (int k = 1; k <= 4; ++k) {
    const std::string label = fmt::format("Palette n. {}", k);
    // The first button starts the radio group and the other three join it.
    GtkWidget* r = first ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first), label.c_str())
                         : gtk_radio_button_new_with_label(nullptr, label.c_str());
    if (!first) first = r;
    // The label is also the lookup key; open_palette_dialog forms the same text to find the
    // current scheme's button.
    store(owner, label.c_str(), r);
    g_signal_connect(r, "toggled", G_CALLBACK(palette_radio_toggled), GINT_TO_POINTER(k - 1));
    gtk_box_pack_start(GTK_BOX(radios), r, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(middle), pf, FALSE, FALSE, 0);

  GtkWidget* prev = gtk_frame_new("Preview");
  GtkWidget* table = gtk_grid_new();
  store(owner, "table2", table);
  gtk_grid_set_row_spacing(GTK_GRID(table), 2);
  gtk_grid_set_column_spacing(GTK_GRID(table), 4);
  gtk_container_set_border_width(GTK_CONTAINER(table), 4);
  gtk_container_add(GTK_CONTAINER(prev), table);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kPreviewSize, kPreviewSize);
  store(owner, "drawingarea1", area);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPreviewSize, kPreviewSize);
  // The area owns the surface and destroys it with itself.
  g_object_set_data_full(G_OBJECT(area), "offscreen", surface,
                         reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  g_signal_connect(area, "draw", G_CALLBACK(preview_draw), nullptr);
  gtk_grid_attach(GTK_GRID(table), area, 0, 0, 2, 1);
  const char* labels[][2] = {{"label1", "red"}, {"label2", "green"}, {"label3", "blue"}};
  const char* spins[] = {"spinred", "spingreen", "spinblue"};
  for (int k = 0; k < 3; ++k) {
    GtkWidget* l = gtk_label_new(labels[k][1]);
    store(owner, labels[k][0], l);
    gtk_grid_attach(GTK_GRID(table), l, 0, k + 1, 1, 1);
    gtk_grid_attach(GTK_GRID(table), spin(owner, spins[k]), 1, k + 1, 1, 1);
  }
  GtkWidget* bgl = gtk_label_new("Background");
  gtk_grid_attach(GTK_GRID(table), bgl, 0, 4, 1, 1);
  GtkWidget* bg = qx_toggle_button_new_with_icons("bbackgoff.xpm", "bbackgon.xpm", 0);
  store(owner, "bg", bg);
  g_signal_connect(bg, "toggled", G_CALLBACK(background_toggled), nullptr);
  gtk_grid_attach(GTK_GRID(table), bg, 1, 4, 1, 1);
  GtkWidget* reset = gtk_check_button_new_with_label("Reset palette");
  store(owner, "resetta", reset);
  g_signal_connect(reset, "toggled", G_CALLBACK(reset_toggled), nullptr);
  gtk_grid_attach(GTK_GRID(table), reset, 0, 5, 2, 1);
  gtk_box_pack_start(GTK_BOX(middle), prev, FALSE, FALSE, 0);

  GtkWidget* of = gtk_frame_new("Objects");
  GtkWidget* obox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(of), obox);
  GtkWidget* list = new_scrolled_multi_clist(owner, obox, {}, "lista", 1);
  gtk_widget_set_size_request(obox, 140, -1);
  clist_set_row_callback(list, object_row_selected);
  gtk_box_pack_start(GTK_BOX(hbox), of, TRUE, TRUE, 0);
  return hbox;
}

// The chooser's toggle: mode 0 keeps the index; mode 1 writes it to the
// caller's item or the object's slot.
int chooser_row = -1;

void chooser_colour_chosen(int index) {
  // In mode 0 this is the whole effect, and OK returns it.
  palette.chooser_result = index;
  if (!palette.chooser) return;
  if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(palette.chooser), "pulx-mode")) != 1 || chooser_row < 0) return;
  const int r = chooser_row;
  if (r < palette.caller_item_count) {
    palette.caller_colours[static_cast<std::size_t>(r)] = index;
  } else if (r < palette.caller_item_count + gfxserver.object_count) {
    // Rows come in three runs: the caller's items, the program's objects in slots from 0, and the
    // fixed objects in slots from 8. With 2 items and 3 objects, row 4 is slot 2, row 5 is slot 8
    // and row 6 is slot 9.
    gfxserver.object_colours[static_cast<std::size_t>(r - palette.caller_item_count)] = index;
  } else {
    gfxserver.object_colours[static_cast<std::size_t>(8 + r - palette.caller_item_count - gfxserver.object_count)] = index;
  }
}

void chooser_row_selected(GtkWidget*, int row, bool selected) {
  if (!selected) return;
  chooser_row = row;
  int colour = -1;
  if (row < palette.caller_item_count) {
    palette.caller_item = row;
    colour = palette.caller_colours[static_cast<std::size_t>(row)];
  } else if (row < palette.caller_item_count + gfxserver.object_count) {
    colour = gfxserver.object_colours[static_cast<std::size_t>(row - palette.caller_item_count)];
  } else {
    colour = gfxserver.object_colours[static_cast<std::size_t>(8 + row - palette.caller_item_count - gfxserver.object_count)];
  }
  // Showing the row's colour must not write it back.
  GtkWidget* saved = palette.chooser;
  // With no chooser set, chooser_colour_chosen stops after noting the index and leaves the colour
  // arrays alone. chooser_row is already the new row here, so the pointer is what holds the write
  // back.
  palette.chooser = nullptr;
  all_toggles_off(chooser_grid);
  set_active_toggle(chooser_grid, colour);
  palette.chooser = saved;
}

void chooser_button(GtkWidget* b, int result) {
  // OK passes 0 and so keeps the index of the last toggle chosen.
  if (result != 0) palette.chooser_result = result;  // -1 Cancel, -2 Reset
  palette.chooser_done = true;
  dialog_close_by_code(b, 11);
  // gtk_main_quit needs a running main loop, hence the level test.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Mode 0 is a bare colour choice with a Reset button; mode 1 adds the object list and has no
// Reset. The caller paints the grid, fills the list and runs the window.
GtkWidget* build_colour_chooser(int mode) {
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d), "Select new color");
  store(d, "Select new color", d);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_MOUSE);
  gtk_window_set_resizable(GTK_WINDOW(d), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(d), 4);
  if (mainwin.window) {
    store(d, "mainwindow", mainwin.window);
    gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(mainwin.window));
  }
  g_object_set_data(G_OBJECT(d), "pulx-mode", GINT_TO_POINTER(mode));
  // Drops the pointers to the former window's widgets and provider. Without this,
  // build_colour_grid would reuse a provider that was released with that window.
  chooser_grid = Grid{};
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), row, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), build_colour_grid(d, chooser_grid, chooser_colour_chosen), FALSE, FALSE, 0);
  // Hands the grid's own reference to the window, so the provider must not be released anywhere
  // else.
  g_object_set_data_full(G_OBJECT(d), "pulx-css", chooser_grid.css, g_object_unref);
  if (mode == 1) {
    GtkWidget* of = gtk_frame_new("Objects");
    gtk_container_set_border_width(GTK_CONTAINER(of), 4);
    GtkWidget* obox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(of), obox);
    GtkWidget* list = new_scrolled_clist(d, obox, nullptr, "lista", 90);
    clist_set_row_callback(list, chooser_row_selected);
    gtk_widget_set_size_request(obox, 110, 200);
    gtk_box_pack_start(GTK_BOX(row), of, TRUE, TRUE, 0);
  }
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
  std::vector<std::pair<const char*, int>> bs = {{"ok.xpm", 0}};
  if (mode == 0) bs.push_back({"reset.xpm", -2});
  // Cancel stays last in the row, because closing the window clicks the last button.
  bs.push_back({"cancel.xpm", -1});
  GtkWidget* last = nullptr;
  int n = 0;
  for (auto [pic, result] : bs) {
    GtkWidget* b = new_pixmap_button(pic);
    store(d, fmt::format("button{}", ++n).c_str(), b);
    store(d, pic, b);
    connect_dialog_button(b, chooser_button, result);
    gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
    last = b;
  }
  close_clicks_button(d, last);
  palette.chooser = d;
  g_object_add_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer*>(&palette.chooser));
  return d;
}

void run_chooser(GtkWidget* d) {
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
  win_stack_push(d);
  // Cleared before the loop, since a chooser that ran earlier leaves it true.
  palette.chooser_done = false;
  run_dialog_loop(d, palette.chooser_done);
  palette.chooser_done = true;
}

gboolean visuals_differ() {
  // An override of 0 or more forces the answer: 0 means equal and other values mean different.
  if (palette.visuals_differ_override >= 0) return palette.visuals_differ_override != 0;
  GdkScreen* screen = gdk_screen_get_default();
  GdkVisual* sys = screen ? gdk_screen_get_system_visual(screen) : nullptr;
  // The toolkit keeps the deepest visual as its best one.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkVisual* best = gdk_visual_get_best();
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!sys || !best) return FALSE;
  // Type and depth are compared, not the pointers, so two distinct visuals of the same kind count
  // as equal.
  return gdk_visual_get_visual_type(sys) != gdk_visual_get_visual_type(best) ||
         gdk_visual_get_depth(sys) != gdk_visual_get_depth(best);
}

constexpr const char* kVisualOff =
    "Your visual is  system default visual!\nIf you want select best available visual, click here.\nThe color "
    "palette will improve but graphics will be slower.\nChanges are effective after program restart";
constexpr const char* kVisualOn =
    "Your visual is the best available one!\nIf you want select system default visual, click here.\nGraphics "
    "will be faster but the color palette worse.\nChanges are effective after program restart";

// Stores the choice in the palette state only and changes the label to match; the configuration is
// not written here.
void visual_toggled(GtkToggleButton* b, gpointer) {
  const bool on = gtk_toggle_button_get_active(b);
  palette.best_visual_choice = on ? 1 : 0;
  gtk_button_set_label(GTK_BUTTON(b), on ? kVisualOn : kVisualOff);
}

}  // namespace

void reset_palette() {
  // The chooser goes first, while its grid and state are still in place; its provider is released
  // along with the window. The panel's provider has no such owner and is released by hand.
  if (palette.chooser) gtk_widget_destroy(palette.chooser);
  if (panel_grid.css) g_object_unref(panel_grid.css);
  panel_grid = Grid{};
  chooser_grid = Grid{};
  chooser_row = -1;
  palette = PaletteState{};
}

// Own objects take the slots from 0 and fixed objects always start at slot 8, however many own
// ones there are. With 5 objects, row 4 is slot 4, row 5 is slot 8 and row 6 is slot 9.
int palette_row_slot(int row, int object_count) { return row < object_count ? row : row + 8 - object_count; }

// Gives null while no panel exists, so callers test the result before using it.
GtkWidget* palette_widget(const char* name) {
  return palette.panel ? find_widget_by_name(palette.panel, name) : nullptr;
}

// The panel is built on the first call and reused until it is destroyed; a later call refreshes it
// where it is and does not move it into another container.
GtkWidget* open_palette_dialog(GtkWidget* container, int preview_mode) {
  load_working_colours();
  if (!palette.panel) {
    GtkWidget* owner = container ? gtk_widget_get_toplevel(container) : nullptr;
    // Names are registered on the toplevel window, or on the container itself when it is not
    // inside a window yet.
    if (!owner || !GTK_IS_WINDOW(owner)) owner = container;
    palette.panel = build_palette_panel(owner);
    g_object_add_weak_pointer(G_OBJECT(palette.panel), reinterpret_cast<gpointer*>(&palette.panel));
    if (container) gtk_container_add(GTK_CONTAINER(container), palette.panel);
  }
  paint_grid(panel_grid);
  palette.preview_mode = preview_mode;
  palette.reset_requested = 0;
  palette.chosen_palette = cfgstate.current_scheme;
  palette.preview_background = cfgstate.background;
  gtk_widget_show_all(palette.panel);
  fill_object_list();
  if (GtkWidget* bg = palette_widget("bg")) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(bg), palette.preview_background);
  if (GtkWidget* r = palette_widget("resetta")) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r), FALSE);
  if (GtkWidget* radio = palette_widget(fmt::format("Palette n. {}", cfgstate.current_scheme + 1).c_str()))
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
  // Set again after the radio button: its signal may or may not have fired, depending on which
  // button was active before.
  palette.chosen_palette = cfgstate.current_scheme;
  // Slot 0 is set ahead of the row, so colour changes raised on the way go to the first object.
  palette.selected_object = 0;
  if (GtkWidget* list = palette_widget("lista")) {
    clist_unselect_all(list);
    clist_select_row(list, 0);
  }
  draw_palette_preview();
  return palette.panel;
}

// Takes up a changed colour table in the open panel. Unlike open_palette_dialog, it leaves the
// radio buttons, the background and the reset mark as the user set them.
void refresh_palette_dialog() {
  load_working_colours();
  paint_grid(panel_grid);
  if (GtkWidget* list = palette_widget("lista")) {
    clist_unselect_all(list);
    clist_select_row(list, 0);
  }
  draw_palette_preview();
}

void draw_palette_preview() {
  GtkWidget* area = palette_widget("drawingarea1");
  if (!area) return;
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen"));
  if (!surface) return;
  cairo_t* cr = cairo_create(surface);
  // Without antialiasing, lines keep to whole pixels in the exact palette colours.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The area's frame in the window's grey, the picture inside.
  cairo_set_source_rgb(cr, 0.84, 0.84, 0.84);
  cairo_paint(cr);
  // The clip leaves a grey border of 2 pixels, so the picture proper is 146 x 146.
  cairo_rectangle(cr, 2, 2, kPreviewSize - 4, kPreviewSize - 4);
  cairo_clip(cr);
  // Mode 0 shows the edited colour as a plain patch; other modes show a sample picture on the
  // chosen background.
  if (palette.preview_mode == 0) {
    source(cr, palette.edited);
    cairo_paint(cr);
  } else {
    const double v = palette.preview_background ? 1.0 : 0.0;
    cairo_set_source_rgb(cr, v, v, v);
    cairo_paint(cr);
    // The pattern picture draws with slots 13 to 21, the structure picture with the slots up to
    // 12, so the selected object is matched with the picture that belongs to it.
    if (palette.selected_object > 12)
      pattern_picture(cr);
    else
      structure_picture(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  gtk_widget_queue_draw(area);
}

// Makes the current scheme the colours in use. Except in mode 2, the scheme first takes its base
// colours from the colour table, reduced to 8 bits; mode 2 keeps the stored ones. The scheme's
// object colours then replace the view's, so a caller with new object colours must put them into
// the scheme first.
void apply_colour_palette(int mode) {
  ColourScheme& scheme = cfgstate.schemes[static_cast<std::size_t>(std::clamp(cfgstate.current_scheme, 0, 3))];
  if (mode != 2) {
    for (int i = 0; i < 16; ++i) {
      const ColourEntry& e = colourtab.entries[static_cast<std::size_t>(i)];
      scheme.base[static_cast<std::size_t>(i)] = {e.red / 257, e.green / 257, e.blue / 257};
    }
  }
  viewopt.object_colours = scheme.object_colours;
  allocate_colours(1);
}

int select_colour_dialog() {
  gfxserver.object_colours = viewopt.object_colours;
  load_working_colours();
  // Set before the window opens, so OK without a chosen colour returns the same -1 as Cancel.
  // Otherwise the result is 0 to 15, or -2 for Reset.
  palette.chooser_result = -1;
  GtkWidget* d = build_colour_chooser(0);
  paint_grid(chooser_grid);
  run_chooser(d);
  return palette.chooser_result;
}

// Without a display nothing is shown and the answer is that of Cancel. Reset is reported twice, as
// result -2 and as reset 1.
void select_colour_service(int& result, int& reset) {
  result = gfxserver.display_open ? select_colour_dialog() : -1;
  reset = result == -2 ? 1 : 0;
}

// Returns 0 when the colours were accepted and 1 on Cancel, in which case the caller's array stays
// as it was.
int choose_object_colours(std::string_view items, std::array<int, 10>& colours) {
  palette.caller_colours = colours;
  load_working_colours();
  // The copy must follow load_working_colours, which overwrites these values. The chooser writes
  // each choice straight into gfxserver.object_colours, so this is what Cancel goes back to.
  const std::array<int, 25> saved_objects = gfxserver.object_colours;
  palette.chooser_result = 0;
  GtkWidget* d = build_colour_chooser(1);
  paint_grid(chooser_grid);
  GtkWidget* list = find_widget_by_name(d, "lista");
  // The count marks where the caller's rows end and has to be known before a row is selected,
  // since the row callback uses it to find the colour.
  palette.caller_item_count = clist_fill_at_separated(list, items);
  for (int i = 0; i < std::min<int>(gfxserver.object_count, static_cast<int>(gfxserver.object_names.size())); ++i)
    clist_append(list, {gfxserver.object_names[static_cast<std::size_t>(i)]});
  // These five rows stand for slots 8 to 12, the same offset that the chooser's callbacks add.
  for (int k = 0; k < 5; ++k) clist_append(list, {kFixedObjectNames[static_cast<std::size_t>(k)]});
  palette.caller_item = 0;
  clist_select_row(list, 0);
  // The chooser starts with no toggle pressed, so a click on any colour, even the first item's
  // present one, counts as a choice.
  all_toggles_off(chooser_grid);
  run_chooser(d);
  if (palette.chooser_result == -1) {
    gfxserver.object_colours = saved_objects;
    return 1;
  }
  colours = palette.caller_colours;
  viewopt.object_colours = gfxserver.object_colours;
  // The scheme has to take the new colours before apply_colour_palette, which copies them from the
  // scheme back into the view options.
  cfgstate.schemes[static_cast<std::size_t>(std::clamp(cfgstate.current_scheme, 0, 3))].object_colours =
      gfxserver.object_colours;
  apply_colour_palette(0);
  return 0;
}

const char* visual_type_name(GdkVisualType type) {
  switch (type) {
    case GDK_VISUAL_STATIC_GRAY: return "STATIC_GRAY";
    case GDK_VISUAL_GRAYSCALE: return "GRAYSCALE";
    case GDK_VISUAL_STATIC_COLOR: return "STATIC_COLOR";
    case GDK_VISUAL_PSEUDO_COLOR: return "PSEUDO_COLOR";
    case GDK_VISUAL_TRUE_COLOR: return "TRUE_COLOR";
    case GDK_VISUAL_DIRECT_COLOR: return "DIRECT_COLOR";
  }
  return "";
}

// Like the palette panel, the table is built once and reused while it exists. Its visual type and
// colour counts are those of the first call; only the toggle is brought up to date on later ones.
GtkWidget* open_visual_info_dialog(GtkWidget* container) {
  if (!palette.visual_panel) {
    GtkWidget* owner = container ? gtk_widget_get_toplevel(container) : nullptr;
    if (!owner || !GTK_IS_WINDOW(owner)) owner = container;
    GtkWidget* table = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(table), 6);
    gtk_grid_set_column_spacing(GTK_GRID(table), 8);
    gtk_container_set_border_width(GTK_CONTAINER(table), 10);
    GdkScreen* screen = gdk_screen_get_default();
    GdkVisual* sys = screen ? gdk_screen_get_system_visual(screen) : nullptr;
    const std::string rows[][2] = {
        {"Visual type", sys ? visual_type_name(gdk_visual_get_visual_type(sys)) : ""},
        {"Number of required colors", std::to_string(kColourCount)},
        {"N. of successfully allocated colors", std::to_string(kColourCount - colourtab.failures)}};
    const char* keys[] = {"visual_type", "required", "allocated"};
    for (int r = 0; r < 3; ++r) {
      gtk_grid_attach(GTK_GRID(table), gtk_label_new(rows[r][0].c_str()), 0, r, 1, 1);
      GtkWidget* f = new_framed_label(rows[r][1]);
      store(owner, keys[r], gtk_bin_get_child(GTK_BIN(f)));
      gtk_grid_attach(GTK_GRID(table), f, 1, r, 1, 1);
    }
    if (!visuals_differ()) {
      GtkWidget* f = new_framed_label("Your visual is best available visual!");
      store(owner, "bestlabel", gtk_bin_get_child(GTK_BIN(f)));
      gtk_grid_attach(GTK_GRID(table), f, 0, 3, 2, 1);
    } else {
      GtkWidget* t = gtk_toggle_button_new_with_label(kVisualOff);
      store(owner, "toggle", t);
      g_signal_connect(t, "toggled", G_CALLBACK(visual_toggled), nullptr);
      gtk_grid_attach(GTK_GRID(table), t, 0, 3, 2, 1);
    }
    palette.visual_panel = table;
    g_object_add_weak_pointer(G_OBJECT(table), reinterpret_cast<gpointer*>(&palette.visual_panel));
    if (container) gtk_container_add(GTK_CONTAINER(container), table);
  }
  GtkWidget* owner = gtk_widget_get_toplevel(palette.visual_panel);
  if (GtkWidget* t = find_widget_by_name(owner, "toggle")) {
    // On, then to the configured choice, so that the label is current.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), cfgstate.best_visual != 0);
    palette.best_visual_choice = cfgstate.best_visual != 0 ? 1 : 0;
  }
  // Also covers the case without a toggle, when the two visuals do not differ and only a label is
  // shown.
  palette.best_visual_choice = cfgstate.best_visual != 0 ? 1 : 0;
  gtk_widget_show_all(palette.visual_panel);
  return palette.visual_panel;
}


}  // namespace pulx
