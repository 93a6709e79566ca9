#include "gui/science_services.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/user_config.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/widget_lookup.h"

namespace pulx {

namespace {

// A pixel coordinate of the science side as the old server took it:
// truncated to an int, then to 16 bits.
int to_short(float v) {
  double d = std::isfinite(v) ? std::clamp(static_cast<double>(v), -2147483648.0, 2147483647.0) : 0.0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(d));
}

}  // namespace

void paint_area_now(GtkWidget* area) {
  if (!area || !gtk_widget_get_realized(area)) return;
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen"));
  GdkWindow* win = gtk_widget_get_window(area);
  if (!surface || !win || !gdk_window_is_viewable(win)) return;
  cairo_rectangle_int_t rect{0, 0, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area)};
  cairo_region_t* region = cairo_region_create_rectangle(&rect);
  GdkDrawingContext* ctx = gdk_window_begin_draw_frame(win, region);
  if (ctx) {
    cairo_t* cr = gdk_drawing_context_get_cairo_context(ctx);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    gdk_window_end_draw_frame(win, ctx);
  }
  cairo_region_destroy(region);
  gdk_display_flush(gdk_window_get_display(win));
}

void refresh_drawing_area() {
  if (!gfxserver.display_open) return;
  paint_area_now(drawtarget.area);
}

void statusbar_message(const std::string& text) {
  mainwin.status_text = text;
  if (!mainwin.window || !mainwin.statusbar_on) return;
  GtkWidget* status = find_widget_by_name(mainwin.window, "statusbar");
  if (!status) return;
  gtk_statusbar_pop(GTK_STATUSBAR(status), mainwin.statusbar_context);
  gtk_statusbar_push(GTK_STATUSBAR(status), mainwin.statusbar_context, text.c_str());
  gtk_widget_queue_draw(status);
}

int progress_control(int operation, int q, int r, const std::string& text) {
  if (!gfxserver.display_open) return 0;
  if (gfxserver.event_pumping) pump_pending_events();
  if (!mainwin.statusbar_on || !mainwin.window) return 0;
  GtkWidget* bar = find_widget_by_name(mainwin.window, "progressbar");
  switch (operation) {
    case 1: {
      double f = static_cast<double>(q) / static_cast<double>(r);
      if (std::isnan(f) || f < 0) f = 0.0;
      if (f > 1) f = 1.0;
      if (bar) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), f);
        gtk_widget_queue_draw(bar);
      }
      break;
    }
    case 2:
      if (bar) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
        gtk_widget_show(bar);
        gtk_widget_queue_draw(bar);
      }
      break;
    case 3:
      if (bar) gtk_widget_hide(bar);
      break;
    case 4:
      statusbar_message(text);
      break;
    default:
      break;
  }
  return 0;
}

void draw_bicolour_lines(const std::vector<int>& x1, const std::vector<int>& y1, const std::vector<int>& xm,
                         const std::vector<int>& ym, const std::vector<int>& x2, const std::vector<int>& y2,
                         const std::vector<int>& colour1, const std::vector<int>& colour2, int count, int clear) {
  Painter p;
  if (!p) return;
  if (clear != 0) {
    p.colour(cfgstate.background);
    p.fill_rect(0, 0, mainwin.last_width, mainwin.last_height);
  }
  const std::size_t n = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(count, 0)),
      std::min({x1.size(), y1.size(), xm.size(), ym.size(), x2.size(), y2.size(), colour1.size(), colour2.size()}));
  int last = -1;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (first || colour1[i] != last) p.colour(last = colour1[i]);
    first = false;
    p.line(x1[i], y1[i], xm[i], ym[i]);
    if (colour2[i] != last) p.colour(last = colour2[i]);
    p.line(xm[i], ym[i], x2[i], y2[i]);
  }
  drawtarget.gc.foreground = last >= 0 ? last : drawtarget.gc.foreground;
}

void draw_polyline_range(int first, int last, int colour, std::span<const float> x, std::span<const float> y) {
  const long size = static_cast<long>(std::min(x.size(), y.size()));
  const long a = std::max(first, 1), b = std::min<long>(last, size);
  if (b < a) return;
  std::vector<std::pair<int, int>> pts;
  pts.reserve(static_cast<std::size_t>(b - a + 1));
  for (long k = a; k <= b; ++k)
    pts.emplace_back(to_short(x[static_cast<std::size_t>(k - 1)]), to_short(y[static_cast<std::size_t>(k - 1)]));
  Painter p;
  if (!p) return;
  drawtarget.gc.foreground = colour;
  p.colour(colour);
  p.path(pts, false);
}

void draw_cross_marker(int x, int y, int colour) {
  {
    Painter p;
    if (!p) return;
    drawtarget.gc.foreground = colour;
    p.colour(colour);
    p.line(x - 6, y, x + 6, y);
    p.line(x, y - 6, x, y + 6);
  }
  paint_area_now(drawtarget.area);
}

}  // namespace pulx
