// The %zmatrix directives read into `zmatgroups` (one row per case of
// lines), the Eulerian-angle solution of a placed group, and the overlap
// groups of the erreint figure of merit.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/crystal_geometry.h"
#include "dspace/search/euler_solution.h"
#include "dspace/search/group_placement.h"
#include "store/space_group.h"
#include "dspace/search/zmatrix_directives.h"
#include "dspace/search/zmatrix_fom.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_conversion.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/special_positions.h"
#include "extraction/extraction_link.h"
#include "pattern/pattern_blocks.h"

namespace pulx {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// ---------------------------------------------------------------- directives

class ZmatrixDirectives : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_zmatgroups();
  }
  int read(const std::vector<std::string>& lines) {
    int unit = 0, status = 99;
    auto_flag_ = 0;
    read_zmatrix_directives(unit, auto_flag_, status, &lines);
    return status;
  }
  std::string message() const {
    return std::string(msgarea.msg_text.substr(0, msgarea.msg_text.find_last_not_of(' ') + 1));
  }
  int auto_flag_ = 0;
};

TEST_F(ZmatrixDirectives, ErrorsNameTheirLineAndFail) {
  struct Case {
    std::vector<std::string> lines;
    std::string bad;  // the line the message quotes
  };
  const std::vector<Case> cases = {
      {{"dist 1.5"}, "dist 1.5"},                                   // no group yet
      {{"chai 0 c 3", "dist 1.5"}, "chai 0 c 3"},                   // the group adds no atom
      {{"xyzw"}, "xyzw"},                                           // unknown keyword
      {{"ring 2 c 1 2 3 4 5 6 7 8 9 10 11"}, "ring 2 c 1 2 3 4 5 6 7 8 9 10 11"},  // 11 listed atoms
      {{"ring 2 c"}, "ring 2 c"},                                   // no listed atom
      {{"ring 2"}, "ring 2"},                                       // neither species nor atom
      {{"ring 2 c 1", "dist 1.5 x"}, "dist 1.5 x"},                 // a word that is no number
      {{"tole 0.1"}, "tole 0.1"},                                   // one tolerance only
  };
  for (const Case& c : cases) {
    reset_msgarea();
    EXPECT_EQ(read(c.lines), -1) << c.bad;
    EXPECT_EQ(message(), "Error in directive: " + c.bad);
  }
  // An eleventh group.
  std::vector<std::string> eleven;
  for (int g = 0; g < 11; ++g) eleven.push_back("chai 1 c " + std::to_string(g + 1));
  reset_msgarea();
  EXPECT_EQ(read(eleven), -1);
  EXPECT_EQ(message(), "Error in directive: chai 1 c 11");
  EXPECT_EQ(zmatgroups.ngroup, 10);
  // A group of ten added atoms cannot take its eleven distances.
  reset_msgarea();
  EXPECT_EQ(read({"chai 10 c 1", "dist 1.5"}), -1);
  EXPECT_EQ(message(), "Error in directive: dist 1.5");
}

TEST_F(ZmatrixDirectives, GroupsValuesTolerancesAndFlags) {
  ASSERT_EQ(read({"ring 2 c 5", "dist 1.5 1.4"}), 0);
  const ZmatGroups& z = zmatgroups;
  EXPECT_EQ(z.ngroup, 1);
  EXPECT_EQ(z.gtype[1], kGroupRing);
  EXPECT_EQ(z.gnadd[1], 2);
  EXPECT_EQ(z.gsym[1], "c   ");
  EXPECT_EQ(zmatgroups.glist(1, 0), 1);
  EXPECT_EQ(zmatgroups.glist(1, 1), 5);
  EXPECT_FLOAT_EQ(zmatgroups.gdist(1, 1), 1.5f);
  EXPECT_FLOAT_EQ(zmatgroups.gdist(1, 2), 1.4f);
  EXPECT_EQ(zmatgroups.gdist(1, 3), 0.0f);  // free
  EXPECT_EQ(auto_flag_, 0);

  ASSERT_EQ(read({"ring 2 c 5", "tors 60 plan"}), 0);
  EXPECT_EQ(zmatgroups.gplanar[1], 1);
  for (int k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(zmatgroups.gtors(1, k), 0.1f) << k;
  EXPECT_EQ(zmatgroups.gtors(1, 4), 0.0f);

  // A species word the content lacks is read as it is; the placement refuses it.
  ASSERT_EQ(read({"ring 2 5 6"}), 0);
  EXPECT_EQ(zmatgroups.gsym[1], "5   ");
  EXPECT_EQ(zmatgroups.glist(1, 1), 6);

  ASSERT_EQ(read({"tole 0.1 0.05", "auto"}), 0);
  EXPECT_FLOAT_EQ(zmatgroups.tol_dist, 0.1f);
  EXPECT_FLOAT_EQ(zmatgroups.tol_ang, 0.05f);
  EXPECT_EQ(auto_flag_, 1);

  // Two groups, each with its own values; ten listed atoms are allowed.
  ASSERT_EQ(read({"CHAIN 1 O 2 3 4", "dist 1.47", "angl 109.5", "cycl 3 n 1 2 3 4 5 6 7 8 9 10",
                  "tors 10 20 30"}),
            0);
  EXPECT_EQ(zmatgroups.ngroup, 2);
  EXPECT_EQ(zmatgroups.gtype[1], kGroupChain);
  EXPECT_EQ(zmatgroups.gsym[1], "o   ");
  EXPECT_FLOAT_EQ(zmatgroups.gangl(1, 1), 109.5f);
  EXPECT_EQ(zmatgroups.gangl(1, 2), 0.0f);
  EXPECT_EQ(zmatgroups.gtype[2], kGroupCycle);
  EXPECT_EQ(zmatgroups.glist(2, 0), 10);
  EXPECT_FLOAT_EQ(zmatgroups.gtors(2, 3), 30.0f);
  EXPECT_EQ(zmatgroups.gdist(2, 1), 0.0f);  // the first group's values stay its own

  // A new read starts from the defaults.
  ASSERT_EQ(read({"mont"}), 0);
  EXPECT_EQ(zmatgroups.ngroup, 0);
  EXPECT_FLOAT_EQ(zmatgroups.tol_dist, 0.2f);
  EXPECT_EQ(zmatgroups.mont_given, 1);
}

TEST_F(ZmatrixDirectives, AFragmentFileThatCannotBeOpenedIsAnError) {
  EXPECT_EQ(read({"frag /nonexistent/folder/known.frg"}), -1);
  EXPECT_NE(message().find(" open error - code ="), std::string::npos) << message();
  EXPECT_NE(message().find(".  Fragment file name is /nonexistent/folder/known.frg"), std::string::npos) << message();
}

// ------------------------------------------------------------ Euler angles

// A monoclinic cell, so that the orthogonalisation is not a scaling.
void set_cell() {
  cellmet.a = 9.0f, cellmet.b = 11.0f, cellmet.c = 8.0f;
  cellmet.alpha = 90.0f, cellmet.beta = 104.0f, cellmet.gamma = 90.0f;
  reset_specmet();
  setup_cell_metric();
  metric_tensor_2();
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
}

struct Row {
  float d, a, t;
};

class EulerSolution : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_zmatrix_blocks();
    reset_solution_store();
    set_cell();
  }
  // Rows 1..R (atoms 1..R) from their internal coordinates, placed by the
  // rotation (theta, phi, psi) about the translation; the internal
  // coordinates are then cleared, so that only the atoms carry the group.
  void place(const std::vector<Row>& rows, double theta, double phi, double psi) {
    const int r = static_cast<int>(rows.size());
    zmatrix.nz = r;
    natom() = r;
    for (int k = 1; k <= r; ++k) {
      zmatrix.iz(k) = k;
      zmatrix.zint(1, k) = rows[k - 1].d;
      zmatrix.zint(2, k) = rows[k - 1].a;
      zmatrix.zint(3, k) = rows[k - 1].t;
      atomlist.code[static_cast<std::size_t>(k)] = 601;
    }
    LocalFrame l;
    zmatrix_local_frame(l);
    for (int k = 1; k <= r; ++k)
      for (int c = 0; c < 3; ++c) zmatwork.local(k)[c] = static_cast<float>(l[k][c]);
    const float t[3] = {0.31f, 0.22f, 0.47f};
    for (int c = 0; c < 3; ++c) zmatwork.translation(1)[c] = t[c];
    zmatwork.theta = theta, zmatwork.phi = phi, zmatwork.psi = psi;
    int flag = 0;
    euler_rotation_matrix(flag);
    placed_.assign(static_cast<std::size_t>(r + 1), {});
    for (int k = 1; k <= r; ++k) placed_[k] = atomlist.coord[static_cast<std::size_t>(k)];
    for (int k = 1; k <= r; ++k)
      for (int c = 1; c <= 3; ++c) zmatrix.zint(c, k) = 0.0f;
    zmatwork.theta = zmatwork.phi = zmatwork.psi = 0.0;
  }
  // The largest distance (A) between an atom and where it was placed.
  double worst_shift() const {
    double worst = 0.0;
    for (std::size_t k = 1; k < placed_.size(); ++k) {
      float d[3], o[3];
      for (int c = 0; c < 3; ++c) d[c] = atomlist.coord[k][static_cast<std::size_t>(c)] - placed_[k][static_cast<std::size_t>(c)];
      matrix_times_vector(orthmat.m.data(), d, o);
      worst = std::max(worst, std::sqrt(double(o[0]) * o[0] + double(o[1]) * o[1] + double(o[2]) * o[2]));
    }
    return worst;
  }
  std::vector<std::array<float, 5>> placed_;
};

// A non-planar chain of five rows (rows 1 to 3 apart in every component).
const std::vector<Row> kFiveRows = {{0, 0, 0}, {1.52f, 0, 0}, {1.43f, 109.0f, 0}, {1.50f, 112.0f, 63.0f},
                                    {1.39f, 118.0f, -101.0f}};

TEST_F(EulerSolution, GeneralCaseGivesTheAnglesAndThePlacementBack) {
  struct Case {
    double theta, phi, psi;  // degrees
  };
  for (const Case& c : std::vector<Case>{{90, 30, 60}, {35, -120, 10}, {150, 75, -160}}) {
    place(kFiveRows, c.theta * kDeg, c.phi * kDeg, c.psi * kDeg);
    // Start the atoms of the solution elsewhere: the solve must move them back.
    int status = 9;
    euler_angles_from_model(status);
    ASSERT_EQ(status, 0) << c.theta;
    EXPECT_EQ(eulersolve.flat_case, 0);
    EXPECT_EQ(eulersolve.row_a, 2);
    EXPECT_EQ(eulersolve.row_b, 3);
    EXPECT_NEAR(zmatwork.theta / kDeg, c.theta, 0.01);
    EXPECT_NEAR(zmatwork.phi / kDeg, c.phi, 0.01);
    EXPECT_NEAR(zmatwork.psi / kDeg, c.psi, 0.01);
    EXPECT_EQ(zmatwork.saved_theta, zmatwork.theta);
    // The internal coordinates came back from the atoms.
    EXPECT_NEAR(zmatrix.zint(1, 4), 1.50f, 1e-4);
    EXPECT_NEAR(zmatrix.zint(2, 5), 118.0f, 1e-3);
    // Turn the atoms away, then let the solved rotation put them back.
    for (int k = 1; k <= 5; ++k) atomlist.coord[static_cast<std::size_t>(k)][0] += 0.3f;
    int flag = 0;
    for (int c2 = 0; c2 < 3; ++c2) zmatwork.translation(1)[c2] = placed_[4][static_cast<std::size_t>(c2)];
    euler_rotation_matrix(flag);
    EXPECT_EQ(flag, 1);
    EXPECT_LT(worst_shift(), 1e-4);
  }
}

TEST_F(EulerSolution, ThreeRowsFailWithoutAMessage) {
  place({{0, 0, 0}, {1.5f, 0, 0}, {1.4f, 110.0f, 0}}, 0.4, 0.2, 0.1);
  int status = 0;
  solve_euler_angles(status);
  EXPECT_EQ(status, -1);
  for (const std::string& l : listing()) EXPECT_EQ(l.find("Warning"), std::string::npos) << l;
}

TEST_F(EulerSolution, FlatGroupTakesTheZCase) {
  // A planar four-row group: torsion 180, every local z 0.
  const std::vector<Row> flat = {{0, 0, 0}, {1.39f, 0, 0}, {1.39f, 120.0f, 0}, {1.39f, 120.0f, 180.0f}};
  place(flat, 90 * kDeg, 25 * kDeg, -40 * kDeg);
  int status = 9;
  euler_angles_from_model(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(eulersolve.flat_case, 3);
  EXPECT_NEAR(zmatwork.theta / kDeg, 90.0, 0.01);
  EXPECT_LT(worst_shift(), 1e-4);
  // The plane of the group tilted against the crystal z axis: the missing
  // column is the vector product of the two solved ones, so the group is
  // still reproduced (a fixed theta of 90 degrees would turn it away).
  place(flat, 40 * kDeg, 25 * kDeg, -40 * kDeg);
  euler_angles_from_model(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(eulersolve.flat_case, 3);
  EXPECT_NEAR(zmatwork.theta / kDeg, 40.0, 0.01);
  EXPECT_LT(worst_shift(), 1e-4);
}

TEST_F(EulerSolution, AxialMatricesKeepTheirTurnInPhi) {
  for (double turn : {0.0, 35.0}) {
    for (double theta : {0.0, 180.0}) {
      float m[9];
      euler_rotation_zxz(theta * kDeg, turn * kDeg, 0.0, m);
      double t = 1, p = 1, s = 1;
      euler_angles_of_matrix(m, t, p, s);
      EXPECT_NEAR(t / kDeg, theta, 1e-6);
      EXPECT_EQ(s, 0.0);
      float back[9];
      euler_rotation_zxz(t, p, s, back);
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], m[k], 1e-6) << theta << " " << turn << " " << k;
    }
  }
}

// ------------------------------------------------------ three-anchor fit

// One new atom (atom 4, row 1) hung on three located anchors (atoms 1, 2
// and 3, rows 2 to 4).  The Z-matrix puts atom 3 at 1.5 A from atom 2 and
// at 90 degrees from atom 1.  Located where the Z-matrix says, the anchors
// give a rotation and the new atom lands at its distance and angle; located
// at 75, 60 or 45 degrees from atom 1, the anchors fix no rotation: none of the eight
// sign combinations is one, and the trial is refused with the new atom
// left where it was (a fit carried on with the last candidate would place
// it by a matrix that is no rotation).
TEST(ThreeAnchorFit, AnchorsThatFixNoRotationRefuseTheTrial) {
  set_cell();
  ASSERT_EQ(set_space_group("p 1"), 0);
  struct Case {
    double anchor_angle;  // degrees at atom 2 between atoms 1 and 3, as located
    int status;
  };
  const std::vector<Case> cases = {{90.0, 0}, {75.0, -1}, {60.0, -1}, {45.0, -1}};
  // A general orientation of the anchors: u along (1, 1, 1), e2 normal to it.
  const double s3 = 1.0 / std::sqrt(3.0), s6 = 1.0 / std::sqrt(6.0);
  const double u[3] = {s3, s3, s3}, e2[3] = {s6, s6, -2.0 * s6};
  const float origin[3] = {0.41f, 0.37f, 0.44f};
  auto fractional_at = [&](const double cart[3], float out[3]) {
    float c[3] = {static_cast<float>(cart[0]), static_cast<float>(cart[1]), static_cast<float>(cart[2])};
    float f[3];
    matrix_times_vector(orthmat.n.data(), c, f);
    for (int k = 0; k < 3; ++k) out[k] = origin[k] + f[k];
  };
  for (const Case& tc : cases) {
    reset_zmatrix_blocks();
    reset_zmatgroups();
    reset_zmtrials();
    zmatgroups.gtype[1] = kGroupChain;
    zmatgroups.mont = 0;
    zmtrials.nadd = 1;
    natom() = 3;
    const double b = tc.anchor_angle * kDeg;
    const double a1[3] = {1.5 * u[0], 1.5 * u[1], 1.5 * u[2]};
    const double a3[3] = {1.5 * (std::cos(b) * u[0] + std::sin(b) * e2[0]),
                          1.5 * (std::cos(b) * u[1] + std::sin(b) * e2[1]),
                          1.5 * (std::cos(b) * u[2] + std::sin(b) * e2[2])};
    const double zero[3] = {0.0, 0.0, 0.0};
    float x[3];
    fractional_at(a1, x);
    atomlist.coord[1] = {x[0], x[1], x[2], 100.0f, 1.0f};
    fractional_at(zero, x);
    atomlist.coord[2] = {x[0], x[1], x[2], 100.0f, 1.0f};
    fractional_at(a3, x);
    atomlist.coord[3] = {x[0], x[1], x[2], 100.0f, 1.0f};
    const std::array<float, 5> unplaced = {0.0f, 0.0f, 0.0f, 101.0f, 1.0f};
    atomlist.coord[4] = unplaced;
    for (int j = 1; j <= 4; ++j) atomlist.code[static_cast<std::size_t>(j)] = 601;
    // Rows: 4, 1, 2, 3.  Row 2: 1.4 A to atom 4; row 3: 1.5 A, 110 degrees
    // at atom 1; row 4: 1.5 A, 90 degrees at atom 2, torsion 60.
    zmatrix.nz = 4;
    const int atoms[5] = {0, 4, 1, 2, 3};
    const Row rows[5] = {{0, 0, 0}, {0, 0, 0}, {1.4f, 0, 0}, {1.5f, 110.0f, 0}, {1.5f, 90.0f, 60.0f}};
    for (int k = 1; k <= 4; ++k) {
      zmatrix.iz(k) = atoms[k];
      zmatrix.zint(1, k) = rows[k].d;
      zmatrix.zint(2, k) = rows[k].a;
      zmatrix.zint(3, k) = rows[k].t;
      for (int c = 1; c <= 3; ++c) zmatrix.nref(c, k) = k - c >= 1 ? atoms[k - c] : 0;
    }
    int reject = 9, status = 9;
    float misfit = 0.0f;
    fit_group_three_anchors(1, reject, misfit, status);
    EXPECT_EQ(status, tc.status) << tc.anchor_angle;
    if (tc.status == 0) {
      EXPECT_EQ(reject, 0);
      float d = 0.0f, th = 0.0f;
      metric_distance(metric.g.data(), atomlist.coord[4].data(), atomlist.coord[1].data(), d);
      metric_angle(metric.g.data(), atomlist.coord[4].data(), atomlist.coord[1].data(), atomlist.coord[2].data(), th);
      EXPECT_NEAR(d, 1.4f, 1e-3);
      EXPECT_NEAR(th / kDeg, 110.0, 0.05);
    } else {
      for (int c = 0; c < 5; ++c)
        EXPECT_EQ(atomlist.coord[4][static_cast<std::size_t>(c)], unplaced[static_cast<std::size_t>(c)])
            << tc.anchor_angle << " component " << c;
    }
  }
}

// ---------------------------------------------------------------- contacts

// An added atom closer than 1.1 A to a located atom or to any symmetry
// image of one rejects the trial; at 1.1 A it passes.
TEST(GroupContacts, RejectBelowOnePointOneAngstrom) {
  ASSERT_EQ(set_space_group("p -1"), 0);
  cellmet.a = cellmet.b = cellmet.c = 10.0f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  reset_specmet();
  setup_cell_metric();
  struct Case {
    float added[3];
    bool rejected;
  };
  // Located atom at (0.3, 0.2, 0.2); its inversion image at (0.7, 0.8, 0.8)
  // and its lattice copies.
  const std::vector<Case> cases = {
      {{0.409f, 0.2f, 0.2f}, true},    // 1.09 A along a
      {{0.3f, 0.2f, 0.3125f}, false},  // 1.125 A along c
      {{0.7f, 0.8f, 0.909f}, true},    // 1.09 A from the inversion image
      {{0.3f, 1.2f, 0.091f}, true},    // 1.09 A from a lattice copy
      {{0.3f, 0.2f, 0.09f}, false},    // 1.10 A
      {{0.5f, 0.5f, 0.5f}, false},
  };
  for (const Case& c : cases) {
    natom() = 2;
    atomlist.coord[1] = {0.3f, 0.2f, 0.2f, 100.0f, 1.0f};
    atomlist.coord[2] = {c.added[0], c.added[1], c.added[2], 100.0f, 1.0f};
    EXPECT_EQ(group_contact_rejected(1, 1), c.rejected) << c.added[0] << " " << c.added[1] << " " << c.added[2];
  }
  // Added atoms are not tested against each other.
  natom() = 3;
  atomlist.coord[2] = {0.5f, 0.5f, 0.5f, 100.0f, 1.0f};
  atomlist.coord[3] = {0.55f, 0.5f, 0.5f, 100.0f, 1.0f};
  EXPECT_FALSE(group_contact_rejected(1, 2));
}

// --------------------------------------------------------- overlap groups

class OverlapGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_zmatrix_fom();
    reset_xrefl();
    reset_reflcnt();
  }
  // Reflections at these two-theta values, FWHM 0.5 and multiplicity 2 + r.
  void reflections(const std::vector<float>& tt) {
    reflcnt.nref = static_cast<int>(tt.size());
    for (int r = 1; r <= reflcnt.nref; ++r) {
      xrefl.r(r, kRflTth) = tt[static_cast<std::size_t>(r - 1)];
      xrefl.r(r, kRflFwhm) = 0.5f;
      xrefl.i(r, kRflMult) = 2 + r;
      xrefl.i(r, kRflOverlap) = 99;
    }
  }
};

TEST_F(OverlapGroups, JoinAtTheToleranceAndEndAtTheFirstLargerGap) {
  // c = 0.5: a gap up to 0.25 joins.  10.00, 10.25 (exactly c FWHM), 10.50,
  // then 10.875 (a larger gap) starts the next group with 11.125; 20.0
  // stands alone at the end.
  reflections({10.0f, 10.25f, 10.5f, 10.875f, 11.125f, 20.0f});
  zmfom.tolerance = 0.5f;
  const std::vector<float> fobs = {0, 1, 2, 3, 4, 5, 6}, fcalc = {0, 2, 2, 2, 2, 2, 2};
  std::vector<float> gobs, gcalc;
  group_overlapping_reflections(fobs, fcalc, gobs, gcalc);
  ASSERT_EQ(gobs.size(), 7u);
  // m = 3, 4, 5 for the first group; 6, 7 for the second.
  const std::vector<float> want_obs = {0, 3 * 1 + 4 * 4 + 5 * 9, 0, 0, 6 * 16 + 7 * 25, 0, 0};
  const std::vector<float> want_calc = {0, (3 + 4 + 5) * 4, 0, 0, (6 + 7) * 4, 0, 0};
  const std::vector<int> marks = {0, 3, 0, 0, 2, 0, 1};
  for (int r = 1; r <= 6; ++r) {
    EXPECT_FLOAT_EQ(gobs[static_cast<std::size_t>(r)], want_obs[static_cast<std::size_t>(r)]) << r;
    EXPECT_FLOAT_EQ(gcalc[static_cast<std::size_t>(r)], want_calc[static_cast<std::size_t>(r)]) << r;
    EXPECT_EQ(xrefl.i(r, kRflOverlap), marks[static_cast<std::size_t>(r)]) << r;
  }
  // A tolerance just below: only 10.875 and 11.125 (0.25 apart) stay out of
  // it too, every other reflection stands alone.
  zmfom.tolerance = 0.49f;
  group_overlapping_reflections(fobs, fcalc, gobs, gcalc);
  EXPECT_FLOAT_EQ(gobs[1], 3.0f);
  EXPECT_FLOAT_EQ(gobs[2], 16.0f);
  for (int r = 1; r <= 6; ++r) EXPECT_EQ(xrefl.i(r, kRflOverlap), 1) << r;
}

TEST_F(OverlapGroups, ASingleReflectionStartsNoGroup) {
  // The last reflection never starts a group: with one reflection both
  // sums are 0, and the figure of merit takes R = 1 for every tolerance.
  reflections({25.0f});
  for (float c : {0.05f, 1.0f}) {
    zmfom.tolerance = c;
    std::vector<float> gobs, gcalc;
    group_overlapping_reflections({0, 7}, {0, 3}, gobs, gcalc);
    ASSERT_EQ(gobs.size(), 2u);
    EXPECT_EQ(gobs[1], 0.0f);
    EXPECT_EQ(gcalc[1], 0.0f);
  }
}

}  // namespace
}  // namespace pulx
