// The viewer's drawing in process: every request of draw_structure goes
// to the recording gateway of the test kit, and the tests check what was
// asked to be drawn where (pixels of the projected points, counts of
// primitives, colours).  The model is put into the blocks by the model
// test kit and made into display points by the viewer's own routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/run_blocks.h"
#include "core/testkit/recording_gateway.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/view_commands.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testkit::GfxRecord;
using testkit::ModelAtom;
using testkit::ModelFixture;
using testkit::RecordingGateway;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

constexpr int kWidth = 400, kHeight = 300;

// C1-O2-C3 in a 10 A cubic P1 cell, bonds (1, 2) and (2, 3); O2 is the
// nearest atom, C3 the farthest.
ModelFixture three_atoms() {
  ModelFixture fx;
  fx.cell = {10, 10, 10, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"c", 2}, {"o", 1}};
  fx.atoms = {ModelAtom{1, 0.40, 0.50, 0.50}, ModelAtom{2, 0.52, 0.56, 0.52}, ModelAtom{1, 0.64, 0.50, 0.46}};
  fx.bonds = {{1, 2, 1}, {2, 3, 1}};
  return fx;
}

class StructureDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_run_ = runstate;
    reset_view_blocks();
    reset_display_model();
    reset_atom_extras();
    reset_restrlist();
    pickstate = PickState{};
  }
  void TearDown() override {
    runstate = keep_run_;
    reset_view_blocks();
    reset_display_model();
    pickstate = PickState{};
    reset_restrlist();
    bondlist = BondList{};
  }

  // The model into display points, bonds and the identity view.
  void load(const ModelFixture& fx) {
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
    reset_display_model();
    viewopt.species_colours[1] = 4;
    viewopt.species_colours[2] = 6;
    viewopt.species_colours[3] = 5;
    viewer_cell_matrices();
    for (int i = 1; i <= static_cast<int>(natom()); ++i) make_display_point(i);
    dispmodel.nmodel = dispmodel.ndisp;
    add_cell_box();
    bondlist.bonds.clear();
    for (const auto& b : fx.bonds) bondlist.bonds.push_back({b[0], b[1], b[2]});
    bondlist.count = static_cast<int>(bondlist.bonds.size());
    build_draw_bonds(1);
    viewxform.matrix = identity_3x3();
    viewxform.window = {0, 0, kWidth, kHeight};
    apply_view_and_fit();
  }
  std::vector<GfxRecord> draw(int style) {
    viewopt.plot_style = style;
    // view_mapping(1) widens the stored view box by its margins on every
    // call: each picture starts from a freshly fitted box, as after a turn.
    apply_view_and_fit();
    RecordingGateway g;
    draw_structure(1);
    return g.records();
  }
  static int count(const std::vector<GfxRecord>& r, int code) {
    return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const GfxRecord& x) { return x.code == code; }));
  }
  static std::vector<GfxRecord> of(const std::vector<GfxRecord>& r, int code) {
    std::vector<GfxRecord> out;
    for (const auto& x : r)
      if (x.code == code) out.push_back(x);
    return out;
  }
  static std::pair<int, int> px(int i) { return {screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1]}; }

  RunState keep_run_;
};

// Sticks: one two-colour request with two bonds in the atoms' colours and
// no mark for a bonded atom; with O2 hidden, C1 and C3 have no bond and are
// discs of the Sticks radius in their colours (never a lone pixel).
TEST_F(StructureDrawing, SticksSendOneTwoColourRequest) {
  load(three_atoms());
  viewopt.cell = 0;
  auto r = draw(kStyleSticks);
  ASSERT_EQ(count(r, 1001), 1);
  const GfxRecord lines = of(r, 1001)[0];
  ASSERT_EQ(lines.n, 2);
  ASSERT_EQ(lines.segments.size(), 2u);
  EXPECT_EQ(lines.clear, 1);
  const auto& s = lines.segments[0];
  EXPECT_EQ(std::make_pair(s[0], s[1]), px(1));
  EXPECT_EQ(std::make_pair(s[4], s[5]), px(2));
  EXPECT_EQ(s[2], std::lround(0.5 * (px(1).first + px(2).first)));
  EXPECT_EQ(s[6], 4);  // C1's colour on its half
  EXPECT_EQ(s[7], 6);  // O2's colour on its half
  EXPECT_EQ(count(r, 2), 0);
  EXPECT_EQ(count(r, 1003), 1);  // the picture is flushed

  dispmodel.radius[2] = -std::fabs(dispmodel.radius[2]);
  r = draw(kStyleSticks);
  EXPECT_EQ(of(r, 1001)[0].n, 0);
  EXPECT_EQ(count(r, 2), 0) << "a lone pixel";
  const auto discs = of(r, 11);
  ASSERT_EQ(discs.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto [x, y] = px(k == 0 ? 1 : 3);
    EXPECT_EQ(std::make_pair(discs[k].x[0], discs[k].y[0]), std::make_pair(x - 3, y - 3));  // the box's corner
    EXPECT_EQ(discs[k].n, 6);  // the diameter
  }
  EXPECT_EQ(discs[0].colour, 4);  // C1's colour
}

// Simple: per bond a filled halo (request 15) and two lines; per atom the
// circles of radius 3 and 4, a filled 3 and the highlight at (x+1, y-2).
// Style 0 draws exactly the same requests.
TEST_F(StructureDrawing, SimpleDrawsHalosLinesAndSymbols) {
  load(three_atoms());
  viewopt.cell = 0;
  const auto r = draw(kStyleSimple);
  const auto halos = of(r, 15);
  ASSERT_EQ(halos.size(), 2u);
  EXPECT_EQ(halos[0].n, 4);
  EXPECT_EQ(halos[0].colour, viewopt.background_colour);
  EXPECT_EQ(count(r, 3), 4 + 3);  // two lines per bond, three axis-triad lines
  const auto filled = of(r, 11);
  ASSERT_EQ(filled.size(), 3u);
  std::set<std::pair<int, int>> centres;
  for (const auto& f : filled) {
    EXPECT_EQ(f.n, 6);  // diameter of the radius-3 disc
    centres.insert({f.x[0] + 3, f.y[0] + 3});
  }
  EXPECT_EQ(centres, (std::set<std::pair<int, int>>{px(1), px(2), px(3)}));
  int r3 = 0, r4 = 0;
  for (const auto& c : of(r, 10)) r3 += c.n == 6, r4 += c.n == 8;
  EXPECT_EQ(r3, 3);
  EXPECT_EQ(r4, 3);
  std::set<std::pair<int, int>> highlights;
  for (const auto& p : of(r, 2)) highlights.insert({p.x[0], p.y[0]});
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(highlights.count({px(i).first + 1, px(i).second - 2})) << i;
  // The halo and the bond lines are shortened by 4 pixels at each end.
  const auto lines = of(r, 3);
  const double dx = lines[0].x[0] - px(1).first, dy = lines[0].y[0] - px(1).second;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 4.0, 0.8);

  const auto r0 = draw(0);
  ASSERT_EQ(r0.size(), r.size());
  for (std::size_t k = 0; k < r.size(); ++k) {
    EXPECT_EQ(r0[k].code, r[k].code) << k;
    EXPECT_EQ(r0[k].n, r[k].n) << k;
    if (r[k].code == 7 || r[k].code >= 1000) continue;  // no points
    EXPECT_EQ(r0[k].x[0], r[k].x[0]) << k;
    EXPECT_EQ(r0[k].y[0], r[k].y[0]) << k;
    EXPECT_EQ(r0[k].colour, r[k].colour) << k;
  }
}

// The cell switch decides whether the box is drawn by the line styles.
TEST_F(StructureDrawing, CellSwitchDecidesTheBoxBonds) {
  load(three_atoms());
  struct Case {
    int cell;
    int style;
  };
  for (const Case c : {Case{1, kStyleSticks}, Case{0, kStyleSticks}, Case{1, kStyleSimple}, Case{0, kStyleSimple}}) {
    viewopt.cell = c.cell;
    const auto r = draw(c.style);
    if (c.style == kStyleSticks)
      EXPECT_EQ(of(r, 1001)[0].n, c.cell ? 2 + drawbonds.nboxb : 2) << c.cell;
    else
      EXPECT_EQ(count(r, 15), c.cell ? 2 + drawbonds.nboxb : 2) << c.cell;
  }
}

// Depth cue: the nearest atom (O2) takes colour 143, the farthest (C3) 132.
TEST_F(StructureDrawing, DepthCueColoursNearestAndFarthest) {
  load(three_atoms());
  viewopt.cell = 0;
  viewopt.depth_cue = 1;
  ASSERT_GT(dispmodel.xyz[2][2], dispmodel.xyz[1][2]);
  ASSERT_LT(dispmodel.xyz[3][2], dispmodel.xyz[1][2]);
  const auto r = draw(kStyleSticks);
  const auto& seg = of(r, 1001)[0].segments;
  EXPECT_EQ(seg[0][7], 143);
  EXPECT_EQ(seg[1][7], 132);
}

// The axis triad: three lines and the letters a, b, c; none when the
// perspective distance is exactly 60.06.
TEST_F(StructureDrawing, AxisTriadUnlessPerspectiveIs6006) {
  load(three_atoms());
  viewopt.cell = 0;
  auto letters = [&](const std::vector<GfxRecord>& r) {
    std::string s;
    for (const auto& t : of(r, 90)) s += t.text.substr(0, 1);
    return s;
  };
  auto r = draw(kStyleSticks);
  EXPECT_EQ(letters(r), "abc");
  EXPECT_EQ(count(r, 3), 3);
  // Each line ends at the origin 40 pixels from the lower left corner; a
  // points right (identity view, a along x).
  const auto a = of(r, 3)[0];
  EXPECT_EQ(a.x[1], 40);
  EXPECT_EQ(a.y[1], kHeight - 40);
  EXPECT_EQ(a.x[0], 70);
  viewopt.perspective = 1;
  viewopt.perspective_distance = 60.06f;
  r = draw(kStyleSticks);
  EXPECT_EQ(letters(r), "");
  EXPECT_EQ(count(r, 3), 0);
}

// Labels with "Draw Hydrogens" off: the structure summary marks species 1
// as hydrogen, and only the other species' labels are drawn.
TEST_F(StructureDrawing, HydrogenLabelsHiddenOnlyForHydrogens) {
  ModelFixture fx = three_atoms();
  fx.content = {{"h", 2}, {"c", 2}, {"o", 1}};
  fx.atoms = {ModelAtom{2, 0.40, 0.50, 0.50}, ModelAtom{3, 0.52, 0.56, 0.52}, ModelAtom{1, 0.62, 0.50, 0.50}};
  load(fx);
  structure_summary_strings();
  EXPECT_EQ(viewopt.hydrogen_flag, 1);
  viewopt.labels = 1;
  viewopt.hydrogens = 0;
  viewopt.cell = 0;
  auto labels = [&] {
    std::set<std::string> s;
    for (const auto& t : of(draw(kStyleSimple), 90))
      if (t.text.size() > 1) s.insert(t.text.substr(0, t.text.find(' ')));
    return s;
  };
  std::set<std::string> expect;
  for (int i = 1; i <= 2; ++i) {
    std::string l(dispmodel.label[ux(i)].data(), 8);
    expect.insert(l.substr(l.find_first_not_of(' '), l.find_last_not_of(' ') - l.find_first_not_of(' ') + 1));
  }
  EXPECT_EQ(labels(), expect);
  viewopt.hydrogens = 1;
  EXPECT_EQ(labels().size(), 3u);
  // A structure without hydrogen as species 1 clears the flag again.
  species.atomic_number[0] = 6;
  structure_summary_strings();
  EXPECT_EQ(viewopt.hydrogen_flag, 0);
}

// The restraint overlay: a distance is one line, an angle three apex
// lines (integer thirds), a plane a circle and a tick per atom.
TEST_F(StructureDrawing, RestraintOverlayPerKind) {
  load(three_atoms());
  const std::vector<float> words = {1, 2, 0.01f, 1.4f, 1, 2,  2, 3, 1.0f, 120.0f, 1, 2, 3,  3, 3, 0.02f, 0, 1, 2, 3};
  std::copy(words.begin(), words.end(), restrlist.words.begin() + 1);
  restrlist.count = 3;
  RecordingGateway g;
  draw_restraints();
  const auto lines = g.of(3);
  ASSERT_EQ(lines.size(), 1u + 3u + 3u);
  EXPECT_EQ(std::make_pair(lines[0].x[0], lines[0].y[0]), px(1));
  EXPECT_EQ(std::make_pair(lines[0].x[1], lines[0].y[1]), px(2));
  const auto [ix, iy] = px(1);
  const auto [jx, jy] = px(2);
  EXPECT_EQ(lines[1].x[1], jx + (ix - jx) / 3);
  EXPECT_EQ(lines[1].y[1], jy + (iy - jy) / 3);
  const auto circles = g.of(10);
  ASSERT_EQ(circles.size(), 3u);
  for (const auto& c : circles) EXPECT_EQ(c.n, 10);  // radius 5 outside Sticks
}

// Rods: width L/6 x scale, even, at most 32.
TEST_F(StructureDrawing, RodWidthIsEvenAndCut) {
  struct Case {
    double length;  // A along x
    float scale;
    int width;
  };
  for (const Case c : {Case{30.0, 10.0f, 32}, Case{1.5, 10.0f, 4}, Case{1.2, 25.0f, 6}}) {
    ModelFixture fx = three_atoms();
    fx.cell = {40, 40, 40, 90, 90, 90};
    fx.atoms = {ModelAtom{1, 0.1, 0.5, 0.5}, ModelAtom{1, 0.1 + c.length / 40.0, 0.5, 0.5}};
    fx.bonds = {{1, 2, 1}};
    load(fx);
    plotwin.scale_x = c.scale;
    EXPECT_EQ(rod_width(), c.width) << c.length;
    RecordingGateway g;
    draw_rods(1);
    ASSERT_EQ(g.count(32), 1 + (viewopt.cell == 1 ? 12 : 0));
    EXPECT_EQ(g.of(32).back().n, c.width);
    EXPECT_EQ(g.of(30).size(), 2u);  // the image opened and drawn
  }
}

// The ball styles: Bubbles outlines the atoms, Shading fills them and
// adds a shaded sphere per ball.
TEST_F(StructureDrawing, BubblesOutlineShadingShades) {
  load(three_atoms());
  viewopt.cell = 0;
  auto atom_circles = [&](const std::vector<GfxRecord>& r, int code) {
    int n = 0;
    for (const auto& c : of(r, code)) n += c.colour == 4 || c.colour == 6;
    return n;
  };
  auto r = draw(kStyleBubbles);
  EXPECT_EQ(atom_circles(r, 11), 0);
  EXPECT_EQ(atom_circles(r, 10), 3 + 0);
  EXPECT_EQ(count(r, 1002), 0);
  r = draw(kStyleShading);
  EXPECT_EQ(atom_circles(r, 11), 3);
  ASSERT_EQ(count(r, 1002), 3);
  std::set<std::pair<int, int>> at;
  for (const auto& s : of(r, 1002)) at.insert({s.x[0], s.y[0]});
  EXPECT_EQ(at, (std::set<std::pair<int, int>>{px(1), px(2), px(3)}));
  EXPECT_GT(count(r, 15), 2 * 7 - 1);  // seven strips per bond band
}

// Radius modes: B = 0 gives sqrt(0.01 / 8 pi^2); mode 2 scales by the
// peak height over the mean, and falls back to mode 1 when every height
// is 0 (it would divide by zero).
TEST_F(StructureDrawing, RadiusModes) {
  load(three_atoms());
  viewopt.perspective = 0;
  set_biso(1, 0.0f);
  EXPECT_NEAR(ball_radius(1, 3), 0.0113f, 5e-5f);
  for (int i = 1; i <= 3; ++i) atomlist.coord[ux(i)][3] = 0.0f;
  for (int i = 1; i <= 3; ++i) EXPECT_FLOAT_EQ(ball_radius(i, 2), ball_radius(i, 1)) << i;
  EXPECT_TRUE(std::isfinite(ball_radius(2, 2)));
  const float h[3] = {100.0f, 200.0f, 300.0f};
  for (int i = 1; i <= 3; ++i) atomlist.coord[ux(i)][3] = h[i - 1];
  EXPECT_NEAR(ball_radius(3, 2), std::fabs(dispmodel.radius[1]) * 1.5f, 1e-5f);
  // Shading with all heights 0 draws finite balls of the mode-1 size.
  for (int i = 1; i <= 3; ++i) atomlist.coord[ux(i)][3] = 0.0f;
  viewopt.radius_mode = 2;
  viewopt.cell = 0;
  const auto r = draw(kStyleShading);
  std::multiset<long> drawn, expect;
  for (const auto& s : of(r, 1002)) drawn.insert(s.n);
  for (int i = 1; i <= 3; ++i) expect.insert(std::lround(ball_radius(i, 1) * plotwin.scale_x));
  EXPECT_EQ(drawn, expect);
}

// A bond whose ends fall on one pixel is not drawn in the ball styles.
TEST_F(StructureDrawing, BondOnOnePixelIsNotDrawn) {
  ModelFixture fx = three_atoms();
  fx.atoms = {ModelAtom{1, 0.40, 0.50, 0.40}, ModelAtom{2, 0.40, 0.50, 0.53}, ModelAtom{1, 0.80, 0.20, 0.50}};
  fx.bonds = {{1, 2, 1}};
  load(fx);
  viewopt.cell = 0;
  ASSERT_EQ(px(1), px(2));
  const auto r = draw(kStyleSticksBalls);
  EXPECT_EQ(count(r, 15), 0);
}

// The picked points get crosses; the drawn-point list names each atom's
// pixel, depth, source and operator.
TEST_F(StructureDrawing, PickMarksAndDrawnPoints) {
  load(three_atoms());
  viewopt.cell = 0;
  pickstate.npick = 1;
  pickstate.pick[1] = 2;
  const auto r = draw(kStyleSticks);
  const auto lines = of(r, 3);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].x[0], px(2).first - 6);
  EXPECT_EQ(lines[0].colour, viewopt.selection_colour);
  const auto d = drawn_points();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[1].point, 2);
  EXPECT_EQ(std::make_pair(d[1].x, d[1].y), px(2));
  EXPECT_FLOAT_EQ(d[1].depth, dispmodel.xyz[2][2]);
  EXPECT_EQ(d[1].source, 2);
  EXPECT_EQ(d[1].symop, 1);
}

// Without graphics draw_structure and show_structure change nothing.
TEST_F(StructureDrawing, NothingWithoutGraphics) {
  load(three_atoms());
  runstate.gfxwanted = 0;
  guirun.viewer_shown = 0;
  const auto atoms = std::make_unique<AtomList>(atomlist);
  const auto xyz = dispmodel.xyz;
  const int nbond = drawbonds.nbond, ndisp = dispmodel.ndisp;
  const InterfaceServices keep = interface_services();
  install_structure_viewer();
  show_structure(kStyleSimple);
  draw_structure(1);
  interface_services() = keep;
  EXPECT_EQ(std::memcmp(atoms.get(), &atomlist, sizeof(AtomList)), 0);
  EXPECT_TRUE(xyz == dispmodel.xyz);
  EXPECT_EQ(drawbonds.nbond, nbond);
  EXPECT_EQ(dispmodel.ndisp, ndisp);
  EXPECT_EQ(guirun.viewer_shown, 0);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Ten redraws in a row, by each road a redraw takes, give the mapping of
// the first: the margins of the mapping are added once per fit, never to
// a box that already has them.
class RepeatedRedraws : public StructureDrawing {};

TEST_F(RepeatedRedraws, TenRedrawsGiveTheSameMapping) {
  struct Road {
    const char* name;
    int style, refit;
    void (*redraw)();
  };
  const Road roads[] = {
      {"draw with refit, Simple", kStyleSimple, 1, [] { draw_structure(1); }},
      {"draw with refit, Van der Waals", kStyleVdw, 1, [] { draw_structure(1); }},
      {"draw with refit, Shading", kStyleShading, 1, [] { draw_structure(1); }},
      {"draw without refit, Van der Waals", kStyleVdw, 0, [] { draw_structure(0); }},
      {"draw without refit after a refit", kStyleSticks, 0, [] { draw_structure(viewopt.refit); }},
      {"resize to the same size", kStyleSimple, 1, [] { rescale_view(kWidth, kHeight, 1); }},
      {"redraw of the view", kStyleSimple, 0, [] { redraw_view(); }},
      {"Reset View", kStyleSimple, 1, [] { view_command(17, 0); }},
      {"toggle after a plane view", kStyleRods, 0, [] { draw_structure(viewopt.refit); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    load(three_atoms());
    viewopt.plot_style = road.style;
    viewopt.refit = road.refit;
    runstate.winwidth = kWidth;
    runstate.winheight = kHeight;
    RecordingGateway g;
    if (std::string(road.name) == "toggle after a plane view") view_command(20, 0);
    road.redraw();
    const auto window = viewxform.plot_window;
    const float sx = plotwin.scale_x, sy = plotwin.scale_y;
    const auto first = screenpts.screen;
    for (int k = 2; k <= 10; ++k) road.redraw();
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(viewxform.plot_window[ux(c)], window[ux(c)]) << "corner " << c;
    EXPECT_FLOAT_EQ(plotwin.scale_x, sx);
    EXPECT_FLOAT_EQ(plotwin.scale_y, sy);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(screenpts.screen[ux(i)][0], first[ux(i)][0]) << "atom " << i;
      EXPECT_EQ(screenpts.screen[ux(i)][1], first[ux(i)][1]) << "atom " << i;
    }
  }
}

}  // namespace
}  // namespace pulx
