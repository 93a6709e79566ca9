// The chain builders on small fragments whose atoms and bonds the test
// writes: the chains they list, the secondary chains, the varied
// coordinates they place or warn about, the conversion each chain gets,
// and the limit of 1000 paths (ladders of fused four-membered rings; the
// path counts are those of tools/oracles/zmatrix_path_count.py).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/tests/listing_capture.h"
#include "dspace/tests/zmatrix_test_setup.h"
#include "dspace/zmatrix_chains.h"
#include "dspace/zmatrix_conversion.h"

namespace pulx {
namespace {

using namespace zmtest;

std::string numbers(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += ff::i(x, 4);
  return s;
}

class ZmatrixChains : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_all();
    set_cell({20.0f, 21.0f, 19.0f, 90.0f, 95.0f, 90.0f});
    set_content({{"c", 120, 0.77f}, {"n", 20, 0.70f}});
  }
  void TearDown() override {
    reset_later_module_arrays();
    ListingTest::TearDown();
  }

  // Atoms at Cartesian points (all carbon) around the cell's middle.
  static void put_points(const std::vector<V3>& p) {
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto f = frac(p[i]);
      atoms.push_back({101 + static_cast<int>(i), f[0] + 0.5, f[1] + 0.5, f[2] + 0.5});
    }
    put_atoms(atoms);
  }
  // A twisted zig-zag of n atoms (bonds about 1.5 A).
  static std::vector<V3> zigzag(int n) {
    std::vector<V3> p;
    for (int k = 0; k < n; ++k) p.push_back({1.25 * k, 0.85 * (k % 2), 0.45 * std::sin(1.3 * k)});
    return p;
  }
  std::vector<V3> positions() const {
    std::vector<V3> r;
    for (int i = 1; i <= natom(); ++i) r.push_back(cart(i));
    return r;
  }
  static double largest_shift(const std::vector<V3>& a, const std::vector<V3>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, dist(a[i], b[i]));
    return worst;
  }
  int count_lines(const std::string& head) {
    int n = 0;
    for (const auto& l : listing())
      if (l.rfind(head, 0) == 0) ++n;
    return n;
  }
  std::vector<int> secondary(int s) const {
    std::vector<int> v;
    for (int i = 1; i <= secondary_length(s); ++i) v.push_back(secondary_atom(s, i));
    return v;
  }
  std::vector<int> slot_atoms(int h) const {
    std::vector<int> v;
    for (int k = 1; k <= zchains.nz(h); ++k) v.push_back(zchains.atom(h, k));
    return v;
  }
  static void vary(int kind, const std::vector<int>& atoms, float first) {
    const int k = ++varyic.count[static_cast<std::size_t>(kind)];
    varyic.groups[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)] = 1;
    varyic.first[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)] = first;
    for (std::size_t a = 0; a < atoms.size(); ++a) varyic.atom(kind, static_cast<int>(a) + 1, k, 1) = atoms[a];
  }
};

const std::vector<std::pair<int, int>> kLinear5 = {{1, 2}, {2, 3}, {3, 4}, {4, 5}};

TEST_F(ZmatrixChains, LinearFragmentFromTheMiddleAtom) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  const auto before = positions();
  zmatrix.start_atom = 3;
  int status = 99;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zmatrix.start_atom, 3) << "neither neighbour of 3 is terminal";
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 3, 5, 4, 3})));
  EXPECT_TRUE(listing_has("secondary chain to the chain nr." + numbers({1, 3, 1, 2, 3})));
  EXPECT_EQ(count_lines("secondary chain"), 1);
  ASSERT_EQ(secchains.count, 1);
  EXPECT_EQ(secondary(1), (std::vector<int>{1, 2, 3, 6, 7}));
  EXPECT_EQ(zchains.chain_count, 2);
  // Three chain atoms: the rigid description (every atom, angles 0).
  EXPECT_EQ(zmatrix.nz, 5);
  EXPECT_EQ(zmatwork.theta, 0.0);
  EXPECT_EQ(zchains.nz(1), 0);
  EXPECT_LT(largest_shift(before, positions()), 1e-4);
}

// A chain placed rigidly leaves its slots empty: the store does not keep
// the Z-matrix of an earlier build for the description and the moves.
TEST_F(ZmatrixChains, RigidChainLeavesNoEarlierZmatrixInItsSlots) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  zmatrix.start_atom = 1;
  int status = 0;
  build_zmatrix_chains(status);
  ASSERT_EQ(zchains.nz(1), 7);
  zmatrix.start_atom = 3;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zchains.nz(1), 0);
  EXPECT_EQ(zchains.nz(2), 0);
  EXPECT_EQ(zchains.chain_count, 2);
}

TEST_F(ZmatrixChains, LinearFragmentFromAnEndAtom) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  const auto before = positions();
  zmatrix.start_atom = 1;
  int status = 99;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 5, 5, 4, 3, 2, 1})));
  EXPECT_EQ(count_lines("secondary chain"), 0);
  EXPECT_EQ(secchains.count, 0);
  EXPECT_EQ(zchains.chain_count, 1);
  // Five chain atoms: a Z-matrix with the reference atoms 6 and 7.
  EXPECT_EQ(slot_atoms(1), (std::vector<int>{5, 4, 3, 2, 1, 6, 7}));
  EXPECT_LT(largest_shift(before, positions()), 1e-4);
  // No diagnostic listing at print switch 0.
  EXPECT_EQ(count_lines("xloc"), 0);
  EXPECT_EQ(count_lines("  **************  Z - matrix"), 0);
}

TEST_F(ZmatrixChains, PrintSwitchMinusOneListsTheZmatrixAndTheCoordinates) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  zmatrix_print = -1;
  zmatrix.start_atom = 1;
  int status = 99;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("  **************  Z - matrix for chain nr.     1 ************"));
  EXPECT_TRUE(listing_has(" atom nr.  type  nr.       dist          ang          tors "));
  EXPECT_TRUE(listing_has("   5        c    1   0"));
  EXPECT_TRUE(listing_has("   4        c    2   1" + ff::f(zchains.value(1, 1, 2), 10, 3)));
  EXPECT_TRUE(listing_has("            ** from Z -matrix to crystallographic coordinates ** "));
  EXPECT_TRUE(listing_has("            ****** local system coordinates *******"));
  // The rows of the listing stop before the two reference atoms.
  EXPECT_EQ(count_lines("   6        "), 0);
  EXPECT_EQ(count_lines("xloc"), 7) << "one ' ==== ' block of the orientation";
  EXPECT_EQ(count_lines(" ----- Eulerian angles ----- "), 1);
  EXPECT_EQ(count_lines("linear chain"), 1);
  EXPECT_EQ(count_lines("re chain"), 1);
  EXPECT_EQ(count_lines(" chain"), 1);
}

TEST_F(ZmatrixChains, StartAtomMovesToTheLastTerminalNeighbour) {
  // Atom 2 with the terminal neighbours 1 and 4 (and 3 bonded on to 5).
  put_points({{0, 0, 0}, {1.5, 0, 0}, {2.2, 1.3, 0.2}, {2.0, -1.0, 0.8}, {3.6, 1.5, 0.5}});
  set_bonds({{1, 2}, {2, 3}, {2, 4}, {3, 5}});
  zmatrix.start_atom = 2;
  int status = 0;
  build_zmatrix_chains(status);
  EXPECT_EQ(zmatrix.start_atom, 4);
}

TEST_F(ZmatrixChains, RingIsWalkedOnceFromItsFirstAtom) {
  // A hexagon 1-6 with a chain 7-13 on atom 1.
  std::vector<V3> p;
  for (int k = 0; k < 6; ++k)
    p.push_back({1.39 * std::cos(k * M_PI / 3.0), 1.39 * std::sin(k * M_PI / 3.0), 0.05 * (k % 2)});
  for (int k = 1; k <= 7; ++k) p.push_back({1.39 + 1.25 * k, 0.85 * (k % 2), 0.4 * std::sin(1.1 * k)});
  put_points(p);
  std::vector<std::pair<int, int>> bonds = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {1, 7}};
  for (int k = 7; k < 13; ++k) bonds.push_back({k, k + 1});
  set_bonds(bonds);
  const auto before = positions();
  zmatrix.start_atom = 1;
  int status = 99;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 8, 13, 12, 11, 10, 9, 8, 7, 1})));
  // The walk from atom 1 goes round the ring from its first neighbour 2;
  // the ring atom 6 heads the secondary chain and is not walked again.
  ASSERT_EQ(secchains.count, 1);
  EXPECT_EQ(secondary(1), (std::vector<int>{6, 5, 4, 3, 2, 1, 14, 15}));
  EXPECT_EQ(count_lines("secondary chain to the chain nr."), 1);
  EXPECT_EQ(count_lines("principal chain"), 1) << "the ring's own paths are not processed again";
  EXPECT_LT(largest_shift(before, positions()), 1e-4);
}

// A varied torsion whose first value is not 1.0 is matched on its central
// bond and gets the chain's atoms on either side as its ends.
TEST_F(ZmatrixChains, TorsionIsMatchedOnItsCentralBond) {
  struct Case {
    int start;
    std::vector<int> written, after;
    bool warned;
  };
  const std::vector<Case> cases = {
      {1, {4, 2, 3, 1}, {1, 2, 3, 4}, false}, {2, {4, 2, 3, 1}, {1, 2, 3, 4}, false},
      {4, {4, 2, 3, 1}, {1, 2, 3, 4}, false}, {5, {4, 2, 3, 1}, {1, 2, 3, 4}, false},
      {1, {1, 2, 3, 4}, {1, 2, 3, 4}, false}, {5, {9, 3, 4, 8}, {2, 3, 4, 5}, false}};
  for (const Case& c : cases) {
    reset_varyic();
    reset_zmatrix_blocks();
    put_points(zigzag(5));
    set_bonds(kLinear5);
    vary(kVariedTorsion, c.written, 0.0f);
    zmatrix.start_atom = c.start;
    int status = 0;
    build_zmatrix_chains(status);
    std::vector<int> got;
    for (int a = 1; a <= 4; ++a) got.push_back(varyic.atom(kVariedTorsion, a, 1, 1));
    EXPECT_EQ(got, c.after) << "start " << c.start;
    EXPECT_EQ(notvaried.flag(kVariedTorsion, 1, 1), c.warned ? 1 : 0) << "start " << c.start;
  }
  EXPECT_EQ(count_lines("Warning: internal torsion "), 0);
}

TEST_F(ZmatrixChains, OrientedTorsionMatchesOnlyItsWrittenAtoms) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  vary(kVariedTorsion, {4, 2, 3, 1}, 1.0f);
  vary(kVariedTorsion, {4, 3, 2, 1}, 1.0f);
  zmatrix.start_atom = 1;
  int status = 0;
  build_zmatrix_chains(status);
  // 4 3 2 1 runs along the chain 5 4 3 2 1; 4 2 3 1 is no chain of atoms.
  EXPECT_EQ(notvaried.flag(kVariedTorsion, 2, 1), 0);
  EXPECT_EQ(notvaried.flag(kVariedTorsion, 1, 1), 1);
  EXPECT_EQ(varyic.atom(kVariedTorsion, 1, 1, 1), 4) << "an oriented torsion is never rewritten";
}

TEST_F(ZmatrixChains, AngleNoChainCanHoldIsWarnedAndFlagged) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  vary(kVariedAngle, {1, 3, 5}, 0.0f);
  vary(kVariedAngle, {3, 4, 5}, 0.0f);
  zmatrix.start_atom = 1;
  int status = 0;
  build_zmatrix_chains(status);
  EXPECT_EQ(notvaried.flag(kVariedAngle, 1, 1), 1);
  EXPECT_EQ(notvaried.flag(kVariedAngle, 2, 1), 0);
  const auto lines = listing();
  const std::string warning = "Warning: internal angle " + numbers({1, 3, 5}) + " not varied";
  bool between_blanks = false;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    if (lines[i] == warning) between_blanks = lines[i - 1].empty() && lines[i + 1].empty();
  EXPECT_TRUE(between_blanks);
  EXPECT_EQ(count_lines("Warning: internal angle "), 1);
}

// The scores choose the chain: the angle 2-3-6 lies on the shorter path
// (7 6 3 2 1), which becomes the principal chain in place of the longer
// (8 5 4 3 2 1).
TEST_F(ZmatrixChains, ScoredPathHoldingTheAngleBecomesTheChain) {
  put_points({{0, 0, 0}, {1.5, 0.2, 0}, {2.3, 1.4, 0.3}, {3.8, 1.3, 0.6}, {4.6, 2.5, 0.4}, {1.7, 2.7, 0.9},
              {2.4, 3.9, 1.5}, {5.3, 3.7, 0.9}});
  set_bonds({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 6}, {6, 7}, {5, 8}});
  const auto before = positions();
  zmatrix.start_atom = 1;
  int status = 0;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 6, 8, 5, 4, 3, 2, 1})));
  reset_zmatrix_blocks();
  put_points({{0, 0, 0}, {1.5, 0.2, 0}, {2.3, 1.4, 0.3}, {3.8, 1.3, 0.6}, {4.6, 2.5, 0.4}, {1.7, 2.7, 0.9},
              {2.4, 3.9, 1.5}, {5.3, 3.7, 0.9}});
  vary(kVariedAngle, {2, 3, 6}, 0.0f);
  zmatrix.start_atom = 1;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 5, 7, 6, 3, 2, 1})));
  EXPECT_EQ(notvaried.flag(kVariedAngle, 1, 1), 0);
  EXPECT_LT(largest_shift(before, positions()), 1e-4);
}

// An angle about a neighbour of the start atom lies on no path: the
// ring-closing bond start atom - A1 lets `cerca` build its chain.
TEST_F(ZmatrixChains, CercaBuildsTheChainOfAnAngleAtTheStartAtomsNeighbour) {
  put_points({{0, 0, 0}, {1.5, 0.1, 0.2}, {-0.6, 1.3, 0.3}, {-0.5, -0.8, -1.1}});
  set_bonds({{1, 2}, {1, 3}, {1, 4}});
  vary(kVariedAngle, {2, 1, 3}, 0.0f);
  zmatrix.start_atom = 1;
  int status = 0;
  build_zmatrix_chains(status);
  EXPECT_EQ(zmatrix.start_atom, 4);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 3, 3, 1, 4})));
  EXPECT_TRUE(listing_has("(cerca) added secondary chain to the chain nr." + numbers({1, 4, 3, 1, 2, 4})));
  EXPECT_EQ(notvaried.flag(kVariedAngle, 1, 1), 0);
  // The ring-closing bond is gone again.
  EXPECT_EQ(neighbour_count(4), 1);
  EXPECT_EQ(neighbour_count(2), 1);
}

TEST_F(ZmatrixChains, FragmentWithoutBondsIsOneRigidAtom) {
  put_points(zigzag(4));
  set_bonds({});
  const auto before = positions();
  zmatrix.start_atom = 1;
  int status = 99;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 1, 1})));
  EXPECT_EQ(secchains.count, 0);
  EXPECT_EQ(zmatrix.nz, 4) << "the rigid description of all four atoms";
  EXPECT_LT(largest_shift(before, positions()), 1e-4);
}

// Ladders of fused four-membered rings: 12 rungs give 929 paths (below the
// limit), 13 rungs 1505, refused with the limit named and status -1.
TEST_F(ZmatrixChains, MoreThanAThousandPathsAreRefused) {
  for (const int rungs : {12, 13}) {
    const int n = rungs + 1;
    std::vector<V3> p;
    for (int i = 0; i < n; ++i) p.push_back({1.45 * i, 0.0, 0.12 * (i % 2)});
    for (int i = 0; i < n; ++i) p.push_back({1.45 * i, 1.45, -0.12 * (i % 2)});
    put_points(p);
    std::vector<std::pair<int, int>> bonds;
    for (int i = 1; i < n; ++i) bonds.push_back({i, i + 1});
    for (int i = 1; i < n; ++i) bonds.push_back({n + i, n + i + 1});
    for (int i = 1; i <= n; ++i) bonds.push_back({i, n + i});
    set_bonds(bonds);
    zmatrix_print = -1;
    zmatrix.start_atom = 1;
    const int before = static_cast<int>(listing().size());
    int status = 99;
    build_zmatrix_chains(status);
    const auto lines = listing();
    int paths = 0;
    for (std::size_t i = static_cast<std::size_t>(before); i < lines.size(); ++i)
      if (lines[i].rfind(" chain", 0) == 0) ++paths;
    if (rungs == 12) {
      EXPECT_EQ(paths, 929);
      EXPECT_GE(status, -1);
      EXPECT_TRUE(box_texts().empty());
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(paths, 0) << "nothing listed past the refusal";
      ASSERT_EQ(box_texts().size(), 1u);
      EXPECT_NE(box_texts()[0].find("more than 1000 chain paths"), std::string::npos) << box_texts()[0];
    }
  }
}

TEST_F(ZmatrixChains, UnallocatedTablesAndAStartAtomOutsideTheListAreRefused) {
  put_points(zigzag(5));
  set_bonds(kLinear5);
  zmatrix.start_atom = 0;
  int status = 0;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, -1);
  reset_later_module_arrays();
  zmatrix.start_atom = 1;
  status = 0;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(box_texts().size(), 2u);
}

// The Z-matrix stage's builder: no reference atoms, the three-atom case
// for a one-atom branch at the chain's second-to-last atom.
TEST_F(ZmatrixChains, StageChainsKeepEveryAtomAndTheThreeAtomBranch) {
  put_points({{0, 0, 0}, {1.5, 0.2, 0.1}, {2.3, 1.4, 0.3}, {3.8, 1.3, 0.6}, {4.6, 2.5, 0.4}, {4.1, 3.6, 1.3}, {6.1, 2.4, 0.2}});
  set_bonds({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {5, 7}});
  const auto before = positions();
  zmatrix.start_switch = 1;
  zmatrix.start_atom = 1;
  int status = 99;
  build_zmatrix_chains_stage(1, status);
  EXPECT_EQ(status, 0);
  // Equal lengths: the later path wins, its first atom having one neighbour.
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 6, 1, 2, 3, 4, 5, 7})));
  EXPECT_TRUE(listing_has("secondary chain to the chain nr." + numbers({1, 3, 6, 5, 7})));
  EXPECT_EQ(slot_atoms(1), (std::vector<int>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(slot_atoms(2), (std::vector<int>{6, 5, 7}));
  EXPECT_LT(largest_shift(before, positions()), 1e-4) << "atom 6 keeps its place";
}

TEST_F(ZmatrixChains, StageExchangesAChainWithALongerSecondaryChain) {
  put_points(zigzag(7));
  set_bonds({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}});
  const auto before = positions();
  zmatrix.start_switch = 1;
  zmatrix.start_atom = 3;
  int status = 99;
  build_zmatrix_chains_stage(1, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has("principal chain" + numbers({1, 7, 1, 2, 3, 4, 5, 6, 7})));
  EXPECT_TRUE(listing_has("secondary chain to the chain nr." + numbers({1, 5, 3, 4, 5, 6, 7})));
  EXPECT_LT(largest_shift(before, positions()), 1e-4);
}

}  // namespace
}  // namespace pulx
