#include "gui/pattern_mouse.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "gui/colour_table.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/science_services.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/view_bridges.h"

namespace pulx {

DrawEvents drawevents;
void reset_drawevents() { drawevents = DrawEvents{}; }

PatternMouseHooks& pattern_mouse_hooks() {
  static PatternMouseHooks h;
  return h;
}

double bragg_d(double two_theta_deg, double wavelength) {
  if (two_theta_deg <= 0.0) return 0.0;
  const double s = std::sin(two_theta_deg * M_PI / 360.0);
  return s > 0.0 ? wavelength / (2.0 * s) : 0.0;
}

double two_theta_to_d_bridge(double two_theta_deg) {
  if (pattern_mouse_hooks().two_theta_to_d) return pattern_mouse_hooks().two_theta_to_d(two_theta_deg);
  return bragg_d(two_theta_deg, 1.5406);
}

std::string cursor_readout_text(int x, int y) {
  const double two_theta = x / static_cast<double>(guirun.x_scale) - guirun.x_offset;
  const double counts = (guirun.y_offset - y) / static_cast<double>(guirun.y_scale);
  const double d = two_theta_to_d_bridge(two_theta);
  char buf[128];
  std::snprintf(buf, sizeof buf, "    2-Theta: %.2f  d: %.2f  counts: %.2f", two_theta, d, counts);
  std::string text = drawevents.prompt + buf;
  if (static_cast<int>(text.size()) > cfgstate.window_width / 8) text = drawevents.prompt;
  return text.substr(0, 500);
}

int contrast_entry() { return 1 - (cfgstate.background == 1 ? 1 : 0); }

namespace {

cairo_surface_t* area_surface(const char* key) {
  return mainwin.area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), key)) : nullptr;
}

void copy_surface(cairo_surface_t* from, cairo_surface_t* to) {
  if (!from || !to) return;
  cairo_t* cr = cairo_create(to);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// The rubber band over the surface, drawn by the area's draw handler.
void draw_band(cairo_t* cr) {
  const DrawEvents& e = drawevents;
  if (!e.area_zoom || e.band_x0 < 0 || (e.band_w == 0 && e.band_h == 0)) return;
  const int x = e.band_w >= 0 ? e.band_x0 : e.band_x0 + e.band_w;
  const int y = e.band_h >= 0 ? e.band_y0 : e.band_y0 + e.band_h;
  const int w = std::abs(e.band_w), h = std::abs(e.band_h);
  double r, g, b;
  get_palette_colour(contrast_entry(), r, g, b);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  const double dash[] = {1.0, 1.0};
  cairo_set_dash(cr, dash, 2, 0.0);
  cairo_rectangle(cr, x + 0.5, y + 0.5, w, h);
  cairo_stroke(cr);
  cairo_restore(cr);
}

GtkWidget* zoom_toolbar() {
  if (guirun.window_mode == 2) return current_toolbar();
  return mainwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), "toolbar_main"))
                        : nullptr;
}

// Leaves area-zoom mode: menus, toolbar and cursor back, the band
// erased; with `apply` the band's rectangle goes to the shown window.
void end_area_zoom(bool apply) {
  DrawEvents& e = drawevents;
  if (guirun.window_mode == 2) {
    gfxserver.viewer_tools_active = 0;
    if (toolbarstack.depth == 1 && mainwin.window) set_menubar_state(mainwin.window, 0);
  } else if (mainwin.window) {
    set_menubar_state(mainwin.window, 0);
  }
  if (GtkWidget* t = zoom_toolbar()) set_toolbar_sensitivity(t, 1);
  e.area_zoom = 0;
  e.drag_enabled = 0;
  e.no_drag_since_release = 1;
  if (mainwin.area && gtk_widget_get_window(mainwin.area) && gfxserver.cursor_default)
    gdk_window_set_cursor(gtk_widget_get_window(mainwin.area), gfxserver.cursor_default);
  const int x0 = e.band_x0, y0 = e.band_y0, w = e.band_w, h = e.band_h;
  if (apply) {
    e.last_x0 = x0;
    e.last_y0 = y0;
  }
  e.band_x0 = e.band_y0 = -1;
  e.band_w = e.band_h = 0;
  if (mainwin.area) gtk_widget_queue_draw(mainwin.area);
  if (apply && x0 >= 0 && pattern_mouse_hooks().zoom_to_area) pattern_mouse_hooks().zoom_to_area(x0, y0, w, h);
}

}  // namespace

void save_restore_screen(int mode) {
  cairo_surface_t* off = area_surface("offscreen");
  cairo_surface_t* save = area_surface("savescreen");
  if (mode == 1) {
    copy_surface(off, save);
  } else {
    copy_surface(save, off);
    if (mainwin.area) paint_area_now(mainwin.area);
  }
}

void draw_pattern_marker(int x) {
  cairo_surface_t* off = area_surface("offscreen");
  if (!off) return;
  const int h = cairo_image_surface_get_height(off);
  {
    Painter p(off, cairo_image_surface_get_width(off), h);
    p.colour(contrast_entry());
    p.fill_polygon({{x - 5.0, 0.0}, {x - 5.0, 5.0}, {x * 1.0, 10.0}, {x + 5.0, 5.0}, {x + 5.0, 0.0}});
    p.line(x, 0, x, h - 1);
  }
  if (mainwin.area) paint_area_now(mainwin.area);
}

void mark_two_theta_range(int x_low, int x_high) {
  drawevents.marker_low = x_low;
  drawevents.marker_high = x_high;
  save_restore_screen(1);
  draw_pattern_marker(x_low);
  draw_pattern_marker(x_high);
}

bool grab_pattern_marker(int x, int y) {
  DrawEvents& e = drawevents;
  if (guirun.edit_markers != 1 || y < 0 || y > 5) return false;
  if (std::abs(x - e.marker_low) <= 5) {
    e.grab_low = 1;
  } else if (std::abs(x - e.marker_high) <= 5) {
    e.grab_high = 1;
  } else {
    return false;
  }
  e.drag_enabled = 1;
  return true;
}

bool grab_pattern_legend(int x, int y) {
  DrawEvents& e = drawevents;
  if (guirun.legend != 1 || guirun.legend_x < 0) return false;
  const int x0 = guirun.legend_x, y0 = guirun.legend_y;
  if (x < x0 - 5 || x > x0 + legend_width() + 5 || y < y0 - 5 || y > y0 + legend_height() + 5) return false;
  e.legend_drag = 1;
  e.grab_dx = x - x0;
  e.grab_dy = y - y0;
  save_restore_screen(1);
  if (pattern_mouse_hooks().drag_legend) pattern_mouse_hooks().drag_legend(x0, y0);
  return true;
}

gboolean main_area_press(GtkWidget* area, GdkEventButton* event, gpointer) {
  if (!event) return FALSE;
  DrawEvents& e = drawevents;
  const bool single = event->type == GDK_BUTTON_PRESS;
  const bool drag_button = event->button == 1 || event->button == 2;
  if (e.area_zoom && !on_item_help_active()) {
    if (single && event->button == 3) {
      cancel_area_zoom();
    } else if (single && drag_button) {
      e.drag_enabled = 1;
      e.band_x0 = static_cast<int>(event->x);
      e.band_y0 = static_cast<int>(event->y);
      e.band_w = e.band_h = 0;
    }
    return TRUE;
  }
  const int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  // Over the pattern a press first grabs a marker's head, else the legend
  // (its drag ends on the release, which redraws the pattern).
  if (single && drag_button && guirun.window_mode == 2 && !on_item_help_active() &&
      (grab_pattern_marker(x, y) || grab_pattern_legend(x, y)))
    return TRUE;
  if (single && drag_button && !on_item_help_active()) e.drag_enabled = 1;
  return pattern_mouse_hooks().window_press ? pattern_mouse_hooks().window_press(area, event) : FALSE;
}

gboolean main_area_motion(GtkWidget* area, GdkEventMotion* event, gpointer) {
  if (!event) return FALSE;
  DrawEvents& e = drawevents;
  const int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  if (e.legend_drag) {
    save_restore_screen(2);
    if (pattern_mouse_hooks().drag_legend) pattern_mouse_hooks().drag_legend(x - e.grab_dx, y - e.grab_dy);
  }
  if (e.grab_low && e.marker_high - x > 5) {
    e.marker_low = x;
    if (pattern_mouse_hooks().clamp_spin_low) pattern_mouse_hooks().clamp_spin_low(x);
  } else if (e.grab_high && x - e.marker_low > 5) {
    e.marker_high = x;
    if (pattern_mouse_hooks().clamp_spin_high) pattern_mouse_hooks().clamp_spin_high(x);
  }
  if (e.grab_low || e.grab_high) {
    save_restore_screen(2);
    draw_pattern_marker(e.marker_low);
    draw_pattern_marker(e.marker_high);
  }
  if (guirun.window_mode == 2 && guirun.cursor_readout == 1) statusbar_message(cursor_readout_text(x, y));
  const bool b1 = (event->state & GDK_BUTTON1_MASK) != 0, b2 = (event->state & GDK_BUTTON2_MASK) != 0;
  // Only a drag that began with a press in the area moves anything: a
  // button held down elsewhere and brought over the area does not.
  if ((b1 || b2) && e.drag_enabled) {
    e.no_drag_since_release = 0;
    int code = b1 ? 1 : 2;
    if (event->state & GDK_SHIFT_MASK) code += 10;
    if (e.area_zoom) {
      if (e.band_x0 < 0) {
        e.band_x0 = x;
        e.band_y0 = y;
        e.band_w = e.band_h = 0;
      } else {
        e.band_w = x - e.band_x0 + 1;
        e.band_h = y - e.band_y0 + 1;
      }
      if (area) gtk_widget_queue_draw(area);
    } else if (guirun.window_mode == 1 && !e.label_moving && pattern_mouse_hooks().drag_start) {
      // The viewer's drag turns or shifts the model: only while the model
      // is shown (over the pattern it would draw the model over it).
      pattern_mouse_hooks().drag_start(x, y, code);
    }
  }
  return FALSE;
}

gboolean main_area_release(GtkWidget*, GdkEventButton*, gpointer) {
  DrawEvents& e = drawevents;
  if (on_item_help_active()) return TRUE;
  e.grab_low = e.grab_high = 0;
  e.drag_enabled = 0;
  if (e.no_drag_since_release && !e.label_drag) {
    if (e.legend_drag) {
      e.legend_drag = 0;
      if (pattern_mouse_hooks().redraw_view) pattern_mouse_hooks().redraw_view(3);
    }
    return FALSE;
  }
  e.no_drag_since_release = 1;
  if (e.area_zoom) {
    end_area_zoom(true);
  } else if (e.label_moving) {
    e.label_moving = 0;
    gfxserver.viewer_tools_active = 0;
  } else if (guirun.window_mode == 1 && pattern_mouse_hooks().drag_end) {
    pattern_mouse_hooks().drag_end();
  }
  return TRUE;
}

gboolean main_area_key(GtkWidget* area, GdkEventKey* event, gpointer) {
  if (!event) return FALSE;
  if (drawevents.area_zoom && event->keyval == GDK_KEY_Escape) {
    cancel_area_zoom();
    return TRUE;
  }
  return pattern_mouse_hooks().window_key ? pattern_mouse_hooks().window_key(area, event) : FALSE;
}

void cancel_area_zoom() {
  if (drawevents.area_zoom) end_area_zoom(false);
}

void begin_area_zoom(GtkWidget*, gpointer) {
  if (guirun.window_mode == 2) gfxserver.viewer_tools_active = 1;
  if (mainwin.window) set_menu_sensitivity(mainwin.window, 0);
  if (GtkWidget* t = zoom_toolbar()) set_toolbar_sensitivity(t, 0);
  drawevents.area_zoom = 1;
  drawevents.band_x0 = drawevents.band_y0 = -1;
  drawevents.drag_enabled = 0;
  if (mainwin.area && gtk_widget_get_window(mainwin.area) && gfxserver.cursor_crosshair)
    gdk_window_set_cursor(gtk_widget_get_window(mainwin.area), gfxserver.cursor_crosshair);
  // Escape reaches the area's key handler while the toolbar is greyed.
  if (mainwin.area) gtk_widget_grab_focus(mainwin.area);
}

void install_pattern_mouse() {
  area_hooks().button_press = [](GtkWidget* w, GdkEventButton* e) { return main_area_press(w, e); };
  area_hooks().key_press = [](GtkWidget* w, GdkEventKey* e) { return main_area_key(w, e); };
  area_hooks().motion = [](GtkWidget* w, GdkEventMotion* e) { return main_area_motion(w, e); };
  area_hooks().button_release = [](GtkWidget* w, GdkEventButton* e) { return main_area_release(w, e); };
  area_hooks().overlay = draw_band;
  register_gui_handler("begin_area_zoom", begin_area_zoom);
}

}  // namespace pulx
