/*
 * Serves numbered graphics requests through one entry, gfx_dispatch. Coordinates and some answers
 * travel in the shared arrays of gfxpts, while gfxserver keeps the fonts, legend, image buffers
 * and flags from one request to the next. Request 1 opens the display and must come before any
 * drawing, because draw_request is reached only while display_open is set; request 999 hands
 * control to the user's events and request 0 closes the window. Codes that known_request does not
 * list go to headless_gfx_dispatch.
 */
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/user_wait.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/gfx_gateway.h"
#include "core/host_services.h"
#include "core/interface_services.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/colour_table.h"
#include "gui/cursors.h"
#include "gui/dialog_helpers.h"
#include "gui/drawing_target.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/message_boxes.h"
#include "gui/science_services.h"
#include "gui/shaded_kernels.h"
#include "gui/string_helpers.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {

// Owns its Pango font descriptions and cursors, which reset_gfxserver releases.
GfxServer gfxserver;

namespace {

// The program's own path, as request 1000 passed it: the toolkit's
// argument vector.
std::string program_path_arg = "pulvixan";

// Takes the pointer by reference and nulls it, so a second call on the same font does nothing.
void drop_font(PangoFontDescription*& f) {
  if (f) pango_font_description_free(f);
  f = nullptr;
}

// Point k of the request, counted from 0.
int X(int k) { return gfxpts.x[static_cast<std::size_t>(k + 1)]; }
// The arrays hold point k at index k + 1, so Y(4) reads element 5. The setters use the same shift,
// and k + 1 must stay within the arrays.
int Y(int k) { return gfxpts.y[static_cast<std::size_t>(k + 1)]; }
void set_X(int k, int v) { gfxpts.x[static_cast<std::size_t>(k + 1)] = v; }
void set_Y(int k, int v) { gfxpts.y[static_cast<std::size_t>(k + 1)] = v; }

// A scratch cairo context for measuring texts.
cairo_t* scratch_context() {
  // One pixel is enough, because texts are measured and not drawn. The surface is kept for later
  // calls, but each call returns a new context that the caller must destroy.
  static cairo_surface_t* surface = nullptr;
  if (!surface) surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  return cairo_create(surface);
}

// The font a configuration line names; a name that is not set takes the
// main window style's font and marks the fonts as missing.
PangoFontDescription* font_or_style_default(const std::string& name, bool& missing) {
  // The caller owns the description returned. The missing flag is only raised here, not cleared,
  // so one flag can gather the result of several calls.
  const std::string description = font_description_text(name);
  if (description.empty()) {
    missing = true;
    gchar* style_font = nullptr;
    // g_object_get hands over a new string, hence the g_free below. Without settings or a font
    // name the text "Sans 10" stands in.
    if (GtkSettings* st = gtk_settings_get_default()) g_object_get(st, "gtk-font-name", &style_font, nullptr);
    PangoFontDescription* f = pango_font_description_from_string(style_font ? style_font : "Sans 10");
    g_free(style_font);
    return f;
  }
  return pango_font_description_from_string(description.c_str());
}

// Sets the foreground of the shared graphics context.
void foreground(int colour) { drawtarget.gc.foreground = colour; }

// Dashed requests draw with width 1 and the dash {1, 1}; the line state is
// restored from the saved values afterwards.
struct DashedState {
  DashedState() {
    drawtarget.gc.line_width = 1;
    drawtarget.gc.dashed = 1;
    drawtarget.gc.cap_style = 1;
    drawtarget.gc.join_style = 0;
  }
  // Runs when the case's block ends, so the object must live until the dashed drawing is done. The
  // foreground is not restored and keeps the request's colour.
  ~DashedState() {
    drawtarget.gc.line_width = drawtarget.saved_gc.line_width;
    drawtarget.gc.dashed = drawtarget.saved_gc.dashed;
    drawtarget.gc.cap_style = drawtarget.saved_gc.cap_style;
    drawtarget.gc.join_style = drawtarget.saved_gc.join_style;
  }
};

// The offset of a thick line's edges from its axis, half-width h.
std::pair<double, double> band_offset(int dx, int dy, double h) {
  // A vertical line has edges to its left and right. Two equal points also end here and give {h,
  // 0}.
  if (std::abs(dx) < 1) return {h, 0.0};
  // A horizontal line has edges above and below; returning here also keeps dy = 0 out of the
  // division that follows.
  if (std::abs(dy) < 1) return {0.0, h};
  const double s = static_cast<double>(dx) / dy;
  const double r = std::sqrt(s * s + 1);
  // A vector of length h at right angles to the line. For dx = 3, dy = 4, h = 5: s = 0.75, r =
  // 1.25, and the result is {4, -3}, whose product with (3, 4) is zero.
  return {h / r, -(h * s) / r};
}

// Gives the corners in order around the band, so the polygon does not cross itself. The line (0,
// 0) to (3, 4) with offset {4, -3} gives (-4, 3), (4, -3), (7, 1) and (-1, 7).
std::vector<std::pair<double, double>> band(int x0, int y0, int x1, int y1, double a, double b) {
  auto t = [](double v) { return std::trunc(v); };
  return {{t(x0 - a), t(y0 - b)}, {t(x0 + a), t(y0 + b)}, {t(x1 + a), t(y1 + b)}, {t(x1 - a), t(y1 - b)}};
}

// The n points of a polygon request, each coordinate truncated to 16 bits.
std::vector<std::pair<int, int>> polygon_points(int n) {
  std::vector<std::pair<int, int>> pts;
  // A negative n would turn into a huge size here, so the caller checks the range first.
  pts.reserve(static_cast<std::size_t>(n));
  // A coordinate beyond the 16-bit range wraps: 40000 becomes -25536.
  for (int k = 0; k < n; ++k) pts.emplace_back(static_cast<std::int16_t>(X(k)), static_cast<std::int16_t>(Y(k)));
  return pts;
}

// The limit is kMaxLegendEntries. The warning is given before the cut, so it reports the number of
// names received.
void keep_first_eight(std::vector<std::string>& names, const char* what) {
  if (static_cast<int>(names.size()) > kMaxLegendEntries) {
    g_warning("Graphics request 18: %d %s given, the legend keeps the first %d", static_cast<int>(names.size()),
              what, kMaxLegendEntries);
    names.resize(kMaxLegendEntries);
  }
}

// One request with two forms. With colour2 at 0 it sets the object count and names; otherwise it
// reads the legend values and species names. The first form must come first, because the second
// takes its number of values from object_count.
void legend_data(int colour, int colour2, const char* text) {
  GfxServer& s = gfxserver;
  if (colour2 == 0) {
    s.object_count = colour;
    s.object_colours = viewopt.object_colours;
    s.object_names = split_at_at_sign(text ? text : "");
    keep_first_eight(s.object_names, "object names");
    // A count of zero or less leaves the flag as it was.
    if (s.object_count > 0) s.objects_defined = 1;
  } else {
    if (s.object_count > kMaxLegendEntries)
      g_warning("Graphics request 18: %d legend values, the legend keeps the first %d", s.object_count,
                kMaxLegendEntries);
    const int n = std::clamp(s.object_count, 0, kMaxLegendEntries);
    // Entries past the count are set to 0, so no value of an earlier legend remains. With a count
    // of 3, X(0) to X(2) are read and the rest is zeroed.
    for (int k = 0; k < kMaxLegendEntries; ++k) s.legend_values[static_cast<std::size_t>(k)] = k < n ? X(k) : 0;
    s.species_names = split_at_at_sign(text ? text : "");
    keep_first_eight(s.species_names, "species names");
  }
}

// Works in two steps: n = 1 prepares the buffers for the sphere and stick requests, and any other
// n paints the image and releases them.
void rgb_image(int n) {
  GfxServer& s = gfxserver;
  if (n == 1) {
    s.rgb_width = std::max(cfgstate.window_width, 0);
    s.rgb_height = std::max(cfgstate.window_height, 0);
    const std::size_t pixels = static_cast<std::size_t>(s.rgb_width) * static_cast<std::size_t>(s.rgb_height);
    s.depth_buffer.assign(pixels, -1);
    // The fill is the low byte of the negated background number: 0 gives 0 and 1 gives 255.
    s.rgb_buffer.assign(3 * pixels + 1, static_cast<unsigned char>(-cfgstate.background));
    s.rgb_offset = 0;
    return;
  }
  // Without an earlier call with n = 1 the buffer is empty and nothing is painted.
  if (!s.rgb_buffer.empty()) {
    Painter p;
    p.rgb_image(s.rgb_buffer.data(), s.rgb_width, s.rgb_height);
  }
  s.rgb_buffer.clear();
  // clear() alone keeps the memory reserved; this asks for it to be given back.
  s.rgb_buffer.shrink_to_fit();
  s.depth_buffer.clear();
  s.depth_buffer.shrink_to_fit();
  s.rgb_width = s.rgb_height = 0;
  s.rgb_offset = 0;
}

// The main toolbar (unless another one is up) and the menu bar.
void show_menubar_and_main_toolbar() {
  if (!mainwin.window) return;
  if (mainwin.toolbars_on && mainwin.toolbars_enabled && toolbarstack.depth == 0)
    if (GtkWidget* main = find_widget_by_name(mainwin.window, "toolbar_main"))
      if (auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main), "hbox"))) gtk_widget_show(box);
  if (mainwin.menubar_on)
    if (GtkWidget* bar = find_widget_by_name(mainwin.window, "menubar")) gtk_widget_show(bar);
}

// Request 1: the display, the main window, the fonts and the metrics.
int open_display(int& n) {
  GfxServer& s = gfxserver;
  s.viewer_tools_active = 0;
  // The long setup runs once per opening. A repeated request 1 only clears viewer_tools_active and
  // shows the bars again.
  if (!s.display_open) {
    if (!start_toolkit(program_path_arg)) {
      n = -1;
      return -1;
    }
    s.display_open = 1;
    viewopt.display_available = 1;
    // The whole configuration file, repaired when damaged: the window's
    // size, the fonts, the colour scheme and the background come from it.
    read_config_file();
    drop_font(s.font_interface);
    const std::string interface_font = font_description_text(cfgstate.font_interface_name);
    if (cfgstate.font_interface_name.size() > 2 && !interface_font.empty())
      s.font_interface = pango_font_description_from_string(interface_font.c_str());
    // Called even when no interface font is named; the pointer is then null.
    set_interface_font(s.font_interface);
    // Registered before the window is made, since the pictures below are asked for by bare file
    // names.
    register_pixmap_folder(join_path(foldernames.data_folder, "pixmaps"));

    GtkWidget* win = create_main_window(cfgstate.window_width, cfgstate.window_height);
    // Shown before the window, so that the drawing area's first size is
    // its size under them.
    show_menubar_and_main_toolbar();
    gtk_widget_show(win);
    if (GdkWindow* gw = gtk_widget_get_window(win)) gdk_window_set_icon_name(gw, "Pulvixan");
    if (GdkPixbuf* icon = load_picture(win, "pulx.xpm")) {
      gtk_window_set_icon(GTK_WINDOW(win), icon);
      g_object_unref(icon);
    }
    load_ui_pictures(win);
    GtkWidget* area = widget_by_name(win, "areagrafica");
    // The area gets its surface from its first configure event; wait for
    // it a moment, then size it from its allocation.
    for (int k = 0; k < 200 && !g_object_get_data(G_OBJECT(area), "offscreen"); ++k) {
      while (gtk_events_pending()) gtk_main_iteration();
      // Sleeps only while the surface is still absent: at most 200 rounds of 5 ms, about one
      // second.
      if (!g_object_get_data(G_OBJECT(area), "offscreen")) g_usleep(5000);
    }
    // The last resort when no configure event came. The minimum of 200 matters because a widget
    // without an allocation can report a single pixel.
    if (!g_object_get_data(G_OBJECT(area), "offscreen"))
      configure_main_area(area, std::max(gtk_widget_get_allocated_width(area), 200),
                          std::max(gtk_widget_get_allocated_height(area), 200));
    // The graphics context of the drawing area.
    use_main_drawing_area();
    drawtarget.gc = GraphicsContext{};
    drawtarget.gc.background = cfgstate.background;
    // Copied after the background is set, so the saved state holds it too. DashedState later
    // restores its line settings from this copy.
    drawtarget.saved_gc = drawtarget.gc;
    drawtarget.gc_created = 1;

    GdkScreen* screen = gtk_widget_get_screen(win);
    GdkVisual* visual = gdk_screen_get_system_visual(screen);
    // From here on the points are answers to the caller: the area's size in points 0 and 4, the
    // number of colours and the visual's depth in point 5. Points 1 and 2 follow below, once the
    // fonts are measured.
    set_X(0, drawtarget.width);
    set_Y(0, drawtarget.height);
    set_X(3, 2);
    set_X(4, drawtarget.width);
    set_Y(4, drawtarget.height);
    set_X(5, kColourCount);
    set_Y(5, visual ? gdk_visual_get_depth(visual) : 24);
    set_X(6, viewopt.labels);
    set_X(7, cfgstate.plot_style);
    set_Y(7, cfgstate.background);
    set_X(8, cfgstate.pattern_display[0]);
    set_Y(8, cfgstate.pattern_display[1]);
    set_X(9, cfgstate.pattern_display[2]);
    set_Y(9, cfgstate.pattern_display[3]);

    bool missing = false;
    drop_font(s.font_fixed);
    drop_font(s.font_proportional);
    s.font_fixed = font_or_style_default(cfgstate.font_fixed_name, missing);
    s.font_proportional = font_or_style_default(cfgstate.font_proportional_name, missing);
    // One flag covers both fonts: either one missing is enough for the warning at the end.
    s.fonts_missing = missing ? 1 : 0;
    s.char_width_prop = text_pixel_width(s.font_proportional, "m");
    s.char_width_fixed = text_pixel_width(s.font_fixed, "c");
    s.line_height_prop = text_ink_height(s.font_proportional, "yM", &s.text_ascent);
    s.line_height_fixed = text_ink_height(s.font_fixed, "yM", &s.text_ascent);
    set_X(1, s.char_width_prop);
    set_Y(1, s.line_height_prop);
    set_X(2, 0);
    set_Y(2, 0);

    build_cursors(gtk_widget_get_display(win));
    if (GdkWindow* aw = gtk_widget_get_window(area)) gdk_window_set_cursor(aw, s.cursor_default);
    g_object_set_data(G_OBJECT(area), "def_cursor", s.cursor_default);
    // The object colours of the current scheme.
    viewopt.object_colours =
        cfgstate.schemes[static_cast<std::size_t>(std::clamp(cfgstate.current_scheme, 0, 3))].object_colours;
    // Request 2000 came before the display was open and left this note; the animation can start
    // now that the window exists.
    if (s.busy_pending) {
      s.busy_pending = 0;
      busy_start();
    }
    start_gui_script();
    if (s.fonts_missing) show_fonts_warning();
  }
  show_menubar_and_main_toolbar();
  return 0;
}

// Request 0: closes the display.  The run's outcome is the main
// program's: this never ends the process.
void close_display() {
  GfxServer& s = gfxserver;
  if (!s.display_open) return;
  // Cleared before the teardown, so a request or event pump reached from a handler during it finds
  // the display closed.
  s.display_open = 0;
  s.colours_allocated = 0;
  // Noted at the start, so that the last step knows whether wait_for_user has a main loop to end.
  const bool leave = s.in_user_wait != 0;
  stop_gui_script();
  // Kept aside because the resets run before the window is destroyed.
  GtkWidget* win = mainwin.window;
  reset_drawtarget();
  reset_menubarstate();
  reset_toolbarstack();
  reset_mainwin();
  reset_winstack();
  if (win) gtk_widget_destroy(win);
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
  // Ends the loop in wait_for_user, which then returns to its caller. The level test avoids a quit
  // call when no loop is running.
  if (leave && gtk_main_level() > 0) gtk_main_quit();
}

void wait_for_user() {
  GfxServer& s = gfxserver;
  if (!s.display_open || s.quit_requested) return;
  // Started with "newproj": the wizard first, in its own loop.
  if (s.new_project_pending) {
    // When no wizard can be run, the message appears in the status bar and the normal wait goes
    // on.
    if (!run_gui_handler("open_new_project", mainwin.window, nullptr, "New Project"))
      statusbar_message(" The New Project wizard is not available in this build");
    // Tested again because events handled during the wizard may have closed the display or asked
    // to quit.
    if (!s.display_open || s.quit_requested) return;
  }
  // The busy animation stops; menus and toolbars are set for what is shown
  // (the job made them insensitive, request 998).
  if (prepare_user_wait() == 0) return;
  // Set for as long as the loop runs: close_display reads it to decide whether to quit the loop.
  s.in_user_wait = 1;
  gtk_main();
  s.in_user_wait = 0;
}

// Decides what gfx_dispatch handles itself. A new request must be listed here as well as given its
// case, or it goes to the headless dispatcher instead.
bool known_request(int code) {
  if (code >= 0 && code <= 19) return true;
  switch (code) {
    case 22: case 30: case 31: case 32: case 33: case 34: case 40: case 70: case 80: case 81:
    case 83: case 85: case 86: case 90: case 998: case 999: case 1000: case 2000: case 3000:
      return true;
    default:
      return false;
  }
}

// The drawing requests.
void draw_request(int n, int code, int colour, int colour2, const std::string& text) {
  GfxServer& s = gfxserver;
  Painter p;
  if (!p) return;
  // Points 0 and 1 are read for all codes, though some use only one of them or take point 1 as
  // angles or sizes.
  const int x0 = X(0), y0 = Y(0), x1 = X(1), y1 = Y(1);
  switch (code) {
    case 2:
      // Sets two colours: the shared context's foreground, which outlives the request, and the
      // painter's, which this drawing uses.
      foreground(colour);
      p.colour(colour);
      p.point(x0, y0);
      break;
    case 3:
      foreground(colour);
      p.colour(colour);
      p.line(x1, y1, x0, y0);
      break;
    case 4: {
      foreground(colour);
      p.colour(colour);
      // Here colour2 is the line's thickness, not a colour. A value of 6 on a vertical line gives
      // an offset of 3 to either side.
      auto [a, b] = band_offset(x1 - x0, y1 - y0, colour2 * 0.5);
      p.fill_polygon(band(x0, y0, x1, y1, a, b));
      break;
    }
    case 5: {
      DashedState dashed;
      foreground(colour);
      p.colour(colour);
      p.line(x1, y1, x0, y0, true);
      break;
    }
    case 6: {
      const double h = n * 0.5 + 1;
      const int kmax = static_cast<int>(h);
      // A negative n gives h of at most 0.5 and draws nothing, which also keeps h = 0 out of the
      // next division.
      if (kmax <= 0) break;
      const int t = static_cast<int>(kShadeRows / h);
      // Paints from the widest band to the narrowest, so the inner ones stay on top. With n = 6, h
      // and kmax are 4: the outer band takes row kShadeRows - 3 * t and the axis row kShadeRows.
      // As t is rounded down, the outer row stays above 0.
      for (int k = kmax; k >= 1; --k) {
        auto [a, b] = band_offset(x1 - x0, y1 - y0, k);
        p.colour((kShadeRows - (k - 1) * t) * 16 + colour);
        p.fill_polygon(band(x0, y0, x1, y1, a, b));
      }
      foreground(colour);
      break;
    }
    case 7:
      foreground(colour);
      p.colour(colour);
      p.fill_rect(0, 0, mainwin.last_width, mainwin.last_height);
      break;
    case 9: {
      foreground(colour);
      p.colour(colour);
      // An x below 1 selects the form with an arrow and is then used with its sign turned. For x0
      // = -10 the arrow starts at 30, its tip is at 45 and the text begins at 60.
      if (x0 >= 1) {
        p.text(x0 + 50, y0, text, s.font_proportional);
      } else {
        p.text(50 - x0, y0, text, s.font_proportional);
        // All heights are in thirds of the text's ascent: the shaft runs from y to y - 2a, the
        // head from y + a to y - 3a, with the tip midway at y - a.
        const int ax = 20 - x0, y = y0, a = s.text_ascent / 3;
        p.fill_polygon({{ax, y}, {ax + 8, y}, {ax + 8, y + a}, {ax + 15, y - a}, {ax + 8, y - 3 * a},
                        {ax + 8, y - 2 * a}, {ax, y - 2 * a}, {ax, y}});
      }
      break;
    }
    case 10:
      foreground(colour);
      p.colour(colour);
      p.arc(x0, y0, n, n, 0, 360, false);
      break;
    case 11:
      foreground(colour2);
      p.colour(colour2);
      p.arc(x0, y0, n, n, 0, 360, true);
      // The outline is drawn after the disc so that it stays visible, and is left out when it
      // would have the same colour.
      if (colour != colour2) {
        foreground(colour);
        p.colour(colour);
        p.arc(x0, y0, n, n, 0, 360, false);
      }
      break;
    case 12: {
      DashedState dashed;
      foreground(colour);
      p.colour(colour);
      p.arc(x0, y0, n, n, 0, 360, false, true);
      break;
    }
    case 13: {
      DashedState dashed;
      foreground(colour);
      p.colour(colour);
      // Point 1 carries the two angle arguments, in the places where request 12 passes 0 and 360.
      p.arc(x0, y0, n, n, x1, y1, false, true);
      break;
    }
    case 14:
    case 15:
    case 16: {
      // Must precede polygon_points, which reserves room for n points without testing n.
      if (n < 1 || n > kMaxPolygonPoints) {
        g_warning("Graphics request %d with %d points: nothing is drawn (1 to %d points)", code, n,
                  kMaxPolygonPoints);
        break;
      }
      foreground(colour);
      p.colour(colour);
      auto pts = polygon_points(n);
      if (code == 15) {
        std::vector<std::pair<double, double>> f(pts.begin(), pts.end());
        // Fewer than three points enclose no area, so they are drawn the way request 16 draws its
        // points.
        if (f.size() >= 3)
          p.fill_polygon(f);
        else
          p.path(pts, false);
      } else {
        p.path(pts, code == 14);
      }
      break;
    }
    case 17:
      // A negative colour2 means no fill. The fill stays inside the outline: corners (10, 10) and
      // (20, 20) give a 9 by 9 fill from (11, 11).
      if (colour2 >= 0) {
        p.colour(colour2);
        p.fill_rect(x0 + 1, y0 + 1, x1 - x0 - 1, y1 - y0 - 1);
      }
      foreground(colour);
      p.colour(colour);
      p.stroke_rect(x0, y0, x1 - x0, y1 - y0);
      break;
    case 19:
      if (GdkPixbuf* pb = load_picture(drawtarget.area, text)) {
        // The point is the picture's centre: a 32 by 32 picture at (100, 100) is placed at (84,
        // 84). The reference is dropped after drawing.
        p.picture(pb, x0 - gdk_pixbuf_get_width(pb) / 2, y0 - gdk_pixbuf_get_height(pb) / 2);
        g_object_unref(pb);
      }
      break;
    case 22: {
      DashedState dashed;
      foreground(colour);
      p.colour(colour);
      // Point 1 gives the two sizes and point 2 the two angle arguments, so unlike the circle
      // requests the sizes may differ.
      p.arc(x0, y0, x1, y1, X(2), Y(2), false, true);
      break;
    }
    case 33:
      foreground(colour);
      p.colour(colour);
      // Here n is the length of one arm: with n = 3 the strokes run from 3 before the centre to 3
      // after it. Request 34 does the same along the diagonals.
      p.line(x0 - n, y0, x0 + n, y0);
      p.line(x0, y0 - n, x0, y0 + n);
      break;
    case 34:
      foreground(colour);
      p.colour(colour);
      p.line(x0 - n, y0 - n, x0 + n, y0 + n);
      p.line(x0 - n, y0 + n, x0 + n, y0 - n);
      break;
    case 40:
      foreground(colour);
      draw_star_marker(p, x0, y0, colour);
      break;
    case 90:
      foreground(colour);
      p.colour(colour);
      p.text(x0, y0, text, s.font_proportional);
      break;
    default:
      break;
  }
}

}  // namespace

bool start_toolkit(const std::string& program_path) {
  static int started = 0;  // 1 started, -1 failed
  if (started == 0) {
    int argc = 1;
    // A writable copy, since the toolkit takes a non-const argument vector and may edit it.
    std::vector<char> arg0(program_path.begin(), program_path.end());
    arg0.push_back('\0');
    char* argv_storage[] = {arg0.data(), nullptr};
    char** argv = argv_storage;
    // Works only before the toolkit's initialisation. It stops GTK from adopting the user's
    // locale, which could change the decimal point in number formatting.
    gtk_disable_setlocale();
    started = gtk_init_check(&argc, &argv) ? 1 : -1;
  } else if (started < 0) {
    // A display may have come since (tests): try again.
    started = gtk_init_check(nullptr, nullptr) ? 1 : -1;
  }
  return started > 0;
}

// Fonts and cursors are released before the assignment, which would otherwise overwrite the only
// pointers to the fonts.
void reset_gfxserver() {
  GfxServer& s = gfxserver;
  drop_font(s.font_fixed);
  drop_font(s.font_proportional);
  drop_font(s.font_interface);
  release_cursors();
  s = GfxServer{};
}

// Event handlers run inside this call, so the display and other shared state may have changed when
// it returns.
void pump_pending_events() {
  if (!gfxserver.display_open) return;
  while (gtk_events_pending()) gtk_main_iteration();
}

// This is the logical width, the advance of the text, so blanks count although they leave no ink.
int text_pixel_width(const PangoFontDescription* font, const std::string& text) {
  cairo_t* cr = scratch_context();
  PangoLayout* layout = new_text_layout(cr, font, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  return w;
}

// Measures the marks actually drawn, without line spacing. The baseline comes in Pango units,
// hence the division; with a baseline at 20 and ink starting at 5 the ascent is 15.
int text_ink_height(const PangoFontDescription* font, const std::string& text, int* ascent) {
  cairo_t* cr = scratch_context();
  PangoLayout* layout = new_text_layout(cr, font, text);
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  g_object_unref(layout);
  cairo_destroy(cr);
  if (ascent) *ascent = baseline - ink.y;
  return ink.height;
}

// n is a reference because a request can answer through it: a failed opening sets it to -1.
int gfx_dispatch(int& n, int code, int colour, int colour2, const char* text) {
  GfxServer& s = gfxserver;
  if (!known_request(code)) return headless_gfx_dispatch(n, code, colour, colour2, text);
  const std::string t = text ? text : "";
  switch (code) {
    case 0:
      close_display();
      return 0;
    case 1:
      return open_display(n);
    case 8:
      foreground(colour);
      return 0;
    case 18:
      legend_data(colour, colour2, text);
      return 0;
    case 30:
      if (s.display_open) rgb_image(n);
      return 0;
    case 31:
      // Both coordinates of point 2 must be nonzero for the offset form; with (5, 0) the plain
      // sphere is drawn.
      if (X(2) != 0 && Y(2) != 0)
        rgb_sphere_offset(X(0), Y(0), X(1), colour, X(2), Y(2), Y(1), X(4));
      else
        rgb_sphere(X(0), Y(0), X(1), colour, Y(1), X(4));
      return 0;
    case 32:
      rgb_stick(X(0), Y(0), X(1), Y(1), colour, colour2, n, X(2), X(3), X(4), X(5), X(6));
      return 0;
    case 70:
      // The answer replaces the x of the request's first point.
      set_X(0, text_pixel_width(s.font_proportional, t));
      return 0;
    case 80:
      if (s.display_open && cfgstate.beep)
        if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
      return 0;
    case 81: {
      if (!s.display_open || !mainwin.window) return 0;
      std::size_t a = t.find_first_not_of(' ');
      // Leading blanks are cut, so "  Run 1" shows as "Run 1"; a text that is empty or all blanks
      // gives the default title.
      std::string title = a == std::string::npos ? std::string() : t.substr(a);
      if (title.empty()) title = "Pulvixan";
      gtk_window_set_title(GTK_WINDOW(mainwin.window), title.c_str());
      return 0;
    }
    case 83:
      allocate_colours(0);
      return 0;
    case 85:
      s.event_pumping = n != 0 ? 1 : 0;
      return 0;
    case 86:
      pump_pending_events();
      return 0;
    case 998:
      // A job is about to run: the menus (but Help) and the main toolbar
      // become insensitive.
      if (s.display_open && mainwin.window) {
        set_menu_sensitivity(mainwin.window, 0);
        set_toolbar_sensitivity("toolbar_main", 0);
      }
      // Handling the queued events here lets the insensitive menus be redrawn before control goes
      // back to the caller. Request 85 switches this on or off.
      if (s.event_pumping) pump_pending_events();
      return 0;
    case 999:
      wait_for_user();
      return 0;
    case 1000:
      // Has an effect only before the first request 1, which passes the path to start_toolkit.
      program_path_arg = t.empty() ? std::string("pulvixan") : t;
      return headless_gfx_dispatch(n, code, colour, colour2, text);
    case 2000: {
      int rc = headless_gfx_dispatch(n, code, colour, colour2, text);
      s.new_project_pending = t.find("newproj") != std::string::npos ? 1 : 0;
      // With "newproj" in the text no busy animation starts, as wait_for_user will open the
      // wizard. Otherwise it starts at once, or is left for open_display when there is no window
      // yet.
      if (!s.new_project_pending) {
        if (s.display_open)
          busy_start();
        else
          s.busy_pending = 1;
      }
      return rc;
    }
    case 3000:
      return headless_gfx_dispatch(n, code, colour, colour2, text);
    default:
      // Without an open display drawing requests are dropped and still return 0.
      if (s.display_open) draw_request(n, code, colour, colour2, t);
      return 0;
  }
}

}  // namespace pulx
