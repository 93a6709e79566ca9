// The internal-coordinate description and moves on small fragments whose
// atoms, bonds and cluster-recognition limits the test writes: the listed
// tolerances and ranges, the validity warnings, the start atom, the
// located rows, and the moves as a table (ranges, the 1 A angle floor,
// the wrapped torsion range, the jump switches after four failures, the
// bound of 1000 attempts, the geometry check's bond and contact failures).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/search/internal_description.h"
#include "dspace/search/internal_moves.h"
#include "dspace/tests/zmatrix_test_setup.h"
#include "dspace/zmatrix_chains.h"
#include "dspace/zmatrix_conversion.h"
#include "labelling/cluster_blocks.h"

namespace pulx {
namespace {

using namespace zmtest;

class InternalCoordinates : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_all();
    reset_internal_description();
    reset_internal_moves();
    reset_annealing_state();
    reset_cluster_blocks();
    set_cell({15.0f, 16.0f, 14.0f, 90.0f, 100.0f, 90.0f});
    set_content({{"c", 120, 0.3f}});
    limits(1.0f, 2.0f, 0.0f, 180.0f);
  }
  void TearDown() override {
    reset_later_module_arrays();
    ListingTest::TearDown();
  }

  // Every atom in species group 1 with these bond and angle limits.
  static void limits(float dmin, float dmax, float amin, float amax) {
    for (int i = 1; i <= 50; ++i) clusbond.group[static_cast<std::size_t>(i)] = 1;
    clusbond.lower[1][1] = dmin;
    clusbond.upper[1][1] = dmax;
    clusbond.kind[1] = 2;
    clusbond.angle_min[2] = amin;
    clusbond.angle_max[2] = amax;
  }

  // A chain of atoms 1..n at Cartesian points, bonded in order.
  static void put_chain(const std::vector<V3>& p) {
    std::vector<Atom> atoms;
    std::vector<std::pair<int, int>> bonds;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto f = frac(p[i]);
      atoms.push_back({101 + static_cast<int>(i), f[0] + 0.4, f[1] + 0.4, f[2] + 0.4});
      if (i > 0) bonds.push_back({static_cast<int>(i), static_cast<int>(i) + 1});
    }
    put_atoms(atoms);
    set_bonds(bonds);
  }
  // A twisted zig-zag of n atoms, bonds of about 1.5 A.
  static std::vector<V3> zigzag(int n) {
    std::vector<V3> p;
    for (int k = 0; k < n; ++k) p.push_back({1.25 * k, 0.85 * (k % 2), 0.45 * std::sin(1.3 * k)});
    return p;
  }
  // Atoms at given bond lengths, angles and IUPAC torsions (degrees).
  static std::vector<V3> built(const std::vector<double>& d, const std::vector<double>& a,
                               const std::vector<double>& t) {
    std::vector<V3> p = {{0, 0, 0}, {d[0], 0, 0}};
    const double a0 = a[0] * M_PI / 180.0;
    p.push_back({d[0] - d[1] * std::cos(a0), d[1] * std::sin(a0), 0.0});
    for (std::size_t k = 3; k <= d.size(); ++k) {
      const V3 c = p[k - 1], b = p[k - 2], z = p[k - 3];
      V3 bc = sub(c, b);
      const double l = norm(bc);
      for (double& x : bc) x /= l;
      V3 n = cross(sub(b, z), bc);
      const double ln = norm(n);
      for (double& x : n) x /= ln;
      const V3 m = cross(n, bc);
      const double ang = a[k - 2] * M_PI / 180.0, tor = t[k - 3] * M_PI / 180.0, dd = d[k - 1];
      const double lx = -dd * std::cos(ang), ly = dd * std::sin(ang) * std::cos(tor), lz = dd * std::sin(ang) * std::sin(tor);
      p.push_back({c[0] + lx * bc[0] + ly * m[0] + lz * n[0], c[1] + lx * bc[1] + ly * m[1] + lz * n[1],
                   c[2] + lx * bc[2] + ly * m[2] + lz * n[2]});
    }
    return p;
  }
  static void vary(int kind, const std::vector<std::vector<int>>& groups, float first, float tolerance) {
    const int k = ++varyic.count[static_cast<std::size_t>(kind)];
    varyic.groups[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)] = static_cast<int>(groups.size());
    varyic.first[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)] = first;
    varyic.second[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)] = tolerance;
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (std::size_t a = 0; a < groups[g].size(); ++a)
        varyic.atom(kind, static_cast<int>(a) + 1, k, static_cast<int>(g) + 1) = groups[g][a];
  }
  void describe() {
    list_varied_coordinates();
    build_internal_description();
  }
  int count_lines(const std::string& head) {
    int n = 0;
    for (const auto& l : listing())
      if (l.rfind(head, 0) == 0) ++n;
    return n;
  }
  std::vector<std::array<float, 3>> coordinates() const {
    std::vector<std::array<float, 3>> c;
    for (int i = 1; i <= natom(); ++i) c.push_back({atomlist.coord[i][0], atomlist.coord[i][1], atomlist.coord[i][2]});
    return c;
  }
  // The stored value of group 1 of directive 1 of a kind (first slot).
  static float varied_value(int kind) {
    for (int c = 1; c <= kZmatSlots; ++c)
      if (icpos.at(1, c, kind, 1) != 0) return zchains.value(c, kind + 1, icpos.at(1, c, kind, 1));
    return -9999.0f;
  }
};

TEST(WrapDegrees, OneStepIntoTheCircle) {
  struct Case {
    float in, out;
    int changed;
  };
  for (const Case& c : {Case{360.0f, 0.0f, 1}, Case{359.9f, 359.9f, 0}, Case{-400.0f, -40.0f, 1},
                        Case{-10.0f, 350.0f, 1}, Case{0.0f, 0.0f, 0}, Case{725.0f, 365.0f, 1}}) {
    float a = c.in;
    int changed = 7;
    wrap_degrees(a, changed);
    EXPECT_FLOAT_EQ(a, c.out) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

TEST_F(InternalCoordinates, ZeroTolerancesBecomeTheDefaultsAndAreListedAndRanged) {
  put_chain(zigzag(6));
  vary(kVariedDistance, {{3, 4}}, 0.0f, 0.0f);
  vary(kVariedAngle, {{2, 3, 4}}, 0.5f, 0.0f);
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  EXPECT_EQ(varyic.second[kVariedDistance][0], 2.0f);
  EXPECT_EQ(varyic.second[kVariedAngle][0], 180.0f);
  EXPECT_EQ(varyic.second[kVariedTorsion][0], 180.0f);
  EXPECT_TRUE(listing_has("distance    1   1  (  3  4  ) tolerance  +-    2.000 Amstrongs    free    "));
  EXPECT_TRUE(listing_has("a,12angle    1   1  (  2  3  4  ) tolerance  +-  180.000 Degrees constrained"));
  EXPECT_TRUE(listing_has("torsion    1   1  (  2  3  4  5  ) tolerance  +-  180.000 Degrees    free    "));
  // The distance range is clipped by the bond limits (1.0, 2.0), the angle
  // range by the class limits (0, 180); the torsion covers the circle.
  EXPECT_TRUE(listing_has("distance    1  (  3  4  )  [   1.000,    2.000  ] Amstrongs"));
  EXPECT_TRUE(listing_has("angle    1  (  2  3  4  )  [   0.000,  180.000  ] Degrees"));
  EXPECT_EQ(icranges.wrapped(kVariedTorsion, 1, 1), 1);
  const float v = icstart.at(1, 3, icpos.at(1, 1, kVariedTorsion, 1));
  EXPECT_FLOAT_EQ(icranges.high(kVariedTorsion, 1, 1), v + 180.0f >= 360.0f ? v - 180.0f : v + 180.0f);
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind) EXPECT_EQ(notvaried.flag(kind, 1, 1), 0);
}

TEST_F(InternalCoordinates, TorsionNearZeroGetsTheWrappedRange) {
  // IUPAC -10 degrees: the stored torsion (minus the IUPAC angle) is 10.
  put_chain(built({1.5, 1.5, 1.5, 1.5, 1.5}, {110, 112, 114, 116}, {170.0, -10.0}));
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 30.0f);
  describe();
  EXPECT_TRUE(listing_has("torsion    1  (  2  3  4  5  )  [ 0,  40.000 ] [ 340.000, 360 ] Degrees"));
  EXPECT_EQ(icranges.wrapped(kVariedTorsion, 1, 1), 1);
  EXPECT_NEAR(icranges.low(kVariedTorsion, 1, 1), 340.0f, 1e-3f);
  EXPECT_NEAR(icranges.high(kVariedTorsion, 1, 1), 40.0f, 1e-3f);
  // A second build stores its ranges and lists none.
  icranges.low(kVariedTorsion, 1, 1) = 0.0f;
  build_internal_description();
  EXPECT_NEAR(icranges.low(kVariedTorsion, 1, 1), 340.0f, 1e-3f);
  EXPECT_EQ(count_lines(" ----- ranges of parameters to be varied: ----- "), 1);
}

TEST_F(InternalCoordinates, GroupsAreCheckedOneByOne) {
  put_chain(zigzag(6));
  // The angle directive's own group names atom 99, beyond the count; its
  // "with" group is good and is used.  The torsion 1 2 4 5 has no bond
  // 2-4: no chain can hold it.
  vary(kVariedAngle, {{2, 3, 99}, {3, 4, 5}}, 0.0f, 20.0f);
  vary(kVariedTorsion, {{1, 2, 4, 5}}, 0.0f, 20.0f);
  describe();
  EXPECT_TRUE(listing_has("Warning: internal angle   2  3 99 wrong defined"));
  EXPECT_EQ(notvaried.flag(kVariedAngle, 1, 1), 1);
  EXPECT_EQ(notvaried.flag(kVariedAngle, 1, 2), 0);
  const int p = icpos.at(1, 1, kVariedAngle, 2);
  ASSERT_NE(p, 0);
  const float v = icstart.at(1, 2, p);
  EXPECT_TRUE(listing_has("angle    1  (  3  4  5  )  [" + ff::f(v - 20.0f, 8, 3) + ", " + ff::f(v + 20.0f, 8, 3) +
                          "  ] Degrees"));
  EXPECT_TRUE(listing_has("Warning: internal torsion    1   2   4   5 not varied"));
  EXPECT_EQ(notvaried.flag(kVariedTorsion, 1, 1), 1);
  EXPECT_EQ(count_lines("torsion    1  ("), 0) << "no range for a group that is not varied";
}

TEST_F(InternalCoordinates, AngleAtTheStartAtomBetweenTwoPivotsIsNotVaried) {
  put_chain(zigzag(6));
  linkset.pair_count = 1;
  linkset.pairs[0][0] = 3;
  vary(kVariedAngle, {{2, 3, 4}}, 0.0f, 20.0f);
  vary(kVariedAngle, {{1, 2, 3}, {3, 4, 5}}, 0.0f, 20.0f);
  describe();
  EXPECT_TRUE(listing_has("Warning: internal angle   2  3  4 not varied"));
  EXPECT_EQ(notvaried.flag(kVariedAngle, 1, 1), 1);
  EXPECT_EQ(zmatrix.start_atom, 3);
}

TEST_F(InternalCoordinates, StartAtomComesFromTheLinkedPairsOrTheDecision) {
  struct Case {
    int pairs, pivot, start;
  };
  // pairs[0] holds model atom 3, pairs[1] atom 4 (atoms without a terminal
  // neighbour, so that the chain builder keeps them).
  for (const Case& c : {Case{0, 0, 1}, Case{0, 4, 4}, Case{1, 0, 3}, Case{2, 0, 3}, Case{3, 0, 4}, Case{4, 0, 3}}) {
    reset_zmatrix_blocks();
    put_chain(zigzag(6));
    linkset.pair_count = c.pairs;
    linkset.pivot = c.pivot;
    linkset.pairs[0][0] = 3;
    linkset.pairs[1][0] = 4;
    build_internal_description();
    EXPECT_EQ(zmatrix.start_atom, c.start) << c.pairs << " pairs, pivot " << c.pivot;
  }
  // More than four pairs: the start atom stays.
  linkset.pair_count = 5;
  zmatrix.start_atom = 5;
  build_internal_description();
  EXPECT_EQ(zmatrix.start_atom, 6) << "5 has the terminal neighbour 6";
}

TEST_F(InternalCoordinates, OrientedDistanceMatchesOnlyItsWrittenOrder) {
  // From start atom 1 the chain is 6 5 4 3 2 1: the row of atom 3 has the
  // bond partner 4.
  put_chain(zigzag(6));
  vary(kVariedDistance, {{4, 3}}, 1.0f, 0.2f);
  vary(kVariedDistance, {{3, 4}}, 1.0f, 0.2f);
  vary(kVariedDistance, {{3, 4}}, 0.5f, 0.2f);
  describe();
  EXPECT_EQ(notvaried.flag(kVariedDistance, 1, 1), 0);
  EXPECT_EQ(notvaried.flag(kVariedDistance, 2, 1), 1);
  EXPECT_EQ(notvaried.flag(kVariedDistance, 3, 1), 0);
  EXPECT_TRUE(listing_has("Warning: internal distance   3  4  not varied with this link"));
  EXPECT_EQ(zchains.atom(1, icpos.at(1, 1, kVariedDistance, 1)), 3);
}

// ------------------------------------------------------------------
// Moves.

class InternalMoves : public InternalCoordinates {
 protected:
  void SetUp() override {
    InternalCoordinates::SetUp();
    icmode = 1;
  }
  void move(int times = 1) {
    for (int i = 0; i < times; ++i) internal_coordinate_move(seed1_, seed2_);
  }
  std::int32_t seed1_ = 67543, seed2_ = 67543;
};

TEST_F(InternalMoves, ValuesOutsideTheirRangesLeaveTheModelAsItWas) {
  put_chain(zigzag(7));
  vary(kVariedDistance, {{3, 4}}, 0.0f, 0.0f);
  vary(kVariedAngle, {{2, 3, 4}}, 0.0f, 0.0f);
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  // Ranges no value can enter.
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind) {
    icranges.low(kind, 1, 1) = 300.0f;
    icranges.high(kind, 1, 1) = 200.0f;
    icranges.wrapped(kind, 1, 1) = 0;
  }
  const auto before = coordinates();
  move(5);
  const auto after = coordinates();
  for (std::size_t i = 0; i < before.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[i][static_cast<std::size_t>(c)], before[i][static_cast<std::size_t>(c)], 2e-6f) << "atom " << i + 1;
  EXPECT_EQ(count_lines("dist   1   1"), 5);
  EXPECT_EQ(count_lines("tors   1   1"), 5);
  EXPECT_EQ(count_lines("controllo zmatrix fallito"), 0);
}

TEST_F(InternalMoves, DrawnValuesStayInsideTheirRanges) {
  // The torsion 2 3 4 5 starts at 10 (IUPAC -10).
  put_chain(built({1.5, 1.5, 1.5, 1.5, 1.5, 1.5}, {110, 112, 114, 116, 111}, {170.0, -10.0, 60.0}));
  vary(kVariedDistance, {{3, 4}}, 0.0f, 0.08f);
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  const float dlow = icranges.low(kVariedDistance, 1, 1), dhigh = icranges.high(kVariedDistance, 1, 1);
  // The torsion: the wrapped range [0, 40] and [340, 360).
  icranges.low(kVariedTorsion, 1, 1) = 340.0f;
  icranges.high(kVariedTorsion, 1, 1) = 40.0f;
  icranges.wrapped(kVariedTorsion, 1, 1) = 1;
  int low_piece = 0, high_piece = 0, at_top = 0;
  for (int i = 0; i < 300; ++i) {
    if (i % 7 == 0) jumpsw.sw[kJumpDistances] = 1;  // now and then a jump draw
    move();
    const float d = varied_value(kVariedDistance);
    ASSERT_GE(d, dlow);
    ASSERT_LE(d, dhigh);
    at_top += d > dhigh - 0.01f;
    float t = varied_value(kVariedTorsion);
    int changed = 0;
    wrap_degrees(t, changed);
    ASSERT_TRUE(t <= 40.0f + 1e-3f || t >= 340.0f - 1e-3f) << t;
    low_piece += t <= 40.0f;
    high_piece += t >= 340.0f;
  }
  EXPECT_GT(low_piece, 0);
  EXPECT_GT(high_piece, 0);
  EXPECT_GT(at_top, 0) << "steps towards the upper limit reach it without passing";
  EXPECT_GT(count_lines("dist   1   1"), 0);
}

// No bond angle below 2 asin(0.5 / b): 60 degrees for a bond of 1.0 A.
TEST_F(InternalMoves, AngleFloorForShortBonds) {
  for (const double b : {1.0, 0.45}) {
    reset_zmatrix_blocks();
    reset_internal_description();
    reset_varyic();
    limits(0.3f, 2.0f, 0.0f, 180.0f);
    // The angle 2-3-4 sits in the row of atom 2 (chain 6 5 4 3 2 1), whose
    // own distance is 2-3 = b.
    put_chain(built({1.5, b, 1.5, 1.5, 1.5}, {110, 65, 114, 116}, {150.0, -160.0}));
    vary(kVariedAngle, {{2, 3, 4}}, 0.0f, 0.0f);
    describe();
    ASSERT_NE(icpos.at(1, 1, kVariedAngle, 1), 0);
    ASSERT_EQ(zchains.atom(1, icpos.at(1, 1, kVariedAngle, 1)), 2);
    // Only angles from 10 to 59 degrees are in range.
    icranges.low(kVariedAngle, 1, 1) = 10.0f;
    icranges.high(kVariedAngle, 1, 1) = 59.0f;
    icranges.wrapped(kVariedAngle, 1, 1) = 0;
    int below = 0;
    for (int i = 0; i < 40; ++i) {
      move();
      below += varied_value(kVariedAngle) < 60.0f;
    }
    if (b == 1.0)
      EXPECT_EQ(below, 0) << "b = 1.0 A";
    else
      EXPECT_GT(below, 0) << "b = 0.45 A has no floor";
  }
}

TEST_F(InternalMoves, FourFailuresSetNewJumpSwitches) {
  put_chain(zigzag(7));
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  // Every regeneration fails: the bond 1-2 is longer than its limit.
  limits(1.0f, 1.2f, 0.0f, 180.0f);
  move();
  const auto lines = listing();
  std::vector<std::string> seen;
  for (const auto& l : lines)
    if (l.rfind("controllo zmatrix fallito", 0) == 0 || l.rfind("gen: torsione", 0) == 0) seen.push_back(l.substr(0, 29));
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen[0], "controllo zmatrix fallito   1");
  EXPECT_EQ(seen[3], "controllo zmatrix fallito   4");
  EXPECT_EQ(seen[4].substr(0, 13), "gen: torsione") << "the fifth attempt draws with the new switch";
  EXPECT_EQ(seen[5], "controllo zmatrix fallito   1");
  EXPECT_GT(count_lines("distanza non corretta    1   2"), 0);
}

TEST_F(InternalMoves, ModelEveryRegenerationOfWhichFailsComesBackAfterTheLastAttempt) {
  put_chain(zigzag(7));
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  // Radii so large that every moved atom touches a non-bonded one.
  species.species_radius[0] = 3.0f;
  const auto before = coordinates();
  move();
  const auto after = coordinates();
  for (std::size_t i = 0; i < before.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(after[i][static_cast<std::size_t>(c)], before[i][static_cast<std::size_t>(c)]) << "atom " << i + 1;
  EXPECT_EQ(count_lines("troppo vicini checklim: "), kMaxMoveAttempts);
  EXPECT_EQ(count_lines("controllo zmatrix fallito"), kMaxMoveAttempts + 1);
  EXPECT_TRUE(listing_has("controllo zmatrix fallito  1000 attempts: the model before the move is kept"));
  // The stored Z-matrix is back as well: a move from it regenerates the
  // same model when no value can change.
  species.species_radius[0] = 0.3f;
  icranges.low(kVariedTorsion, 1, 1) = 300.0f;
  icranges.high(kVariedTorsion, 1, 1) = 200.0f;
  icranges.wrapped(kVariedTorsion, 1, 1) = 0;
  move();
  const auto again = coordinates();
  for (std::size_t i = 0; i < before.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(again[i][static_cast<std::size_t>(c)], before[i][static_cast<std::size_t>(c)], 2e-6f);
}

TEST_F(InternalMoves, GeometryCheckFailsOnAStretchedBondAndOnAContact) {
  put_chain(zigzag(6));
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  int status = 99;
  check_zmatrix_geometry(status);
  EXPECT_EQ(status, 0);
  // Atom 6 pulled 0.8 A along x: its bond to 5 beyond the 2.0 A maximum.
  const auto saved = atomlist.coord[6];
  atomlist.coord[6][0] += 0.8f / 15.0f;
  check_zmatrix_geometry(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(count_lines("distanza non corretta    5   6"), 1);
  atomlist.coord[6] = saved;
  // A contact: atom 6 moved, radii summing to more than its distance to 4.
  icmoved.flag[6] = 1;
  species.species_radius[0] = 1.5f;
  check_zmatrix_geometry(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(count_lines("troppo vicini checklim:    4   6"), 1);
  // Unmoved atoms are not tested for contacts.
  icmoved.flag[6] = 0;
  check_zmatrix_geometry(status);
  EXPECT_EQ(status, 0);
  // A bond angle outside its class limits.
  limits(1.0f, 2.0f, 125.0f, 180.0f);
  check_zmatrix_geometry(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(count_lines("angolo non corretto "), 1);
}

// A jump draw turns every group of the directive by the same step, so that
// a torsion and its "with" group keep the branch at atom 3 together.
TEST_F(InternalMoves, JumpDrawTurnsAllGroupsOfTheDirectiveAlike) {
  put_chain(zigzag(5));
  // Atom 6 on atom 3, out of the zig-zag's plane.
  std::vector<Atom> atoms;
  for (int i = 1; i <= 5; ++i)
    atoms.push_back({100 + i, atomlist.coord[static_cast<std::size_t>(i)][0], atomlist.coord[static_cast<std::size_t>(i)][1],
                     atomlist.coord[static_cast<std::size_t>(i)][2]});
  const V3 c3 = cart(3);
  const auto f6 = frac({c3[0] + 0.3, c3[1] - 0.9, c3[2] + 1.1});
  atoms.push_back({106, f6[0], f6[1], f6[2]});
  put_atoms(atoms);
  set_bonds({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 6}});
  // Oriented groups (first value 1.0) in the order of the chains 5 4 3 2 1
  // and 6 3 2 1 (a central-bond match would turn both into 4 3 2 1).
  vary(kVariedTorsion, {{4, 3, 2, 1}, {6, 3, 2, 1}}, 1.0f, 0.0f);
  describe();
  ASSERT_EQ(notvaried.flag(kVariedTorsion, 1, 1), 0);
  ASSERT_EQ(notvaried.flag(kVariedTorsion, 1, 2), 0);
  const double before = angle_deg(cart(4), cart(3), cart(6));
  jumpsw.sw[kJumpTorsions] = 1;
  move();
  EXPECT_EQ(jumpsw.sw[kJumpTorsions], 0);
  EXPECT_EQ(count_lines("gen: torsione   1"), 1);
  std::string step1, step2;
  for (const auto& l : listing()) {
    if (l.rfind("tors   1   1", 0) == 0) step1 = l.substr(32);
    if (l.rfind("tors   1   2", 0) == 0) step2 = l.substr(32);
  }
  ASSERT_FALSE(step1.empty());
  EXPECT_EQ(step1, step2);
  EXPECT_NEAR(angle_deg(cart(4), cart(3), cart(6)), before, 1e-3) << "the branch at atom 3 turned as one";
}

TEST_F(InternalMoves, BestValuesAreListedBesideTheStartingOnes) {
  put_chain(built({1.5, 1.5, 1.5, 1.5, 1.5, 1.5}, {110, 112, 114, 116, 111}, {170.0, -10.0, 60.0}));
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 30.0f);
  vary(kVariedAngle, {{1, 3, 5}}, 0.0f, 10.0f);
  describe();
  move(3);
  list_best_internal_coordinates();
  const int p = icpos.at(1, 1, kVariedTorsion, 1);
  ASSERT_NE(p, 0);
  float best = zchains.value(1, 3, p);
  int changed = 0;
  wrap_degrees(best, changed);
  EXPECT_TRUE(listing_has("**** migliori coordinate interne *****"));
  EXPECT_TRUE(listing_has("migliore torsione:    1   1" + ff::f(best, 10, 4) + "  valore iniziale: " +
                          ff::f(icstart.at(1, 3, p), 10, 4)));
  EXPECT_NEAR(icstart.at(1, 3, p), 10.0f, 1e-3f);
  EXPECT_TRUE(listing_has("            angolo    1   1 non variato"));
  EXPECT_TRUE(listing_has("**************************************"));
}

TEST_F(InternalMoves, FirstMoveAfterABuildReportsTheMovedAtoms) {
  put_chain(zigzag(7));
  vary(kVariedTorsion, {{2, 3, 4, 5}}, 0.0f, 0.0f);
  describe();
  EXPECT_EQ(icfresh, 1);
  move();
  EXPECT_EQ(icfresh, 0);
  // The torsion about 3-4 turns atoms 5, 6 and 7 (the far side from the
  // start atom 1, wherever it came to rest).
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(icmoved.flag[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_GT(count_lines("helpchange"), 0);
  const int lines = count_lines("helpchange");
  move();
  EXPECT_EQ(count_lines("helpchange"), lines) << "only the first move reports";
}

}  // namespace
}  // namespace pulx
