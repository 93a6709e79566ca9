// The structure model's core: centring, load and commit, the display
// model with its cell box, the bond rules, the view and the matrix
// routines, on small hand-made models and on fixtures of numpy and cctbx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

void set_up(const ModelFixture& fx) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  reset_display_model();
  reset_view_blocks();
  reset_atom_extras();
  jobflags.changelabelflag = 0;
}

void set_cubic_cell(float a) {
  cellmet.a = cellmet.b = cellmet.c = a;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  viewer_cell_matrices();
}

float dist(const std::array<float, 3>& p, const std::array<float, 3>& q) {
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// Centring by whole cells: the mean moves into [-1, 1]; exactly 1 stays.
TEST(ModelCentring, MeansMoveIntoTheUnitRange) {
  struct Case {
    float x1, x2;   // two atoms along x
    int shift;      // expected shift along x
  };
  const Case cases[] = {{0.5f, 1.5f, 0}, {1.2f, 2.2f, -1}, {-2.0f, -3.0f, 2}, {0.1f, 0.3f, 0}};
  for (const Case& c : cases) {
    reset_atom_model();
    atomlist.coord[1] = {c.x1, 0.2f, 0.3f, 0, 1};
    atomlist.coord[2] = {c.x2, 0.4f, 0.5f, 0, 1};
    const auto s = centre_model(2);
    EXPECT_EQ(s[0], c.shift) << c.x1;
    EXPECT_EQ(s[1], 0);
    EXPECT_FLOAT_EQ(atomlist.coord[1][0], c.x1 + c.shift);
    EXPECT_FLOAT_EQ(modelextent.range[0], std::min(c.x1, c.x2) + c.shift);
    EXPECT_FLOAT_EQ(modelextent.range[1], std::max(c.x1, c.x2) + c.shift);
  }
  reset_atom_model();
  const auto none = centre_model(0);
  EXPECT_EQ(none, (std::array<int, 3>{0, 0, 0}));
  EXPECT_FLOAT_EQ(modelextent.range[0], 99.0f);
}

// A load in mode 1 leaves every B in BISO and -B in bsave; display points
// carry the atoms' Cartesian positions, and an atom of B = 0 gets its
// display radius squared as Uiso.
TEST(ModelLoad, SnapshotAtomsAreIsotropicAfterTheLoad) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.atoms[1].b = 2.5;
  fx.atoms[2].b = 0.0;
  set_up(fx);
  ASSERT_EQ(save_atom_model(natom(), 1), 0);
  atomlist = AtomList{};
  natom() = 0;
  load_structure_model(1);
  ASSERT_EQ(natom(), 5);
  EXPECT_EQ(dispmodel.nmodel, 5);
  const float b[] = {4.0f, 2.5f, 0.0f, 4.0f, 4.0f};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FLOAT_EQ(biso(i), b[i - 1]) << i;
    EXPECT_FLOAT_EQ(atomextras.bsave[ux(i)], -b[i - 1]) << i;
  }
  const float uiso = 4.0f / (8.0f * 3.1415927f * 3.1415927f);
  EXPECT_NEAR(atomextras.aniso[1][0], 1.0f / uiso, 1e-3);
  EXPECT_NEAR(atomextras.axes[1][2], std::sqrt(uiso), 1e-6);
  const float r = dispmodel.radius[3];
  EXPECT_NEAR(atomextras.axes[3][0], r, 1e-6);
  // Point 1 is Mo (0.1, 0.2, 0.3) in the monoclinic cell.
  const float beta = 100.0f * 3.1415927f / 180.0f;
  EXPECT_NEAR(dispmodel.xyz[1][0], 5.0f * 0.1f * std::sin(beta), 1e-5);
  EXPECT_NEAR(dispmodel.xyz[1][2], 5.0f * 0.1f * std::cos(beta) + 7.0f * 0.3f, 1e-5);
  EXPECT_EQ(std::string(dispmodel.label[4].data(), 2), "C3");
}

// A 10 A cubic cell box: 8 corners, 36 dash points, 48 box bonds along
// the 12 edges (no face diagonal), 10 A of dashes per edge.
TEST(CellBox, CubicBoxHasTwelveEdgesOfTenAngstrom) {
  reset_display_model();
  reset_view_blocks();
  set_cubic_cell(10.0f);
  add_cell_box();
  EXPECT_EQ(dispmodel.nboxpt, 44);
  EXPECT_EQ(drawbonds.nboxb, 48);
  // Corners in the order a, b, c, origin, a+b, a+c, b+c, a+b+c.
  const std::array<float, 3> corners[8] = {{10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {0, 0, 0},
                                           {10, 10, 0}, {10, 0, 10}, {0, 10, 10}, {10, 10, 10}};
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(dispmodel.xyz[ux(k + 1)][ux(c)], corners[k][ux(c)], 1e-4) << k;
  double total = 0.0;
  for (int b = 0; b < 48; ++b) {
    const auto& t = drawbonds.bond[ux(drawbonds.maxbond - b)];
    EXPECT_EQ(t[2], 0);
    const auto& p = dispmodel.xyz[ux(t[0])];
    const auto& q = dispmodel.xyz[ux(t[1])];
    int moving = 0;
    for (int c = 0; c < 3; ++c) moving += std::fabs(p[ux(c)] - q[ux(c)]) > 1e-4f;
    EXPECT_EQ(moving, 1) << "bond " << b << " is not along a cell edge";
    EXPECT_NEAR(dist(p, q), 2.5f, 1e-4);
    total += dist(p, q);
  }
  EXPECT_NEAR(total, 120.0, 1e-3);
  // An edge shorter than 2.5 A is one bond from corner to corner.
  reset_display_model();
  set_cubic_cell(2.0f);
  add_cell_box();
  EXPECT_EQ(dispmodel.nboxpt, 8);
  EXPECT_EQ(drawbonds.nboxb, 12);
}

// The ellipsoid scale rises with the probability (the jump at 0.975 is
// closed from above).
TEST(DisplayModel, EllipsoidScale) {
  EXPECT_NEAR(ellipsoid_scale(0.5f), 1.524f, 2e-3);
  EXPECT_NEAR(ellipsoid_scale(0.99f), 3.165f, 2e-3);
  EXPECT_NEAR(ellipsoid_scale(0.975f), 2.960f, 2e-3);
  float prev = 0.0f;
  for (float p = 0.05f; p < 0.999f; p += 0.001f) {
    const float s = ellipsoid_scale(p);
    EXPECT_GE(s, prev - 1e-4f) << p;
    prev = s;
  }
}

// Bond table: C-C bonded at 1.54 and 1.90, not at 1.15; at 2.00 only by
// the species-pair range; peaks never.
TEST(BondTable, DistanceRuleAndSpeciesRanges) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.atoms = {{1, 0, 0, 0, 1, 4, 0}, {1, 0.154, 0, 0, 1, 4, 0}, {1, 0.5, 0, 0, 1, 4, 0}, {1, 0.69, 0, 0, 1, 4, 0},
              {1, 0, 0.5, 0, 1, 4, 0}, {1, 0.115, 0.5, 0, 1, 4, 0}, {0, 0, 0.7, 0, 1, 4, 0}, {1, 0.1, 0.7, 0, 1, 4, 0},
              {1, 0, 0, 0.5, 1, 4, 0}, {1, 0.2, 0, 0.5, 1, 4, 0}};
  fx.cell = {10, 10, 10, 90, 90, 90};
  set_up(fx);
  species.species_radius[0] = 0.77f;
  species.pair_range[0][0][0] = 1.2f;
  species.pair_range[0][0][1] = 1.6f;
  load_structure_model(0);
  build_bond_table(3);
  std::vector<std::pair<int, int>> got;
  for (int b = 1; b <= drawbonds.nbond; ++b) got.push_back({drawbonds.bond[ux(b)][0], drawbonds.bond[ux(b)][1]});
  // 1-2 at 1.54, 3-4 at 1.90; 5-6 at 1.15 not, 7 a peak, 9-10 at 2.00 not.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));
  species.pair_range[0][0][1] = 1.99f;
  build_bond_table(3);
  EXPECT_EQ(drawbonds.nbond, 3);
  EXPECT_EQ(drawbonds.bond[3][0], 9);
  // The box bonds follow the model bonds.
  EXPECT_EQ(drawbonds.bond[4][2], 0);
}

// The bond list as the viewer reads it: type -1 skipped, 0 becomes 1, a
// bond to an atom of negative code not drawn (but one from it is).
TEST(DrawBonds, BondListRules) {
  set_up(testkit::menu5_fixture());
  load_structure_model(0);
  atomlist.code[3] = -201;
  bondlist.bonds = {{1, 2, -1}, {1, 2, 0}, {2, 3, 1}, {3, 4, 2}, {4, 5, 1}};
  bondlist.count = 5;
  const auto coords = atomlist.coord;
  build_draw_bonds(1);
  // The plane rotation's principal axes never move the atoms.
  EXPECT_EQ(atomlist.coord, coords);
  EXPECT_EQ(viewxform.axis_code, 4.0f);
  ASSERT_EQ(drawbonds.nbond, 3);
  EXPECT_EQ(drawbonds.bond[1], (std::array<std::int32_t, 3>{1, 2, 1}));
  EXPECT_EQ(drawbonds.bond[2], (std::array<std::int32_t, 3>{3, 4, 2}));
  EXPECT_EQ(drawbonds.bond[3], (std::array<std::int32_t, 3>{4, 5, 1}));
  EXPECT_EQ(bondlist.bonds[1][2], 1);
  EXPECT_EQ(drawbonds.saved_count, 3);
}

// The commit of 5 points with point 3 deleted: 4 atoms, 4 and 5 become 3
// and 4, no bond to the old atom 3, a distance restraint on it dropped and
// the others compacted and renumbered; atoms in no bond get negative codes.
TEST(ModelCommit, DeletedPointIsDroppedEverywhere) {
  set_up(testkit::menu5_fixture());
  bondlist.bonds = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}};
  bondlist.count = 4;
  ASSERT_EQ(save_atom_model(natom(), 1), 0);
  restrlist.count = 3;
  const float words[] = {1, 2, 1.5f, 0.01f, 3, 5,         // distance 3-5: dropped
                         2, 3, 109.5f, 1.0f, 1, 2, 4,     // angle 1-2-4: kept as 1-2-3
                         1, 2, 1.4f, 0.02f, 4, 5};        // distance 4-5: kept as 3-4
  for (std::size_t k = 0; k < std::size(words); ++k) restrlist.words[k + 1] = words[k];
  load_structure_model(1);
  build_draw_bonds(1);
  dispmodel.radius[3] = -100.0f;
  std::memcpy(dispmodel.label[5].data(), "Ox      ", 8);
  ASSERT_EQ(commit_structure_model(7), 0);
  EXPECT_EQ(natom(), 4);
  EXPECT_FLOAT_EQ(atomlist.coord[3][0], 0.3f);  // old atom 4
  EXPECT_FLOAT_EQ(atomlist.coord[4][0], 0.15f); // old atom 5
  EXPECT_EQ(std::string(atomlabels[4].data(), 2), "Ox");
  ASSERT_EQ(bondlist.count, 2);
  EXPECT_EQ(bondlist.bonds[0], (std::array<std::int32_t, 3>{1, 2, 1}));
  EXPECT_EQ(bondlist.bonds[1], (std::array<std::int32_t, 3>{3, 4, 1}));
  ASSERT_EQ(restrlist.count, 2);
  const float want[] = {2, 3, 109.5f, 1.0f, 1, 2, 3, 1, 2, 1.4f, 0.02f, 3, 4};
  for (std::size_t k = 0; k < std::size(want); ++k) EXPECT_FLOAT_EQ(restrlist.words[k + 1], want[k]) << k;
  EXPECT_EQ(fouropts.model_cycle, 7);
  // The reloaded display model: without a view set, the points stay
  // Cartesian, centred on the picture's middle (atom 1 to atom 2 is a
  // real distance).
  const float d12 = dist(dispmodel.xyz[1], dispmodel.xyz[2]);
  EXPECT_GT(d12, 0.5f);
  // The snapshot holds the committed model.
  int n = 0, bf = 0;
  atomlist = AtomList{};
  ASSERT_EQ(restore_atom_model(n, 1, bf), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(bf, 1);
}

TEST(ModelCommit, BondSignsAndCodeZeroAtomsWithChangelabel) {
  set_up(testkit::menu5_fixture());
  bondlist.bonds = {{1, 2, 1}};
  bondlist.count = 1;
  atomlist.code[4] = 0;
  ASSERT_EQ(save_atom_model(natom(), 1), 0);
  load_structure_model(1);
  build_draw_bonds(1);
  jobflags.changelabelflag = 1;
  ASSERT_EQ(commit_structure_model(0), 0);
  EXPECT_EQ(natom(), 5);
  EXPECT_GT(atomlist.code[1], 0);
  EXPECT_GT(atomlist.code[2], 0);
  EXPECT_LT(atomlist.code[3], 0);
  EXPECT_EQ(atomlist.code[4], 0);
  jobflags.changelabelflag = 0;
  ASSERT_EQ(commit_structure_model(0), 0);
  EXPECT_EQ(natom(), 4);
}

// Rotations: 90 degrees about x takes y to z; a negative axis composes.
TEST(View, RotationsAndComposition) {
  reset_display_model();
  reset_view_blocks();
  viewxform.matrix = identity_3x3();
  dispmodel.ndisp = 1;
  dispmodel.xyz[1] = {0, 1, 0};
  dispmodel.radius[1] = 0.3f;
  Mat3 m{};
  rotate_view(90.0f, 1, m);
  EXPECT_NEAR(dispmodel.xyz[1][0], 0.0f, 1e-6);
  EXPECT_NEAR(dispmodel.xyz[1][1], 0.0f, 1e-6);
  EXPECT_NEAR(dispmodel.xyz[1][2], 1.0f, 1e-6);
  rotate_view(90.0f, -1, m);  // m is now a 180 degree turn
  EXPECT_NEAR(at(m, 2, 2), -1.0f, 1e-6);
  EXPECT_NEAR(at(viewxform.matrix, 2, 2), 0.0f, 1e-6);  // 90 + 180 = 270 degrees
  EXPECT_NEAR(at(viewxform.matrix, 3, 2), -1.0f, 1e-6);
  // A single atom: the mapping widens the box to one world unit.
  viewxform.window = {0, 0, 400, 400};
  reset_view_box();
  fit_view();
  view_mapping(1);
  EXPECT_NEAR(viewxform.plot_window[2] - viewxform.plot_window[0], 1.0f, 1e-5);
  viewopt.perspective = 0;
  project_points();
  EXPECT_EQ(screenpts.screen[1][0], 200);
  EXPECT_EQ(screenpts.screen[1][1], 200);
  EXPECT_EQ(screenpts.screen[1][2], 120);
}

std::vector<std::string> fixture_lines(const std::string& tag) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/model/tests/data/matrix_fixtures.txt");
  std::vector<std::string> out;
  std::string l;
  while (std::getline(in, l))
    if (l.rfind(tag + " ", 0) == 0) out.push_back(l.substr(tag.size() + 1));
  return out;
}

// Jacobi eigenvalues against numpy's eigh; a diagonal matrix converges at
// once, a zero matrix fails; a planar model's first axis is the normal.
TEST(Jacobi, EigenvaluesAgreeWithNumpy) {
  const auto lines = fixture_lines("eigh");
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& l : lines) {
    std::istringstream s(l);
    Mat3 a{};
    for (float& v : a) s >> v;
    const Mat3 a0 = a;
    std::string slash;
    s >> slash;
    double want[3];
    for (double& w : want) s >> w;
    std::array<float, 3> val{};
    Mat3 vec{};
    ASSERT_TRUE(jacobi_eigen_3x3(a, val, vec));
    std::sort(val.begin(), val.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(val[ux(k)], want[k], 1e-5) << l;
    // A v = lambda v for every column.
    for (int c = 1; c <= 3; ++c) {
      const std::array<float, 3> v{at(vec, 1, c), at(vec, 2, c), at(vec, 3, c)};
      const auto av = apply_3x3(a0, v);
      const float lambda = av[0] * v[0] + av[1] * v[1] + av[2] * v[2];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(av[ux(k)], lambda * v[ux(k)], 1e-4);
    }
  }
  Mat3 d = {2, 0, 0, 0, 3, 0, 0, 0, 1};
  std::array<float, 3> val{};
  Mat3 vec{};
  EXPECT_TRUE(jacobi_eigen_3x3(d, val, vec));
  EXPECT_EQ(vec, identity_3x3());
  Mat3 z{};
  EXPECT_FALSE(jacobi_eigen_3x3(z, val, vec));

  reset_display_model();
  const std::array<float, 3> n{0.0f, 0.6f, 0.8f};  // the plane's normal
  const std::array<float, 3> u{1.0f, 0.0f, 0.0f}, w{0.0f, 0.8f, -0.6f};
  dispmodel.ndisp = 6;
  const float pts[6][2] = {{0, 0}, {1, 0.3f}, {2.5f, -1}, {-1, 2}, {0.7f, 1.1f}, {-2, -0.5f}};
  for (int i = 1; i <= 6; ++i) {
    for (int k = 0; k < 3; ++k)
      dispmodel.xyz[ux(i)][ux(k)] = 3.0f * n[ux(k)] + pts[i - 1][0] * u[ux(k)] + pts[i - 1][1] * w[ux(k)];
    dispmodel.radius[ux(i)] = 0.3f;
  }
  ASSERT_EQ(principal_axes_3x3(1), 6);
  EXPECT_NEAR(cellaxes.eigval[0], 0.0f, 1e-4);
  const float dot = at(cellaxes.eigvec, 1, 1) * n[0] + at(cellaxes.eigvec, 2, 1) * n[1] + at(cellaxes.eigvec, 3, 1) * n[2];
  EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5);
}

// The anisotropy check: r.m.s. axes against cctbx adptbx; the round trip
// back to coefficients; a negative eigenvalue gives the sphere and the
// warning; a near-singular matrix is not inverted.
TEST(Anisotropic, AxesAgreeWithCctbxAndBadOnesBecomeSpheres) {
  const auto lines = fixture_lines("adp");
  ASSERT_EQ(lines.size(), 3u);
  reset_display_model();
  reset_view_blocks();
  reset_atom_extras();
  for (const std::string& l : lines) {
    std::istringstream s(l);
    float cell[6];
    for (float& c : cell) s >> c;
    cellmet.a = cell[0], cellmet.b = cell[1], cellmet.c = cell[2];
    cellmet.alpha = cell[3], cellmet.beta = cell[4], cellmet.gamma = cell[5];
    viewer_cell_matrices();
    double b[6];
    for (double& v : b) s >> v;
    std::string slash;
    s >> slash;
    double want[3];
    for (double& w : want) s >> w;
    const float k = 19.73921f;
    Mat3 t = {static_cast<float>(b[0] / k),     static_cast<float>(b[3] / k / 2), static_cast<float>(b[4] / k / 2),
              static_cast<float>(b[3] / k / 2), static_cast<float>(b[1] / k),     static_cast<float>(b[5] / k / 2),
              static_cast<float>(b[4] / k / 2), static_cast<float>(b[5] / k / 2), static_cast<float>(b[2] / k)};
    std::array<float, 3> r{};
    Mat3 v{};
    ASSERT_FALSE(check_anisotropic(1, t, r, v)) << l;
    std::sort(r.begin(), r.end());
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(r[ux(q)], want[q], 2e-5) << l;
    // Back to the coefficients through the display form.
    viewopt.ellipsoid_scale = 1.524f;
    dispmodel.ndisp = 1;
    atomextras.bsave[1] = 1.0f;
    for (std::size_t q = 0; q < 9; ++q) atomextras.aniso[1][q] = t[q] / 1.524f;
    ellipsoids_to_coefficients();
    EXPECT_NEAR(at(atomextras.aniso[1], 1, 1), b[0], 1e-6 + 1e-4 * std::fabs(b[0]));
    EXPECT_NEAR(at(atomextras.aniso[1], 1, 2), b[3], 1e-6 + 1e-4 * std::fabs(b[3]));
    EXPECT_NEAR(at(atomextras.aniso[1], 2, 3), b[5], 1e-6 + 1e-4 * std::fabs(b[5]));
  }
  // A negative eigenvalue: the sphere of radius sqrt(B / 8 pi^2) and the warning.
  set_cubic_cell(10.0f);
  reset_atom_model();
  std::memcpy(atomlabels[2].data(), "C7      ", 8);
  set_biso(2, 3.0f);
  Mat3 bad = {0.001f, 0, 0, 0, -0.0005f, 0, 0, 0, 0.001f};
  std::array<float, 3> r{};
  Mat3 v{};
  EXPECT_TRUE(check_anisotropic(2, bad, r, v));
  const float uiso = 3.0f / (8.0f * 3.1415927f * 3.1415927f);
  EXPECT_NEAR(r[0], std::sqrt(uiso), 1e-6);
  EXPECT_EQ(atomextras.iso_mark[2], 1);
  EXPECT_TRUE(std::string(msgarea.msg_text).find("Problems with anisotropic thermal parameters of atom C7      : set to isotropic.") !=
              std::string::npos)
      << msgarea.msg_text;
  // B = 0: the display radius stands in (never a division by zero).
  set_biso(2, 0.0f);
  dispmodel.radius[2] = 0.25f;
  bad = {0.001f, 0, 0, 0, -0.0005f, 0, 0, 0, 0.001f};
  EXPECT_TRUE(check_anisotropic(2, bad, r, v));
  EXPECT_NEAR(r[0], 0.25f, 1e-6);
  EXPECT_TRUE(std::isfinite(bad[0]));
  // invert_3x3 refuses a determinant of 5e-8.
  const Mat3 small = {5e-8f, 0, 0, 0, 1, 0, 0, 0, 1};
  Mat3 inv = identity_3x3();
  EXPECT_FALSE(invert_3x3(small, inv));
  EXPECT_EQ(inv, identity_3x3());
  const Mat3 fine = {2, 1, 0, 0, 1, 0, 1, 0, 4};
  ASSERT_TRUE(invert_3x3(fine, inv));
  const Mat3 prod = multiply_3x3(fine, inv);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(at(prod, i, j), i == j ? 1.0f : 0.0f, 1e-6);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The enantiomorph: P 41 becomes P 43 with the coordinates inverted; an
// I 41 model is inverted by -x + 1/2, -y, -z (cctbx's change of hand) and
// twice gives the start; a centrosymmetric group only warns.
TEST(Enantiomorph, ChangeOfHandAndPartnerGroup) {
  struct Case {
    const char* group;
    const char* partner;
    float t[3];
  };
  const Case cases[] = {{"p 41", "p 43", {0, 0, 0}}, {"i 41", "i 41", {0.5f, 0, 0}}, {"p 31 2 1", "p 32 2 1", {0, 0, 0}}};
  for (const Case& c : cases) {
    ModelFixture fx = testkit::menu5_fixture();
    fx.symbol = c.group;
    fx.cell = {6, 6, 9, 90, 90, c.group[2] == '3' ? 120.0 : 90.0};
    set_up(fx);
    const AtomList before = atomlist;
    invert_enantiomorph();
    EXPECT_EQ(symblock.symbol(), c.partner);
    ASSERT_EQ(natom(), 5);
    for (int i = 1; i <= 5; ++i)
      for (int k = 0; k < 3; ++k) {
        const float want = c.t[k] - before.coord[ux(i)][ux(k)];
        const float got = atomlist.coord[ux(i)][ux(k)];
        EXPECT_NEAR(got - std::floor(got), want - std::floor(want), 1e-5) << c.group << " atom " << i;
      }
    invert_enantiomorph();
    EXPECT_EQ(symblock.symbol(), c.group);
    for (int i = 1; i <= 5; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(atomlist.coord[ux(i)][ux(k)], before.coord[ux(i)][ux(k)], 1e-5);
  }
  set_up(testkit::menu5_fixture());
  const AtomList before = atomlist;
  invert_enantiomorph();
  EXPECT_NE(std::string(msgarea.msg_text).find("No enantiomorph in centrosymmetric structures !!!"), std::string::npos);
  EXPECT_EQ(atomlist.coord, before.coord);
}

// The change-of-hand table holds only settings the interpreter accepts,
// each non-centrosymmetric with an accepted partner, and it has a row for
// every accepted non-centrosymmetric setting: "Enant." never meets a group
// it cannot invert, nor offers one that cannot be set.
TEST(Enantiomorph, TableRowsAreTheAcceptedNonCentrosymmetricSettings) {
  struct Row {
    const char* setting;
    int t[6];
    const char* partner;
  };
  const Row table[] = {
#include "model/enantiomorph_table.inc"
  };
  const char* const accepted[] = {
#include "store/space_group_names.inc"
  };
  std::vector<std::string> rows;
  for (const Row& r : table) {
    rows.emplace_back(r.setting);
    EXPECT_EQ(set_space_group(r.setting), 0) << r.setting << " is refused by the interpreter";
    EXPECT_EQ(symblock.centric, 0) << r.setting;
    EXPECT_EQ(set_space_group(r.partner), 0) << r.partner << " (partner of " << r.setting << ") is refused";
  }
  int centric = 0;
  for (const char* name : accepted) {
    ASSERT_EQ(set_space_group(name), 0) << name;
    if (symblock.centric != 0)
      ++centric;
    else
      EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end()) << name << " has no change of hand";
  }
  EXPECT_EQ(rows.size() + static_cast<std::size_t>(centric), std::size(accepted));
}

// The display operators: a centrosymmetric group of 4 operators gives 8,
// the last four the inverted first four.
TEST(StructureSummary, DisplayOperatorsAddTheInversion) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.symbol = "p b c a";
  fx.cell = {5, 6, 7, 90, 90, 90};
  set_up(fx);
  structure_summary_strings();
  EXPECT_EQ(dispmodel.n_display_ops, 8);
  EXPECT_EQ(dispmodel.lattice_letter, 'p');
  EXPECT_EQ(symblock.n_sym, 4);
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 3; ++i) {
      EXPECT_FLOAT_EQ(symblock.trn(4 + k, i), symblock.trn(k, i));
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(symblock.rot(4 + k, i, j), -symblock.rot(k, i, j));
    }
  EXPECT_NEAR(at(cellaxes.mo, 1, 1), 5.0f, 1e-5);
}

// The legend texts: C@N@O and the names, blank-filled.
TEST(StructureSummary, LegendTexts) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.content = {{"c", 8}, {"n", 4}, {"o", 4}};
  set_up(fx);
  const auto [names, symbols] = species_legend_texts();
  EXPECT_EQ(symbols, "C@N@O" + std::string(21, ' '));
  EXPECT_EQ(names.size(), 105u);
  EXPECT_EQ(names.substr(0, 27), "Carbon      @Nitrogen    @O");
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The reset to the asymmetric unit: a visible copy makes its hidden atom
// visible again; copies go, the cell box and the saved bonds come back.
TEST(DisplayReset, VisibleCopyShowsItsAtom) {
  set_up(testkit::menu5_fixture());
  viewxform.matrix = identity_3x3();
  load_structure_model(0);
  build_draw_bonds(1);
  const int n = dispmodel.nmodel;
  dispmodel.radius[2] = -0.2f;  // atom 2 hidden
  // Two copies after the atoms (as a symmetry expansion leaves them).
  dispmodel.ndisp = n + 2;
  dispmodel.source[ux(n + 1)] = 2;
  dispmodel.radius[ux(n + 1)] = 0.25f;
  dispmodel.source[ux(n + 2)] = 3;
  dispmodel.radius[ux(n + 2)] = -0.3f;
  const float r3 = dispmodel.radius[3];
  drawbonds.nbond = 0;
  reset_to_asym_unit(n);
  EXPECT_EQ(dispmodel.ndisp, n);
  EXPECT_FLOAT_EQ(dispmodel.radius[2], 0.25f);
  EXPECT_FLOAT_EQ(dispmodel.radius[3], r3);
  EXPECT_GE(dispmodel.nboxpt, 8);
  EXPECT_EQ(drawbonds.nbond, 2);  // the fixture's two bonds, restored from the saved copy
  EXPECT_EQ(drawbonds.bond[1], (std::array<std::int32_t, 3>{1, 2, 1}));
  EXPECT_EQ(drawbonds.bond[3][2], 0);  // then the box bonds
}

// Full drawing bonds: the model bonds beyond the room left by the box
// bonds are dropped; the cell edges stay.
TEST(DrawBonds, FullArrayKeepsTheCellEdges) {
  set_up(testkit::menu5_fixture());
  load_structure_model(0);  // sets the capacity to 9800
  const int boxb = drawbonds.nboxb;
  ASSERT_GT(boxb, 0);
  // Room for one model bond beside the box bonds, built again at the end
  // of the smaller array.
  drawbonds.maxbond = boxb + 1;
  add_cell_box();
  bondlist.bonds = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}};
  bondlist.count = 3;
  build_draw_bonds(1);
  EXPECT_EQ(drawbonds.nbond, 1);
  EXPECT_EQ(drawbonds.bond[1][2], 1);
  EXPECT_EQ(drawbonds.bond[2][2], 0);
  EXPECT_EQ(drawbonds.bond[ux(1 + boxb)][2], 0);
}

}  // namespace
}  // namespace pulx
