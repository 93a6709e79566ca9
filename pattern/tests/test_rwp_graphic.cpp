// The Rwp history graph: its cycle windows, tick rounding and what it
// draws, through a recording gateway.
#include "pattern/rwp_graphic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/interface_services.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"

namespace pulx {
namespace {

struct Sent {
  int code, n, colour, colour2;
  std::string text;
  int x1, y1, x2, y2;
};

class RwpGraphic : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_rwpgraph();
    saved_ = interface_services();
    runstate.gfxwanted = 1, runstate.guiactive = 1;
    for (int k = 0; k < 16; ++k) viewopt.named_colours[static_cast<std::size_t>(k)] = 240 + k;
    viewopt.background_colour = 0;
    interface_services().gfx_dispatch = [this](int& n, int code, int c1, int c2, const char* text) {
      sent.push_back({code, n, c1, c2, text, gfxpts.x[1], gfxpts.y[1], gfxpts.x[2], gfxpts.y[2]});
      if (code == 70) gfxpts.x[1] = 7 * n;
      return 0;
    };
    interface_services().draw_polyline_range = [this](int first, int last, int, std::span<const float> x,
                                                       std::span<const float> y) {
      lines.push_back({});
      for (int k = first; k <= last; ++k) lines.back().push_back({x[std::size_t(k - 1)], y[std::size_t(k - 1)]});
    };
    interface_services().viewer_window_control = [this](int op, int, int, const char* title) {
      viewer_ops.push_back({op, title});
      return 0;
    };
  }
  void TearDown() override {
    interface_services() = saved_;
    runstate.gfxwanted = 0, runstate.guiactive = 0;
    reset_rwpgraph();
  }
  // Runs cycles 1..n of a run of `total` cycles with a falling Rwp.
  void run_cycles(int n, int total, bool wanted_from = 1) {
    int first = 1;
    for (int c = 1; c <= n; ++c) {
      int cycle = c;
      sent.clear(), lines.clear();
      rwp_graphic(20.0f + 40.0f / c, cycle, first, 0, total, c >= static_cast<int>(wanted_from));
    }
  }
  std::vector<const Sent*> dots() const {
    std::vector<const Sent*> out;
    for (const auto& s : sent)
      if (s.code == 11) out.push_back(&s);
    return out;
  }
  std::vector<Sent> sent;
  std::vector<std::vector<std::pair<float, float>>> lines;
  std::vector<std::pair<int, std::string>> viewer_ops;
  InterfaceServices saved_;
};

TEST_F(RwpGraphic, CycleWindows) {
  struct Row {
    int cycle, total;
    float lo, hi;
  };
  for (const Row& r : {Row{60, 200, 40, 100}, Row{50, 200, 0, 50}, Row{120, 200, 90, 150}, Row{5, 10, 0, 14}}) {
    SCOPED_TRACE(r.cycle);
    reset_rwpgraph();
    run_cycles(r.cycle, r.total);
    EXPECT_EQ(rwpgraph.x_low, r.lo);
    EXPECT_EQ(rwpgraph.x_high, r.hi);
  }
}

TEST_F(RwpGraphic, TheFirstGraphShowsOnlyRecordedCycles) {
  run_cycles(10, 100);
  // One dot per recorded cycle, none at cycle 0 with Rwp 0.
  const auto d = dots();
  ASSERT_EQ(d.size(), 10u);
  int c0 = 0, r0 = 0;
  rwp_to_pixels(0.0f, 0.0f, c0, r0);
  for (const Sent* s : d) EXPECT_NE(s->x1 + 2, c0);
  // The y range comes from the recorded values (24 .. 60): the bottom
  // row 255 holds no value far below them.
  int cb = 0, rb = 0;
  rwp_to_pixels(1.0f, 24.0f, cb, rb);
  EXPECT_LE(rb, 255);
  EXPECT_GT(rb, 200);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 10u);
  EXPECT_EQ(viewer_ops.front().first, 2);
  EXPECT_EQ(viewer_ops.front().second, "Rwp Graphic");
  EXPECT_EQ(viewer_ops.back().first, 3);
}

TEST_F(RwpGraphic, OneCycleGivesItsDotAndNoLine) {
  run_cycles(1, 10);
  EXPECT_EQ(dots().size(), 1u);
  EXPECT_TRUE(lines.empty());
  // Notes off: no box in red.
  for (const auto& s : sent) EXPECT_FALSE(s.code == 17 && s.colour == 252);
  // Notes on: the box and its two lines.
  rwpgraph.note1 = "Step 1", rwpgraph.note2 = "scale and background";
  int cycle = 2, first = 1;
  sent.clear();
  rwp_graphic(25.0f, cycle, first, 1, 10, true);
  int boxes = 0, notes = 0;
  for (const auto& s : sent) {
    if (s.code == 17 && s.colour == 252) ++boxes;
    if (s.code == 90 && (s.text == "Step 1" || s.text == "scale and background")) ++notes;
  }
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(notes, 2);
}

TEST_F(RwpGraphic, LabelKindsAndRounding) {
  struct Row {
    float top, bottom;
    int kind;
  };
  for (const Row& r : {Row{23.4f, 10.0f, 20}, Row{123.4f, 50.0f, 10}, Row{0.004f, 0.001f, 30}}) {
    float top = r.top, bottom = r.bottom, step = 0, first = 0;
    int kind = 0;
    rwp_y_ticks(top, bottom, step, first, kind);
    EXPECT_EQ(kind, r.kind) << r.top;
    EXPECT_GT(step, 0.0f);
    EXPECT_GE(first, r.bottom - 1e-6f);
    EXPECT_FLOAT_EQ(top, r.top);
  }
  EXPECT_NEAR(round_significant(0.1234, 2, -1), 0.12, 1e-12);
  EXPECT_NEAR(round_significant(0.1234, 2, 1), 0.13, 1e-12);
  EXPECT_NEAR(round_significant(1234.5, 3, -1), 1230.0, 1e-9);
  EXPECT_EQ(round_significant(0.0, 2, -1), 0.0);
  EXPECT_EQ(round_significant(-3.0, 2, -1), 0.0);
  // Equal top and bottom: a range, and the loop ends.
  float top = 20.0f, bottom = 20.0f, step = 0, first = 0;
  int kind = 0;
  rwp_y_ticks(top, bottom, step, first, kind);
  EXPECT_GT(top, bottom);
  EXPECT_GT(step, 0.0f);
}

TEST_F(RwpGraphic, CloseDestroysAnOpenWindowOnce) {
  run_cycles(3, 10);
  viewer_ops.clear();
  close_rwp_graphic();
  close_rwp_graphic();
  ASSERT_EQ(viewer_ops.size(), 1u);
  EXPECT_EQ(viewer_ops[0].first, 5);
  EXPECT_EQ(rwpgraph.window_open, 0);
}

}  // namespace
}  // namespace pulx
