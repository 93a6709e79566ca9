/*
 * Computes the drawn cursors cell by cell from small formulas instead of stored bitmaps.
 * cursor_picture asks cell for a letter at each of the 256 positions and turns it into a pixel,
 * and build_cursors wraps the pictures with their hot spots and stores the results in gfxserver.
 * That structure owns one reference to each cursor until release_cursors drops it.
 */
#include "gui/cursors.h"

#include <cstdlib>

#include "gui/gfx_server.h"

namespace pulx {

namespace {

// 'X' foreground, 'o' background (its outline), '.' transparent.
char crosshair(int x, int y) {
  // The centre cell (8, 8) fails both tests and stays transparent, so the exact point aimed at
  // remains visible. Cell (7, 8) is on an arm and gives 'X'; (7, 7) lies beside one and gives 'o'.
  if ((x == 8 || y == 8) && !(x == 8 && y == 8)) return 'X';
  if ((std::abs(x - 8) == 1 && y != 8) || (std::abs(y - 8) == 1 && x != 8)) return 'o';
  return '.';
}

char box(int x, int y, bool dashed) {
  // A square with its bottom left corner at the hot spot.
  const bool edge = (x == 0 || x == 11) ? (y >= 4 && y <= 15) : ((y == 4 || y == 15) && x <= 11);
  if (edge) return (!dashed || (x + y) % 2 == 0) ? 'X' : 'o';
  const bool rim = (x == 1 || x == 10) ? (y >= 5 && y <= 14) : ((y == 5 || y == 14) && x >= 1 && x <= 10);
  return rim ? 'o' : '.';
}

char hourglass(int x, int y) {
  if (y == 0 || y == 15) return x <= 12 ? 'X' : '.';
  const int mid = 7;  // the waist between rows 7 and 8
  // The half width shrinks to the waist and grows again: row 1 gives 6, so edges at columns 0 and
  // 12; rows 7 and 8 give 0, one cell at column 6; row 14 gives 6 again. The upper half is filled
  // with 'o', the lower with 'X'.
  const int half = y <= mid ? mid - y : y - mid - 1;
  const int l = 6 - half, r = 6 + half;
  if (x == l || x == r) return 'X';
  if (x > l && x < r) return y > mid ? 'X' : 'o';
  return '.';
}

char cell(int kind, int x, int y) {
  switch (kind) {
    case 0: return crosshair(x, y);
    case 1: return box(x, y, false);
    case 2: return box(x, y, true);
    default: return hourglass(x, y);
  }
}

GdkCursor* from_picture(GdkDisplay* display, int kind, int hx, int hy) {
  GdkPixbuf* pb = cursor_picture(kind);
  GdkCursor* c = gdk_cursor_new_from_pixbuf(display, pb, hx, hy);
  g_object_unref(pb);
  return c;
}

// Takes the pointer by reference to null it, so a second release does nothing.
void drop(GdkCursor*& c) {
  if (c) g_object_unref(c);
  c = nullptr;
}

}  // namespace

GdkPixbuf* cursor_picture(int kind) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Rows are addressed by the stride because GdkPixbuf may pad them beyond 16 x 4 bytes.
      guchar* p = px + y * stride + x * 4;
      switch (cell(kind, x, y)) {
        case 'X': p[0] = 0; p[1] = 0; p[2] = 255; p[3] = 255; break;       // (0, 0, 65535)
        case 'o': p[0] = 194; p[1] = 194; p[2] = 0; p[3] = 255; break;    // (50000, 50000, 0)
        default: p[0] = p[1] = p[2] = p[3] = 0; break;
      }
    }
  return pb;
}

void build_cursors(GdkDisplay* display) {
  // The old cursors must go first, or overwriting the pointers below would leak them.
  release_cursors();
  GfxServer& s = gfxserver;
  s.cursor_default = gdk_cursor_new_for_display(display, GDK_TOP_LEFT_ARROW);
  s.cursor_help = gdk_cursor_new_for_display(display, GDK_QUESTION_ARROW);
  s.cursor_crosshair = from_picture(display, 0, 8, 8);
  s.cursor_box = from_picture(display, 1, 0, 15);
  s.cursor_dashed_box = from_picture(display, 2, 0, 15);
  s.cursor_wait = from_picture(display, 3, 0, 0);
}

void release_cursors() {
  GfxServer& s = gfxserver;
  drop(s.cursor_default);
  drop(s.cursor_help);
  drop(s.cursor_crosshair);
  drop(s.cursor_box);
  drop(s.cursor_dashed_box);
  drop(s.cursor_wait);
}

}  // namespace pulx
