// The viewer's symmetry expansion, its views and the model shown after a
// stage, in process.  The expansion's copies are checked against gemmi's
// operators of the space group (called from the test); the views against
// what the display points themselves say (spread along the viewing axis,
// widths of the picture turned about it); showing a model through the
// interface service that the program installs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "numeric/map_blocks.h"
#include "model/regroup.h"
#include "store/project_store_open.h"
#include "core/graphics_start.h"
#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "core/testkit/recording_gateway.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/geometry_services.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;
using testkit::RecordingGateway;
using V3 = std::array<float, 3>;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

std::string run_command(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// gemmi's images of a point under the operators of a space group, brought
// into [0, 1) and made unique (to 1e-3).
std::vector<V3> gemmi_images(const std::string& group, const V3& p) {
  const std::string py =
      "import gemmi\n"
      "ops = gemmi.SpaceGroup('" + group + "').operations()\n"
      "seen = []\n"
      "for op in ops:\n"
      "    q = [c % 1.0 for c in op.apply_to_xyz([" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
      std::to_string(p[2]) + "])]\n"
      "    q = [0.0 if abs(c - 1.0) < 1e-6 else c for c in q]\n"
      "    if all(max(abs(a - b) for a, b in zip(q, s)) > 1e-3 for s in seen):\n"
      "        seen.append(q)\n"
      "for q in seen:\n"
      "    print(*q)\n";
  const std::string out = run_command("/usr/bin/python3 -c \"" + py + "\"");
  std::vector<V3> v;
  std::istringstream in(out);
  for (V3 q; in >> q[0] >> q[1] >> q[2];) v.push_back(q);
  return v;
}

class ViewerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_run_ = runstate;
    keep_services_ = std::make_unique<InterfaceServices>(interface_services());
    reset_view_blocks();
    reset_display_model();
    reset_atom_extras();
    pickstate = PickState{};
  }
  void TearDown() override {
    runstate = keep_run_;
    interface_services() = *keep_services_;
    reset_view_blocks();
    reset_display_model();
    pickstate = PickState{};
    bondlist = BondList{};
  }
  void load(const ModelFixture& fx) {
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
    reset_display_model();
    viewer_cell_matrices();
    for (int i = 1; i <= static_cast<int>(natom()); ++i) make_display_point(i);
    dispmodel.nmodel = dispmodel.ndisp;
    display_operators();
    add_cell_box();
    bondlist = BondList{};
    build_bond_table(1);
    viewxform.matrix = identity_3x3();
    viewxform.window = {0, 0, 400, 300};
    apply_view_and_fit();
  }
  static std::vector<V3> points() {
    std::vector<V3> v;
    for (int i = 1; i <= dispmodel.ndisp; ++i) v.push_back(dispmodel.frac[ux(i)]);
    return v;
  }
  static bool holds(const std::vector<V3>& v, const V3& p) {
    return std::any_of(v.begin(), v.end(), [&](const V3& q) {
      return std::fabs(q[0] - p[0]) < 1e-4f && std::fabs(q[1] - p[1]) < 1e-4f && std::fabs(q[2] - p[2]) < 1e-4f;
    });
  }
  RunState keep_run_;
  std::unique_ptr<InterfaceServices> keep_services_;
};

ModelFixture one_atom(const std::string& group, V3 p) {
  ModelFixture fx;
  fx.cell = {8, 9, 10, 90, 100, 90};
  fx.symbol = group;
  fx.content = {{"c", 4}};
  fx.atoms = {ModelAtom{1, p[0], p[1], p[2]}};
  return fx;
}

// The expansion over the symmetry operators, the centring vectors, the
// cells and the shell, each case against its expected points.
TEST_F(ViewerModel, ExpansionTable) {
  // One atom in a general position of P 21/c: gemmi's four images.
  {
    load(one_atom("p 21/c", {0.1f, 0.2f, 0.3f}));
    expand_display_atoms(1, 1);
    const auto got = points();
    const auto want = gemmi_images("P 1 21/c 1", {0.1f, 0.2f, 0.3f});
    ASSERT_EQ(want.size(), 4u) << "gemmi is not usable here";
    EXPECT_EQ(got.size(), 4u);
    for (const V3& q : want) EXPECT_TRUE(holds(got, q)) << q[0] << " " << q[1] << " " << q[2];
    EXPECT_TRUE(holds(got, {0.9f, 0.7f, 0.2f}));
    EXPECT_TRUE(holds(got, {0.9f, 0.8f, 0.7f}));
    EXPECT_TRUE(holds(got, {0.1f, 0.3f, 0.8f}));
    // Every copy names its source atom and the operator that made it.
    for (int p = 2; p <= dispmodel.ndisp; ++p) {
      EXPECT_EQ(dispmodel.source[ux(p)], 1);
      EXPECT_GE(dispmodel.symop[ux(p)], 2);
    }
  }
  // An atom on the inversion centre at the origin: two points.
  {
    load(one_atom("p 21/c", {0.0f, 0.0f, 0.0f}));
    expand_display_atoms(1, 1);
    EXPECT_EQ(dispmodel.ndisp, 2);
    EXPECT_EQ(gemmi_images("P 1 21/c 1", {0.0f, 0.0f, 0.0f}).size(), 2u);
    EXPECT_TRUE(holds(points(), {0.0f, 0.5f, 0.5f}));
  }
  // Lattice letter i: the body-centring copy.
  {
    load(one_atom("i 2", {0.1f, 0.2f, 0.3f}));
    ASSERT_EQ(dispmodel.lattice_letter, 'i');
    expand_display_atoms(1, 1);
    const auto got = points();
    EXPECT_TRUE(holds(got, {0.6f, 0.7f, 0.8f}));
    for (const V3& q : gemmi_images("I 1 2 1", {0.1f, 0.2f, 0.3f})) EXPECT_TRUE(holds(got, q)) << q[0] << " " << q[1];
  }
  // A deleted atom makes no copy.
  {
    ModelFixture fx = one_atom("p 21/c", {0.1f, 0.2f, 0.3f});
    fx.atoms.push_back(ModelAtom{1, 0.3, 0.1, 0.15});
    load(fx);
    dispmodel.radius[1] -= 100.0f;
    expand_display_atoms(1, 1);
    for (int p = 3; p <= dispmodel.ndisp; ++p) EXPECT_EQ(dispmodel.source[ux(p)], 2) << "a copy of the deleted atom";
    EXPECT_EQ(dispmodel.ndisp, 2 + 3);
  }
  // The shell: x = 0.02 with a margin of 0.05 in one cell gets x = 1.02.
  {
    load(one_atom("p 1", {0.02f, 0.5f, 0.5f}));
    viewopt.margins = {0.05f, 0.0f, 0.0f};
    expand_display_atoms(1, 1);
    EXPECT_EQ(dispmodel.ndisp, 2);
    EXPECT_TRUE(holds(points(), {1.02f, 0.5f, 0.5f}));
  }
  // Three cells along x without a margin: x - 1 and x + 1.
  {
    load(one_atom("p 1", {0.3f, 0.5f, 0.5f}));
    viewopt.margins = {0.0f, 0.0f, 0.0f};
    viewopt.repeat = {3, 1, 1};
    expand_display_atoms(1, 1);
    EXPECT_EQ(dispmodel.ndisp, 3);
    EXPECT_TRUE(holds(points(), {-0.7f, 0.5f, 0.5f}));
    EXPECT_TRUE(holds(points(), {1.3f, 0.5f, 0.5f}));
    viewopt.repeat = {1, 1, 1};
  }
  // The polyhedra expansion: every added point carries the operator that
  // made it (a copy of the earlier code kept the slot's old value).
  {
    load(one_atom("p 21/c", {0.1f, 0.2f, 0.3f}));
    for (int p = 1; p <= 40; ++p) dispmodel.symop[ux(p)] = 77;
    viewopt.margins = {0.5f, 0.5f, 0.5f};
    expand_for_polyhedra(0);
    viewopt.margins = {0.0f, 0.0f, 0.0f};
    ASSERT_GT(dispmodel.ndisp, 4);
    for (int p = 2; p <= dispmodel.ndisp; ++p) {
      const int k = dispmodel.symop[ux(p)];
      ASSERT_GE(k, 1) << "point " << p;
      ASSERT_LE(k, dispmodel.n_display_ops) << "point " << p;
      // The point is the operator's image of the atom, up to whole cells.
      const auto q = apply_symop(k, 1, {0.1, 0.2, 0.3});
      for (int c = 0; c < 3; ++c) {
        const double d = dispmodel.frac[ux(p)][ux(c)] - q[ux(c)];
        EXPECT_NEAR(d, std::round(d), 1e-4) << "point " << p << " axis " << c << " operator " << k;
      }
    }
  }
}

// More points than the display holds: one message box in the symmetry
// step, and the points made before it are kept with their bonds.
TEST_F(ViewerModel, ExpansionPastTheCapacityWarnsOnceAndKeepsThePoints) {
  ModelFixture fx;
  fx.cell = {100, 100, 100, 90, 90, 90};
  fx.symbol = "p 21/c";
  fx.content = {{"c", 10000}};
  for (int i = 0; i < 2500; ++i)
    fx.atoms.push_back(ModelAtom{1, 0.013 + 0.019 * (i % 50), 0.011 + 0.0093 * (i / 50), 0.07 + 0.0002 * i});
  load(fx);
  int boxes = 0;
  std::string text;
  interface_services().message_box_service = [&](const char* title, const char* t, int, int&) {
    ++boxes;
    text = std::string(title) + ": " + t;
  };
  runstate.guiactive = 1;
  expand_display_atoms(1, 1);
  runstate.guiactive = keep_run_.guiactive;
  EXPECT_EQ(boxes, 1) << text;
  EXPECT_NE(text.find("The number of atoms exceeds the allowed maximum."), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Warning", 0), 0u) << text;
  EXPECT_EQ(dispmodel.ndisp, kMaxDisplay - dispmodel.nboxpt);
  EXPECT_GT(drawbonds.nbond, 0);
}

// Zoom in, then out: 10 % of the smaller window is not what was taken.
// Margins: min(3 / L, 0.5).  The viewing axis: c along it turns by 0, c
// pointing away by 180.
TEST_F(ViewerModel, ZoomMarginsAndViewAxis) {
  ModelFixture fx = one_atom("p 1", {0.3f, 0.4f, 0.5f});
  fx.atoms.push_back(ModelAtom{1, 0.45, 0.5, 0.5});
  load(fx);
  viewopt.refit = 1;
  view_mapping(1);
  const auto before = viewxform.plot_window;
  shift_view(6, 10.0f);
  shift_view(5, 10.0f);
  const auto after = viewxform.plot_window;
  EXPECT_NEAR(after[2] - after[0], 0.96f * (before[2] - before[0]), 1e-4f);
  EXPECT_NEAR(after[3] - after[1], 0.96f * (before[3] - before[1]), 1e-4f);
  EXPECT_NE(after, before);

  cellmet.a = 4.0f, cellmet.b = 12.0f, cellmet.c = 5.0f;
  float a, b, c, al, be, ga;
  cell_margins(a, b, c, al, be, ga);
  EXPECT_FLOAT_EQ(viewopt.margins[0], 0.5f);
  EXPECT_FLOAT_EQ(viewopt.margins[1], 0.25f);
  EXPECT_FLOAT_EQ(viewopt.margins[2], 0.5f);

  set_view_axis(0.0f, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(viewxform.angle_step, 0.0f);
  set_view_axis(0.0f, 0.0f, -1.0f);
  EXPECT_FLOAT_EQ(viewxform.angle_step, 180.0f);
}

float x_extent() {
  float lo = 1e30f, hi = -1e30f;
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    const float r = dispmodel.radius[ux(i)];
    lo = std::min(lo, dispmodel.xyz[ux(i)][0] - r);
    hi = std::max(hi, dispmodel.xyz[ux(i)][0] + r);
  }
  return hi - lo;
}

float turned_x_extent(float deg) {
  const float t = deg * 3.14159265f / 180.0f;
  float lo = 1e30f, hi = -1e30f;
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    const auto& p = dispmodel.xyz[ux(i)];
    const float x = std::cos(t) * p[0] - std::sin(t) * p[1], r = dispmodel.radius[ux(i)];
    lo = std::min(lo, x - r);
    hi = std::max(hi, x + r);
  }
  return hi - lo;
}

// A flat, oblong molecule in a tilted plane viewed along its least-squares
// normal lies in the screen plane, and no turn of 10 .. 180 degrees about
// the viewing axis makes it narrower.
TEST_F(ViewerModel, PlaneViewAlongTheNormalIsFlatAndNarrowest) {
  ModelFixture fx;
  fx.cell = {10, 10, 10, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}};
  // Points u e1 + v e2 of a plane through (0.5, 0.5, 0.5), e1 and e2 in
  // fractions of the cubic cell.
  const double e1[3] = {0.08, 0.03, -0.05}, e2[3] = {0.02, 0.06, 0.07};
  const double uv[7][2] = {{0, 0}, {1, 0.2}, {2, -0.1}, {3, 0.3}, {-1, 0.1}, {-2, -0.2}, {0.5, 0.6}};
  for (const auto& q : uv)
    fx.atoms.push_back(ModelAtom{1, 0.5 + q[0] * e1[0] + q[1] * e2[0], 0.5 + q[0] * e1[1] + q[1] * e2[1],
                                 0.5 + q[0] * e1[2] + q[1] * e2[2]});
  load(fx);
  // Start from a view that is not the answer.  The normal then lies 2.1
  // degrees off the screen plane: the arcsin of its in-plane part alone,
  // cut to 90 degrees above 0.999, left the molecule tilted by that much.
  viewopt.cell = 0;
  Mat3 m{};
  rotate_view(35.0f, 1, m);
  view_plane(1, 0);
  float zlo = 1e30f, zhi = -1e30f;
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    zlo = std::min(zlo, dispmodel.xyz[ux(i)][2]);
    zhi = std::max(zhi, dispmodel.xyz[ux(i)][2]);
  }
  EXPECT_LT(zhi - zlo, 1e-4f);
  const float w = x_extent();
  for (int deg = 10; deg <= 180; deg += 10) EXPECT_GE(turned_x_extent(static_cast<float>(deg)), w - 1e-4f) << deg;
}

// View plane 7 with no visible pick: nothing moves, every radius is back.
TEST_F(ViewerModel, PlaneSevenWithoutPicksChangesNothing) {
  ModelFixture fx = one_atom("p 1", {0.3f, 0.4f, 0.5f});
  fx.atoms.push_back(ModelAtom{1, 0.45, 0.5, 0.5});
  fx.atoms.push_back(ModelAtom{1, 0.45, 0.6, 0.55});
  load(fx);
  dispmodel.radius[2] -= 100.0f;  // a hidden point
  pickstate.npick = 1;
  pickstate.pick[1] = 2;  // picks only the hidden point
  const auto radius = dispmodel.radius;
  const auto xyz = dispmodel.xyz;
  const auto v = viewxform.matrix;
  view_plane(7, 0);
  EXPECT_TRUE(radius == dispmodel.radius);
  EXPECT_TRUE(xyz == dispmodel.xyz);
  EXPECT_EQ(v, viewxform.matrix);
}

// Showing a model after a stage, through the service the program
// installs: the style a stage asks for, the default orientation of a new
// model and the user's turn kept by the snapshot.
TEST_F(ViewerModel, ShowAfterAStage) {
  ModelFixture fx;
  fx.cell = {10, 11, 12, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"c", 6}, {"o", 2}};
  fx.atoms = {ModelAtom{1, 0.2, 0.3, 0.4}, ModelAtom{1, 0.33, 0.31, 0.42}, ModelAtom{2, 0.45, 0.36, 0.41},
              ModelAtom{1, 0.58, 0.30, 0.47}, ModelAtom{2, 0.52, 0.55, 0.38}};
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  bind_model_store_links();
  viewxform.matrix = {};
  bondlist = BondList{};
  ASSERT_EQ(save_atom_model(static_cast<int>(natom()), 0), 0);
  const auto atoms = std::make_unique<AtomList>(atomlist);
  install_structure_viewer();
  runstate.winwidth = 400, runstate.winheight = 300;

  // Without a display: nothing at all changes.
  runstate.gfxwanted = 0;
  show_structure(kStyleSticks);
  EXPECT_EQ(std::memcmp(atoms.get(), &atomlist, sizeof(AtomList)), 0);
  EXPECT_EQ(dispmodel.ndisp, 0);

  RecordingGateway g;
  viewopt.cell = 0;
  // A stage asking for style 7 leaves the style in force: Simple when none.
  viewopt.plot_style = 0;
  show_structure(kStyleVdw);
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(dispmodel.ndisp, 5);
  EXPECT_FALSE(g.records().empty());
  // The first show chose the default orientation: no turn about the
  // viewing axis makes the picture narrower.
  const float w = x_extent();
  for (int deg = 10; deg <= 180; deg += 10) EXPECT_GE(turned_x_extent(static_cast<float>(deg)), w - 1e-3f) << deg;
  viewopt.plot_style = kStyleShading;
  show_structure(kStyleVdw);
  EXPECT_EQ(viewopt.plot_style, kStyleShading);
  show_structure(kStyleSticks);
  EXPECT_EQ(viewopt.plot_style, kStyleSticks);

  // The user turns the model; the turn travels with the snapshot and the
  // next show keeps it.
  Mat3 m{};
  rotate_view(40.0f, 1, m);
  const Mat3 turned = viewxform.matrix;
  ASSERT_EQ(save_atom_model(static_cast<int>(natom()), bondlist.count >= 0 ? 1 : 0), 0);
  viewxform.matrix = identity_3x3();
  show_structure(kStyleSimple);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(viewxform.matrix[k], turned[k], 1e-6f) << k;
  // The bonds found by distance became the model's bond list.
  EXPECT_GT(bondlist.count, 0);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The ellipsoid of one anisotropic atom in a cubic 10 A cell, set in the
// blocks as a model-list atom is (B + 10000 and the coefficients), and
// loaded by the viewer: its 32 outline points lie on the ellipse numpy
// computes as the outline of v^T (Ucart^-1 / s) v = 1 seen along z
// (tools/oracles/viewer_ellipsoid_numpy.py), within 1 pixel of the
// picture (in fact to 1e-3 of the radius), and so do the corners of the
// polygon Ellipsoids draws.  Its copy by the twofold axis of P 2 draws the
// ellipsoid turned by the operator.  An isotropic atom gives a circle of
// radius sqrt(Uiso), without the scale.
TEST_F(ViewerModel, EllipsoidOutlinesAgainstNumpy) {
  const float s = 1.524f;
  const std::string out = run_command("/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) +
                                      "/tools/oracles/viewer_ellipsoid_numpy.py " + std::to_string(s));
  std::map<std::string, std::vector<double>> o;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    for (double x; w >> x;) o[key].push_back(x);
  }
  ASSERT_EQ(o["U"].size(), 9u) << out;
  ASSERT_EQ(o["Q"].size(), 4u) << out;
  ASSERT_EQ(o["Q2"].size(), 4u) << out;

  ModelFixture fx;
  fx.cell = {10, 10, 10, 90, 90, 90};
  fx.symbol = "p 2";
  fx.content = {{"c", 4}};
  fx.atoms = {ModelAtom{1, 0.3, 0.4, 0.2, 1.0, 2.0}};
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  modelsnap = ModelSnapshot{};
  reset_display_model();
  viewopt.cell = 0;
  // The model list's coefficients: U* 2 pi^2, off-diagonal terms doubled
  // (a* = 0.1 in this cell).
  Mat3 coef{};
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q)
      at(coef, p, q) = static_cast<float>(o["U"][ux(3 * (p - 1) + q - 1)] / 100.0 * 19.73921 * (p == q ? 1.0 : 2.0));
  atomextras.aniso[1] = coef;
  set_biso(1, 10000.0f + 2.0f);
  load_structure_model(1);
  ASSERT_NEAR(viewopt.ellipsoid_scale, s, 1e-3f);
  display_operators();
  viewxform.matrix = identity_3x3();
  viewxform.window = {0, 0, 400, 300};
  apply_view_and_fit();
  view_mapping(1);
  project_points();

  auto worst_off = [](const std::vector<V3>& pts, const std::vector<double>& q) {
    double worst = 0.0;
    for (const V3& p : pts) {
      const double v = q[0] * p[0] * p[0] + (q[1] + q[2]) * p[0] * p[1] + q[3] * p[1] * p[1];
      worst = std::max(worst, std::fabs(std::sqrt(v) - 1.0) * std::hypot(p[0], p[1]));  // in A
    }
    return worst;
  };
  const auto ring = ellipsoid_outline(1);
  ASSERT_EQ(ring.size(), 32u);
  const double pixel = 1.0 / plotwin.scale_x;
  EXPECT_LT(worst_off(ring, o["Q"]), pixel);
  EXPECT_LT(worst_off(ring, o["Q"]), 1e-3 * 0.25);

  // The polygon that Ellipsoids draws, in pixels about the unrounded centre.
  {
    viewopt.plot_style = kStyleEllipsoids;
    RecordingGateway g;
    draw_structure(1);
    const auto& c = dispmodel.xyz[1];
    const double cx = (c[0] + plotwin.shift_x) * plotwin.scale_x;
    const double cy = viewxform.window[3] - (c[1] + plotwin.shift_y) * plotwin.scale_y;
    int polygons = 0;
    for (const auto& r : g.records()) {
      if (r.n != 32 || r.x.size() < 32) continue;
      std::vector<V3> corners;
      for (int k = 0; k < 32; ++k)
        corners.push_back({static_cast<float>((r.x[ux(k)] - cx) / plotwin.scale_x),
                           static_cast<float>(-(r.y[ux(k)] - cy) / plotwin.scale_y), 0.0f});
      if (worst_off(corners, o["Q"]) < pixel) ++polygons;
    }
    EXPECT_GE(polygons, 1) << "no drawn outline on the ellipse";
  }

  // The copy by the twofold axis.
  expand_display_atoms(1, 1);
  ASSERT_EQ(dispmodel.ndisp, 2);
  ASSERT_EQ(dispmodel.symop[2], 2);
  EXPECT_LT(worst_off(ellipsoid_outline(2), o["Q2"]), 1e-3 * 0.25);
  EXPECT_GT(worst_off(ellipsoid_outline(2), o["Q"]), 0.01) << "the copy is not turned";

  // An isotropic atom: a circle of radius sqrt(Uiso), no scale.
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  modelsnap = ModelSnapshot{};
  reset_display_model();
  set_biso(1, 3.0f);
  load_structure_model(1);
  viewxform.matrix = identity_3x3();
  apply_view_and_fit();
  const double uiso = 3.0 / (8.0 * 3.14159265 * 3.14159265);
  for (const V3& p : ellipsoid_outline(1)) EXPECT_NEAR(std::hypot(p[0], p[1]), std::sqrt(uiso), 1e-4);
}

// The groups/parameters line of %menu and the stages: without graphics R
// is -1 and nothing runs; with graphics cluster recognition runs in mode
// 4 with the print level, R is the model R in percent, the status line
// shows it when it exceeds 0.1, and the model is shown in Simple.
TEST_F(ViewerModel, GroupsParametersLineWithGraphics) {
  ModelFixture fx;
  fx.cell = {10, 11, 12, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"c", 6}, {"o", 2}};
  fx.atoms = {ModelAtom{1, 0.2, 0.3, 0.4}, ModelAtom{1, 0.33, 0.31, 0.42}, ModelAtom{2, 0.45, 0.36, 0.41}};
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  bind_model_store_links();
  bondlist = BondList{};
  ASSERT_EQ(save_atom_model(static_cast<int>(natom()), 0), 0);
  install_structure_viewer();
  runstate.winwidth = 400, runstate.winheight = 300;
  std::vector<std::string> texts;
  interface_services().progress_control = [&](int op, int, int, const char* t) {
    if (op == 4) texts.push_back(t);
    return 0;
  };
  const ClusterService keep_cluster = clusterservice;
  std::vector<std::pair<int, int>> calls;
  float model_r = 0.0708f;
  clusterservice.recognise = [&](int mode, int level) {
    calls.push_back({mode, level});
    fouropts.model_r = model_r;
    return 0;
  };
  jobopts.print_level = 2;

  runstate.gfxwanted = 0;
  float r = 0.0f;
  groups_parameters_line(r);
  EXPECT_FLOAT_EQ(r, -1.0f);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(texts.empty());

  {
    RecordingGateway g;
    viewopt.plot_style = kStyleShading;
    groups_parameters_line(r);
    EXPECT_NEAR(r, 7.08f, 1e-4f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(4, 2));
    // The R line, then the bond search of the show says what it does.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], " R =  7.08%");
    EXPECT_EQ(viewopt.plot_style, kStyleSimple);
    EXPECT_EQ(dispmodel.ndisp, 3);
    EXPECT_FALSE(g.records().empty());
    // An R of 0.1 % or less is not shown.
    model_r = 0.0005f;
    texts.clear();
    groups_parameters_line(r);
    EXPECT_NEAR(r, 0.05f, 1e-5f);
    for (const auto& t : texts) EXPECT_EQ(t.find(" R ="), std::string::npos) << t;
  }
  clusterservice = keep_cluster;
}

// The callers of the show: a project loaded by the interface shows its
// model in the user's style, and a cycle line redraws the model first,
// in the caller's mode; without graphics neither calls it.
TEST_F(ViewerModel, LoadedProjectAndCycleLinesShowTheModel) {
  std::vector<int> shown;
  interface_services().show_structure = [&](int style) { shown.push_back(style); };
  CycleProgress p;
  p.kind = CycleProgress::kFourier;
  p.cycle = 3;
  p.r = 21.5f;
  runstate.gfxwanted = 0;
  cycle_progress_line(p, 1);
  EXPECT_TRUE(shown.empty());

  const std::string dir = ::testing::TempDir() + "pulx_loaded_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  ModelFixture fx = one_atom("p 21/c", {0.1f, 0.2f, 0.3f});
  std::string error;
  ASSERT_TRUE(testkit::write_model_store(fx, dir + "/m.bin", data_dir(), error)) << error;
  {
    RecordingGateway g;
    interface_services().show_structure = [&](int style) { shown.push_back(style); };
    const int keep_ipos = jobcards.ipos;
    const std::string keep_text = runstate.steptexts[1];
    jobcards.ipos = 1;
    runstate.steptexts[1].clear();
    cycle_progress_line(p, 1);
    ASSERT_EQ(shown, std::vector<int>{1});
    // The line goes to the command's text, and the job-step panel is not
    // drawn over the model just shown.
    EXPECT_EQ(runstate.steptexts[1], " Fourier cycle #  3   R(F)=  21.50%");
    EXPECT_EQ(g.count(17), 0) << "the job-step panel was drawn";
    jobcards.ipos = keep_ipos;
    runstate.steptexts[1] = keep_text;
    viewopt.plot_style = kStyleBubbles;
    int status = 0;
    report_loaded_data(dir + "/m.bin", "", status);
    EXPECT_GE(status, 0);
    EXPECT_EQ(shown, (std::vector<int>{1, kStyleBubbles}));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pulx
