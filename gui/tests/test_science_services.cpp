// The direct services the science side calls beside the request server,
// and a picture of every drawing request together.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/user_config.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/science_services.h"
#include "gui/testkit/gui_test.h"

namespace pulx {
namespace {

using testkit::GuiTest;

constexpr unsigned kWhite = 0xffffffu;

class ServicesTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clear_area(1);
  }
  int count_not_white(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += pixel(x, y) != kWhite;
    return n;
  }
};

TEST_F(ServicesTest, PolylineRangeThroughTheScienceSide) {
  // Points 3..6 of the arrays (1-based), truncated pixel coordinates.
  const std::vector<float> x = {0, 0, 10.9f, 20.2f, 30.7f, 40.1f, 0, 0};
  const std::vector<float> y = {0, 0, 50.6f, 50.1f, 60.9f, 60.0f, 0, 0};
  draw_polyline_gui(3, 6, 13, x, y);
  for (int px = 10; px <= 20; ++px) EXPECT_EQ(pixel(px, 50), 0x0000ffu) << px;
  EXPECT_EQ(pixel(30, 60), 0x0000ffu);
  EXPECT_EQ(pixel(40, 60), 0x0000ffu);
  EXPECT_EQ(pixel(41, 60), kWhite);
  EXPECT_EQ(pixel(9, 50), kWhite);
  EXPECT_EQ(count_not_white(0, 0, 5, 5), 0);  // points 1, 2, 7, 8 not drawn
  // first = last: one point.
  clear_area(1);
  draw_polyline_gui(4, 4, 0, x, y);
  EXPECT_EQ(count_not_white(0, 0, 60, 80), 1);
  EXPECT_EQ(pixel(20, 50), 0x000000u);
  // A range past the arrays' end draws what they hold; an empty one nothing.
  clear_area(1);
  draw_polyline_gui(6, 9, 0, x, y);
  EXPECT_EQ(pixel(40, 60), 0x000000u);
  clear_area(1);
  draw_polyline_gui(5, 4, 0, x, y);
  EXPECT_EQ(count_not_white(0, 0, 60, 80), 0);
  // More points than a polygon request takes.
  std::vector<float> lx(5000), ly(5000);
  for (int k = 0; k < 5000; ++k) {
    lx[static_cast<std::size_t>(k)] = 10 + k * 0.1f;
    ly[static_cast<std::size_t>(k)] = 200;
  }
  clear_area(1);
  draw_polyline_gui(1, 5000, 0, lx, ly);
  EXPECT_EQ(count_not_white(0, 199, 600, 201), 500);
}

TEST_F(ServicesTest, BicolourBondsAndClear) {
  // The graphics context left in another colour: the first half still
  // takes its own colour 0.
  request(8, {}, 0, 13);
  const std::vector<int> x1 = {10, 10}, y1 = {10, 30}, xm = {30, 30}, ym = {10, 30}, x2 = {50, 50}, y2 = {10, 30};
  const std::vector<int> c1 = {0, 4}, c2 = {13, 4};
  gfx_bicolour_lines(x1, y1, xm, ym, x2, y2, c1, c2, 2, 0);
  EXPECT_EQ(pixel(20, 10), 0x000000u);
  EXPECT_EQ(pixel(40, 10), 0x0000ffu);
  EXPECT_EQ(pixel(20, 30), 0xff0000u);
  EXPECT_EQ(pixel(40, 30), 0xff0000u);
  // clear: the whole main area in the background colour first.
  request(17, {{100, 100}, {150, 150}}, 0, 0, 0);
  gfx_bicolour_lines({10}, {60}, {20}, {60}, {30}, {60}, {0}, {0}, 1, 1);
  EXPECT_EQ(pixel(120, 120), kWhite);
  EXPECT_EQ(pixel(20, 10), kWhite);
  EXPECT_EQ(pixel(25, 60), 0x000000u);
}

TEST_F(ServicesTest, CrossMarkerOfThirteenPixels) {
  draw_cross_marker(100, 100, 13);
  EXPECT_EQ(count_not_white(80, 80, 120, 120), 25);
  EXPECT_EQ(pixel(94, 100), 0x0000ffu);
  EXPECT_EQ(pixel(106, 100), 0x0000ffu);
  EXPECT_EQ(pixel(100, 94), 0x0000ffu);
  EXPECT_EQ(pixel(107, 100), kWhite);
}

TEST_F(ServicesTest, EveryRequestTogether) {
  // Every drawing request in a cell of its own: each draws something.
  struct Cell {
    const char* what;
    std::function<void(int x, int y)> draw;
  };
  std::vector<Cell> cells = {
      {"2 point", [](int x, int y) { request(2, {{x + 40, y + 40}}, 1, 0); }},
      {"3 line", [](int x, int y) { request(3, {{x + 10, y + 10}, {x + 80, y + 70}}, 0, 13); }},
      {"4 thick line", [](int x, int y) { request(4, {{x + 10, y + 70}, {x + 80, y + 10}}, 1, 4, 8); }},
      {"5 dashed line", [](int x, int y) { request(5, {{x + 10, y + 40}, {x + 80, y + 40}}, 0, 9); }},
      {"6 shaded bond", [](int x, int y) { request(6, {{x + 10, y + 60}, {x + 80, y + 20}}, 12, 13); }},
      {"9 marked text", [](int x, int y) { request(9, {{-(x - 20), y + 45}}, 4, 0, 0, "nine"); }},
      {"10 circle", [](int x, int y) { request(10, {{x + 15, y + 5}}, 60, 5, 5); }},
      {"11 disc", [](int x, int y) { request(11, {{x + 15, y + 5}}, 60, 0, 11); }},
      {"12 dashed circle", [](int x, int y) { request(12, {{x + 15, y + 5}}, 60, 13); }},
      {"13 dashed arc", [](int x, int y) { request(13, {{x + 15, y + 5}, {30, 240}}, 60, 4); }},
      {"14 polygon", [](int x, int y) { request(14, {{x + 10, y + 70}, {x + 45, y + 10}, {x + 80, y + 70}}, 3, 6); }},
      {"15 filled polygon",
       [](int x, int y) { request(15, {{x + 10, y + 70}, {x + 45, y + 10}, {x + 80, y + 70}}, 3, 8); }},
      {"16 polyline", [](int x, int y) { request(16, {{x + 10, y + 70}, {x + 45, y + 10}, {x + 80, y + 70}}, 3, 12); }},
      {"17 box", [](int x, int y) { request(17, {{x + 10, y + 10}, {x + 80, y + 70}}, 0, 13, 7); }},
      {"19 picture", [](int x, int y) { request(19, {{x + 45, y + 40}}, 0, 0, 0, "logopulx.xpm"); }},
      {"22 dashed ellipse arc",
       [](int x, int y) { request(22, {{x + 5, y + 15}, {80, 50}, {0, 270}}, 0, 0); }},
      {"33 plus", [](int x, int y) { request(33, {{x + 45, y + 40}}, 20, 4); }},
      {"34 cross", [](int x, int y) { request(34, {{x + 45, y + 40}}, 20, 13); }},
      {"40 star", [](int x, int y) { request(40, {{x + 45, y + 40}}, 0, 4, 4); }},
      {"90 text", [](int x, int y) { request(90, {{x + 10, y + 45}}, 4, 0, 0, "text"); }},
  };
  // First the shaded spheres of the RGB image, which covers the whole
  // area, in the last row; then the cells.
  request(30, {}, 1);
  for (int k = 0; k < 5; ++k)
    request(31, {{60 + 110 * k, 340}, {22, 10 * k}, {k % 2 ? 30 : 0, k % 2 ? 30 : 0}, {0, 0}, {50, 0}}, 0, 4 + 2 * k);
  request(30, {}, 0);
  const int per_row = 7, w = 100, h = 90;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const int x = static_cast<int>(k % per_row) * w + 10, y = static_cast<int>(k / per_row) * h + 10;
    request(17, {{x, y}, {x + w - 6, y + h - 6}}, 0, 2, 1);
    cells[k].draw(x, y);
  }
  gfx_flush();
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const int x = static_cast<int>(k % per_row) * w + 10, y = static_cast<int>(k / per_row) * h + 10;
    int drawn = 0;
    for (int yy = y + 1; yy < y + h - 6; ++yy)
      for (int xx = x + 1; xx < x + w - 6; ++xx) drawn += pixel(xx, yy) != kWhite;
    EXPECT_GT(drawn, 0) << cells[k].what;
  }
  EXPECT_NE(pixel(60, 340), kWhite);
  screenshot(area(), "gallery-surface");
  screenshot(main_window(), "gallery-window");
}

}  // namespace
}  // namespace pulx
