// The viewer's styles on the display: the PbSO4 model (the atoms the
// measured road leaves, expanded over one cell) drawn in each of the eight
// styles with the cell box and labels, every picture saved with
// PULX_SCREENSHOT_DIR; one atom in Shading as a disc of its pixel radius;
// a redraw with refit that keeps the picture where it was; and a real
// drag-rotate and real presses on the toolbar's turn button that keep the
// cell box inside the area.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "gui/testkit/gui_test.h"
#include "gui/testkit/real_events.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "model/display_model.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::ModelAtom;
using testkit::ModelFixture;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// PbSO4 as the measured road exports it (Pnma; O, S, Pb in list-3 order).
ModelFixture pbso4() {
  ModelFixture fx;
  fx.cell = {8.480, 5.398, 6.960, 90, 90, 90};
  fx.symbol = "p n m a";
  fx.content = {{"o", 16}, {"s", 4}, {"pb", 4}};
  fx.atoms = {ModelAtom{3, 0.18832, -0.25, -0.33277, 0.5, 1.75}, ModelAtom{2, 0.06410, -0.25, 0.18387, 0.5, 0.73},
              ModelAtom{1, -0.08673, -0.25, 0.09281, 0.5, 1.64}, ModelAtom{1, 0.18417, -0.25, 0.03169, 0.5, 1.32},
              ModelAtom{1, 0.07442, -0.03367, 0.30286, 1.0, 1.32}};
  return fx;
}

class ViewerStylesTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    install_viewer_interface();
    reset_pick_state();
  }
  void show(const ModelFixture& fx) {
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    reset_display_model();
    reset_atom_extras();
    bondlist = BondList{};
    ASSERT_EQ(save_atom_model(natom(), 0), 0);
    show_structure_in_viewer(kStyleSimple);
    pump();
  }
  unsigned background() const { return entry_rgb(viewopt.background_colour); }
};

// Each style draws something of its own at the atoms: the pixel at the
// centre of every uncovered atom is not the background, and the pictures
// of two styles differ.
TEST_F(ViewerStylesTest, PbSO4InEachStyleWithCellAndLabels) {
  show(pbso4());
  display_operators();
  expand_display_atoms(1, 1);
  viewopt.cell = 1;
  viewopt.labels = 1;
  const char* names[] = {"", "sticks", "rods", "simple", "sticks-balls", "bubbles", "shading", "vdw", "ellipsoids"};
  std::vector<std::vector<unsigned>> centres;
  for (int style = 1; style <= 8; ++style) {
    viewopt.plot_style = style;
    draw_structure(1);
    pump();
    screenshot(area(), std::string("pbso4-") + names[style]);
    std::vector<unsigned> c;
    int checked = 0;
    for (const DrawnPoint& p : drawn_points()) {
      bool covered = false;
      for (const DrawnPoint& q : drawn_points())
        if (q.point != p.point && q.depth > p.depth && std::hypot(q.x - p.x, q.y - p.y) < 8.0) covered = true;
      c.push_back(pixel(p.x, p.y));
      if (covered) continue;
      ++checked;
      EXPECT_NE(pixel(p.x, p.y), background()) << names[style] << " atom point " << p.point;
    }
    EXPECT_GT(checked, 4) << names[style];
    centres.push_back(c);
  }
  // Simple fills its discs with the species colour; Bubbles draws rings.
  EXPECT_NE(centres[2], centres[4]);
}

// Shading of one atom: a disc of the point's pixel radius around its
// SCREEN centre, nothing outside the radius + 2.
TEST_F(ViewerStylesTest, ShadingOfOneAtomIsADiscOfItsPixelRadius) {
  ModelFixture fx;
  fx.cell = {10, 10, 10, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"pb", 1}};
  fx.atoms = {ModelAtom{1, 0.5, 0.5, 0.5}};
  show(fx);
  // The cell box (10 A) sets the scale; its edges lie far from the atom.
  viewopt.cell = 1;
  viewopt.labels = 0;
  viewopt.plot_style = kStyleShading;
  draw_structure(1);
  pump();
  screenshot(area(), "one-atom-shading");
  const auto& s = screenpts.screen[1];
  const int x0 = s[0], y0 = s[1], r = s[2];
  ASSERT_GT(r, 10) << "the ball is too small to say anything";
  ASSERT_LT(r, 60);
  // On a white background the specular spot of the light from the upper
  // left may reach white: a few pixels of the background colour inside
  // the disc are allowed there, and nowhere else.
  int inside = 0, inside_bg = 0, outside_fg = 0, bg_off_spot = 0;
  for (int dy = -r - 12; dy <= r + 12; ++dy)
    for (int dx = -r - 12; dx <= r + 12; ++dx) {
      const double d = std::hypot(dx, dy);
      const bool bg = pixel(x0 + dx, y0 + dy) == background();
      if (d <= r - 1) ++inside, inside_bg += bg, bg_off_spot += bg && (dx >= 0 || dy >= 0);
      if (d > r + 2 && d <= r + 12) outside_fg += !bg;
    }
  EXPECT_LE(50 * inside_bg, inside) << inside_bg << " of " << inside << " pixels inside the radius";
  EXPECT_EQ(bg_off_spot, 0) << "background inside the disc away from the light's spot";
  EXPECT_EQ(outside_fg, 0);
}

// Two redraws with refit (a toggle, a resize) give the same picture: the
// margins of the mapping are not added to the box again.
TEST_F(ViewerStylesTest, RedrawWithRefitKeepsThePicture) {
  show(pbso4());
  const std::vector<DrawnPoint> first = drawn_points();
  const auto window = viewxform.plot_window;
  draw_structure(1);
  draw_structure(1);
  pump();
  const std::vector<DrawnPoint> again = drawn_points();
  ASSERT_EQ(first.size(), again.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k].x, again[k].x) << k;
    EXPECT_EQ(first[k].y, again[k].y) << k;
    EXPECT_EQ(first[k].r, again[k].r) << k;
  }
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(viewxform.plot_window[ux(k)], window[ux(k)], 1e-4f) << k;
}

// The same viewer turned by the mouse through the X server.
class RealPointerViewerStyles : public ViewerStylesTest {
 protected:
  void SetUp() override {
    ViewerStylesTest::SetUp();
    if (IsSkipped()) return;
    if (!testkit::real_events_available()) GTEST_SKIP() << "the display has no XTest extension";
    gtk_widget_realize(area());
    testkit::bring_to_front(area());
  }
  void TearDown() override {
    if (!IsSkipped()) {
      testkit::button_up(1);
      testkit::settle(30);
    }
    ViewerStylesTest::TearDown();
  }
  // One lead atom in a 6 x 6 x 18 A cell seen along its long edge, drawn
  // in Simple with the cell box and no labels.
  void show_long_cell_end_on() {
    ModelFixture fx;
    fx.cell = {6, 6, 18, 90, 90, 90};
    fx.symbol = "p 1";
    fx.content = {{"pb", 1}};
    fx.atoms = {ModelAtom{1, 0.5, 0.5, 0.5}};
    show(fx);
    viewopt.cell = 1;
    viewopt.labels = 0;
    viewopt.plot_style = kStyleSimple;
    draw_structure(1);
    pump();
  }
  struct CellPixels {
    int count = 0, on_edge = 0;
  };
  // The pixels of the cell box's colour, and those of them on the area's
  // outermost rows and columns (where a line leaving the area is cut).
  CellPixels cell_pixels(unsigned colour) {
    CellPixels c;
    const int w = gtk_widget_get_allocated_width(area()), h = gtk_widget_get_allocated_height(area());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (pixel(x, y) != colour) continue;
        ++c.count;
        if (x <= 1 || y <= 1 || x >= w - 2 || y >= h - 2) ++c.on_edge;
      }
    return c;
  }
};

// A cell three times longer along the line of sight than across, seen end
// on: fitted as it stands, its box fills the area's height.  A drag turns
// it about the vertical axis (45 degrees, then 90 more) without a refit:
// at every step, and after the release, each point of the box (corners and
// edges) projects inside the area and no pixel of the box's colour lies on
// the area's border; the scale the first step took holds while it turns
// (the release fits the picture afresh).
TEST_F(RealPointerViewerStyles, ADragRotateKeepsTheCellBoxInsideTheArea) {
  show_long_cell_end_on();
  // The eight corners first, then the points along the edges.
  ASSERT_GE(dispmodel.nboxpt, 8);
  const unsigned colour = entry_rgb(viewopt.cell_colour);
  ASSERT_NE(colour, background());
  const int w = gtk_widget_get_allocated_width(area()), h = gtk_widget_get_allocated_height(area());
  ASSERT_GT(h, 200);
  const CellPixels before = cell_pixels(colour);
  ASSERT_GT(before.count, 100) << "no cell box drawn";
  EXPECT_EQ(before.on_edge, 0);
  std::array<std::array<int, 2>, 9> start{};
  for (int k = 1; k <= 8; ++k)
    start[ux(k)] = {screenpts.screen[ux(dispmodel.ndisp + k)][0], screenpts.screen[ux(dispmodel.ndisp + k)][1]};
  screenshot(area(), "cell-before-turn");
  auto corners_inside = [&](const char* when) {
    for (int k = 1; k <= dispmodel.nboxpt; ++k) {
      const auto& s = screenpts.screen[ux(dispmodel.ndisp + k)];
      EXPECT_TRUE(s[0] >= 0 && s[0] < w && s[1] >= 0 && s[1] < h)
          << when << ": box point " << k << " at " << s[0] << " " << s[1] << " in " << w << " x " << h;
    }
    const CellPixels c = cell_pixels(colour);
    EXPECT_GT(c.count, 100) << when;
    EXPECT_EQ(c.on_edge, 0) << when << ": the cell box runs past the area";
  };
  // 180 degrees per window height: a quarter of the height is 45 degrees.
  const int x0 = w / 2 - h / 4, y0 = h / 2;
  testkit::pointer_to(area(), x0, y0);
  testkit::button_down(1);
  testkit::settle(60);
  testkit::pointer_to(area(), x0 + h / 8, y0);
  testkit::settle(60);
  testkit::pointer_to(area(), x0 + h / 4, y0);
  testkit::settle(120);
  pump();
  EXPECT_NE(editstate.drag_active, 0) << "the drag did not reach the viewer";
  screenshot(area(), "cell-turned-45");
  corners_inside("turned 45 degrees");
  const float scale = plotwin.scale_x;
  testkit::pointer_to(area(), x0 + 3 * h / 4, y0);
  testkit::settle(120);
  pump();
  screenshot(area(), "cell-turned-135");
  corners_inside("turned 135 degrees");
  // Turned, not refitted: the scale of the first turning step held (the
  // release fits the picture afresh).
  EXPECT_FLOAT_EQ(plotwin.scale_x, scale);
  testkit::button_up(1);
  testkit::settle(120);
  pump();
  EXPECT_EQ(editstate.drag_active, 0);
  screenshot(area(), "cell-after-release");
  corners_inside("after the release");
  // The box did turn: its corners no longer project where they did.
  int moved = 0;
  for (int k = 1; k <= 8; ++k) {
    const auto& s = screenpts.screen[ux(dispmodel.ndisp + k)];
    moved = std::max(moved, std::abs(s[0] - start[ux(k)][0]) + std::abs(s[1] - start[ux(k)][1]));
  }
  EXPECT_GT(moved, 20) << "the drag did not turn the model";
}

// The same long cell turned by presses on the Rotate toolbar's "Yplus"
// button, 40 degrees a press: before the turn the box fills the area's
// height; after each press every point of the box projects inside the
// area and no pixel of its colour lies on the border.  Once the box would
// have left the window the view holds the turning sphere, so that the
// later presses keep the scale.
TEST_F(RealPointerViewerStyles, TurnsByTheToolbarKeepTheCellBoxInsideTheArea) {
  show_long_cell_end_on();
  ASSERT_GE(dispmodel.nboxpt, 8);
  const unsigned colour = entry_rgb(viewopt.cell_colour);
  push_toolbar(main_window(), "Rotate");
  testkit::settle(120);
  GtkWidget* bar = find("toolbar_Rotate");
  ASSERT_NE(bar, nullptr);
  GtkWidget* spin = toolbar_item(bar, "spin");
  GtkWidget* turn = toolbar_item(bar, "RYplus");
  ASSERT_TRUE(spin && GTK_IS_SPIN_BUTTON(spin) && turn);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 40);
  testkit::settle(120);
  testkit::bring_to_front(turn);
  const int w = gtk_widget_get_allocated_width(area()), h = gtk_widget_get_allocated_height(area());
  const Mat3 v0 = viewxform.matrix;
  float scale = 0.0f;
  for (int press = 1; press <= 4; ++press) {
    testkit::click_at(turn, gtk_widget_get_allocated_width(turn) / 2, gtk_widget_get_allocated_height(turn) / 2);
    testkit::settle(120);
    pump();
    screenshot(area(), "cell-toolbar-turn-" + std::to_string(press));
    for (int k = 1; k <= dispmodel.nboxpt; ++k) {
      const auto& p = screenpts.screen[ux(dispmodel.ndisp + k)];
      EXPECT_TRUE(p[0] >= 0 && p[0] < w && p[1] >= 0 && p[1] < h)
          << "press " << press << ": box point " << k << " at " << p[0] << " " << p[1] << " in " << w << " x " << h;
    }
    const CellPixels c = cell_pixels(colour);
    EXPECT_GT(c.count, 100) << "press " << press;
    EXPECT_EQ(c.on_edge, 0) << "press " << press << ": the cell box runs past the area";
    if (press == 2) scale = plotwin.scale_x;
    if (press > 2) EXPECT_FLOAT_EQ(plotwin.scale_x, scale) << "press " << press;
  }
  EXPECT_NE(viewxform.matrix, v0) << "the presses did not turn the model";
}

}  // namespace
}  // namespace pulx
