#include "gui/shaded_kernels.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/user_config.h"
#include "gui/colour_table.h"
#include "gui/drawing_target.h"

namespace pulx {

namespace {
constexpr double kHalfRoot2 = 0.7071067811865476;
}

void draw_shaded_sphere(int x, int y, int radius, int colour) {
  const int w = cfgstate.window_width, h = cfgstate.window_height;
  if (x > w || y > h || x < -2 * radius || y < -2 * radius) return;
  Painter p;
  if (!p) return;
  shaded_sphere_kernel(p, x, y, radius, colour, kColourCount / 16 - 2, 16, static_cast<int>(0.6 * radius));
}

void shaded_sphere_kernel(Painter& p, int cx, int cy, double r, int base, int rows, int stride, int hl) {
  const int m = rows - 4;
  const double d = 0.8 * r;
  if (d <= 0) return;
  const double q = ((d - hl) * kHalfRoot2) / (d * d);
  const double s = std::min(d, static_cast<double>(m));
  const int steps = static_cast<int>(s);
  for (int i = 0; i < steps; ++i) {
    int t = static_cast<int>((m / s) * (i + 1));
    t = std::clamp(t, 1, m);
    const double u = r - (d / s) * i;
    const double e = r - u;
    const int b = static_cast<int>(u);
    const int x = static_cast<int>(q * e * e + cx - kHalfRoot2 * e) - b;
    const int y = static_cast<int>(q * e * e + cy - kHalfRoot2 * e) - b;
    p.colour(base + stride * t);
    p.arc(x, y, 2 * b, 2 * b, 0, 360, true);
  }
  shaded_disc_kernel(p, static_cast<int>(cx - kHalfRoot2 * hl), static_cast<int>(cy - kHalfRoot2 * hl),
                     static_cast<int>(std::ceil(0.2 * r)), base + 176, 4, 16, 0);
}

void shaded_disc_kernel(Painter& p, int cx, int cy, int r, int base, int rows, int stride, int g) {
  const int w = cfgstate.window_width, h = cfgstate.window_height;
  const double big_d = r * 1.4142135623730951 * 0.5 + g;
  const double big_n = std::sqrt(2 * big_d * big_d);
  for (int i = r - 1; i >= -r; --i) {
    const int wd = static_cast<int>(std::sqrt(static_cast<double>(r * r - i * i)) + 0.5);
    const int y = cy + i + 1;
    for (int j = -wd; j <= wd - 1; ++j) {
      const int x = cx + j + 1;
      if (x < 0 || x >= w || y < 0 || y >= h) continue;
      double dist = std::sqrt(static_cast<double>((j + g) * (j + g) + (i + g) * (i + g)));
      if (dist <= 0) dist = 1;
      const int k = big_n > 0 ? rows - static_cast<int>(std::ceil(rows * dist / big_n)) + 1 : rows;
      int entry;
      if (k < 1)
        entry = base + stride;
      else if (k < rows)
        entry = k * stride + base;
      else
        entry = 1;
      if (x == cx - g && y == cy - g) entry = 1;
      p.colour(entry);
      p.point(x, y);
    }
  }
}

void draw_star_marker(Painter& p, int x, int y, int colour) {
  static const int kStar[10][2] = {{7, 1}, {9, 6}, {13, 6}, {9, 9}, {12, 14},
                                   {7, 12}, {2, 14}, {5, 9}, {1, 6}, {5, 6}};
  std::vector<std::pair<double, double>> fill;
  std::vector<std::pair<int, int>> outline;
  for (const auto& c : kStar) {
    fill.emplace_back(c[0] + x - 7, c[1] + y - 7);
    outline.emplace_back(c[0] + x - 7, c[1] + y - 7);
  }
  p.colour(cfgstate.background);
  p.fill_polygon(fill);
  p.colour(colour);
  p.path(outline, true);
}

}  // namespace pulx
