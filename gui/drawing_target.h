// The drawing target: every request draws into the cairo image surface
// (RGB24) of the current drawing area, kept on the area as the object data
// "offscreen", never on a window; refresh_drawing_area (or the "draw"
// signal) paints the surface on the screen.
//
// Pixel rules, those of the old server's graphics context: no
// antialiasing; 1-pixel lines run through pixel centres (coordinate + 0.5)
// and include both end points (a line whose ends coincide sets one pixel);
// fills cover the pixels whose centres lie inside, with the even-odd rule;
// butt caps and miter joins.  Angles are whole degrees counter-clockwise
// from three o'clock with y pointing down.  Dashed strokes are 1 pixel
// wide with the dash {1, 1}; the line state is restored afterwards.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace pulx {

// The shared graphics context.
struct GraphicsContext {
  int foreground = 0;  // colour-table index
  int background = 0;
  int line_width = 0;  // 0 and 1: one pixel
  int dashed = 0;
  int cap_style = 1;   // butt
  int join_style = 0;  // miter
};

struct DrawTarget {
  GtkWidget* area = nullptr;           // the current drawing area
  cairo_surface_t* surface = nullptr;  // its "offscreen" surface (owned by the area)
  int width = 0, height = 0;           // the clip rectangle (0, 0, width, height)
  GraphicsContext gc;
  GraphicsContext saved_gc;            // the values right after creation
  int gc_created = 0;
  int viewer_active = 0;               // a viewer's area is the target
};
extern DrawTarget drawtarget;
void reset_drawtarget();

// Makes an area and its "offscreen" surface the target; the clip
// rectangle becomes the area's size.
void use_area_as_target(GtkWidget* area);

// A cairo context on the target surface with the pixel rules set; false
// when there is no target.  Colours are colour-table indices.
class Painter {
 public:
  Painter();
  explicit Painter(cairo_surface_t* surface, int width, int height);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  explicit operator bool() const { return cr_ != nullptr; }
  cairo_t* cr() const { return cr_; }

  void colour(int index);
  void point(int x, int y);
  // A 1-pixel line from (x0, y0) to (x1, y1), both ends included.
  void line(int x0, int y0, int x1, int y1, bool dashed = false);
  // A 1-pixel path through the points, closed or open.
  void path(const std::vector<std::pair<int, int>>& points, bool closed, bool dashed = false);
  void fill_polygon(const std::vector<std::pair<double, double>>& points);
  void fill_rect(int x, int y, int w, int h);
  // The outline of the rectangle (x, y, w, h): columns x..x+w, rows y..y+h.
  void stroke_rect(int x, int y, int w, int h);
  // An arc in the box (x, y, w, h) from angle a1 over a2 degrees: outlined
  // (the box's w + 1 pixels) or filled (inside the box).
  void arc(int x, int y, int w, int h, int a1, int a2, bool filled, bool dashed = false);
  // Text with its baseline's left end at (x, y); returns its width.
  int text(int x, int y, const std::string& text, const PangoFontDescription* font);
  // A picture with its top left corner at (x, y), drawn over what is there
  // through its transparency.
  void picture(GdkPixbuf* pixbuf, int x, int y);
  // A buffer of packed RGB bytes (3 a pixel, stride 3 w) at (0, 0).
  void rgb_image(const unsigned char* rgb, int w, int h);

 private:
  void stroke(bool dashed);
  cairo_t* cr_ = nullptr;
};

// A text layout on a cairo context in a font, with the font options of
// the drawing area (no antialiasing, full hinting).  The caller unrefs it.
PangoLayout* new_text_layout(cairo_t* cr, const PangoFontDescription* font, const std::string& text);

// The RGB of a colour-table entry as cairo takes it.
void colour_rgb(int index, double& r, double& g, double& b);

// The 0x00RRGGBB value of a surface pixel; 0xff000000 outside.
unsigned int surface_pixel(cairo_surface_t* surface, int x, int y);

}  // namespace pulx
