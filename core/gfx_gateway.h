// The graphics gateway: every drawing and control step of the interface
// passes through gfx_request, which hands a request code, the shared
// point arrays, a count, two colours and a text to the graphics server.
// With graphics not wanted (`runstate.gfxwanted` 0) every request returns
// at once, so a stage may draw unconditionally and run the same in batch.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pulx {

inline constexpr int kGfxPoints = 1536;

// The point arrays, 1-based: point k is (x[k], y[k]); pixels of the
// drawing area, origin top left, y downwards.
struct GfxPts {
  std::array<std::int32_t, kGfxPoints + 1> x{};
  std::array<std::int32_t, kGfxPoints + 1> y{};
};
extern GfxPts gfxpts;
void reset_gfxpts();

// The request's text as the server received it: at most 256 characters,
// zero-terminated.
extern std::array<char, 257> gfx_text_buffer;
// Puts the text, cut after its last character that is neither blank nor
// NUL (and to 256 characters), into gfx_text_buffer.
void fill_gfx_text_buffer(std::string_view text);

// The gateway.  n is in/out; a negative result of the server sets n to -1.
void gfx_request(int& n, int code, std::string_view text, int colour, int colour2);

// Request routines, one per kind of step.
void gfx_pass_argument(int i, std::string_view text);           // 1000 * i
void gfx_open_display(std::string_view title, int& status);    // 1
void gfx_main_loop(int mode);                                   // 999
void gfx_event_pumping(int on);                                 // 85
void gfx_drain_events();                                        // 86
void gfx_realloc_colours();                                     // 83
void gfx_set_legend(std::string_view names, int flag, int count);  // 18
void gfx_box(int x1, int y1, int x2, int y2, int colour, int fill);  // 17
void gfx_window_title(std::string_view title);                  // 81
void gfx_polygon(int n, int colour, int mode);                  // 14, 15, 16
void gfx_beep(int a, int b);                                    // 80
void gfx_clear();                                               // 7
void gfx_line(int x1, int y1, int x2, int y2, int colour);       // 3
void gfx_dashed_line(int x1, int y1, int x2, int y2, int colour);  // 5
void gfx_line_real(float x1, float y1, float x2, float y2, int colour);  // 3
void gfx_dashed_circle(int x, int y, int r, int colour);        // 12
void gfx_dashed_ellipse_arc(int x, int y, int rx, int ry, int start, int extent, int colour);  // 22
void gfx_dashed_circle_arc(int x, int y, int r, int start, int extent, int colour);  // 13
void gfx_circle(int x, int y, int r, int colour, int filled, int fill_colour);  // 10, 11
void gfx_point(int x, int y, int colour);                       // 2
void gfx_set_colour(int colour);                                // 8
void gfx_text(int x, int y, std::string_view text, int colour);  // 90
void gfx_text_marked(int x, int y, std::string_view text, int colour);  // 9
void gfx_picture(std::string_view name, int x, int y);          // 19
void gfx_marker(int x, int y, int h, int colour, int kind);     // 33, 34
void gfx_star_marker(int x, int y);                             // 40
void gfx_thick_line(int x1, int y1, int x2, int y2, int colour, int w);  // 4
void gfx_shaded_line(int x1, int y1, int x2, int y2, int colour, int w);  // 6
void gfx_rgb_image(int mode);                                   // 30
void gfx_sphere(int a1, int a2, int a3, int a4, int colour, int a6, int a7);  // 31
void gfx_shaded_rod(int w, int colour, int colour2);            // 32
int gfx_text_width(std::string_view text);                      // 70
int gfx_text_width_n(std::string_view text, int k);             // 70

// Ends the interface side.  Mode 1: " Thanks for using Pulvixan" and
// " Bye" on the console; then, while a main window is up, request 0
// (mode 1 ends the program, mode 0 closes the main window only).
void farewell(int mode);

// Direct drawing services (no effect while no display is open).
void gfx_flush();
void gfx_bicolour_lines(const std::vector<int>& x1, const std::vector<int>& y1,
                        const std::vector<int>& xm, const std::vector<int>& ym,
                        const std::vector<int>& x2, const std::vector<int>& y2,
                        const std::vector<int>& c1, const std::vector<int>& c2, int count, int clear);
void gfx_shaded_sphere_at(int x, int y, int r, int colour);
// One polyline through the points first..last (1-based, inclusive: x[0] is
// point 1) of two arrays of pixel coordinates, in the colour-table colour
// `colour`; the Rietveld stage draws one reflection's window with it.
void draw_polyline_gui(int first, int last, int colour, std::span<const float> x,
                       std::span<const float> y);
void colour_to_rgb(int colour, std::array<float, 3>& rgb);

// Nearest integer, halves away from zero.
int nint(double v);

}  // namespace pulx
