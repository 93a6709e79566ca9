/*
 * Builds the 16-bit colour table from the current scheme and draws shaded spheres and sticks into
 * the RGB image held by gfxserver. allocate_colours fills colourtab.entries, and the drawing
 * routines read their base colours back from there, so it has to run first. Each shape works out a
 * depth and a brightness per pixel, mixes base and highlight colour through lit_component or
 * blend_toward, and hands the result to rgb_pixel for the depth test. With viewopt.special_scheme
 * set, the base colour comes from depth instead of the table.
 */
#include "gui/colour_table.h"

#include <algorithm>
#include <cmath>

#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"

namespace pulx {

ColourTableState colourtab;
// Optional hook: while it is null, allocate_colours skips the writing step even when asked to
// rewrite.
void (*colour_scheme_writer)() = nullptr;

// Leaves gfxserver.colours_allocated alone; while that flag is set, allocate_colours still skips
// the last 16 entries.
void reset_colourtab() { colourtab = ColourTableState{}; }

namespace {

// The viewer's named-colour words take these entries: black, dark blue,
// dark green, dark cyan, dark red, dark magenta, olive, light grey, dark
// grey, blue, green, cyan, red, magenta, yellow, white.
constexpr int kNamedColourEntries[16] = {240, 244, 245, 246, 247, 248, 249, 242,
                                         243, 250, 251, 252, 253, 254, 255, 241};

// An entry's base colour in 8 bits, as the kernels take it.
std::array<int, 3> base8(int colour) {
  const ColourEntry& e = colourtab.entries[static_cast<std::size_t>(std::clamp(colour, 0, kColourCount - 1))];
  // The sum is done in int, so a full component gives 65536 / 257 = 255 instead of wrapping to 0.
  return {static_cast<int>((e.red + 1) / 257), static_cast<int>((e.green + 1) / 257),
          static_cast<int>((e.blue + 1) / 257)};
}

// The depth-cued colour of the special scheme.
std::array<int, 3> depth_cue(double o) {
  // All three components reach the highlight at o = 1 but fade at different rates: with a
  // highlight of 200 each, o = 0.5 gives 100, 125, 150.
  const auto& h = colourtab.highlight_rgb;
  return {blend_toward(0, h[0], o, 1.0), blend_toward(static_cast<int>(h[1] * o * 0.5), h[1], o, 1.0),
          blend_toward(static_cast<int>(o * h[2]), h[2], o, 1.0)};
}

double depth_fraction(double depth, int depth_scale) {
  // A scale of 0 turns cueing off: the fraction is 1, so the full highlight colour is used.
  return depth_scale != 0 ? depth / depth_scale : 1.0;
}

bool rgb_image_open() {
  const GfxServer& s = gfxserver;
  return s.rgb_width > 0 && s.rgb_height > 0 && !s.rgb_buffer.empty() && !s.depth_buffer.empty();
}

// Writes a pixel of the RGB image when its depth passes: >= the stored
// depth, or > with `strict`.
void rgb_pixel(int x, int y, int depth, const std::array<int, 3>& rgb, bool strict) {
  GfxServer& s = gfxserver;
  if (x < 0 || y < 0 || x >= s.rgb_width || y >= s.rgb_height) return;
  // The depth buffer is stored column by column, the image row by row. In a 100 x 50 image, pixel
  // (2, 3) has depth index 2 * 50 + 3 = 103 and byte offset (2 + 3 * 100) * 3 = 906.
  int& stored = s.depth_buffer[static_cast<std::size_t>(x) * static_cast<std::size_t>(s.rgb_height) +
                               static_cast<std::size_t>(y)];
  // Larger depths win. On a tie the new pixel replaces the old one, unless strict is set.
  if (strict ? depth <= stored : depth < stored) return;
  stored = depth;
  s.rgb_offset = (x + y * s.rgb_width) * 3;
  auto* p = s.rgb_buffer.data() + s.rgb_offset;
  for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(std::clamp(rgb[static_cast<std::size_t>(k)], 0, 255));
}

}  // namespace

void allocate_colours(int rewrite) {
  GfxServer& s = gfxserver;
  int n = kColourCount;
  if (s.colours_allocated) n = kColourCount - 16;  // the fixed colours stay
  const ColourScheme& scheme =
      cfgstate.schemes[static_cast<std::size_t>(std::clamp(cfgstate.current_scheme, 0, 3))];
  auto& t = colourtab.colour_template;
  SchemeColours base{};
  for (std::size_t b = 0; b < 16; ++b)
    for (std::size_t k = 0; k < 3; ++k) base[b][k] = scheme.base[b][k];
  const Rgb8 highlight{colourtab.highlight_rgb[0], colourtab.highlight_rgb[1], colourtab.highlight_rgb[2]};
  const pulx::ColourTable table = build_colour_table(base, highlight, viewopt.special_scheme != 0);
  // The scheme's 240 entries every time; the 16 fixed colours once.
  for (int e = 0; e < kColourCount - 16; ++e) t[static_cast<std::size_t>(e)] = table[static_cast<std::size_t>(e)];
  if (!colourtab.fixed_allocated) {
    for (int e = kColourCount - 16; e < kColourCount; ++e)
      t[static_cast<std::size_t>(e)] = table[static_cast<std::size_t>(e)];
    colourtab.fixed_allocated = 1;
  }
  const int scale = static_cast<int>(kColourScale);
  for (int e = 0; e < n; ++e) {
    auto& c = t[static_cast<std::size_t>(e)];
    // Scales in place, so an entry must be freshly copied from the table each time it passes here.
    // The fixed entries are copied once, and n leaves them out on later calls.
    for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = std::clamp(c[static_cast<std::size_t>(k)], 0, 255) * scale;
    ColourEntry& entry = colourtab.entries[static_cast<std::size_t>(e)];
    entry.red = static_cast<unsigned short>(c[0]);
    entry.green = static_cast<unsigned short>(c[1]);
    entry.blue = static_cast<unsigned short>(c[2]);
    // Packs the 8-bit components as 0xRRGGBB: (255, 128, 0) becomes 0xFF8000.
    entry.pixel = (static_cast<unsigned int>(c[0] / scale) << 16) | (static_cast<unsigned int>(c[1] / scale) << 8) |
                  static_cast<unsigned int>(c[2] / scale);
  }
  colourtab.failures = 0;
  colourtab.last_count = n;
  drawtarget.gc.background = cfgstate.background;
  s.colours_allocated = 1;
  for (std::size_t k = 0; k < 16; ++k) viewopt.named_colours[k] = kNamedColourEntries[k];
  // Comes last, so a writer that reads the table finds the new colours.
  if (rewrite != 0 && colour_scheme_writer) colour_scheme_writer();
}

void get_palette_colour(int index, double& red, double& green, double& blue) {
  const ColourEntry& e = colourtab.entries[static_cast<std::size_t>(std::clamp(index, 0, kColourCount - 1))];
  red = e.red / 65535.0;
  green = e.green / 65535.0;
  blue = e.blue / 65535.0;
}

// Squares x k - 1 times: k = 1 returns x, k = 2 its square, k = 3 its fourth power; k = 0 gives
// the square root.
double power_of_two_or_root(double x, int k) {
  if (k == 0) return std::sqrt(x);
  for (int i = 1; i < k; ++i) x *= x;
  return x;
}

int blend_toward(int a, int h, double c, double w) {
  double v;
  // The cases w = 0 and w = 1 are split off because the general formulas divide by w and by 1 - w.
  // Otherwise the colour climbs from 0.2 a at c = 0 to a at c = w, then moves to h at c = 1: a =
  // 100, h = 200, w = 0.75, c = 0.875 gives 150.
  if (w == 0.0)
    v = a * c;
  else if (w == 1.0)
    v = a + (h - a) * c;
  else if (c > w)
    v = (a - h) * (1.0 - c) / (1.0 - w) + h;
  else
    v = a * std::min(1.0, 0.8 * c / w + 0.2);
  return static_cast<int>(v);
}

int lit_component(int a, int h, double c, double w) {
  double v;
  // Up to w the base colour is dimmed, from 30% at c = 0 to full at c = w. Above it some highlight
  // is mixed in: a = 100, h = 200, c = 1, w = 0.99 gives f = 199 and a result of 134, or 104 in
  // the special scheme.
  if (c <= w) {
    v = (0.7 * c / w + 0.3) * a;
  } else {
    double f = a + (h - a) * w / c;
    v = viewopt.special_scheme ? 0.95 * a + 0.05 * f : 0.65 * a + 0.35 * f;
  }
  return static_cast<int>(v);
}

void rgb_sphere(int cx, int cy, int radius, int colour, int depth, int depth_scale) {
  if (!rgb_image_open()) return;
  const int big_r = std::max(radius, 1);
  double rr = big_r;
  if (rr < 0.5) rr = 1.0;
  std::array<int, 3> base = viewopt.special_scheme
                                ? depth_cue(0.8 * depth_fraction(depth, depth_scale) + 0.2)
                                : base8(colour);
  const auto& hl = colourtab.highlight_rgb;
  for (int i = big_r - 1; i >= -big_r; --i) {
    const int x = cx + i + 1;
    const int w = static_cast<int>(std::sqrt(static_cast<double>(big_r * big_r - i * i)) + 0.5);
    for (int j = -w; j <= w - 1; ++j) {
      const int y = cy + j + 1;
      if (x < 0 || y < 0 || x >= gfxserver.rgb_width || y >= gfxserver.rgb_height) continue;
      // Uses the radius as passed, not big_r, so radius 0 draws nothing and radius 1 draws the
      // single pixel (cx + 1, cy + 1).
      const double t = static_cast<double>(radius) * radius - static_cast<double>(j) * j - static_cast<double>(i) * i;
      if (t <= 0) continue;
      const int nd = static_cast<int>(std::sqrt(std::sqrt(t)) + depth);
      // Brightness is the height of the sphere's surface over its radius: 1 at the centre, falling
      // to 0 at the rim.
      const double c = std::min(std::sqrt(t) / rr, 1.0);
      std::array<int, 3> rgb{};
      for (std::size_t k = 0; k < 3; ++k) rgb[k] = lit_component(base[k], hl[k], c, 0.99);
      rgb_pixel(x, y, nd, rgb, false);
    }
  }
}

void rgb_sphere_offset(int cx, int cy, int radius, int colour, int lx, int ly, int depth, int depth_scale) {
  if (!rgb_image_open()) return;
  // lx and ly place the highlight in percent of the radius, with ly negated.
  const double u = radius * lx * 0.01;
  const double t = -radius * ly * 0.01;
  // The greatest distance from the highlight to the rim, which keeps c from dropping below 0 on
  // the far side.
  double v = radius + std::sqrt(t * t + u * u);
  if (v < 0.5) v = 1.0;
  // The highlight blend covers pixels with c > w. That is a spot of 10 pixels radius for v = 100
  // (w = 0.9), and a quarter of v once v is 40 or less.
  const double w = std::max(1.0 - 10.0 / v, 0.75);
  std::array<int, 3> base = viewopt.special_scheme
                                ? depth_cue(0.7 * depth_fraction(depth, depth_scale) + 0.3)
                                : base8(colour);
  const auto& hl = colourtab.highlight_rgb;
  const int big_r = std::max(radius, 1);
  const int tu = static_cast<int>(u), tt = static_cast<int>(t);
  for (int i = big_r - 1; i >= -big_r; --i) {
    const int x = cx + i + 1;
    const int wd = static_cast<int>(std::sqrt(static_cast<double>(big_r * big_r - i * i)) + 0.5);
    for (int j = -wd; j <= wd - 1; ++j) {
      const int y = cy + j + 1;
      if (x < 0 || y < 0 || x >= gfxserver.rgb_width || y >= gfxserver.rgb_height) continue;
      const double q = static_cast<double>(radius) * radius - static_cast<double>(i) * i - static_cast<double>(j) * j;
      if (q <= 0) continue;
      const int nd = depth + static_cast<int>(std::sqrt(q));
      const double c = 1.0 - std::sqrt(static_cast<double>((i - tu) * (i - tu) + (j - tt) * (j - tt))) / v;
      std::array<int, 3> rgb{};
      for (std::size_t k = 0; k < 3; ++k) rgb[k] = blend_toward(base[k], hl[k], c, w);
      rgb_pixel(x, y, nd, rgb, false);
    }
  }
}

void rgb_stick(int x0, int y0, int x1, int y1, int colour0, int colour1, int width, int depth0, int depth1,
               int depth_scale, int cap0, int cap1) {
  if (!rgb_image_open()) return;
  const double f = std::max(width / 2.0, 1.0);
  const bool near0 = depth0 <= depth1;
  // The n end is the one with the smaller depth, so by rgb_pixel's test the f end lies in front.
  // Distances p along the stick are measured from n.
  const int nx = near0 ? x0 : x1, ny = near0 ? y0 : y1, nd = near0 ? depth0 : depth1;
  const int fx = near0 ? x1 : x0, fy = near0 ? y1 : y0, fd = near0 ? depth1 : depth0;
  const int far_cap = near0 ? cap1 : cap0;
  const double len = std::hypot(static_cast<double>(fx - nx), static_cast<double>(fy - ny));
  // Seen almost end on, the stick shrinks to one sphere at the front end in that end's colour; at
  // width 20 this happens below 5 pixels. A far_cap of 2 or more keeps the full drawing.
  if (far_cap < 2 && len < f / 2) {
    rgb_sphere(fx, fy, width / 2, near0 ? colour1 : colour0, fd, depth_scale);
    return;
  }
  // A zero-length stick that gets this far still needs a direction; any unit vector serves, as the
  // result is a round disc.
  double ux = 1.0, uy = 0.0;
  if (len > 0) {
    ux = (fx - nx) / len;
    uy = (fy - ny) / len;
  }
  const double vx = -uy, vy = ux;
  const auto& hl = colourtab.highlight_rgb;
  const std::array<int, 3> b0 = base8(colour0), b1 = base8(colour1);
  // Half-pixel steps along and across keep a slanted stick free of holes after rounding. Running f
  // past both ends, with a shrinking there, rounds them off.
  for (double p = -f; p <= len + f; p += 0.5) {
    double a = f * f;
    if (p < 0)
      a = f * f - p * p;
    else if (p > len)
      a = f * f - (p - len) * (p - len);
    if (a <= 0) continue;
    // The end tests come before the division, so len = 0 never divides by zero.
    const double lin = p <= 0 ? nd : (p >= len ? fd : nd + (fd - nd) * p / len);
    // The half nearer end 0 takes colour 0.
    const bool first_half = near0 ? p < len / 2 : p >= len / 2;
    for (double s = -f; s <= f; s += 0.5) {
      if (s * s > a) continue;
      const double px = nx + p * ux + s * vx, py = ny + p * uy + s * vy;
      // floor rounds negative positions downwards; a plain cast would pull -0.2 to 0 and smear
      // off-image points onto the edge.
      const int ix = static_cast<int>(std::floor(px + 0.5)), iy = static_cast<int>(std::floor(py + 0.5));
      // Height of the round surface above the axis, used for both depth and brightness: with f =
      // 10 and s = 6 it is 8, so c = 0.8.
      const double rim = std::sqrt(std::abs(a - s * s));
      const int depth = static_cast<int>(lin) + static_cast<int>(rim);
      std::array<int, 3> base = first_half ? b0 : b1;
      if (viewopt.special_scheme) base = depth_cue(0.8 * depth_fraction(lin, depth_scale) + 0.2);
      const double c = std::min(rim / f, 1.0);
      std::array<int, 3> rgb{};
      for (std::size_t k = 0; k < 3; ++k) rgb[k] = lit_component(base[k], hl[k], c, 0.99);
      // Strict, so a stick does not overwrite a sphere already drawn at the same depth.
      rgb_pixel(ix, iy, depth, rgb, true);
    }
  }
}

}  // namespace pulx
