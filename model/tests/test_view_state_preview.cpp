// The plot-style preview in process: the state saved, the three-atom
// molecule drawn in the picked style into the 200 x 100 preview (requests
// recorded), the probability codes, Cancel giving the picture back
// exactly and OK applying the choice (Polyhedra: the polyhedra mode in
// style 3).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/plot_style_record.h"
#include "core/run_blocks.h"
#include "core/testkit/recording_gateway.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "model/view_commands.h"
#include "model/view_state_preview.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

using testkit::GfxRecord;
using testkit::ModelAtom;
using testkit::ModelFixture;
using testkit::RecordingGateway;

class ViewStatePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_run_ = runstate;
    reset_view_blocks();
    reset_display_model();
    reset_atom_extras();
    reset_polyhedra();
    pickstate = PickState{};
    ModelFixture fx;
    fx.cell = {9, 10, 11, 90, 95, 90};
    fx.symbol = "p 1";
    fx.content = {{"c", 3}, {"o", 2}};
    fx.atoms = {ModelAtom{1, 0.40, 0.50, 0.50}, ModelAtom{2, 0.52, 0.56, 0.52}, ModelAtom{1, 0.64, 0.50, 0.46},
                ModelAtom{2, 0.70, 0.40, 0.45}};
    fx.bonds = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}};
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    viewopt.species_colours[1] = 4;
    viewopt.species_colours[2] = 6;
    viewer_cell_matrices();
    for (int i = 1; i <= static_cast<int>(natom()); ++i) make_display_point(i);
    dispmodel.nmodel = dispmodel.ndisp;
    add_cell_box();
    bondlist.bonds.clear();
    for (const auto& b : fx.bonds) bondlist.bonds.push_back({b[0], b[1], b[2]});
    bondlist.count = static_cast<int>(bondlist.bonds.size());
    build_draw_bonds(1);
    viewxform.matrix = identity_3x3();
    runstate.winwidth = 400;
    runstate.winheight = 300;
    viewxform.window = {0, 0, 400, 300};
    apply_view_and_fit();
    viewopt.plot_style = kStyleSimple;
  }
  void TearDown() override {
    runstate = keep_run_;
    reset_view_blocks();
    reset_display_model();
    reset_polyhedra();
    pickstate = PickState{};
    bondlist = BondList{};
  }
  // The main picture as the viewer draws it for the window size.
  std::vector<GfxRecord> picture() {
    RecordingGateway g;
    rescale_view(runstate.winwidth, runstate.winheight, 1);
    return g.records();
  }
  RunState keep_run_;
};

// Style 1: one two-colour request with the molecule's 2 bonds, no axis
// triad (perspective 60.06), a flush; the molecule is what the preview
// draws whatever the model.
TEST_F(ViewStatePreview, SticksPreviewDrawsTheMolecule) {
  RecordingGateway g;
  int w = 0, h = 0;
  PlotStyleRecord rec;
  save_view_state(w, h, rec);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(rec.style, kStyleSimple);
  EXPECT_EQ(rec.probability, 1050);
  EXPECT_EQ(dispmodel.ndisp, 3);
  rec.style = kStyleSticks;
  g.clear();
  preview_plot_style(rec);
  ASSERT_EQ(g.count(1001), 1);
  EXPECT_EQ(g.of(1001)[0].n, 2);
  EXPECT_EQ(g.count(90), 0);  // no axis letters
  EXPECT_EQ(g.count(3), 0);
  EXPECT_GE(g.count(1003), 1);
  // Every pixel of the molecule lies inside the preview.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_GE(screenpts.screen[static_cast<std::size_t>(i)][0], 1);
    EXPECT_LE(screenpts.screen[static_cast<std::size_t>(i)][0], 200);
    EXPECT_GE(screenpts.screen[static_cast<std::size_t>(i)][1], 1);
    EXPECT_LE(screenpts.screen[static_cast<std::size_t>(i)][1], 100);
  }
  EXPECT_EQ(viewopt.perspective_distance, 9e33f);  // restored after the preview
  restore_view_state(0, rec);
}

// Style 9: the background box, then seven filled triangles with the
// colours 12, 44, 12, 42, 10, 42, 42, each followed by its outline.
TEST_F(ViewStatePreview, PolyhedraPreviewIsTheFixedPicture) {
  RecordingGateway g;
  int w = 0, h = 0;
  PlotStyleRecord rec;
  save_view_state(w, h, rec);
  rec.style = kStylePolyhedra;
  g.clear();
  preview_plot_style(rec);
  const auto& r = g.records();
  ASSERT_EQ(r.size(), 1u + 14u + 1u);
  EXPECT_EQ(r[0].code, 17);
  EXPECT_EQ(r[0].colour2, viewopt.background_colour);
  const int colours[7] = {12, 44, 12, 42, 10, 42, 42};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(r[static_cast<std::size_t>(1 + 2 * k)].code, 15);
    EXPECT_EQ(r[static_cast<std::size_t>(1 + 2 * k)].colour, colours[k]);
    EXPECT_EQ(r[static_cast<std::size_t>(2 + 2 * k)].code, 14);
    EXPECT_EQ(r[static_cast<std::size_t>(2 + 2 * k)].x, r[static_cast<std::size_t>(1 + 2 * k)].x);
  }
  // (A, B, C): A (10, 55), B (72, 36), C (52, 79).
  EXPECT_EQ(r[1].x[0], 10);
  EXPECT_EQ(r[1].y[0], 55);
  EXPECT_EQ(r[1].x[1], 72);
  EXPECT_EQ(r[1].y[2], 79);
  EXPECT_EQ(r.back().code, 1003);
  restore_view_state(0, rec);
}

// The probability code is the value shown (mended: 0.57 gives 1057).
TEST(PlotStyleCodes, ProbabilityCodeIsTheValueShown) {
  const std::vector<std::pair<double, int>> rows{{0.5, 1050}, {0.975, 1098}, {0.55, 1055}, {0.57, 1057},
                                                 {0.29, 1029}, {0.58, 1058}, {0.0, 1000}, {1.0, 1100}};
  for (const auto& [v, code] : rows) EXPECT_EQ(probability_code(v), code) << v;
}

// Cancel gives the picture back exactly, whatever was previewed; the
// probability previewed does not stay.
TEST_F(ViewStatePreview, CancelRestoresThePicture) {
  const auto before = picture();
  const DispModel disp = dispmodel;
  const auto aniso = atomextras.aniso;
  int w = 0, h = 0;
  PlotStyleRecord rec;
  std::vector<GfxRecord> after;
  {
    RecordingGateway g;
    save_view_state(w, h, rec);
    for (int style : {1, 4, 8, 9, 6}) {
      rec.style = style;
      rec.probability = 1020 + 10 * style;
      preview_plot_style(rec);
    }
    g.clear();
    restore_view_state(0, rec);
    after = g.records();
  }
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(viewopt.ellipsoid_probability, 0.5f);
  EXPECT_EQ(dispmodel.ndisp, disp.ndisp);
  EXPECT_EQ(atomextras.aniso, aniso);
  // The restore's own redraw is the picture from before, request by
  // request (then one more flush).
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().code, 1003);
  for (std::size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(after[k].code, before[k].code) << k;
    EXPECT_EQ(after[k].n, before[k].n) << k;
    // The points a request uses (the rest of the point arrays is left over).
    const int code = before[k].code;
    const int used = (code >= 14 && code <= 16) ? before[k].n : (code == 3 || code == 5) ? 2
                     : (code == 2 || code == 9 || code == 10 || code == 11 || code == 90) ? 1 : 0;
    const std::size_t n = static_cast<std::size_t>(std::clamp(used, 0, 8));
    for (std::size_t j = 0; j < n && j < before[k].x.size(); ++j) {
      EXPECT_EQ(after[k].x[j], before[k].x[j]) << k;
      EXPECT_EQ(after[k].y[j], before[k].y[j]) << k;
    }
    EXPECT_EQ(after[k].colour, before[k].colour) << k;
    EXPECT_EQ(after[k].segments, before[k].segments) << k;
  }
}

// OK applies the style, radius mode and probability; OK on Polyhedra
// leaves the current style 3 with the polyhedra mode on.
TEST_F(ViewStatePreview, OkAppliesTheChoice) {
  RecordingGateway g;
  int w = 0, h = 0;
  PlotStyleRecord rec;
  save_view_state(w, h, rec);
  rec.style = kStyleSticksBalls;
  rec.radius_mode = 3;
  rec.probability = 1030;
  preview_plot_style(rec);
  restore_view_state(1, rec);
  EXPECT_EQ(viewopt.plot_style, kStyleSticksBalls);
  EXPECT_EQ(viewopt.radius_mode, 3);
  EXPECT_NEAR(viewopt.ellipsoid_probability, 0.30f, 1e-6);
  EXPECT_EQ(viewopt.ellipsoid_scale, ellipsoid_scale(0.30f));
  EXPECT_EQ(dispmodel.ndisp, 4 + 0);

  save_view_state(w, h, rec);
  EXPECT_EQ(rec.style, kStyleSticksBalls);
  EXPECT_EQ(rec.probability, 1030);
  rec.style = kStylePolyhedra;
  preview_plot_style(rec);
  restore_view_state(1, rec);
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(viewopt.polyhedra, 1);
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(viewopt.saved_style, kStyleSticksBalls);
}

}  // namespace
}  // namespace pulx
