#include "core/gfx_gateway.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"

namespace pulx {

GfxPts gfxpts;
std::array<char, 257> gfx_text_buffer{};

void reset_gfxpts() { gfxpts = GfxPts{}; }

int nint(double v) { return static_cast<int>(std::lround(v)); }

void fill_gfx_text_buffer(std::string_view text) {
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(trimmed_length(text)), 256);
  std::memcpy(gfx_text_buffer.data(), text.data(), n);
  gfx_text_buffer[n] = '\0';
}

void gfx_request(int& n, int code, std::string_view text, int colour, int colour2) {
  if (runstate.gfxwanted == 0) return;
  fill_gfx_text_buffer(text);
  int rc = interface_services().gfx_dispatch(n, code, colour, colour2, gfx_text_buffer.data());
  if (rc < 0) n = -1;
}

namespace {

// Requests whose count carries nothing use a scratch word.
void send(int code, std::string_view text = " ", int colour = 0, int colour2 = 0, int n = 0) {
  gfx_request(n, code, text, colour, colour2);
}

void set_point(int k, int x, int y) {
  gfxpts.x[static_cast<std::size_t>(k)] = x;
  gfxpts.y[static_cast<std::size_t>(k)] = y;
}

const std::string kBlank80(80, ' ');

}  // namespace

void gfx_pass_argument(int i, std::string_view text) { send(1000 * i, text, 0, 0, 0); }

void gfx_open_display(std::string_view title, int& status) {
  status = 0;
  gfx_request(status, 1, title, 1, 1);
}

void gfx_main_loop(int mode) { send(999, " ", mode, 0, 0); }

void gfx_event_pumping(int on) { send(85, " ", 0, 0, on); }

void gfx_drain_events() {
  if (runstate.gfxwanted) send(86);
}

void gfx_realloc_colours() { send(83); }

void gfx_set_legend(std::string_view names, int flag, int count) { send(18, names, count, flag); }

void gfx_box(int x1, int y1, int x2, int y2, int colour, int fill) {
  set_point(1, std::min(x1, x2), std::min(y1, y2));
  set_point(2, std::max(x1, x2), std::max(y1, y2));
  send(17, " ", colour, fill, 0);
}

void gfx_window_title(std::string_view title) { send(81, title); }

void gfx_polygon(int n, int colour, int mode) {
  int code = mode == 0 ? 14 : (mode == 1 ? 15 : 16);
  gfx_request(n, code, " ", colour, 0);
}

void gfx_beep(int a, int b) {
  if (!runstate.gfxwanted) return;
  set_point(1, a, b);
  send(80);
}

void gfx_clear() { send(7, " ", viewopt.background_colour, 0, 1); }

void gfx_line(int x1, int y1, int x2, int y2, int colour) {
  set_point(1, x1, y1);
  set_point(2, x2, y2);
  send(3, kBlank80, colour);
}

void gfx_dashed_line(int x1, int y1, int x2, int y2, int colour) {
  set_point(1, x1, y1);
  set_point(2, x2, y2);
  send(5, kBlank80, colour);
}

void gfx_line_real(float x1, float y1, float x2, float y2, int colour) {
  auto px = [](float x) { return nint((static_cast<double>(x) + plotwin.shift_x) * plotwin.scale_x); };
  auto py = [](float y) {
    return plotwin.bottom_row - nint((static_cast<double>(y) + plotwin.shift_y) * plotwin.scale_y);
  };
  set_point(1, px(x1), py(y1));
  set_point(2, px(x2), py(y2));
  send(3, kBlank80, colour);
}

void gfx_dashed_circle(int x, int y, int r, int colour) {
  set_point(1, x - r, y - r);
  send(12, kBlank80, colour, colour, 2 * r);
  gfx_flush();
}

void gfx_dashed_ellipse_arc(int x, int y, int rx, int ry, int start, int extent, int colour) {
  set_point(1, x - rx, y - ry);
  set_point(2, 2 * rx, 2 * ry);
  set_point(3, start, extent);
  send(22, kBlank80, colour, colour, 0);
  gfx_flush();
}

void gfx_dashed_circle_arc(int x, int y, int r, int start, int extent, int colour) {
  set_point(1, x - r, y - r);
  set_point(2, start, extent);
  send(13, kBlank80, colour, colour, 2 * r);
  gfx_flush();
}

void gfx_circle(int x, int y, int r, int colour, int filled, int fill_colour) {
  set_point(1, x - r, y - r);
  if (filled != 0)
    send(11, kBlank80, colour, fill_colour, 2 * r);
  else
    send(10, kBlank80, colour, colour, 2 * r);
}

void gfx_point(int x, int y, int colour) {
  set_point(1, x, y);
  send(2, kBlank80, colour, 0, 1);
}

void gfx_set_colour(int colour) { send(8, " ", colour); }

void gfx_text(int x, int y, std::string_view text, int colour) {
  set_point(1, x, y);
  send(90, text, colour, 0, trimmed_length(text));
}

void gfx_text_marked(int x, int y, std::string_view text, int colour) {
  set_point(1, x, y);
  send(9, text, colour, 0, trimmed_length(text));
}

void gfx_picture(std::string_view name, int x, int y) {
  set_point(1, x, y);
  send(19, name, 0, 0, 0);
}

void gfx_marker(int x, int y, int h, int colour, int kind) {
  set_point(1, x, y);
  send(kind == 0 ? 33 : 34, kBlank80, colour, 0, h);
}

void gfx_star_marker(int x, int y) {
  set_point(1, x, y);
  send(40, " ", viewopt.marker_colour, viewopt.marker_colour, 0);
}

void gfx_thick_line(int x1, int y1, int x2, int y2, int colour, int w) {
  set_point(1, x1, y1);
  set_point(2, x2, y2);
  send(4, " ", colour, 2 * w, 1);
}

void gfx_shaded_line(int x1, int y1, int x2, int y2, int colour, int w) {
  set_point(1, x1, y1);
  set_point(2, x2, y2);
  send(6, " ", colour, 0, 2 * w);
}

void gfx_rgb_image(int mode) { send(30, " ", 1, 1, mode); }

void gfx_sphere(int a1, int a2, int a3, int a4, int colour, int a6, int a7) {
  set_point(1, a1, a2);
  set_point(2, a4, a3);
  set_point(3, a6, a7);
  send(31, " ", colour, 0, 0);
}

void gfx_shaded_rod(int w, int colour, int colour2) { send(32, " ", colour, colour2, 2 * w); }

int gfx_text_width(std::string_view text) {
  int n = trimmed_length(text);
  gfx_request(n, 70, text, 0, 0);
  return gfxpts.x[1];
}

int gfx_text_width_n(std::string_view text, int k) {
  std::string_view part = k == 0 ? text : text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(k, 0))));
  return gfx_text_width(fixed_text(part, 128));
}

void farewell(int mode) {
  if (mode == 1) {
    io::console_line(" Thanks for using " + std::string(trimmed(prodname.name.substr(
                                                 0, static_cast<std::size_t>(prodname.length))))); 
    io::console_line(" Bye");
  }
  if (runstate.guiactive != 0) {
    runstate.guiactive = 0;
    int n = 0;
    gfx_request(n, 0, " ", mode, 1);
  }
}

void gfx_flush() {
  if (runstate.guiactive > 0) interface_services().refresh_drawing_area();
}

void gfx_bicolour_lines(const std::vector<int>& x1, const std::vector<int>& y1,
                        const std::vector<int>& xm, const std::vector<int>& ym,
                        const std::vector<int>& x2, const std::vector<int>& y2,
                        const std::vector<int>& c1, const std::vector<int>& c2, int count,
                        int clear) {
  if (runstate.guiactive <= 0) return;
  interface_services().draw_bicolour_lines(x1, y1, xm, ym, x2, y2, c1, c2, count, clear);
}

void gfx_shaded_sphere_at(int x, int y, int r, int colour) {
  if (runstate.guiactive <= 0) return;
  interface_services().draw_shaded_sphere(x, y, r, colour);
}

void draw_polyline_gui(int first, int last, int colour, std::span<const float> x,
                       std::span<const float> y) {
  if (runstate.guiactive <= 0) return;
  interface_services().draw_polyline_range(first, last, colour, x, y);
}

void colour_to_rgb(int colour, std::array<float, 3>& rgb) {
  interface_services().get_palette_colour(colour, rgb);
}

}  // namespace pulx
