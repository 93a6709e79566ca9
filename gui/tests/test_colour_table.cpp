// The colour table, its shading formulas and the kernels, on image
// surfaces (no display needed).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/colour_table.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/shaded_kernels.h"

namespace pulx {
namespace {

class ColourTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_colourtab();
    reset_gfxserver();
    reset_cfgstate();
    reset_view_blocks();
    reset_drawtarget();
  }
  void TearDown() override {
    reset_drawtarget();
    if (surface_) cairo_surface_destroy(surface_);
    SetUp();
  }
  // An image surface as the drawing target, cleared to white.
  void target(int w, int h) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    drawtarget.surface = surface_;
    drawtarget.width = w;
    drawtarget.height = h;
  }
  int changed_pixels() const {
    int n = 0;
    for (int y = 0; y < drawtarget.height; ++y)
      for (int x = 0; x < drawtarget.width; ++x)
        if (surface_pixel(surface_, x, y) != 0xffffffu) ++n;
    return n;
  }
  static std::array<int, 3> shade(const std::array<int, 3>& base, int i) {
    const bool special = viewopt.special_scheme != 0;
    return {shade_component(base[0], 255, i, special), shade_component(base[1], 255, i, special),
            shade_component(base[2], 255, i, special)};
  }
  cairo_surface_t* surface_ = nullptr;
};

TEST_F(ColourTableTest, ShadesOfRedTowardWhite) {
  const std::array<int, 3> red{200, 0, 0};
  struct Case {
    int shade;
    std::array<int, 3> rgb;
  } cases[] = {{0, {83, 0, 0}},      {2, {129, 0, 0}},      {5, {199, 0, 0}},
               {6, {203, 18, 18}},   {12, {235, 165, 165}}, {13, {245, 209, 209}}};
  for (const auto& c : cases) EXPECT_EQ(shade(red, c.shade), c.rgb) << "shade " << c.shade;
  viewopt.special_scheme = 1;
  EXPECT_EQ(shade(red, 12), (std::array<int, 3>{227, 127, 127}));
  EXPECT_EQ(shade(red, 13), (std::array<int, 3>{231, 145, 145}));
}

TEST_F(ColourTableTest, AllocationOfScheme2) {
  allocate_colours(0);
  EXPECT_EQ(colourtab.last_count, 256);
  EXPECT_EQ(colourtab.failures, 0);
  double r, g, b;
  get_palette_colour(212, r, g, b);  // row 13 (shade 12) of base 4, red
  EXPECT_NEAR(r, 1.000, 5e-4);
  EXPECT_NEAR(g, 0.647, 5e-4);
  EXPECT_NEAR(b, 0.647, 5e-4);
  get_palette_colour(241, r, g, b);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(g, 1.0);
  EXPECT_EQ(b, 1.0);
  get_palette_colour(2, r, g, b);  // the panel grey of scheme 2
  EXPECT_NEAR(r * 255, 192, 1e-9);
  EXPECT_EQ(viewopt.named_colours[0], 240);
  EXPECT_EQ(viewopt.named_colours[15], 241);
  EXPECT_EQ(viewopt.named_colours[9], 250);
  // A second allocation rebuilds the 240 scheme colours only: a new
  // scheme changes them, the fixed colours stay.
  cfgstate.current_scheme = 0;
  allocate_colours(0);
  EXPECT_EQ(colourtab.last_count, 240);
  get_palette_colour(4, r, g, b);  // scheme 0's dark blue
  EXPECT_NEAR(b * 255, 160, 1e-9);
  get_palette_colour(253, r, g, b);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(g, 0.0);
}

TEST_F(ColourTableTest, SphereOffTheWindowDrawsNothing) {
  allocate_colours(0);
  cfgstate.window_width = 100;
  cfgstate.window_height = 100;
  target(100, 100);
  const int r = 10;
  draw_shaded_sphere(-3 * r, 50, r, 4);
  draw_shaded_sphere(50, -3 * r, r, 4);
  draw_shaded_sphere(101, 50, r, 4);
  EXPECT_EQ(changed_pixels(), 0);
  // The same sphere inside draws, in shades of its colour, brightest to
  // the upper left.
  draw_shaded_sphere(50, 50, r, 4);
  EXPECT_GT(changed_pixels(), 200);
  const unsigned rim = surface_pixel(surface_, 50, 58), top = surface_pixel(surface_, 47, 47);
  EXPECT_GT((top >> 8) & 0xff, (rim >> 8) & 0xff);
}

TEST_F(ColourTableTest, RgbKernelsAndTheDepthBuffer) {
  allocate_colours(0);
  GfxServer& s = gfxserver;
  s.rgb_width = 40;
  s.rgb_height = 30;
  s.depth_buffer.assign(40 * 30, -1);
  s.rgb_buffer.assign(3 * 40 * 30 + 1, 255);
  rgb_sphere(20, 15, 0, 13, 10, 100);
  for (int d : s.depth_buffer) ASSERT_EQ(d, -1) << "a sphere of radius 0 touched a pixel";
  // A blue sphere: pixels inside its radius only, brightest at its centre.
  rgb_sphere(20, 15, 6, 13, 10, 100);
  int written = 0;
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 30; ++y) {
      int d = s.depth_buffer[static_cast<std::size_t>(x * 30 + y)];
      if (d < 0) continue;
      ++written;
      EXPECT_LE(std::hypot(x - 20.5, y - 15.5), 7.0);
    }
  EXPECT_NEAR(written, M_PI * 36, 20);
  auto blue_at = [&](int x, int y) { return s.rgb_buffer[static_cast<std::size_t>((x + y * 40) * 3 + 2)]; };
  EXPECT_GT(blue_at(20, 15), blue_at(25, 15));
  // A nearer sphere wins where they overlap; a farther one is hidden.
  const int before = s.depth_buffer[static_cast<std::size_t>(20 * 30 + 15)];
  rgb_sphere(20, 15, 3, 4, -50, 100);
  EXPECT_EQ(s.depth_buffer[static_cast<std::size_t>(20 * 30 + 15)], before);
  rgb_sphere(20, 15, 3, 4, 50, 100);
  EXPECT_GT(s.depth_buffer[static_cast<std::size_t>(20 * 30 + 15)], before);
  // A stick from (5, 5) to (35, 5): colour 0 on the half nearer (5, 5).
  s.depth_buffer.assign(40 * 30, -1);
  rgb_stick(5, 5, 35, 5, 4, 13, 4, 100, 100, 100, 2, 2);
  auto rgb_at = [&](int x, int y) {
    const auto* p = &s.rgb_buffer[static_cast<std::size_t>((x + y * 40) * 3)];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_GT(rgb_at(10, 5)[0], rgb_at(10, 5)[2]);  // red half (base 4 of scheme 2)
  EXPECT_GT(rgb_at(30, 5)[2], rgb_at(30, 5)[0]);  // blue half (base 13)
  EXPECT_EQ(s.depth_buffer[static_cast<std::size_t>(20 * 30 + 20)], -1);  // far from the axis
}

TEST_F(ColourTableTest, BlendingFunctions) {
  EXPECT_EQ(blend_toward(100, 255, 0.5, 0.0), 50);
  EXPECT_EQ(blend_toward(100, 200, 0.5, 1.0), 150);
  EXPECT_EQ(blend_toward(100, 255, 0.9, 0.75), static_cast<int>((100 - 255) * 0.1 / 0.25 + 255));
  EXPECT_EQ(lit_component(200, 255, 0.5, 0.99), static_cast<int>((0.7 * 0.5 / 0.99 + 0.3) * 200));
  EXPECT_EQ(power_of_two_or_root(16.0, 0), 4.0);
  EXPECT_EQ(power_of_two_or_root(3.0, 3), 81.0);
}

TEST_F(ColourTableTest, StarMarkerIsFilledAndOutlined) {
  allocate_colours(0);
  target(40, 40);
  cfgstate.background = 0;  // filled with entry 0, black
  Painter p;
  draw_star_marker(p, 20, 20, 13);
  const unsigned blue = 0x0000ffu;
  EXPECT_EQ(surface_pixel(surface_, 20, 14), blue);  // the top point (7, 1) shifted by (13, 13)
  EXPECT_EQ(surface_pixel(surface_, 20, 20), 0x000000u);  // inside: the background entry
  EXPECT_EQ(surface_pixel(surface_, 20, 10), 0xffffffu);  // outside the 13-pixel star
  EXPECT_EQ(surface_pixel(surface_, 28, 28), 0xffffffu);
}

}  // namespace
}  // namespace pulx
