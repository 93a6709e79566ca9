// Fragments of cluster recognition: assembly, ring cores, placement, the
// bond list and the report on F2 (naphthalene scattered over its symmetry
// images in P 21/c) and F0 (paracetamol methanol solvate), whole-cell mode,
// the bond rebuild, and the plane and plots of the listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "model/pick_state.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using namespace clustertest;
// Index arithmetic stays signed, with 1-based numbers and offsets such as b - 1, and is cast only
// at the access. A negative value would turn into a huge index here, so callers must keep k at 0
// or above.
std::size_t ux(long long k) { return static_cast<std::size_t>(k); }

// Atoms stand in file order, while the bond pairs hold 1-based atom numbers, so bond (i, j) refers
// to atoms[i - 1] and atoms[j - 1].
struct F2 {
  std::array<double, 6> cell{};
  std::vector<Peak> atoms;
  std::set<std::pair<int, int>> bonds;
};

// Each line is parsed by its first word, and lines with another key are skipped. A missing file
// gives an empty F2 and no error, so the caller has to check the atom count before using it.
F2 read_f2() {
  F2 f;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f2_naphthalene.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    if (key == "cell") {
      for (double& v : f.cell) is >> v;
    } else if (key == "atom") {
      Peak p;
      is >> p.symbol >> p.x >> p.y >> p.z;
      // Every atom gets the same height, so the fixture gives no ranking among the peaks.
      p.height = 6.0;
      f.atoms.push_back(p);
    } else if (key == "bond") {
      int i = 0, j = 0;
      is >> i >> j;
      // Pairs are stored as written. They are later compared with bond_pairs(), which puts the
      // lower number first, so the fixture must do the same.
      f.bonds.insert({i, j});
    }
  }
  return f;
}

// Distance between two atom-list entries without any symmetry.
double plain_distance(int a, int b) {
  float v[3];
  // The difference is taken between fractional coordinates as they stand, with no cell shift or
  // symmetry image tried. A bond length therefore comes out right only if both peaks were really
  // placed next to each other.
  for (int k = 0; k < 3; ++k) v[k] = atomlist.coord[ux(a)][ux(k)] - atomlist.coord[ux(b)][ux(k)];
  float d2 = 0.0f;
  return metric_length(v, d2);
}

// Normalises each bond to (lower, higher), so {3, 1, 0} and {1, 3, 0} both become (1, 3). The set
// swallows such repeats, which is why the tests check bondlist.count as well.
std::set<std::pair<int, int>> bond_pairs() {
  std::set<std::pair<int, int>> out;
  for (int b = 0; b < bondlist.count; ++b)
    out.insert({std::min(bondlist.bonds[ux(b)][0], bondlist.bonds[ux(b)][1]),
                std::max(bondlist.bonds[ux(b)][0], bondlist.bonds[ux(b)][1])});
  return out;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The code under test works on global blocks, so each test starts from reset ones. A test calls
// make() for the cell, space group and contents first, then put_peaks(), then the routine it
// examines.
class ClusterFragments : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_cluster_blocks();
    pickstate = PickState{};
    runstate.gfxwanted = 0;
    // Process id and test name together keep tests that run in parallel from sharing a store
    // directory.
    dir_ = fs::temp_directory_path() / ("pulx_cluster_frag_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // The store is closed before its directory is deleted, the same order that make() follows.
    close_cluster_store();
    fs::remove_all(dir_);
  }
  // May be called repeatedly within one test, each call replacing the previous store. A failed
  // ASSERT_TRUE leaves only this function, and it requires the void return type.
  void make(const std::array<double, 6>& cell, const std::string& sg,
            const std::vector<std::pair<std::string, int>>& content) {
    close_cluster_store();
    fs::remove_all(dir_);
    std::string error;
    ASSERT_TRUE(make_cluster_store(dir_, cell, sg, content, 0, error)) << error;
  }
  fs::path dir_;
};

// The test passes only if assembly picks the right symmetry image for each peak and writes it back
// to the atom list, because the distances afterwards are measured without symmetry.
TEST_F(ClusterFragments, F2NaphthaleneBecomesOneConnectedMolecule) {
  const F2 f2 = read_f2();
  ASSERT_EQ(f2.atoms.size(), 10u);
  make(f2.cell, "p 21/c", {{"c", 40}});
  Listing listing;
  put_peaks(f2.atoms);
  // The input is scattered: most oracle bonds are not bonds without symmetry.
  int short_before = 0;
  for (const auto& [i, j] : f2.bonds) {
    float v[3] = {static_cast<float>(f2.atoms[ux(i - 1)].x - f2.atoms[ux(j - 1)].x),
                  static_cast<float>(f2.atoms[ux(i - 1)].y - f2.atoms[ux(j - 1)].y),
                  static_cast<float>(f2.atoms[ux(i - 1)].z - f2.atoms[ux(j - 1)].z)};
    // A rough length that takes the axes as 10, 12 and 14 A at right angles. That is enough to
    // tell a 1.4 A bond from atoms lying far apart, and it does not need the metric that Maincl
    // sets up.
    const double a = 10 * v[0], b = 12 * v[1], c = 14 * v[2];
    if (std::sqrt(a * a + b * b + c * c) < 2.0) ++short_before;
  }
  EXPECT_LT(short_before, 3);
  // The tests that read the fragment report or the plots pass 3 as the second argument, while
  // those interested in the resulting blocks pass 0. A return of 0 means success.
  ASSERT_EQ(Maincl(4, 3), 0);
  for (const auto& [i, j] : f2.bonds) {
    const double d = plain_distance(i, j);
    EXPECT_GE(d, 1.35) << i << "-" << j;
    EXPECT_LE(d, 1.45) << i << "-" << j;
  }
  // Two six-rings sharing one bond have 6 + 6 - 1 = 11 bonds. The count catches a bond entered
  // twice, which the set comparison below cannot see.
  EXPECT_EQ(bondlist.count, 11);
  EXPECT_EQ(bond_pairs(), f2.bonds);
  ASSERT_EQ(bonddist.bonds.size(), 11u);
  for (const auto& b : bonddist.bonds) EXPECT_NEAR(b[2], 1.40, 0.01);
  EXPECT_EQ(fragstat.fragment_count, 1);
  EXPECT_EQ(fragstat.size[1], 10);
  // The two fusion peaks have three core bonds each. Three paths join them, namely the shared bond
  // and the two outer sides, which agrees with 3 core bonds between 2 branch points.
  EXPECT_EQ(fragstat.core_bonds[1], 3);
  EXPECT_EQ(fragstat.branch_points[1], 2);
  EXPECT_EQ(fragstat.core_peaks[1], 10);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(fragstat.peak_fragment[ux(i)], 1);
    // The word is 100 times the species row plus the fragment number, so row 1 in fragment 1 gives
    // 101. Peaks outside every fragment carry a negative word.
    EXPECT_EQ(peakspec[ux(i)], 101) << "species row 1, fragment 1";
  }
  const std::string text = listing.text();
  EXPECT_NE(text.find(" fragment number   1 ,   10 peaks included"), std::string::npos) << text;
  const auto ring = lines_after(text, " fragment number   1 ,");
  // Only the first ring row after the heading is examined. All ten peaks fit on one page, so that
  // single row must hold ten marks.
  bool found = false;
  for (const auto& l : ring)
    if (l.rfind("  ring    ", 0) == 0) {
      EXPECT_EQ(count_of(l, "   * "), 10) << l;
      found = true;
      break;
    }
  EXPECT_TRUE(found) << text;
  EXPECT_NE(text.find(" overall plot of the structure  "), std::string::npos);
  EXPECT_NE(text.find(" projection on l.s.q. plane ---- scale :"), std::string::npos);
}

// Peaks 1 to 11 are the paracetamol molecule and 12 to 13 the methanol. The whole-cell tests start
// from the atoms as read, the placement tests from moved_peaks().
class ClusterF0Fragments : public ClusterFragments {
 protected:
  void SetUp() override {
    // The base class has to run first: it resets the blocks and sets dir_, which make() needs.
    ClusterFragments::SetUp();
    std::string error;
    ASSERT_TRUE(read_f0(f0_, error)) << error;
    make(f0_.cell, "p 21/c", f0_content());
  }
  std::vector<Peak> moved_peaks() const { return moved_atoms(f0_); }
  // Keys are ordered (lower, higher) to match bond_pairs(). A contact listed in both directions
  // falls together into one entry, the later length replacing the earlier one.
  std::map<std::pair<int, int>, double> oracle_pairs() const {
    std::map<std::pair<int, int>, double> out;
    for (const auto& c : f0_.contacts) out[{std::min(c.i, c.j), std::max(c.i, c.j)}] = c.d;
    return out;
  }
  F0 f0_;
};

TEST_F(ClusterF0Fragments, ParacetamolIsFragmentOneAndMethanolASmallOne) {
  Listing listing;
  put_peaks(moved_peaks());
  ASSERT_EQ(Maincl(4, 3), 0);
  const auto oracle = oracle_pairs();
  std::set<std::pair<int, int>> want;
  for (const auto& [p, d] : oracle) want.insert(p);
  EXPECT_EQ(bondlist.count, static_cast<int>(want.size())) << "each bond once";
  EXPECT_EQ(bond_pairs(), want);
  // The lengths hold without symmetry only if each molecule was placed as one connected piece.
  for (const auto& [p, d] : oracle) EXPECT_NEAR(plain_distance(p.first, p.second), d, 0.005) << p.first << "-" << p.second;
  EXPECT_EQ(fragstat.fragment_count, 2);
  EXPECT_EQ(fragstat.size[1], 11);
  EXPECT_EQ(fragstat.size[2], 2);
  // Only the six ring peaks belong to the core. The other five hang on it as side chains and are
  // peeled away, so the substituted ring peaks keep core degree 2 and do not count as branch
  // points.
  EXPECT_EQ(fragstat.core_peaks[1], 6);
  EXPECT_EQ(fragstat.branch_points[1], 0);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(fragstat.peak_fragment[ux(i)], 1) << i;
  EXPECT_EQ(fragstat.peak_fragment[12], 2);
  EXPECT_EQ(fragstat.peak_fragment[13], 2);
  const std::string text = listing.text();
  EXPECT_NE(text.find(" fragment number   1 ,   11 peaks included"), std::string::npos) << text;
  const auto after = lines_after(text, " fragment number   1 ,");
  // Starts at -1 so that a missing ring row can be told from a row without marks.
  int marks = -1;
  for (const auto& l : after)
    if (l.rfind("  ring    ", 0) == 0) {
      marks = count_of(l, "   * ");
      break;
    }
  EXPECT_EQ(marks, 6);
  const auto small = lines_after(text, "  fragments with less than five peaks");
  // Guards the fixed indices 2 to 4 below, which would otherwise read past the end of a short
  // listing.
  ASSERT_GE(small.size(), 5u) << text;
  EXPECT_EQ(small[2], "      peak  12   13 ");
  // Only the first 20 columns are compared, which covers the row label and the entries for peaks
  // 12 and 13. Whatever follows in the row is left open.
  EXPECT_EQ(small[3].substr(0, 20), " linked to  13   12 ");
  EXPECT_EQ(small[4].substr(0, 20), "  fragment   2    2 ");
}

// Whole-cell mode: every block holds the copies of its peak next to it.
TEST_F(ClusterF0Fragments, WholeCellBlocksHoldTheFourCopiesOfEachPeak) {
  put_peaks(f0_.atoms);
  clusopts.whole_cell_mode = 1;
  // The expansion is called by itself here, without the interpretation, so its blocks can be
  // checked before any peak is moved.
  Ruzuduzuro();
  ASSERT_EQ(block_mode, 1);
  // Thirteen peaks at general positions times the four operations of P 21/c make 52 entries.
  ASSERT_EQ(cluster_atom_count, 52);
  ASSERT_EQ(clusopts.block_count, 13);
  for (int b = 1; b <= 13; ++b) {
    // block_end holds the last entry of each block, so a block begins one after the end of its
    // predecessor: with four copies each, block 2 covers entries 5 to 8. Block 1 has no
    // predecessor and begins at 1.
    const int first = b == 1 ? 1 : clusopts.block_end[ux(b - 1)] + 1, last = clusopts.block_end[ux(b)];
    EXPECT_EQ(last - first + 1, 4) << "block " << b;
    const Peak& parent = f0_.atoms[ux(b - 1)];
    for (int e = first; e <= last; ++e) {
      EXPECT_EQ(peakparent[ux(e)], b);
      // Each copy is shifted by whole cells to lie within half a cell of its parent along each
      // axis. The 1e-5 absorbs rounding of the float coordinates.
      EXPECT_LE(std::fabs(atomlist.coord[ux(e)][0] - parent.x), 0.5 + 1e-5);
      EXPECT_LE(std::fabs(atomlist.coord[ux(e)][1] - parent.y), 0.5 + 1e-5);
      EXPECT_LE(std::fabs(atomlist.coord[ux(e)][2] - parent.z), 0.5 + 1e-5);
      // Only the part above the last two digits must agree among the copies, so the rest of the
      // code may differ from copy to copy.
      EXPECT_EQ(atomlist.code[ux(e)] / 100, atomlist.code[ux(first)] / 100);
    }
  }
}

TEST_F(ClusterF0Fragments, WholeCellInterpretationGivesWholeMolecules) {
  put_peaks(f0_.atoms);
  clusopts.whole_cell_mode = 1;
  ASSERT_EQ(Maincl(4, 0), 0);
  ASSERT_EQ(cluster_atom_count, 52);
  // A multiset compares the sizes whatever order the fragments were numbered in. Four molecules of
  // 11 and four of 2 account for all 52 entries.
  std::multiset<int> sizes;
  for (int k = 1; k <= fragstat.fragment_count; ++k) sizes.insert(fragstat.size[ux(k)]);
  EXPECT_EQ(sizes, (std::multiset<int>{2, 2, 2, 2, 11, 11, 11, 11}));
  // Every bond joins two copies of an oracle pair at its length, in the cell as listed.
  const auto oracle = oracle_pairs();
  EXPECT_EQ(bondlist.count, 4 * static_cast<int>(oracle.size()));
  for (int b = 0; b < bondlist.count; ++b) {
    const int a = bondlist.bonds[ux(b)][0], c = bondlist.bonds[ux(b)][1];
    // Bonds run between copies, while the oracle knows only the 13 input peaks, so both ends are
    // traced back to their parents before the lookup.
    const int pa = peakparent[ux(a)], pc = peakparent[ux(c)];
    const auto it = oracle.find({std::min(pa, pc), std::max(pa, pc)});
    // Must be an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(it, oracle.end()) << a << "-" << c;
    EXPECT_NEAR(plain_distance(a, c), it->second, 0.005);
  }
}

TEST_F(ClusterFragments, WholeCellSizeLimitAndSpecialPositions) {
  // A peak on an inversion centre of P -1 is its own copy.
  make({10, 10, 10, 90, 90, 90}, "p -1", {{"c", 4}});
  // Inversion takes (0.5, 0, 0.5) to (-0.5, 0, -0.5), which is the same point after a cell shift.
  // That peak fills a block of one and the general peak a block of two, so the blocks end at 1 and
  // 3.
  put_peaks({{"c", 0.5, 0.0, 0.5, 6, 1}, {"c", 0.1, 0.2, 0.3, 6, 1}});
  clusopts.whole_cell_mode = 1;
  Ruzuduzuro();
  EXPECT_EQ(cluster_atom_count, 3);
  EXPECT_EQ(clusopts.block_end[1], 1);
  EXPECT_EQ(clusopts.block_end[2], 3);
  // P 21/c: (1 + 1) x n x 2 x 1 copies; 400 are allowed, 404 are not.
  for (int n : {100, 101}) {
    SCOPED_TRACE(n);
    make({10, 12, 14, 90, 100, 90}, "p 21/c", {{"c", 4 * n}});
    std::vector<Peak> peaks;
    // A fixed seed repeats the same positions in each run. Random coordinates fall on general
    // positions, so each peak contributes all four copies.
    std::srand(7);
    for (int i = 0; i < n; ++i)
      peaks.push_back({"c", std::rand() / (RAND_MAX + 1.0), std::rand() / (RAND_MAX + 1.0),
                       std::rand() / (RAND_MAX + 1.0), 6, 1});
    put_peaks(peaks);
    clusopts.whole_cell_mode = 1;
    // Cleared so that the value tested below comes from this call and not from an earlier
    // expansion.
    block_mode = 0;
    Listing listing;
    Ruzuduzuro();
    if (n == 100) {
      EXPECT_EQ(cluster_atom_count, 400);
      EXPECT_EQ(block_mode, 1);
    } else {
      // A refused expansion leaves the list at its 101 peaks and switches whole-cell mode off
      // itself, so that later steps treat the list as an ordinary one.
      EXPECT_EQ(cluster_atom_count, 101);
      EXPECT_EQ(block_mode, 0);
      EXPECT_EQ(clusopts.whole_cell_mode, 0);
      EXPECT_NE(listing.text().find(" Too much atoms, procedure Ruzuduzuro can't run\n"), std::string::npos);
    }
  }
}

// The bond rebuild of known atoms from the picks.
TEST_F(ClusterFragments, RebuildKeepsFixedBondsAndEntersEachPairOnce) {
  make({10, 10, 10, 90, 90, 90}, "p 1", {{"c", 4}});
  // The first three atoms stand 1.4 A apart along x (0.14 of a 10 A edge). The fourth is more than
  // 5 A from the first even by its nearest cell translation, so distances alone would never
  // produce bond 1-4.
  put_peaks({{"c", 0.10, 0.1, 0.1, 6, 1, 3, 1},
             {"c", 0.24, 0.1, 0.1, 6, 1, 3, 1},
             {"c", 0.38, 0.1, 0.1, 6, 1, 3, 1},
             {"c", 0.80, 0.8, 0.8, 6, 1, 3, 1}});
  // The count goes in negative, as -3 for three stored bonds, and must come out as a plain 3. Of
  // the three entries only 1-4 has flag 1, which marks it as fixed.
  bondlist.count = -3;
  bondlist.bonds = {{1, 4, 1}, {1, 2, 0}, {2, 3, 0}};
  pickstate.npick = 4;
  pickstate.pick[1] = 4;  // the first pick is not used
  // Atom 2 is picked twice and atom 1 once, so bond 1-2 can be reached from both ends and
  // repeatedly, yet may be entered only once. Atom 3 is not picked and enters through its bond to
  // atom 2.
  pickstate.pick[2] = 2;
  pickstate.pick[3] = 1;
  pickstate.pick[4] = 2;
  Listing listing;
  ASSERT_EQ(Maincl(4, 0), 0);
  ASSERT_EQ(bondlist.count, 3);
  EXPECT_EQ(bondlist.bonds[0], (std::array<std::int32_t, 3>{1, 4, 0})) << "the fixed bond, flag 0";
  EXPECT_EQ(bondlist.bonds[1], (std::array<std::int32_t, 3>{1, 2, 0}));
  EXPECT_EQ(bondlist.bonds[2], (std::array<std::int32_t, 3>{2, 3, 0}));
  const std::string text = listing.text();
  EXPECT_NE(text.find("  rebuild finale ICONN ncopie             3\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" BUILD(input) iconn      3"), std::string::npos) << text;
  EXPECT_NE(text.find("     1     4     0     1     2     0     2     3     0"), std::string::npos) << text;
}

// Peaks along x at 1.45 A steps in a 40 A cube (zigzag in y).
std::vector<Peak> chain(int n, double x0, double y0, double z0, double height) {
  // One step is 0.03 x 40 = 1.2 A along x and 0.02 x 40 = 0.8 A along y, about 1.44 A in all, with
  // angles near 113 degrees. Heights fall by 0.01 per peak, so height order and chain order agree.
  std::vector<Peak> out;
  for (int i = 0; i < n; ++i)
    out.push_back({"c", x0 + i * 0.0300, y0 + (i % 2) * 0.0200, z0, height - 0.01 * i, 1});
  return out;
}

TEST_F(ClusterFragments, ALightOneMemberFragmentIsDissolvedAndTheRestRenumbered) {
  make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 40}, {"o", 4}});
  // The heights run down through the ten-chain, the single peak 11 and then the six-chain, peaks
  // 12 to 17. The single peak thus stands between the chains in rank, and the second chain can
  // only be number 2 if the gap is closed after peak 11 is dropped.
  std::vector<Peak> peaks = chain(10, 0.1, 0.1, 0.1, 9.0);
  peaks.push_back({"c", 0.5, 0.5, 0.5, 8.5, 1});
  for (const Peak& p : chain(6, 0.1, 0.6, 0.6, 8.0)) peaks.push_back(p);
  put_peaks(peaks);
  Listing listing;
  ASSERT_EQ(Maincl(4, 3), 0);
  EXPECT_EQ(fragstat.fragment_count, 2);
  EXPECT_EQ(fragstat.size[1], 10);
  EXPECT_EQ(fragstat.size[2], 6);
  EXPECT_LT(peakspec[11], 0) << "outside every fragment";
  for (int i = 12; i <= 17; ++i) EXPECT_EQ(fragstat.peak_fragment[ux(i)], 2) << i;
  const std::string text = listing.text();
  EXPECT_NE(text.find(" fragment number   2 ,    6 peaks included"), std::string::npos) << text;
  EXPECT_EQ(text.find("ring    "), std::string::npos) << "chains have no ring row";
}

TEST_F(ClusterFragments, AFourteenPeakFragmentTakesTwoPages) {
  make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 40}});
  put_peaks(chain(14, 0.1, 0.1, 0.1, 9.0));
  Listing listing;
  ASSERT_EQ(Maincl(4, 3), 0);
  const std::string text = listing.text();
  const auto after = lines_after(text, " fragment number   1 ,   14 peaks included");
  // Each page of the table opens with its own row of peak numbers, so counting those rows counts
  // the pages. Thirteen peaks fill the first page, and peak 14 stands alone on the second.
  int pages = 0;
  for (const auto& l : after)
    if (l.rfind("      peak", 0) == 0) ++pages;
  EXPECT_EQ(pages, 2) << text;
  EXPECT_NE(text.find("      peak  14 \n"), std::string::npos) << text;
  EXPECT_EQ(fragstat.core_peaks[1], 0) << "a chain has no core";
  // An unbranched chain of 14 peaks has 14 - 1 bonds.
  EXPECT_EQ(bondlist.count, 13);
}

// The plane of a 2 x 1 A rectangle turned out of the axes of an
// orthogonal cell, against numpy's SVD of the same corners.
TEST_F(ClusterFragments, PlaneOfARectangleAgreesWithTheSvd) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/plane_rectangle.txt");
  std::string line;
  std::array<double, 3> cell{};
  std::vector<std::array<double, 3>> points;
  // Each axis line carries the expected moment first and the three Cartesian components of the
  // axis after it.
  std::vector<std::array<double, 4>> axes;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    if (key == "cell") is >> cell[0] >> cell[1] >> cell[2];
    if (key == "point") {
      std::array<double, 3> p{};
      is >> p[0] >> p[1] >> p[2];
      points.push_back(p);
    }
    if (key == "axis") {
      std::array<double, 4> a{};
      is >> a[0] >> a[1] >> a[2] >> a[3];
      axes.push_back(a);
    }
  }
  ASSERT_EQ(points.size(), 4u);
  ASSERT_EQ(axes.size(), 3u);
  make({cell[0], cell[1], cell[2], 90, 90, 90}, "p 1", {{"c", 4}});
  // These two peaks only give Maincl something to run on. The rectangle itself goes straight into
  // the work area below.
  put_peaks({{"c", 0.1, 0.1, 0.1, 6, 1}, {"c", 0.3, 0.1, 0.1, 6, 1}});
  ASSERT_EQ(Maincl(4, 0), 0);  // the metric of the cell in clusdir
  // The corners are written from the first free word on, as records of nine words with x, y and z
  // at offsets 2 to 4. The pointer is not advanced, so the space is borrowed for this call only.
  const int first = clusdir.free_ptr;
  for (std::size_t i = 0; i < points.size(); ++i)
    for (int a = 0; a < 3; ++a) store.r(ux(first + 9 * static_cast<long long>(i) + 2 + a)) = static_cast<float>(points[i][ux(a)]);
  fragment_plane(first, 4);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(planeaxes.lambda[ux(k)], axes[ux(k)][0], 1e-3);
    // The real eigenvector in A, against the SVD axis (up to its sign).
    double dot = 0.0, dual_dot = 0.0;
    for (int a = 0; a < 3; ++a) {
      // vec is in fractional units and is multiplied by the cell edges, while dual is divided by
      // them. For a unit axis along a 10 A edge, vec is 0.1 and dual is 10, and both scale to 1.
      dot += planeaxes.vec[ux(k)][ux(a)] * cell[ux(a)] * axes[ux(k)][ux(1 + a)];
      dual_dot += planeaxes.dual[ux(k)][ux(a)] / cell[ux(a)] * axes[ux(k)][ux(1 + a)];
    }
    // An eigenvector is defined only up to its sign, so a product of -1 is as good as +1.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-4);
    EXPECT_NEAR(std::fabs(dual_dot), 1.0, 1e-4);
  }
  // Centred in place: the corners now sum to zero.
  for (int a = 0; a < 3; ++a) {
    // fragment_plane overwrites the coordinates it is given with values relative to their
    // centroid, so a caller that still needs the originals must keep a copy.
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += store.r(ux(first + 9 * i + 2 + a));
    EXPECT_NEAR(sum, 0.0, 1e-5);
  }
}

// Point sets with equal moments: every axis is finite and of unit length.
TEST_F(ClusterFragments, EqualMomentsStillGiveFiniteAxes) {
  make({10, 12, 14, 90, 100, 90}, "p 1", {{"c", 4}});
  put_peaks({{"c", 0.1, 0.1, 0.1, 6, 1}, {"c", 0.3, 0.1, 0.1, 6, 1}});
  ASSERT_EQ(Maincl(4, 0), 0);
  struct Case {
    const char* what;
    std::vector<std::array<float, 3>> pts;
  };
  // The square has 1 A sides (0.1 of a = 10, 1/12 of b = 12) and so two equal moments. The line
  // has two zero moments, and the two coincident points have no extent at all. The empty hexagon
  // is filled in by the loop.
  const Case cases[] = {
      {"square", {{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.2f, 0.1f + 1.0f / 12, 0.1f}, {0.1f, 0.1f + 1.0f / 12, 0.1f}}},
      {"line", {{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.3f, 0.1f, 0.1f}}},
      {"point", {{0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}}},
      {"hexagon", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy because the cases are const. An empty set stands for the hexagon, whose
    // corners lie 1.4 A from the centre in steps of 60 degrees (1.0472 rad). The b and c axes are
    // perpendicular in this cell, so the ring is regular.
    std::vector<std::array<float, 3>> pts = c.pts;
    if (pts.empty())
      for (int t = 0; t < 6; ++t)  // a regular ring in the b-c plane
        pts.push_back({0.3f, 0.5f + 1.4f * std::cos(t * 1.0472f) / 12.0f, 0.5f + 1.4f * std::sin(t * 1.0472f) / 14.0f});
    planeaxes.vec[0][0] = std::nanf("");  // what an undefined result would leave
    const int first = clusdir.free_ptr;
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (int a = 0; a < 3; ++a) store.r(ux(first + 9 * static_cast<long long>(i) + 2 + a)) = pts[i][ux(a)];
    fragment_plane(first, static_cast<int>(pts.size()));
    for (int k = 0; k < 3; ++k) {
      float v[3];
      for (int a = 0; a < 3; ++a) {
        ASSERT_TRUE(std::isfinite(planeaxes.vec[ux(k)][ux(a)]));
        ASSERT_TRUE(std::isfinite(planeaxes.dual[ux(k)][ux(a)]));
        v[a] = planeaxes.vec[ux(k)][ux(a)];
      }
      float d2 = 0.0f;
      // The length is taken with the metric of the monoclinic cell, since vec holds fractional
      // components whose plain sum of squares would not be 1.
      EXPECT_NEAR(metric_length(v, d2), 1.0, 1e-3) << "axis " << k;
    }
  }
}

std::string scale_line(const std::string& text) {
  const auto at = text.find("plane ---- scale :");
  // The search text is 18 characters long, so the six-character number field begins right behind
  // the colon. A listing without a plot gives an empty string.
  return at == std::string::npos ? "" : text.substr(at + 18, 6);
}

TEST_F(ClusterFragments, PlotScaleAxesAndSize) {
  // A flat fragment about 5 A long: 78 / 5 characters per A is more than
  // the largest scale, so 2.50 cm per A; no partial plot follows.
  make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 40}});
  {
    put_peaks(chain(5, 0.1, 0.1, 0.1, 9.0));
    Listing listing;
    ASSERT_EQ(Maincl(4, 3), 0);
    const std::string text = listing.text();
    EXPECT_EQ(scale_line(text), "  2.50") << text;
    EXPECT_EQ(text.find("partial plot for fragment"), std::string::npos);
    // Five peak numbers and two bond points per bond ('*' at 2.50 cm per A).
    const auto plot = lines_after(text, " projection on l.s.q. plane");
    std::string body;
    // Skips the first three lines and collects the plot up to the line of two blanks that closes
    // it, so that digits and stars elsewhere in the listing are not counted.
    for (std::size_t q = 3; q < plot.size() && plot[q] != "  "; ++q) body += plot[q];
    for (char c : std::string("12345")) EXPECT_NE(body.find(c), std::string::npos) << body;
    // Four bonds with two points each.
    EXPECT_EQ(count_of(body, "*"), 8) << body;
  }
  // 20 A long: the long axis runs down the page.
  {
    // Sixteen steps of 1.2 A make 19.2 A. Across a width of 78 characters that would leave only
    // about 4 per A, yet the scale has to stay at 2.50.
    put_peaks(chain(17, 0.1, 0.1, 0.1, 9.0));
    Listing listing;
    ASSERT_EQ(Maincl(4, 3), 0);
    const std::string text = listing.text();
    EXPECT_EQ(scale_line(text), "  2.50") << text;
    const auto plot = lines_after(text, " projection on l.s.q. plane");
    int rows = 0;
    for (std::size_t q = 3; q < plot.size() && plot[q] != "  "; ++q) ++rows;
    EXPECT_GT(rows, 17) << "one row or more per peak down the page";
  }
  // 200 peaks: no plot at all.
  {
    // Five chain peaks plus 195 loose ones on a 2 A grid reach exactly the 200 at which plotting
    // stops.
    std::vector<Peak> peaks = chain(5, 0.1, 0.1, 0.1, 9.0);
    for (int i = 0; (int)peaks.size() < 200; ++i)
      peaks.push_back({"c", 0.3 + 0.05 * (i % 10), 0.3 + 0.05 * ((i / 10) % 10), 0.3 + 0.05 * (i / 100), 5.0, 1});
    make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 400}});
    put_peaks(peaks);
    Listing listing;
    ASSERT_EQ(Maincl(4, 3), 0);
    const std::string text = listing.text();
    EXPECT_EQ(text.find("overall plot of the structure"), std::string::npos);
    EXPECT_EQ(text.find("plane ---- scale"), std::string::npos);
  }
}

// Ring cores of hand-made fragment records.
struct Graph {
  int n;
  std::vector<std::vector<int>> entries;  // per peak 1..n: 10 j + image digit
};

// Writes by hand the layout that the core routines read: a table of n + 1 words, of which the last
// stays 0, then one entry per peak with its number, its bond count and its bonds. For a six-ring
// the table takes 7 words and each entry 4. Returns the index of the table.
int lay_fragment(const Graph& g) {
  // The whole area is reserved up front, because the writes below go to fixed positions in it.
  store.reserve_words(ux(kClusterAreaLimit));
  clusdir.npeaks = g.n;
  clusdir.limit = kClusterAreaLimit;
  clusdir.start = kClusterAreaStart;
  const int table = kClusterAreaStart + 1000;
  std::fill(store.at(ux(table)), store.at(ux(table)) + g.n + 1, 0);
  int cursor = table + g.n + 1;
  for (int i = 1; i <= g.n; ++i) {
    const auto& e = g.entries[ux(i - 1)];
    store.i(ux(table + i - 1)) = cursor;
    store.i(ux(cursor)) = i;
    store.i(ux(cursor + 1)) = static_cast<int>(e.size());
    for (std::size_t q = 0; q < e.size(); ++q) store.i(ux(cursor + 2 + static_cast<long long>(q))) = e[q];
    cursor += 2 + static_cast<int>(e.size());
  }
  clusdir.free_ptr = cursor + 10;
  // Registers the table as fragment 1, the number under which ring_atoms() and the statistics are
  // asked for below.
  clusdir.fragment_start[1] = table;
  clusdir.fragment_count[1] = g.n;
  clusdir.nfrag = 1;
  return table;
}

Graph ring_graph(int n) {
  Graph g{n, {}};
  // The ends wrap around: peak 1 is bonded to n and 2, and peak n to n - 1 and 1. The image digit
  // is 0 throughout.
  for (int i = 1; i <= n; ++i) g.entries.push_back({10 * (i == 1 ? n : i - 1), 10 * (i == n ? 1 : i + 1)});
  return g;
}

TEST(ClusterRingCores, CoreDegreesRingPeaksAndJunctions) {
  reset_cluster_blocks();
  struct Case {
    const char* what;
    Graph g;
    std::vector<int> degrees, ring;
    int core_bonds, branch, core_peaks;
  };
  const Graph chain5{5, {{20}, {10, 30}, {20, 40}, {30, 50}, {40}}};
  // Naphthalene: ring 1-2-3-4-5-6 fused with 5-6-7-8-9-10 on the bond 5-6 ... as 1..10 below.
  const Graph naph{10,
                   {{20, 60}, {10, 30}, {20, 40}, {30, 50}, {40, 60, 100}, {10, 50, 70}, {60, 80}, {70, 90}, {80, 100},
                    {50, 90}}};
  // A six-ring whose peaks 1 and 2 are bonded through two images, with a
  // tail 7-8 on peak 1.
  Graph tailed = ring_graph(6);
  tailed.n = 8;
  // Peak 2 appears twice, as 20 and 21, through images 0 and 1, but must count as one neighbour.
  // Peaks 2, 6 and 7 give degree 3, and peeling the tail from 8 to 7 brings it down to 2. Counting
  // entries instead would leave 3 and make a false branch point.
  tailed.entries[0] = {20, 21, 60, 70};
  tailed.entries[1] = {10, 11, 30};
  tailed.entries.push_back({10, 80});
  tailed.entries.push_back({70});
  const Case cases[] = {
      {"chain of five", chain5, {0, 0, 0, 0, 0}, {}, 0, 0, 0},
      {"six-ring", ring_graph(6), {2, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6}, 0, 0, 6},
      {"naphthalene", naph, {2, 2, 2, 2, 3, 3, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, 2, 10},
      {"ring with a tail through two images", tailed, {2, 2, 2, 2, 2, 2, 0, 0}, {1, 2, 3, 4, 5, 6}, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The statistics are global, so they are cleared to keep the numbers of one case out of the
    // next.
    fragstat = FragStat{};
    const int table = lay_fragment(c.g);
    const int start = clusdir.free_ptr;
    const int deg = ring_core_degrees(table);
    // The degrees, one word per peak, are placed at the old free pointer, which moves on by
    // exactly n.
    EXPECT_EQ(clusdir.free_ptr, start + c.g.n);
    // Peeling may take a degree below 0: outside the core is all that counts.
    for (int i = 1; i <= c.g.n; ++i) {
      const int w = store.i(ux(deg + i - 1));
      if (c.degrees[ux(i - 1)] >= 2) EXPECT_EQ(w, c.degrees[ux(i - 1)]) << "peak " << i;
      else EXPECT_LT(w, 2) << "peak " << i;
    }
    std::vector<int> ring;
    ring_atoms(1, ring);
    EXPECT_EQ(ring, c.ring);
    EXPECT_EQ(fragstat.core_bonds[1], c.core_bonds);
    EXPECT_EQ(fragstat.branch_points[1], c.branch);
    EXPECT_EQ(fragstat.core_peaks[1], c.core_peaks);
  }
}

// The work area's end stops the core arrays (8888) and the fragment
// store (1115); an adjacency entry keeps ten bonds and never spills.
TEST(ClusterRingCores, StoreLimitsAndTheTenBondEntry) {
  reset_cluster_blocks();
  const int table = lay_fragment(ring_graph(6));
  // Four words are left, but a six-ring needs six for its degrees.
  clusdir.free_ptr = kClusterAreaLimit - 4;
  try {
    ring_core_degrees(table);
    ADD_FAILURE() << "no stop";
  } catch (const ClusterStop& s) {
    EXPECT_EQ(s.code, 8888);
  }
  clusdir.free_ptr = kClusterAreaLimit - 8;
  // Index 0 is unused, so six peaks need seven elements. The last two digits of 301 are the
  // fragment number, which puts all six peaks in fragment 1.
  clusdir.state.assign(7, 301);
  clusdir.accepted_head.assign(7, 0);
  try {
    fragment_store(kClusterAreaStart, 0, 0);
    ADD_FAILURE() << "no stop";
  } catch (const ClusterStop& s) {
    EXPECT_EQ(s.code, 1115);
    EXPECT_STREQ(s.what(), "store overflow 1115");
  }
  // Peak 1 bonded to eleven peaks of its fragment.
  clusdir.npeaks = 12;
  clusdir.free_ptr = kClusterAreaStart + 5000;
  bondlist.bonds.clear();
  for (int j = 2; j <= 12; ++j) {
    // Peaks 1 to 12 all get fragment number 1, so all eleven bonds qualify and only the size of
    // the entry can limit them.
    peakspec[ux(j)] = 101;
    bondlist.bonds.push_back({1, j, 0});
  }
  peakspec[1] = 101;
  bondlist.count = 11;
  const int base = fragment_bond_table(1);
  const int entry1 = store.i(ux(base));
  ASSERT_NE(entry1, 0);
  EXPECT_EQ(store.i(ux(entry1 + 1)), 10) << "ten bonds kept";
  // The kept bonds are those to peaks 2 to 11, coded 20 to 110. The eleventh, to peak 12, is
  // dropped.
  for (int q = 0; q < 10; ++q) EXPECT_EQ(store.i(ux(entry1 + 2 + q)), 10 * (q + 2));
  const int entry2 = store.i(ux(base + 1));
  // A full entry takes 2 + 10 = 12 words. Had the eleventh bond been written, it would have
  // overwritten the peak number at the start of this entry.
  EXPECT_EQ(entry2, entry1 + 12);
  EXPECT_EQ(store.i(ux(entry2)), 2) << "the next entry is intact";
  EXPECT_EQ(store.i(ux(entry2 + 1)), 1);
  EXPECT_EQ(store.i(ux(entry2 + 2)), 10);
  // The bond list is global and this test has no fixture of its own to clean up after it.
  bondlist = BondList{};
}

// More than 99 fragments: the two digits of the state word cannot tell a
// hundredth fragment apart, so the peaks left over stay outside.
TEST_F(ClusterFragments, MoreThanNinetyNineFragmentsNeverShareANumber) {
  make({100, 100, 100, 90, 90, 90}, "p 1", {{"c", 400}});
  std::vector<Peak> peaks;
  // Pairs 1.45 A long stand on an 8 A grid, too far apart to bond with each other. The heights
  // drop so that both peaks of a pair follow each other in rank, and so each pair would become a
  // fragment of its own.
  for (int p = 0; p < 110; ++p) {
    const double x = 0.05 + 0.08 * (p % 11), y = 0.05 + 0.08 * ((p / 11) % 10), z = 0.3;
    peaks.push_back({"c", x, y, z, 9.0 - 0.001 * p, 1});
    peaks.push_back({"c", x + 0.0145, y, z, 9.0 - 0.001 * p - 0.0005, 1});
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.height > b.height; });
  put_peaks(peaks);
  Listing listing;
  ASSERT_EQ(Maincl(4, 3), 0);
  EXPECT_EQ(fragstat.fragment_count, 99);
  for (int k = 1; k <= 99; ++k) EXPECT_EQ(fragstat.size[ux(k)], 2) << "fragment " << k;
  // 110 pairs less 99 fragments leave 11 pairs, that is 22 peaks. Their bonds are not listed
  // either, hence the 99 bonds.
  EXPECT_NE(listing.text().find("more than 99 fragments: 22 peaks are left outside every fragment"), std::string::npos) << listing.text();
  EXPECT_EQ(bondlist.count, 99);
}

// With a known atom elsewhere, a plain chain of peaks is still seeded and
// placed connected.
TEST_F(ClusterFragments, AChainBesideAKnownAtomIsPlacedConnected) {
  make({10, 12, 14, 90, 100, 90}, "p 21/c", {{"c", 40}, {"o", 4}});
  // A C-C-C chain (1.45 A, 115 deg) at a general place, its middle peak
  // replaced by its image through the 2-fold screw axis and a cell.
  const double a = 10, b = 12;
  std::vector<Peak> peaks = {{"o", 0.0, 0.9, 0.0, 9.0, 1, 3, 1},
                             {"c", 0.30, 0.20, 0.30, 6.0, 1},
                             {"c", 0.30 + 1.45 / a, 0.20, 0.30, 6.0, 1},
                             {"c", 0.30 + (1.45 + 1.45 * std::cos(65 * M_PI / 180)) / a,
                              0.20 + 1.45 * std::sin(65 * M_PI / 180) / b, 0.30, 6.0, 1}};
  // Takes (0.445, 0.20, 0.30) to (0.555, 0.70, 0.20). The chain is now broken as listed and can be
  // joined again only through symmetry.
  Peak& m = peaks[2];
  m.x = -m.x + 1.0;
  m.y = m.y + 0.5;
  m.z = -m.z + 0.5;
  put_peaks(peaks);
  Listing listing;
  ASSERT_EQ(Maincl(4, 3), 0);
  EXPECT_EQ(bondlist.count, 2) << listing.text();
  EXPECT_NEAR(plain_distance(2, 3), 1.45, 0.01);
  EXPECT_NEAR(plain_distance(3, 4), 1.45, 0.01);
  EXPECT_FLOAT_EQ(atomlist.coord[1][1], 0.9f) << "the known atom stays";
}

// A call that fails after the whole-cell expansion leaves the peak list,
// its codes, labels and bond list as they were.
TEST_F(ClusterF0Fragments, AFailedWholeCellCallLeavesThePeakList) {
  // In P 21/c the 100 peaks expand to 400 entries, which the expansion still accepts. The call
  // fails only afterwards, when the interpretation runs out of store, so there is an expanded list
  // to undo.
  std::vector<Peak> peaks;
  std::srand(11);
  for (int i = 0; i < 100; ++i)
    peaks.push_back({"c", std::rand() / (RAND_MAX + 1.0), std::rand() / (RAND_MAX + 1.0),
                     std::rand() / (RAND_MAX + 1.0), 6, 1});
  put_peaks(peaks);
  bondlist.count = 1;
  bondlist.bonds = {{1, 2, -1}};
  // A full copy taken before the call, since the expansion works on the global list itself.
  const AtomList before = atomlist;
  clusopts.whole_cell_mode = 1;
  Listing listing;
  ASSERT_EQ(Maincl(4, 0), -1);
  EXPECT_NE(listing.text().find("store overflow"), std::string::npos);
  EXPECT_EQ(cluster_atom_count, 100);
  EXPECT_EQ(block_mode, 0);
  EXPECT_EQ(bondlist.count, 1);
  // Runs to 400 and not to 100, because the expansion also fills the entries behind the original
  // peaks and those must be restored too.
  for (int i = 1; i <= 400; ++i) {
    EXPECT_EQ(atomlist.code[ux(i)], before.code[ux(i)]) << i;
    EXPECT_EQ(atomlist.coord[ux(i)], before.coord[ux(i)]) << i;
  }
}

// Assembly: a neglected highest peak, an impossible angle at a light peak.
TEST_F(ClusterFragments, AssemblyEdgeCases) {
  make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 40}});
  {
    // The highest peak has no accepted list (no species): the chain grown
    // next carries number 2 and ends as fragment 1 of 1.
    std::vector<Peak> peaks = {{"", 0.7, 0.7, 0.7, 9.9, 1}};
    for (const Peak& p : chain(5, 0.1, 0.1, 0.1, 9.0)) peaks.push_back(p);
    put_peaks(peaks);
    ASSERT_EQ(Maincl(4, 0), 0);
    EXPECT_EQ(fragstat.fragment_count, 1);
    EXPECT_EQ(fragstat.size[1], 5);
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(peakspec[ux(i)] % 100, 1) << i;
    EXPECT_EQ(peakspec[1], kNeglected);
  }
  {
    // 75 degrees at the highest carbon (85 at least): one neighbour joins,
    // the other is rejected and stays outside.
    const double t = 75.0 * M_PI / 180.0, d = 1.45 / 40.0;
    put_peaks({{"c", 0.5, 0.5, 0.5, 9.0, 1},
               {"c", 0.5 + d, 0.5, 0.5, 8.0, 1},
               {"c", 0.5 + d * std::cos(t), 0.5 + d * std::sin(t), 0.5, 7.0, 1}});
    ASSERT_EQ(Maincl(4, 0), 0);
    EXPECT_EQ(bondlist.count, 1);
    EXPECT_EQ(bond_pairs(), (std::set<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(fragstat.size[1], 2);
    EXPECT_LT(peakspec[3], 0) << "rejected because of the anchor";
  }
  {
    // Two candidates 80 degrees apart at a light peak: the higher one joins,
    // the other is rejected because of it.
    const double d = 1.45 / 40.0;
    // Places a peak 1.45 A from the centre at the given angle in the a-b plane. With 0, 140 and
    // 220 degrees, peaks 3 and 4 are both 140 from peak 2 and only 80 from each other.
    auto at = [&](double deg, double h) {
      const double t = deg * M_PI / 180.0;
      return Peak{"c", 0.5 + d * std::cos(t), 0.5 + d * std::sin(t), 0.5, h, 1};
    };
    put_peaks({{"c", 0.5, 0.5, 0.5, 9.0, 1}, at(0, 8.0), at(140, 7.0), at(220, 6.0)});
    ASSERT_EQ(Maincl(4, 0), 0);
    EXPECT_EQ(bond_pairs(), (std::set<std::pair<int, int>>{{1, 2}, {1, 3}}));
    // A rejected peak carries a negative state word made of 100 times the peak that caused the
    // rejection plus the fragment number, here -301.
    EXPECT_EQ(clusdir.state[4], -(100 * 3 + 1)) << "rejected because of peak 3, fragment 1";
    EXPECT_EQ(fragstat.size[1], 3);
  }
  {
    // A peak 0.5 A from a member is rejected and carries the member's number.
    put_peaks({{"c", 0.5, 0.5, 0.5, 9.0, 1},
               {"c", 0.5 + 1.45 / 40.0, 0.5, 0.5, 8.0, 1},
               {"c", 0.5, 0.5 + 0.5 / 40.0, 0.5, 7.0, 1},
               {"c", 0.2, 0.2, 0.2, 6.9, 1},
               {"c", 0.2 + 1.45 / 40.0, 0.2, 0.2, 6.8, 1}});
    ASSERT_EQ(Maincl(4, 0), 0);
    EXPECT_EQ(fragstat.fragment_count, 2);
    EXPECT_LT(clusdir.state[3], 0);
    // The sign is removed before the remainder is taken, because % keeps it in C++: -301 % 100 is
    // -1.
    EXPECT_EQ(std::abs(clusdir.state[3]) % 100, 1) << clusdir.state[3];
    EXPECT_EQ(peakspec[3], -101);
  }
}

// Bond points are made up to 200 peaks: two per bond, at 1/3 and 2/3.
TEST_F(ClusterFragments, BondPointsUpToTwoHundredPeaks) {
  for (int n : {200, 201}) {
    SCOPED_TRACE(n);
    make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 800}});
    // The first two peaks form the only bond. The others lie 2.4 A apart on a grid, so they raise
    // the number of peaks without adding bonds.
    std::vector<Peak> peaks = chain(2, 0.1, 0.1, 0.1, 9.0);
    for (int i = 0; static_cast<int>(peaks.size()) < n; ++i)
      peaks.push_back({"c", 0.3 + 0.06 * (i % 10), 0.3 + 0.06 * ((i / 10) % 10), 0.3 + 0.06 * (i / 100), 5.0, 1});
    put_peaks(peaks);
    ASSERT_EQ(Maincl(4, 0), 0);
    ASSERT_EQ(bondlist.count, 1);
    // Bond points follow directly after the n peak records, and -9999 in word 6 marks them. With
    // 201 peaks the record after the last peak must not carry that mark.
    const float w6 = store.r(ux(rec_index(clusdir.peak_base, n + 1, 6)));
    if (n == 200) {
      EXPECT_FLOAT_EQ(w6, -9999.0f);
      for (int t = 1; t <= 2; ++t)
        EXPECT_NEAR(store.r(ux(rec_index(clusdir.peak_base, n + t, 3))),
                    atomlist.coord[1][0] + t / 3.0 * (atomlist.coord[2][0] - atomlist.coord[1][0]), 1e-5);
    } else {
      EXPECT_NE(w6, -9999.0f);
    }
  }
}

// The report: nothing while the density modification runs; nine isolated
// peaks take two lines.
TEST_F(ClusterFragments, ReportSwitchAndIsolatedPeaks) {
  make({40, 40, 40, 90, 90, 90}, "p 1", {{"c", 40}});
  std::vector<Peak> peaks = chain(5, 0.1, 0.1, 0.1, 9.9);
  // Peaks 6 to 14 stand 2 A apart in a row, beyond bonding distance, and so end up isolated.
  for (int i = 0; i < 9; ++i) peaks.push_back({"c", 0.5 + 0.05 * i, 0.6, 0.6, 5.0, 1, 3, 1});
  {
    put_peaks(peaks);
    edm_mode = 1;
    Listing listing;
    ASSERT_EQ(Maincl(4, 3), 0);
    EXPECT_EQ(listing.text().find("fragment number"), std::string::npos);
    EXPECT_EQ(listing.text().find("isolated"), std::string::npos);
    EXPECT_EQ(fragstat.size[1], 5) << "the fragments are formed all the same";
    // The switch is global and has to be off again before the second run, which expects the full
    // report.
    edm_mode = 0;
  }
  // The peaks are entered afresh so that the second run starts from the same input and not from
  // what the first one left behind.
  put_peaks(peaks);
  Listing listing;
  ASSERT_EQ(Maincl(4, 3), 0);
  const std::string text = listing.text();
  // Eight numbers fill the first line. The 36 blanks put the ninth, peak 14, below the first
  // number of that line.
  const auto at = text.find(" the following peaks are isolated :     6    7    8    9   10   11   12   13\n" +
                            std::string(36, ' ') + "   14");
  EXPECT_NE(at, std::string::npos) << text;
}

// The later fragment is moved next to the first: its centroid is nearer
// to the first centroid than any of its images.
TEST_F(ClusterF0Fragments, TheSecondFragmentIsMovedNextToTheFirst) {
  put_peaks(moved_peaks());
  ASSERT_EQ(Maincl(4, 0), 0);
  // An unweighted mean of the fractional coordinates as placed. It is meaningful only because each
  // fragment is already one connected piece.
  auto centroid = [&](int from, int to) {
    std::array<double, 3> c{};
    for (int i = from; i <= to; ++i)
      for (int a = 0; a < 3; ++a) c[ux(a)] += atomlist.coord[ux(i)][ux(a)] / (to - from + 1);
    return c;
  };
  const auto c1 = centroid(1, 11), c2 = centroid(12, 13);
  auto dist = [&](const std::array<double, 3>& p) {
    float v[3];
    for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(p[ux(a)] - c1[ux(a)]);
    float d2 = 0.0f;
    return metric_length(v, d2);
  };
  const double placed = dist(c2);
  // Two operations, each with and without inversion, give the four of P 21/c. With shifts of up to
  // two cells along each axis, 4 x 125 = 500 images are compared.
  for (int op = 0; op < 2; ++op)
    for (int sign : {1, -1})
      for (int tx = -2; tx <= 2; ++tx)
        for (int ty = -2; ty <= 2; ++ty)
          for (int tz = -2; tz <= 2; ++tz) {
            std::array<double, 3> p = op == 0 ? c2 : std::array<double, 3>{-c2[0], c2[1] + 0.5, -c2[2] + 0.5};
            // The inversion is applied after the screw operation, giving (x, -y - 1/2, z - 1/2).
            // That is the glide image up to whole cells, which the shifts cover.
            for (auto& v : p) v *= sign;
            p[0] += tx, p[1] += ty, p[2] += tz;
            // The unshifted identity is among the images and equals the placed distance itself, so
            // a small margin is needed for rounding.
            EXPECT_GE(dist(p), placed - 1e-3);
          }
}

}  // namespace
}  // namespace pulx
