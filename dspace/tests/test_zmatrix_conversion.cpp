// Z-matrices of chains and their conversion back to crystal coordinates:
// the local frame of the four-row example, round trips of random
// molecules in oblique cells, the torsion sign (an IUPAC dihedral computed
// here), the degenerate frames, the Q33 branches, the three-atom case, the
// rigid description and the table limits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/tests/zmatrix_test_setup.h"
#include "dspace/zmatrix_chains.h"
#include "dspace/zmatrix_conversion.h"

namespace pulx {
namespace {

using namespace zmtest;

class ZmatrixConversion : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_all();
    set_cell({9.7f, 11.3f, 8.4f, 84.0f, 103.5f, 96.0f});
    set_content({{"c", 200, 0.77f}, {"n", 40, 0.70f}});
  }
  void TearDown() override {
    reset_later_module_arrays();
    ListingTest::TearDown();
  }

  // The chain 1..n followed by the reference atoms, no secondary chain.
  static void chain_of_all_atoms() {
    const int n = natom();
    zmatrix.chain_length = n + 2;
    for (int k = 1; k <= n; ++k) zmatrix.iz(k) = k;
    zmatrix.iz(n + 1) = n + 1;
    zmatrix.iz(n + 2) = n + 2;
    secchains.count = 0;
  }

  // A random bonded chain of n atoms (1.3-1.6 A bonds, 100-125 degree
  // angles, random torsions) around the point `centre` (fractional).
  static std::vector<V3> random_chain(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<V3> p;
    p.push_back({0, 0, 0});
    p.push_back({1.45, 0, 0});
    for (int k = 2; k < n; ++k) {
      const double d = 1.3 + 0.3 * u(rng), a = (100.0 + 25.0 * u(rng)) * M_PI / 180.0,
                   t = (k == 2 ? 0.0 : (360.0 * u(rng) - 180.0)) * M_PI / 180.0;
      const V3 c = p[static_cast<std::size_t>(k - 1)], b = p[static_cast<std::size_t>(k - 2)];
      const V3 a0 = k >= 3 ? p[static_cast<std::size_t>(k - 3)] : V3{0, 1, 0};
      V3 bc = sub(c, b);
      const double l = norm(bc);
      for (double& x : bc) x /= l;
      V3 nrm = cross(sub(b, a0), bc);
      const double ln = norm(nrm);
      for (double& x : nrm) x /= ln;
      const V3 m = cross(nrm, bc);
      const double lx = -d * std::cos(a), ly = d * std::sin(a) * std::cos(t), lz = d * std::sin(a) * std::sin(t);
      p.push_back({c[0] + lx * bc[0] + ly * m[0] + lz * nrm[0], c[1] + lx * bc[1] + ly * m[1] + lz * nrm[1],
                   c[2] + lx * bc[2] + ly * m[2] + lz * nrm[2]});
    }
    return p;
  }

  static void put_cartesian(const std::vector<V3>& p, const std::array<float, 3>& centre) {
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto f = frac(p[i]);
      atoms.push_back({101 + static_cast<int>(i), f[0] + centre[0], f[1] + centre[1], f[2] + centre[2]});
    }
    put_atoms(atoms);
  }

  static std::vector<V3> positions() {
    std::vector<V3> r;
    for (int i = 1; i <= natom(); ++i) r.push_back(cart(i));
    return r;
  }
  static double largest_shift(const std::vector<V3>& a, const std::vector<V3>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, dist(a[i], b[i]));
    return worst;
  }
};

TEST_F(ZmatrixConversion, FourRowExampleGivesThePartsLocalFrame) {
  put_atoms({{101, 0.1, 0.1, 0.1}, {102, 0.2, 0.1, 0.1}, {103, 0.2, 0.2, 0.1}, {104, 0.2, 0.2, 0.2}});
  zmatrix.nz = 4;
  for (int k = 1; k <= 4; ++k) zmatrix.iz(k) = k;
  for (int k = 2; k <= 4; ++k) zmatrix.zint(1, k) = 1.5f;
  zmatrix.zint(2, 3) = zmatrix.zint(2, 4) = 90.0f;
  zmatrix.zint(3, 4) = 0.0f;
  int status = 99;
  place_zmatrix_atoms(1, 1, 0, status);
  EXPECT_EQ(status, 0);
  const float want[4][3] = {{1.5f, 1.5f, 0.0f}, {1.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.5f, 0.0f}};
  for (int k = 1; k <= 4; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(zmatwork.local(k)[c], want[k - 1][c], 1e-6f) << "L(" << k << ")";
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(zmatrix.placed(k), 1);
}

// Random chains in an oblique cell come back where they were: the
// orientation solve, the translation and the deorthogonalisation.
TEST_F(ZmatrixConversion, RandomChainsComeBackWhereTheyWere) {
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 5 + trial % 9;
    const auto p = random_chain(rng, n);
    put_cartesian(p, {0.2f + 0.03f * static_cast<float>(trial), 0.7f, -0.3f});
    const auto before = positions();
    chain_of_all_atoms();
    int status = 99;
    zmatrix_to_crystal(1, 1, status, kZmatBuildAndConvert);
    ASSERT_EQ(status, 0) << "trial " << trial;
    EXPECT_LT(largest_shift(before, positions()), 1e-4) << "trial " << trial << ", " << n << " atoms";
    // The stored Z-matrix: chain plus the two reference atoms, the
    // distances those of the atoms.
    ASSERT_EQ(zchains.nz(1), n + 2);
    for (int k = 2; k <= n; ++k)
      EXPECT_NEAR(zchains.value(1, 1, k), dist(p[static_cast<std::size_t>(k - 1)], p[static_cast<std::size_t>(k - 2)]), 1e-4);
    // Stored torsions are minus the IUPAC dihedrals.
    for (int k = 4; k <= n; ++k) {
      const double want = -iupac(before[static_cast<std::size_t>(k - 4)], before[static_cast<std::size_t>(k - 3)],
                                 before[static_cast<std::size_t>(k - 2)], before[static_cast<std::size_t>(k - 1)]);
      double diff = std::fabs(zchains.value(1, 3, k) - want);
      diff = std::min(diff, 360.0 - diff);
      EXPECT_LT(diff, 0.05) << "row " << k;
    }
  }
}

// A changed torsion turns the part of the chain before it: the IUPAC
// dihedral is minus the stored value, bonds and angles stay, the atoms
// after the row stay.  Two conversions from the store agree exactly.
TEST_F(ZmatrixConversion, ChangedTorsionTurnsTheChainBeforeIt) {
  std::mt19937 rng(7);
  const int n = 9;
  put_cartesian(random_chain(rng, n), {0.4f, 0.3f, 0.6f});
  chain_of_all_atoms();
  int status = 99;
  zmatrix_to_crystal(1, 1, status, kZmatBuildAndConvert);
  ASSERT_EQ(status, 0);
  const auto before = positions();
  for (const float value : {60.0f, -150.0f, 0.0f}) {
    const int row = 6;  // torsion of atoms 3, 4, 5, 6
    zchains.value(1, 3, row) = value;
    zmatrix_to_crystal(1, 1, status, kZmatFromStore);
    ASSERT_EQ(status, 0);
    const auto after = positions();
    double diff = std::fabs(iupac(after[2], after[3], after[4], after[5]) + value);
    diff = std::min(diff, 360.0 - diff);
    EXPECT_LT(diff, 0.05) << "stored " << value;
    for (int i = 1; i < n; ++i)
      EXPECT_NEAR(dist(after[static_cast<std::size_t>(i)], after[static_cast<std::size_t>(i - 1)]),
                  dist(before[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i - 1)]), 1e-3);
    for (int i = 1; i + 1 < n; ++i)
      EXPECT_NEAR(angle_deg(after[static_cast<std::size_t>(i - 1)], after[static_cast<std::size_t>(i)], after[static_cast<std::size_t>(i + 1)]),
                  angle_deg(before[static_cast<std::size_t>(i - 1)], before[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i + 1)]), 0.05);
    for (int i = 3; i < n; ++i) EXPECT_LT(dist(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]), 1e-4) << "atom " << i + 1;
    if (value == 60.0f) EXPECT_GT(dist(after[0], before[0]), 0.1) << "the first atom turned";
    // Keep 1 twice without a change of the store: the same coordinates.
    zmatrix_to_crystal(1, 1, status, kZmatFromStore);
    EXPECT_EQ(largest_shift(after, positions()), 0.0);
  }
}

// A planar fragment (every atom, and so both reference atoms, in one
// plane) takes the z-zero frame.  Whatever the plane, it comes back where
// it was (the third column of Q completed by the vector product); a plane
// that holds the crystal z axis has theta = pi/2.
TEST_F(ZmatrixConversion, PlanarFragmentTakesTheZeroZFrame) {
  struct Plane {
    V3 e1, e2;
    bool vertical;
  };
  for (const Plane& pl : {Plane{{0.6, 0.64, 0.48}, {0.8, -0.48, -0.36}, false},
                          Plane{{0.6, 0.8, 0.0}, {0.0, 0.0, 1.0}, true}}) {
    std::vector<V3> p;
    for (int k = 0; k < 7; ++k) {
      const double s = 1.25 * k, t = (k % 2) * 0.85 + (k == 6 ? 1.1 : 0.0);
      p.push_back({s * pl.e1[0] + t * pl.e2[0], s * pl.e1[1] + t * pl.e2[1], s * pl.e1[2] + t * pl.e2[2]});
    }
    put_cartesian(p, {0.5f, 0.5f, 0.5f});
    const auto before = positions();
    chain_of_all_atoms();
    int status = 99;
    zmatrix_to_crystal(1, 1, status, kZmatBuildAndConvert);
    ASSERT_EQ(status, 0);
    for (int i = 1; i <= natom() + 2; ++i) EXPECT_LT(std::fabs(zmatwork.local(i)[2]), 1e-4f) << "atom " << i;
    if (pl.vertical) EXPECT_NEAR(zmatwork.theta, M_PI / 2.0, 1e-6);
    EXPECT_LT(largest_shift(before, positions()), 1e-4) << (pl.vertical ? "vertical" : "oblique") << " plane";
  }
}

// The Q33 branches.  The atoms are put at N (Q L) + t for a chosen Q, so
// that the orientation solve returns that Q.
class ZmatrixQ33 : public ZmatrixConversion {
 protected:
  void place_with(const float q[9]) {
    std::mt19937 rng(3);
    put_cartesian(random_chain(rng, 6), {0.3f, 0.3f, 0.3f});
    zmatrix.nz = 6;
    zmatrix.chain_length = 6;
    for (int k = 1; k <= 6; ++k) zmatrix.iz(k) = k;
    secchains.count = 0;
    zchains.nz(1) = 0;
    // The Z-matrix of the chain, then its local coordinates.
    int status = 0;
    zmatrix_to_crystal(1, 1, status, kZmatBuildOnly);
    zmatrix.nz = zchains.nz(1);
    for (int k = 1; k <= zmatrix.nz; ++k)
      for (int c = 1; c <= 3; ++c) zmatrix.zint(c, k) = zchains.value(1, c, k);
    place_zmatrix_atoms(1, 1, 0, status);
    const std::array<float, 3> t{0.25f, 0.5f, 0.75f};
    for (int k = 1; k <= 6; ++k) {
      const float* l = zmatwork.local(k);
      V3 r{};
      for (int i = 0; i < 3; ++i) r[i] = q[i] * l[0] + q[i + 3] * l[1] + q[i + 6] * l[2];
      const auto f = frac(r);
      for (int c = 0; c < 3; ++c) atomlist.coord[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] = f[c] + t[c];
    }
    target_ = positions();
  }
  // Rotation about z by sigma (theta = 0) or the flip with theta = pi, its
  // element (3,3) then set to q33.
  static void q_about_z(double sigma, bool flipped, float q33, float q[9]) {
    const double c = std::cos(sigma), s = std::sin(sigma);
    // Column order: q[(i-1) + 3 (j-1)].
    if (!flipped) {
      const float m[9] = {float(c), float(-s), 0, float(s), float(c), 0, 0, 0, q33};
      std::copy(m, m + 9, q);
    } else {
      const float m[9] = {float(c), float(s), 0, float(s), float(-c), 0, 0, 0, q33};
      std::copy(m, m + 9, q);
    }
  }
  std::vector<V3> target_;
};

TEST_F(ZmatrixQ33, NearOneAndMinusOneGiveTheAxialAnglesThatReproduceQ) {
  struct Case {
    double sigma;
    bool flipped;
    float q33;
  };
  for (const Case& c : {Case{0.7, false, 1.0005f}, Case{-0.7, false, 1.0005f}, Case{2.4, false, 1.0f},
                        Case{0.9, true, -1.0005f}, Case{-2.0, true, -1.0f}}) {
    float q[9];
    q_about_z(c.sigma, c.flipped, c.q33, q);
    place_with(q);
    zmatrix.nz = 6;
    for (int k = 1; k <= 6; ++k) zmatrix.iz(k) = k;
    int status = 99;
    place_zmatrix_atoms(1, 0, 0, status);
    ASSERT_EQ(status, 0) << "sigma " << c.sigma;
    if (!c.flipped) {
      EXPECT_EQ(zmatwork.theta, 0.0);
      // The split by the two arc cosines: phi = pi/2, phi + psi = sigma.
      EXPECT_NEAR(std::fabs(zmatwork.phi), M_PI / 2.0, 1e-3);
      EXPECT_NEAR(zmatwork.phi + zmatwork.psi, c.sigma, 1e-3) << "sigma " << c.sigma;
    } else {
      EXPECT_NEAR(zmatwork.theta, M_PI, 1e-6);
      EXPECT_NEAR(zmatwork.phi - zmatwork.psi, c.sigma, 1e-3) << "sigma " << c.sigma;
    }
    euler_to_crystal(1);
    double worst = 0.0;
    for (int i = 1; i <= 6; ++i) worst = std::max(worst, dist(cart(i), target_[static_cast<std::size_t>(i - 1)]));
    EXPECT_LT(worst, 2e-3) << "sigma " << c.sigma << (c.flipped ? " flipped" : "");
  }
}

// |Q33| of 1.001 or more: status -1 after its line; the program goes on.
TEST_F(ZmatrixQ33, BeyondOnePointZeroZeroOneEndsTheConversionWithMinusOne) {
  for (const float q33 : {1.002f, -1.002f}) {
    float q[9];
    q_about_z(0.5, q33 < 0.0f, q33, q);
    place_with(q);
    zmatrix.nz = 6;
    for (int k = 1; k <= 6; ++k) zmatrix.iz(k) = k;
    int status = 0;
    place_zmatrix_atoms(1, 0, 0, status);
    EXPECT_EQ(status, -1);
  }
  const auto lines = listing();
  int r33 = 0;
  for (const auto& l : lines) {
    if (l.rfind(" Error: R33>1", 0) == 0) {
      ++r33;
      EXPECT_NEAR(std::stod(l.substr(13)), 1.002, 1e-5);
    }
    if (l.rfind(" Error: R33<-1", 0) == 0) ++r33;
  }
  EXPECT_EQ(r33, 2);
}

// Atoms on one line (and so the reference atoms) fix no orientation: the
// conversion warns, ends with -1 and moves no atom.
TEST_F(ZmatrixConversion, LinearMoleculeHasNoOrientation) {
  std::vector<V3> p;
  for (int k = 0; k < 6; ++k) p.push_back({0.9 * k, 0.6 * k, -0.8 * k});
  put_cartesian(p, {0.2f, 0.3f, 0.4f});
  const auto before = positions();
  chain_of_all_atoms();
  int status = 0;
  zmatrix_to_crystal(1, 1, status, kZmatBuildAndConvert);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(largest_shift(before, positions()), 0.0);
  EXPECT_TRUE(listing_has("  Warning: difficulties in finding an unique"));
  EXPECT_TRUE(listing_has(" solution for the Eulerian angles"));
}

TEST_F(ZmatrixConversion, RigidDescriptionKeepsTheAtomsAroundTheHeaviestFirst) {
  put_atoms({{101, 0.1, 0.2, 0.3}, {201, 0.15, 0.25, 0.3}, {-202, 0.2, 0.2, 0.35}, {205, 0.3, 0.1, 0.1}});
  const auto before = positions();
  zmatwork.theta = 1.0;
  ASSERT_EQ(rigid_to_crystal(3), 0);
  EXPECT_EQ(zmatwork.theta, 0.0);
  EXPECT_EQ(zmatwork.phi, 0.0);
  EXPECT_EQ(zmatwork.psi, 0.0);
  // Species 2 is the largest; its first atom is atom 2 (the flagged -202
  // counts as species -2).
  for (int c = 0; c < 3; ++c) EXPECT_EQ(zmatwork.translation(3)[c], atomlist.coord[2][static_cast<std::size_t>(c)]);
  EXPECT_EQ(zmatrix.nz, 4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(zmatrix.placed(i), 1);
  EXPECT_LT(largest_shift(before, positions()), 1e-5);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(zmatwork.local(2)[c], 0.0f);
}

TEST_F(ZmatrixConversion, TablesAreNeverWrittenPastTheirEnds) {
  // Reference atoms beyond the 499 atoms with local coordinates.
  std::vector<Atom> many;
  for (int i = 0; i < 498; ++i) many.push_back({101, 0.001 * i, 0.5, 0.5});
  set_content({{"c", 600, 0.77f}});
  put_atoms(many);
  zmatrix.chain_length = 6;
  for (int k = 1; k <= 4; ++k) zmatrix.iz(k) = k;
  zmatrix.iz(5) = 499;
  zmatrix.iz(6) = 500;
  secchains.count = 0;
  int status = 0;
  zmatrix_to_crystal(1, 1, status, kZmatBuildAndConvert);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(zchains.nz(1), 0) << "nothing stored";
  // A chain with more secondary chains than slots.
  put_atoms({{101, 0.1, 0.1, 0.1}, {102, 0.2, 0.1, 0.1}, {103, 0.2, 0.2, 0.1}, {104, 0.2, 0.2, 0.2}});
  chain_of_all_atoms();
  secchains.count = 50;
  status = 0;
  zmatrix_to_crystal(1, 1, status, kZmatBuildAndConvert);
  EXPECT_EQ(status, -1);
  // More atoms than the rigid description holds.
  put_atoms(std::vector<Atom>(500, Atom{101, 0.1, 0.1, 0.1}));
  EXPECT_EQ(rigid_to_crystal(1), -1);
  bool named = false;
  for (const auto& t : box_texts()) named = named || t.find("499") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(ZmatrixConversion, ThreeAtomCandidatesAreMirrorImagesAboutTheAxis) {
  const float axis[3] = {1.4f, 0.0f, 0.0f}, origin[3] = {0.0f, 0.0f, 0.0f};
  const float current[3] = {-0.5f, 1.1f, 0.7f};
  float a[3], b[3];
  place_three_atom_chain(axis, origin, current, a, b);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(a[c], current[c]);
  EXPECT_FLOAT_EQ(b[0], -0.5f);
  EXPECT_FLOAT_EQ(b[1], 1.1f);
  EXPECT_FLOAT_EQ(b[2], -0.7f);
  // Same distances to the origin and to the axis atom.
  auto d = [](const float* p, const float* q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  };
  EXPECT_FLOAT_EQ(d(a, origin), d(b, origin));
  EXPECT_FLOAT_EQ(d(a, axis), d(b, axis));
}

}  // namespace
}  // namespace pulx
