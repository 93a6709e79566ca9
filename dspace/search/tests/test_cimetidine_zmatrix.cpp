// The Z-matrix chains of cimetidine against the numpy oracle
// (tools/oracles/zmatrix_cimetidine_fixture.py builds the 17 non-H atoms
// of ../shared/data/real/cimetidine/cimetidine.fhz and places them in the
// cimetidine cell).  Cluster recognition (Maincl, mode 4) gives the bonds
// and the limits, as in a direct-space run; the chains start from the S
// atom.  The test skips when the shared Z-matrix file is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/search/internal_description.h"
#include "dspace/search/internal_moves.h"
#include "dspace/tests/zmatrix_test_setup.h"
#include "dspace/zmatrix_chains.h"
#include "dspace/zmatrix_conversion.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using namespace zmtest;

const std::string kShared = std::string(PULX_SOURCE_DIR) + "/../shared/data/real/cimetidine/cimetidine.fhz";

struct Fixture {
  std::array<double, 6> cell{};
  std::vector<std::string> symbol;
  std::vector<V3> atom, turned;  // fractional
  std::set<std::pair<int, int>> bonds;
  std::vector<std::pair<std::array<int, 4>, double>> dihedrals;
  std::vector<std::array<double, 3>> zmat;  // atom, partner, distance
};

Fixture read_fixture() {
  Fixture f;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_zmatrix.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "cell") {
      for (double& v : f.cell) s >> v;
    } else if (key == "atom") {
      int i;
      std::string sym;
      V3 x;
      s >> i >> sym >> x[0] >> x[1] >> x[2];
      f.symbol.push_back(sym);
      f.atom.push_back(x);
    } else if (key == "turned") {
      int i;
      V3 x;
      s >> i >> x[0] >> x[1] >> x[2];
      f.turned.push_back(x);
    } else if (key == "bond") {
      int i, j;
      s >> i >> j;
      f.bonds.insert({i, j});
    } else if (key == "dihedral") {
      std::array<int, 4> q;
      double v;
      s >> q[0] >> q[1] >> q[2] >> q[3] >> v;
      f.dihedrals.push_back({q, v});
    } else if (key == "zmat") {
      std::array<double, 3> z;
      s >> z[0] >> z[1] >> z[2];
      f.zmat.push_back(z);
    }
  }
  return f;
}

class CimetidineZmatrix : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    if (!fs::exists(kShared)) GTEST_SKIP() << "no " << kShared;
    f_ = read_fixture();
    ASSERT_EQ(f_.atom.size(), 17u);
    store_dir_ = fs::temp_directory_path() / ("pulx_cimetidine_zm_" + std::to_string(::getpid()));
    fs::remove_all(store_dir_);
    reset_all();
    reset_internal_description();
    reset_internal_moves();
    reset_annealing_state();
    reset_cluster_blocks();
    std::string error;
    ASSERT_TRUE(clustertest::make_cluster_store(store_dir_, f_.cell, "p 1 21/a 1",
                                                {{"c", 40}, {"h", 64}, {"n", 24}, {"s", 4}}, 0, error))
        << error;
    std::vector<clustertest::Peak> peaks;
    for (std::size_t i = 0; i < f_.atom.size(); ++i) {
      std::string sym = f_.symbol[i];
      for (char& c : sym) c = static_cast<char>(std::tolower(c));
      peaks.push_back({sym, f_.atom[i][0], f_.atom[i][1], f_.atom[i][2], 100.0, 1.0, 3.0, 1});
    }
    clustertest::put_peaks(peaks);
    natom() = 17;
    ASSERT_EQ(Maincl(4, 0), 0);
    metric_tensor_2();
    orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
    deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
    alloc_catena1(1);
    alloc_catena2(1);
  }
  void TearDown() override {
    reset_later_module_arrays();
    clustertest::close_cluster_store();
    fs::remove_all(store_dir_);
    ListingTest::TearDown();
  }
  static V3 cart_of(const V3& x) {
    const float* m = orthmat.m.data();
    V3 r{};
    for (int k = 0; k < 3; ++k) r[k] = m[k] * x[0] + m[k + 3] * x[1] + m[k + 6] * x[2];
    return r;
  }
  std::vector<V3> positions() const {
    std::vector<V3> r;
    for (int i = 1; i <= 17; ++i) r.push_back(cart(i));
    return r;
  }
  // Every row of every slot whose central bond is a-b gets torsion t.
  static int set_torsion(int a, int b, float t) {
    int rows = 0;
    for (int c = 1; c <= zchains.chain_count; ++c)
      for (int p = 4; p <= zchains.nz(c); ++p) {
        const int r1 = zchains.atom(c, zchains.partner(c, 1, p)), r2 = zchains.atom(c, zchains.partner(c, 2, p));
        if ((r1 == a && r2 == b) || (r1 == b && r2 == a)) {
          zchains.value(c, 3, p) = t;
          ++rows;
        }
      }
    return rows;
  }
  // vart directives with their groups, tolerance 0 (the whole circle).
  static void set_rotatable(const std::vector<std::vector<std::vector<int>>>& directives) {
    for (const auto& groups : directives) {
      const int k = ++varyic.count[kVariedTorsion];
      varyic.groups[kVariedTorsion][static_cast<std::size_t>(k - 1)] = static_cast<int>(groups.size());
      for (std::size_t g = 0; g < groups.size(); ++g)
        for (int a = 0; a < 4; ++a)
          varyic.atom(kVariedTorsion, a + 1, k, static_cast<int>(g) + 1) = groups[g][static_cast<std::size_t>(a)];
    }
    // The nitrile's triple bond (1.136 A) is shorter than cluster
    // recognition's lower C-N limit (0.8 x the radius sum, 1.152 A).
    for (const int a : {5, 6})
      for (const int b : {5, 6}) {
        if (a == b) continue;
        auto& low = clusbond.lower[static_cast<std::size_t>(clusbond.group[static_cast<std::size_t>(a)])]
                                  [static_cast<std::size_t>(clusbond.group[static_cast<std::size_t>(b)])];
        low = std::min(low, 1.10f);
      }
  }
  int count_lines(const std::string& head) {
    int n = 0;
    for (const auto& l : listing()) n += l.rfind(head, 0) == 0;
    return n;
  }
  int count_warnings() {
    int n = 0;
    for (const auto& l : listing()) n += l.rfind("Warning: internal", 0) == 0;
    return n;
  }
  Fixture f_;
  fs::path store_dir_;
};

TEST_F(CimetidineZmatrix, ClusterRecognitionFindsTheOracleBonds) {
  std::set<std::pair<int, int>> got;
  for (int b = 0; b < bondlist.count; ++b) {
    const auto& r = bondlist.bonds[static_cast<std::size_t>(b)];
    got.insert({std::min(r[0], r[1]), std::max(r[0], r[1])});
  }
  EXPECT_EQ(got, f_.bonds);
  // The fixture is the shared Z-matrix: its distances measured here.
  for (const auto& z : f_.zmat)
    EXPECT_NEAR(dist(cart(static_cast<int>(z[0])), cart(static_cast<int>(z[1]))), z[2], 1e-4) << "atom " << z[0];
  // The test's IUPAC dihedral is numpy's (the quadruple through the
  // linear N-C-N of the nitrile has none).
  for (const auto& [q, v] : f_.dihedrals) {
    if (q[0] == 6) continue;
    double d = std::fabs(iupac(cart(q[0]), cart(q[1]), cart(q[2]), cart(q[3])) - v);
    EXPECT_LT(std::min(d, 360.0 - d), 1e-3) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
  }
}

TEST_F(CimetidineZmatrix, ChainsFromTheSulphurConvertBackToTheSameAtoms) {
  const auto before = positions();
  zmatrix.start_atom = 10;
  int status = 99;
  build_zmatrix_chains(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(zmatrix.start_atom, 10);
  // Every chain ends at the sulphur and the two reference atoms.
  for (int c = 1; c <= zchains.chain_count; ++c) {
    const int nz = zchains.nz(c);
    ASSERT_GE(nz, 5) << "slot " << c;
    EXPECT_EQ(zchains.atom(c, nz - 2), 10);
    EXPECT_EQ(zchains.atom(c, nz - 1), 18);
    EXPECT_EQ(zchains.atom(c, nz), 19);
  }
  // Every atom is described and comes back within 0.001 A.
  std::set<int> described;
  for (int c = 1; c <= zchains.chain_count; ++c)
    for (int k = 1; k <= zchains.nz(c); ++k) described.insert(zchains.atom(c, k));
  for (int i = 1; i <= 17; ++i) EXPECT_TRUE(described.count(i)) << "atom " << i;
  double worst = 0.0;
  for (int i = 1; i <= 17; ++i) worst = std::max(worst, dist(cart(i), cart_of(f_.atom[static_cast<std::size_t>(i - 1)])));
  EXPECT_LT(worst, 1e-3);
  for (int i = 1; i <= 17; ++i) EXPECT_LT(dist(cart(i), before[static_cast<std::size_t>(i - 1)]), 1e-3) << "atom " << i;
  std::cout << "cimetidine chains: largest shift " << worst << " A over 17 atoms, " << zchains.chain_count
            << " Z-matrices\n";
}

// The torsion about C8-C9 set to 60 (IUPAC -60): the oracle's turned
// molecule, the bonds and angles unchanged, the sulphur's side in place.
TEST_F(CimetidineZmatrix, TorsionAboutC8C9TurnsTheFarSide) {
  zmatrix.start_atom = 10;
  int status = 99;
  build_zmatrix_chains(status);
  ASSERT_EQ(status, 0);
  const auto before = positions();
  ASSERT_GT(set_torsion(8, 9, 60.0f), 0);
  secchains.count = zchains.chain_count - 1;
  zmatrix_to_crystal(1, 1, status, kZmatFromStore);
  ASSERT_EQ(status, 0);
  const auto after = positions();
  const double phi = iupac(after[6], after[7], after[8], after[9]);
  EXPECT_NEAR(phi, -60.0, 0.05);
  double worst = 0.0;
  for (int i = 1; i <= 17; ++i) worst = std::max(worst, dist(after[static_cast<std::size_t>(i - 1)], cart_of(f_.turned[static_cast<std::size_t>(i - 1)])));
  EXPECT_LT(worst, 1e-3) << "against the oracle's turned molecule";
  for (const auto& b : f_.bonds)
    EXPECT_NEAR(dist(after[static_cast<std::size_t>(b.first - 1)], after[static_cast<std::size_t>(b.second - 1)]),
                dist(before[static_cast<std::size_t>(b.first - 1)], before[static_cast<std::size_t>(b.second - 1)]), 1e-3);
  for (int i = 1; i <= 17; ++i)
    for (const auto& b1 : f_.bonds)
      for (const auto& b2 : f_.bonds) {
        if (&b1 >= &b2) continue;
        int a = 0, c = 0;
        if (b1.first == i && b2.first == i) a = b1.second, c = b2.second;
        else if (b1.first == i && b2.second == i) a = b1.second, c = b2.first;
        else if (b1.second == i && b2.first == i) a = b1.first, c = b2.second;
        else if (b1.second == i && b2.second == i) a = b1.first, c = b2.first;
        else continue;
        const auto u = static_cast<std::size_t>(a - 1), v = static_cast<std::size_t>(i - 1), w = static_cast<std::size_t>(c - 1);
        EXPECT_NEAR(angle_deg(after[u], after[v], after[w]), angle_deg(before[u], before[v], before[w]), 0.05)
            << a << "-" << i << "-" << c;
      }
  for (int i = 9; i <= 17; ++i) EXPECT_LT(dist(after[static_cast<std::size_t>(i - 1)], before[static_cast<std::size_t>(i - 1)]), 1e-4) << "atom " << i;
  std::cout << "C7-C8-C9-S10 after the change: " << phi << " degrees; largest distance from the oracle " << worst
            << " A\n";
}

// A "with" group that only the search of `cerca` reaches: the candidate
// chain 7 3 4 5 4 3 2 1 holds atoms 3 and 4 twice and is not stored; the
// group is warned about and every atom keeps its place.  (Stored, it put
// atom 7 2.3 A away and the description stopped the program.)
TEST_F(CimetidineZmatrix, ChainRepeatingAnAtomIsNotStored) {
  set_rotatable({{{1, 2, 3, 7}, {1, 2, 3, 4}}, {{2, 3, 4, 5}, {7, 3, 4, 5}}, {{2, 3, 7, 8}, {4, 3, 7, 8}},
                 {{3, 7, 8, 9}}, {{7, 8, 9, 10}}, {{8, 9, 10, 11}}, {{9, 10, 11, 12}},
                 {{10, 11, 12, 13}, {10, 11, 12, 16}}});
  const auto before = positions();
  zmatrix.start_atom = 1;
  int status = 99;
  build_zmatrix_chains(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count_lines("(cerca) added secondary chain"), 0);
  EXPECT_TRUE(listing_has("Warning: internal torsion    7   3   4   5 not varied"));
  for (int c = 1; c <= zchains.chain_count; ++c) {
    std::set<int> seen;
    for (int k = 1; k <= zchains.nz(c); ++k) EXPECT_TRUE(seen.insert(zchains.atom(c, k)).second) << "slot " << c;
  }
  for (int i = 1; i <= 17; ++i) EXPECT_LT(dist(cart(i), before[static_cast<std::size_t>(i - 1)]), 1e-3) << "atom " << i;
}

// The eight rotatable bonds varied (with a "with" group for the second
// branch at atoms 3 and 12): the description finds every group, and the
// moves keep every bond length and angle.
TEST_F(CimetidineZmatrix, EightVariedTorsionsAreDescribedAndMoved) {
  // The bond 2-3 turns atoms 4 and 7 (and all beyond) about it: oriented
  // groups (first value 1.0) written in the chains' order name both rows.
  const std::vector<std::vector<std::vector<int>>> rotatable = {
      {{7, 3, 2, 1}, {4, 3, 2, 1}}, {{2, 3, 4, 5}},  {{2, 3, 7, 8}},   {{3, 7, 8, 9}},
      {{7, 8, 9, 10}},              {{8, 9, 10, 11}}, {{9, 10, 11, 12}}, {{10, 11, 12, 13}}};
  set_rotatable(rotatable);
  varyic.first[kVariedTorsion][0] = 1.0f;
  // The start atom on no varied bond: the methyl carbon 1.
  linkset.pivot = 1;
  list_varied_coordinates();
  build_internal_description();
  for (int d = 1; d <= 8; ++d)
    for (int g = 1; g <= varyic.groups[kVariedTorsion][static_cast<std::size_t>(d - 1)]; ++g)
      EXPECT_EQ(notvaried.flag(kVariedTorsion, d, g), 0) << "torsion " << d << " group " << g;
  EXPECT_EQ(count_warnings(), 0);
  icmode = 1;
  std::int32_t s1 = 67543, s2 = 67543;
  const auto start = positions();
  std::vector<std::array<int, 3>> angles;
  for (int i = 1; i <= 17; ++i)
    for (const auto& b1 : f_.bonds)
      for (const auto& b2 : f_.bonds) {
        if (!(b1 < b2)) continue;
        const int a = b1.first == i ? b1.second : (b1.second == i ? b1.first : 0);
        const int c = b2.first == i ? b2.second : (b2.second == i ? b2.first : 0);
        if (a != 0 && c != 0) angles.push_back({a, i, c});
      }
  for (int i = 0; i < 20; ++i) {
    internal_coordinate_move(s1, s2);
    const auto p = positions();
    for (const auto& b : f_.bonds)
      EXPECT_NEAR(dist(p[static_cast<std::size_t>(b.first - 1)], p[static_cast<std::size_t>(b.second - 1)]),
                  dist(start[static_cast<std::size_t>(b.first - 1)], start[static_cast<std::size_t>(b.second - 1)]), 1e-3);
    for (const auto& a : angles) {
      const auto u = static_cast<std::size_t>(a[0] - 1), v = static_cast<std::size_t>(a[1] - 1), w = static_cast<std::size_t>(a[2] - 1);
      EXPECT_NEAR(angle_deg(p[u], p[v], p[w]), angle_deg(start[u], start[v], start[w]), 0.05) << a[0] << "-" << a[1] << "-" << a[2];
    }
  }
  EXPECT_EQ(count_lines("controllo zmatrix fallito"), 0);
  EXPECT_GT(count_lines("helpchange"), 0);
}

}  // namespace
}  // namespace pulx
