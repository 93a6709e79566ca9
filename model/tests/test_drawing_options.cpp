// The drawing options record in process: filled from the viewer, applied
// back (the expansion with cells and shell, the cut-back, perspective),
// the redraw only when something changed; Set Perspective.
#include <gtest/gtest.h>

#include <string>

#include "core/run_blocks.h"
#include "core/testkit/recording_gateway.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/drawing_options.h"
#include "model/pick_state.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;
using testkit::RecordingGateway;

class DrawingOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_run_ = runstate;
    reset_view_blocks();
    reset_display_model();
    reset_atom_extras();
    reset_polyhedra();
    pickstate = PickState{};
    ModelFixture fx;
    fx.cell = {6, 7, 8, 90, 90, 90};
    fx.symbol = "p 1";
    fx.content = {{"c", 3}};
    fx.atoms = {ModelAtom{1, 0.30, 0.40, 0.50}, ModelAtom{1, 0.45, 0.42, 0.52}, ModelAtom{1, 0.60, 0.55, 0.45}};
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    viewer_cell_matrices();
    display_operators();
    for (int i = 1; i <= static_cast<int>(natom()); ++i) make_display_point(i);
    dispmodel.nmodel = dispmodel.ndisp;
    add_cell_box();
    bondlist.bonds.clear();
    bondlist.count = 0;
    build_draw_bonds(1);
    viewxform.matrix = identity_3x3();
    viewxform.window = {0, 0, 400, 300};
    apply_view_and_fit();
  }
  void TearDown() override {
    runstate = keep_run_;
    reset_view_blocks();
    reset_display_model();
    pickstate = PickState{};
    bondlist = BondList{};
  }
  RunState keep_run_;
};

TEST_F(DrawingOptions, RecordFromTheViewer) {
  viewopt.perspective_distance = 9e33f;
  viewopt.margins = {0.105f, 0.2f, 0.0f};
  viewopt.repeat = {2, 1, 3};
  DrawingOptionsRecord r{};
  drawing_options_exchange(1, r);
  EXPECT_EQ(r[1], viewopt.cell);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 1);
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(r[7], 1);
  EXPECT_EQ(r[8], 200000000);  // the distance limited to 2e7, times 10
  EXPECT_EQ(r[9], 2);
  EXPECT_EQ(r[11], 3);
  EXPECT_EQ(r[12], 10);  // 10.5 per cent truncated
  EXPECT_EQ(r[13], 20);
  EXPECT_EQ(r[15], 1);
  EXPECT_EQ(r[17], 1);
}

// OK with Apply Symmetry on and two cells along a: the expanded display
// is shown even when nothing else changed; off again cuts it back.  An
// unchanged record draws nothing.
TEST_F(DrawingOptions, ApplySymmetryWithTwoCells) {
  RecordingGateway g;
  DrawingOptionsRecord r{};
  drawing_options_exchange(1, r);
  g.clear();
  drawing_options_exchange(2, r);
  EXPECT_EQ(g.count(1003), 0);  // nothing changed: no redraw
  r[2] = 1;
  r[9] = 2;
  drawing_options_exchange(2, r);
  EXPECT_EQ(dispmodel.ndisp, 6);
  EXPECT_EQ(viewopt.repeat[0], 2);
  EXPECT_GE(g.count(1003), 1);
  // Applying the same record again redraws the expansion (it is made anew).
  drawing_options_exchange(1, r);
  g.clear();
  drawing_options_exchange(2, r);
  EXPECT_EQ(dispmodel.ndisp, 6);
  EXPECT_GE(g.count(1003), 1);
  r[2] = 0;
  drawing_options_exchange(2, r);
  EXPECT_EQ(dispmodel.ndisp, 3);
  EXPECT_EQ(viewopt.packing, 0);
}

TEST_F(DrawingOptions, PerspectiveAndItsDistance) {
  RecordingGateway g;
  DrawingOptionsRecord r{};
  drawing_options_exchange(1, r);
  r[7] = 1;
  r[8] = 1500;
  drawing_options_exchange(2, r);
  EXPECT_FLOAT_EQ(viewopt.perspective_distance, 150.0f);
  r[7] = 0;
  drawing_options_exchange(2, r);
  EXPECT_EQ(viewopt.perspective_distance, 2.0e7f);
  // Entry 8 left at 20000000 after Perspective off and on: 2000000.
  r[7] = 1;
  r[8] = 20000000;
  drawing_options_exchange(2, r);
  EXPECT_EQ(viewopt.perspective_distance, 2.0e6f);
  set_perspective(700, 1);
  EXPECT_FLOAT_EQ(viewopt.perspective_distance, 70.0f);
  EXPECT_EQ(viewopt.perspective, 1);
  g.clear();
  set_perspective(700, 0);
  EXPECT_EQ(viewopt.perspective_distance, 2.0e7f);
  EXPECT_GE(g.count(1003), 1);
}

}  // namespace
}  // namespace pulx
