/*
 * Links toolbar and menu handlers to the viewer through hooks, and draws the pattern legend, its
 * drag marks and line segments. Handlers test a hook before calling it, so an unset one leads to a
 * message or to nothing. Drawing goes to the "offscreen" surface stored on the drawing area; the
 * legend functions then repaint the area from it, while draw_segment_list leaves that to its
 * caller. The legend's switch and position live in guirun, and the switch is also written to the
 * configuration.
 */
#include "gui/view_bridges.h"

#include <fmt/format.h>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/drawing_target.h"
#include "gui/export_options.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/pattern_mouse.h"
#include "gui/science_services.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"

namespace pulx {

// One shared object, created at the first call; whoever supplies the viewer fills in its members.
ViewerBridgeHooks& viewer_bridge_hooks() {
  static ViewerBridgeHooks h;
  return h;
}

namespace {

// The toolbar a button sits in: the GtkToolbar above it.
GtkWidget* toolbar_of(GtkWidget* w) {
  // The search starts at the widget itself. A button packed beside the toolbar, like those of kind
  // 7, finds none.
  for (GtkWidget* p = w; p; p = gtk_widget_get_parent(p))
    if (GTK_IS_TOOLBAR(p)) return p;
  return nullptr;
}

// The order matters: legend_entries says how many names are used from the front, and the same
// index picks the colour.
const char* const kLegendNames[] = {"Observed", "Background", "Computed", "Difference"};

}  // namespace

// s is half the size, with cx, cy as the centre: for cx 30 and s 4 the circle starts at 26 and is
// 8 wide.
void draw_legend_symbol(Painter& p, int cx, int cy, int shape, int s) {
  switch (shape) {
    case 0:  // diagonal cross
      p.line(cx - s, cy - s, cx + s, cy + s);
      p.line(cx - s, cy + s, cx + s, cy - s);
      break;
    case 1:  // upright cross
      p.line(cx - s, cy, cx + s, cy);
      p.line(cx, cy - s, cx, cy + s);
      break;
    case 2:
    case 3:  // circle of diameter 2s, outline or filled
      // Angles are in 64ths of a degree, so this is a full turn.
      p.arc(cx - s, cy - s, 2 * s, 2 * s, 0, 360 * 64, shape == 3);
      break;
    case 4:  // square of side 2s - 1, outline
      p.stroke_rect(cx - s, cy - s, 2 * s - 1, 2 * s - 1);
      break;
    case 5:
      p.fill_rect(cx - s, cy - s, 2 * s - 1, 2 * s - 1);
      break;
    default:  // an unknown shape draws nothing
      break;
  }
}

// The user is told when no viewer has supplied the function.
void show_whole_pattern(GtkWidget*, gpointer) {
  if (!viewer_bridge_hooks().show_whole_pattern) {
    message_box("Pulvixan", not_available_text("Show all pattern"), 1);
    return;
  }
  viewer_bridge_hooks().show_whole_pattern();
}

void set_label_toggle(int plot_style, int labels_shown) {
  // The configuration first: it writes only a style the viewer does not
  // use yet.
  config_set_plot_style(plot_style);
  viewopt.plot_style = plot_style;
  if (mainwin.toolbars_on && mainwin.toolbars_enabled && mainwin.window) {
    // Looked up by key, because build_toolbar gives all toolbars the same widget name.
    GtkWidget* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), "toolbar_main"));
    if (GtkWidget* t = bar ? toolbar_item(bar, "LabTog") : nullptr) set_toggle_quietly(t, labels_shown != 0);
  }
}

namespace {
// The surface stays the property of the drawing area, so callers must not destroy it. Null means
// there is nothing to draw on yet.
cairo_surface_t* area_offscreen() {
  return mainwin.area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "offscreen"))
                      : nullptr;
}
// The whole of one surface over another of the same size.
void copy_surface(cairo_surface_t* from, cairo_surface_t* to) {
  cairo_surface_flush(from);
  cairo_t* cr = cairo_create(to);
  // SOURCE replaces the target's pixels instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(to);
}
}  // namespace

// Saves the present picture so that temporary drawing can be undone by restore_drawing_from_spare.
// A second call replaces the first copy, and storing the new one releases the old.
void copy_drawing_to_spare() {
  cairo_surface_t* off = area_offscreen();
  if (!off) return;
  cairo_surface_t* spare = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(off),
                                                      cairo_image_surface_get_height(off));
  copy_surface(off, spare);
  // The area owns the copy until it is restored (or the area goes).
  g_object_set_data_full(G_OBJECT(mainwin.area), "spare", spare,
                         reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
}

// Works once per copy: the spare is dropped afterwards, and a further call does nothing until a
// new copy is made. The pixels must be copied before the entry is cleared, as clearing destroys
// the surface.
void restore_drawing_from_spare() {
  cairo_surface_t* off = area_offscreen();
  auto* spare = mainwin.area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "spare"))
                             : nullptr;
  if (!off || !spare) return;
  copy_surface(spare, off);
  g_object_set_data(G_OBJECT(mainwin.area), "spare", nullptr);  // releases it
  paint_area_now(mainwin.area);
}

// The five arrays must each hold n values. The lines appear on the screen only at the next repaint
// of the area.
void draw_segment_list(const int* x1, const int* y1, const int* x2, const int* y2, const int* colour, int n) {
  cairo_surface_t* off = area_offscreen();
  if (!off || n <= 0) return;
  Painter p(off, cairo_image_surface_get_width(off), cairo_image_surface_get_height(off));
  int current = 0;
  for (int i = 0; i < n; ++i) {
    // The colour is set only when it changes. The test for the first segment is needed because its
    // colour may equal the starting value 0: colours 0, 0, 3 are set at segments 0 and 2.
    if (i == 0 || colour[i] != current) {
      current = colour[i];
      p.colour(current);
    }
    p.line(x1[i], y1[i], x2[i], y2[i]);
  }
}

void view_step_button(GtkWidget* widget, gpointer data) {
  const int code = GPOINTER_TO_INT(data);
  int step = 1;
  // The step comes from the item named "spin" on the button's own toolbar; with no toolbar or no
  // such item it stays 1.
  if (GtkWidget* bar = widget ? toolbar_of(widget) : nullptr) {
    GtkWidget* spin = toolbar_item(bar, "spin");
    if (spin && GTK_IS_SPIN_BUTTON(spin)) step = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
  }
  // Codes 7 and 8 need a vector defined by the user. A missing hook counts as no vector.
  if ((code == 7 || code == 8) &&
      !(viewer_bridge_hooks().user_vector_defined && viewer_bridge_hooks().user_vector_defined())) {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
    message_box("Error", "You must define vector before ...", 8);
    return;
  }
  if (viewer_bridge_hooks().view_command) viewer_bridge_hooks().view_command(code, step);
}

// Zoom, reset and the plane views: the view command with value 0.
void view_command_button(GtkWidget*, gpointer data) {
  if (!viewer_bridge_hooks().view_command) {
    message_box("Pulvixan", not_available_text("View command"), 1);
    return;
  }
  viewer_bridge_hooks().view_command(GPOINTER_TO_INT(data), 0);
}

// Only leaves a word behind; running work has to read viewopt.stop_word to notice it.
void stop_or_skip(GtkWidget*, gpointer data) { viewopt.stop_word = GPOINTER_TO_INT(data); }

// Decides both the height of the frame and the number of lines drawn, so the two agree.
int legend_entries() {
  const int kind = guirun.plot_stage;
  if (kind == 3) return 2;
  if (kind == 5 || kind == 101) return 4;
  return 1;
}
// The names start 70 pixels in and have at most ten letters, which leaves 10 pixels at the right:
// a character width of 7 gives 150.
int legend_width() { return 10 * gfxserver.char_width_prop + 80; }
// Each entry has 15 pixels above it and the last has 15 below: two entries with a line height of
// 12 give 27 * 2 + 15 = 69.
int legend_height() { return (gfxserver.line_height_prop + 15) * legend_entries() + 15; }

void draw_legend_frame(int x, int y) {
  auto* off = mainwin.area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "offscreen"))
                           : nullptr;
  // The position is kept even without a surface, so a later place_and_draw_legend uses it.
  guirun.legend_x = x;
  guirun.legend_y = y;
  if (!off) return;
  {
    // The inner block ends the Painter's life before the area is repainted from the surface.
    Painter p(off, cairo_image_surface_get_width(off), cairo_image_surface_get_height(off));
    p.colour(contrast_entry());
    p.stroke_rect(x, y, legend_width(), legend_height());
  }
  paint_area_now(mainwin.area);
}

// Each mark is a 10-pixel square centred on its corner: a corner at x 100 is covered from 95 on.
void draw_corner_marks(int x, int y, int w, int h) {
  auto* off = mainwin.area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "offscreen"))
                           : nullptr;
  if (!off) return;
  {
    Painter p(off, cairo_image_surface_get_width(off), cairo_image_surface_get_height(off));
    p.colour(contrast_entry());
    for (auto [cx, cy] : {std::pair{x, y}, std::pair{x + w, y}, std::pair{x, y + h}, std::pair{x + w, y + h}})
      p.fill_rect(cx - 5, cy - 5, 10, 10);
  }
  paint_area_now(mainwin.area);
}

void toggle_pattern_legend(GtkWidget* toggle) {
  // Null or a widget that is no toggle counts as off.
  const bool on = toggle && GTK_IS_TOGGLE_BUTTON(toggle) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle));
  guirun.legend = on ? 1 : 0;
  GtkWidget* bar = mainwin.window
                       ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), "toolbar_continue"))
                       : nullptr;
  if (GtkWidget* t = bar ? toolbar_item(bar, "legendTog") : nullptr) set_toggle_quietly(t, !on);
}

void place_and_draw_legend() {
  // A negative x means not placed yet. The legend then goes to the top right: a window 800 wide
  // and a legend of 150 give x = 800 - 150 - 20 = 630.
  if (guirun.legend_x < 0) {
    guirun.legend_x = cfgstate.window_width - legend_width() - 20;
    guirun.legend_y = 20;
  }
  auto* off = mainwin.area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "offscreen"))
                           : nullptr;
  if (off) {
    Painter p(off, cairo_image_surface_get_width(off), cairo_image_surface_get_height(off));
    const int lx = guirun.legend_x, ly = guirun.legend_y, lh = gfxserver.line_height_prop;
    const int style = cfgstate.pattern_display[0];
    for (int i = 0; i < legend_entries(); ++i) {
      // With ly 20 and a line height of 12 the entries start at 35 and 62; mid is the height of
      // the sample line.
      const int y = ly + 15 + i * (lh + 15);
      const int mid = y + lh / 2;
      p.colour(viewopt.object_colours[static_cast<std::size_t>(i)]);
      // The observed entry shows the observed pattern's look: a line
      // (style 1), its symbol (2) or both (3); the others are lines.
      if (i != 0 || style != 2) p.line(lx + 10, mid, lx + 50, mid);
      if (i == 0 && (style == 2 || style == 3))
        draw_legend_symbol(p, lx + 30, mid, cfgstate.pattern_display[1], cfgstate.pattern_display[2]);
      // The entry's colour is only for its line and symbol; the name is written in the contrast
      // colour.
      p.colour(contrast_entry());
      p.text(lx + 70, y + gfxserver.text_ascent, kLegendNames[i], gfxserver.font_proportional);
    }
  }
  // Comes last because it also repaints the area, which brings the entries drawn above to the
  // screen.
  draw_legend_frame(guirun.legend_x, guirun.legend_y);
}

void store_legend_switch() {
  viewopt.legend = guirun.legend;
  cfgstate.pattern_display[3] = guirun.legend;
  const auto& d = cfgstate.pattern_display;
  write_config_line(10, fmt::format("{} {} {} {}", d[0], d[1], d[2], d[3]));
}

// The fourth value, the legend switch, keeps its present setting in the rewritten line.
void pattern_display_cfg_update(int style, int shape, int size) {
  cfgstate.pattern_display[0] = style;
  cfgstate.pattern_display[1] = shape;
  cfgstate.pattern_display[2] = size;
  const auto& d = cfgstate.pattern_display;
  write_config_line(10, fmt::format("{} {} {} {}", d[0], d[1], d[2], d[3]));
}

void legend_toggled(GtkWidget* widget, gpointer) {
  const bool on = widget && GTK_IS_TOGGLE_BUTTON(widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
  guirun.legend = on ? 1 : 0;
  if (on) {
    // Switching on returns the legend to the top right, even after it was dragged elsewhere.
    guirun.legend_x = cfgstate.window_width - legend_width() - 20;
    guirun.legend_y = 20;
    place_and_draw_legend();
  }
  // Runs for both states, so switching off is remembered too.
  store_legend_switch();
}

ExportHooks& export_hooks() {
  static ExportHooks h;
  return h;
}

// Only codes 7 and 8 check the plot style and ask for options; other codes go on with choice 3. A
// negative answer from the dialog ends the export before the busy animation starts.
void export_menu_handler(GtkWidget*, gpointer data) {
  const int code = GPOINTER_TO_INT(data);
  int choice = 3;
  if (code == 7 || code == 8) {
    // Without this hook no style is refused.
    if (export_hooks().style_not_exportable && export_hooks().style_not_exportable(viewopt.plot_style)) {
      message_box("Warning", "Export not supported for this plot style", 7);
      return;
    }
    choice = export_options_dialog(code == 7 ? 1 : 2);
  }
  if (choice < 0) return;
  if (!export_hooks().export_structure) {
    message_box("Pulvixan", not_available_text("Export"), 1);
    return;
  }
  busy_start();
  export_hooks().export_structure(code, choice);
  busy_stop();
}

// The names must match the handler names in the toolbar records exactly, since handlers are found
// by these strings.
void install_view_bridges() {
  register_gui_handler("export_menu_handler", export_menu_handler);
  register_gui_handler("view_step_button", view_step_button);
  register_gui_handler("view_command_button", view_command_button);
  register_gui_handler("show_whole_pattern", show_whole_pattern);
  register_gui_handler("stop_or_skip", stop_or_skip);
  register_gui_handler("legend_toggled", legend_toggled);
  // The frame goes first, as it stores the new position, and the marks are drawn over its corners.
  // The size is worked out at each move from the present plot stage and fonts.
  pattern_mouse_hooks().drag_legend = [](int x, int y) {
    draw_legend_frame(x, y);
    draw_corner_marks(x, y, legend_width(), legend_height());
  };
}

}  // namespace pulx
