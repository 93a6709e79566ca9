/*
 * Turns drawing requests in whole pixels and colour-table indices into cairo calls on an offscreen
 * image surface. use_area_as_target fills the shared drawtarget from an area; a default Painter
 * reads surface, size and foreground from it once, when constructed, so a later change of target
 * does not reach a Painter that already exists. Shapes are built as paths and end in a fill or in
 * stroke, which consume the path. With a null surface the context stays null and the public
 * drawing calls return at once.
 */
#include "gui/drawing_target.h"

#include <algorithm>
#include <cmath>

#include "gui/colour_table.h"
#include "gui/gfx_server.h"

namespace pulx {

DrawTarget drawtarget;

void reset_drawtarget() { drawtarget = DrawTarget{}; }

// The surface pointer is borrowed from the area and the size is read here, so a new surface on the
// same area goes unnoticed unless the target is set again. A null area or a missing surface gives
// a null surface of 0 x 0; the shared gc is left alone.
void use_area_as_target(GtkWidget* area) {
  drawtarget.area = area;
  auto* surface = area ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen")) : nullptr;
  drawtarget.surface = surface;
  drawtarget.width = surface ? cairo_image_surface_get_width(surface) : 0;
  drawtarget.height = surface ? cairo_image_surface_get_height(surface) : 0;
}

void colour_rgb(int index, double& r, double& g, double& b) {
  // An index out of range takes the nearest end of the table, so -1 reads entry 0.
  const ColourEntry& e = colourtab.entries[static_cast<std::size_t>(std::clamp(index, 0, kColourCount - 1))];
  r = e.red / 65535.0;
  g = e.green / 65535.0;
  b = e.blue / 65535.0;
}

// Inside pixels have their top byte cleared, so a black pixel gives 0 and stays distinct from the
// 0xff000000 of a null surface or a point outside.
unsigned int surface_pixel(cairo_surface_t* surface, int x, int y) {
  if (!surface) return 0xff000000u;
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0xff000000u;
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
  return row[x] & 0x00ffffffu;
}

Painter::Painter() : Painter(drawtarget.surface, drawtarget.width, drawtarget.height) {}

Painter::Painter(cairo_surface_t* surface, int width, int height) {
  if (!surface) return;
  cr_ = cairo_create(surface);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_line_width(cr_, 1.0);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  // Square corners keep their mitre; sharper ones are bevelled, so that a
  // one-pixel line never grows spikes at the peaks of a pattern.
  cairo_set_miter_limit(cr_, 1.5);
  cairo_rectangle(cr_, 0, 0, width, height);
  cairo_clip(cr_);
  colour(drawtarget.gc.foreground);
}

Painter::~Painter() {
  if (cr_) cairo_destroy(cr_);
}

void Painter::colour(int index) {
  if (!cr_) return;
  double r, g, b;
  colour_rgb(index, r, g, b);
  cairo_set_source_rgb(cr_, r, g, b);
}

void Painter::point(int x, int y) { fill_rect(x, y, 1, 1); }

// Needs a non-null context and a finished path. The dash is cleared again because it would
// otherwise stay on the context for the next solid line.
void Painter::stroke(bool dashed) {
  if (dashed) {
    static const double dash[] = {1.0, 1.0};
    cairo_set_dash(cr_, dash, 2, 0.0);
  }
  cairo_stroke(cr_);
  if (dashed) cairo_set_dash(cr_, nullptr, 0, 0.0);
}

void Painter::line(int x0, int y0, int x1, int y1, bool dashed) {
  if (!cr_) return;
  if (x0 == x1 && y0 == y1) {
    point(x0, y0);
    return;
  }
  // The segment through the pixel centres, lengthened by half a pixel at
  // each end: with butt caps it then covers both end pixels, as a thin
  // line of the old server did.
  double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
  dx /= len;
  dy /= len;
  // From (2, 3) to (5, 3) the unit direction is (1, 0), and the segment runs from (2.0, 3.5) to
  // (6.0, 3.5): columns 2 to 5, four pixels.
  cairo_move_to(cr_, x0 + 0.5 - 0.5 * dx, y0 + 0.5 - 0.5 * dy);
  cairo_line_to(cr_, x1 + 0.5 + 0.5 * dx, y1 + 0.5 + 0.5 * dy);
  stroke(dashed);
}

void Painter::path(const std::vector<std::pair<int, int>>& pts, bool closed, bool dashed) {
  if (!cr_ || pts.empty()) return;
  if (pts.size() == 1) {
    point(pts[0].first, pts[0].second);
    return;
  }
  bool all_same = std::all_of(pts.begin(), pts.end(), [&](const auto& p) { return p == pts[0]; });
  if (all_same) {
    point(pts[0].first, pts[0].second);
    return;
  }
  auto ext = [](const std::pair<int, int>& a, const std::pair<int, int>& b, double& ex, double& ey) {
    double dx = a.first - b.first, dy = a.second - b.second, len = std::hypot(dx, dy);
    ex = len > 0 ? 0.5 * dx / len : 0.0;
    ey = len > 0 ? 0.5 * dy / len : 0.0;
  };
  const std::size_t n = pts.size();
  double ex = 0, ey = 0;
  if (!closed) {
    // Repeated points at the start give no direction, so the first different one is sought; the
    // all_same test above makes sure that there is one. The far end is treated alike below.
    std::size_t k = 1;
    while (k < n - 1 && pts[k] == pts[0]) ++k;
    ext(pts[0], pts[k], ex, ey);
  }
  cairo_move_to(cr_, pts[0].first + 0.5 + ex, pts[0].second + 0.5 + ey);
  for (std::size_t k = 1; k < n; ++k) {
    double fx = 0, fy = 0;
    if (!closed && k == n - 1) {
      std::size_t j = n - 2;
      while (j > 0 && pts[j] == pts[n - 1]) --j;
      ext(pts[n - 1], pts[j], fx, fy);
    }
    cairo_line_to(cr_, pts[k].first + 0.5 + fx, pts[k].second + 0.5 + fy);
  }
  if (closed) cairo_close_path(cr_);
  stroke(dashed);
}

void Painter::fill_polygon(const std::vector<std::pair<double, double>>& pts) {
  if (!cr_ || pts.size() < 3) return;
  cairo_move_to(cr_, pts[0].first, pts[0].second);
  for (std::size_t k = 1; k < pts.size(); ++k) cairo_line_to(cr_, pts[k].first, pts[k].second);
  cairo_close_path(cr_);
  cairo_fill(cr_);
}

void Painter::fill_rect(int x, int y, int w, int h) {
  if (!cr_ || w <= 0 || h <= 0) return;
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void Painter::stroke_rect(int x, int y, int w, int h) {
  if (!cr_ || w < 0 || h < 0) return;
  if (w == 0 || h == 0) {
    line(x, y, x + w, y + h);
    return;
  }
  path({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true);
}

void Painter::arc(int x, int y, int w, int h, int a1, int a2, bool filled, bool dashed) {
  if (!cr_ || w < 0 || h < 0) return;
  if (w == 0 || h == 0) {
    if (!filled) line(x, y, x + w, y + h, dashed);
    return;
  }
  // With x = 0 and w = 10 the outline has centre 5.5 and radius 5, reaching from 0.5 to 10.5, the
  // centres of pixels 0 and 10; the filled shape spans 0 to 10 and covers ten columns.
  const double off = filled ? 0.0 : 0.5;
  const double cx = x + w / 2.0 + off, cy = y + h / 2.0 + off;
  // cairo's angles grow clockwise while y points down, hence the signs: a1 = 0 and a2 = 90 end at
  // -pi/2, and cairo_arc_negative goes from three o'clock up to twelve.
  const double start = -a1 * M_PI / 180.0, end = -(a1 + a2) * M_PI / 180.0;
  const bool full = std::abs(a2) >= 360;
  cairo_save(cr_);
  cairo_translate(cr_, cx, cy);
  cairo_scale(cr_, w / 2.0, h / 2.0);
  if (filled && !full) cairo_move_to(cr_, 0, 0);
  if (full)
    cairo_arc(cr_, 0, 0, 1.0, 0, 2 * M_PI);
  else if (a2 > 0)
    cairo_arc_negative(cr_, 0, 0, 1.0, start, end);
  else
    cairo_arc(cr_, 0, 0, 1.0, start, end);
  if (filled && !full) cairo_close_path(cr_);
  // Undoing the scale before the stroke keeps the pen one pixel wide; the path already built
  // survives the restore.
  cairo_restore(cr_);
  if (filled)
    cairo_fill(cr_);
  else
    stroke(dashed);
}

PangoLayout* new_text_layout(cairo_t* cr, const PangoFontDescription* font, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
  cairo_font_options_destroy(opts);
  pango_layout_context_changed(layout);
  if (font) pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

int Painter::text(int x, int y, const std::string& text, const PangoFontDescription* font) {
  if (!cr_) return 0;
  PangoLayout* layout = new_text_layout(cr_, font, text);
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  cairo_move_to(cr_, x, y - baseline);
  pango_cairo_show_layout(cr_, layout);
  // Drops the current point, from which an outlined arc drawn next would otherwise start with a
  // stray line.
  cairo_new_path(cr_);
  g_object_unref(layout);
  return width;
}

void Painter::picture(GdkPixbuf* pixbuf, int x, int y) {
  if (!cr_ || !pixbuf) return;
  cairo_save(cr_);
  gdk_cairo_set_source_pixbuf(cr_, pixbuf, x, y);
  cairo_rectangle(cr_, x, y, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void Painter::rgb_image(const unsigned char* rgb, int w, int h) {
  if (!cr_ || !rgb || w <= 0 || h <= 0) return;
  // The pixbuf only wraps the caller's bytes: no copy is made here and its release does not free
  // them.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, w, h, 3 * w, nullptr, nullptr);
  cairo_save(cr_);
  gdk_cairo_set_source_pixbuf(cr_, pb, 0, 0);
  cairo_rectangle(cr_, 0, 0, w, h);
  cairo_fill(cr_);
  cairo_restore(cr_);
  g_object_unref(pb);
}

}  // namespace pulx
