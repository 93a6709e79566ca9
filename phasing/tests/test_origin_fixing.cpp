// Seminvariant vectors, moduli, phase restrictions and the origin-fixing
// search, against cctbx's structure seminvariants for twenty space groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/run_blocks.h"
#include "phasing/origin_fixing.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_stage.h"
#include "phasing/tests/seminvariant_fixture.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx::testing {
namespace {

std::string table_path() { return std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/seminvariants_cctbx.txt"; }

// The present reflections of a group as the phase table, E 1.
std::vector<SemReflection> load_group_reflections(const SemGroup& g) {
  std::vector<SemReflection> present;
  std::vector<PhaseReflectionRecord> records;
  for (const SemReflection& r : g.reflections) {
    if (r.absent) continue;
    present.push_back(r);
    PhaseReflectionRecord rec;
    rec.h = r.h, rec.k = r.k, rec.l = r.l, rec.e = 1.0f;
    records.push_back(rec);
  }
  set_phase_index_limits(3, 3, 3);
  EXPECT_EQ(fill_phase_table(1, static_cast<int>(records.size()), 0, false, records), 0);
  return present;
}

class SeminvariantTable : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_phase_blocks();
    reset_symblock();
    reset_jobopts();
    groups = load_seminvariant_table(table_path());
    ASSERT_GE(groups.size(), 10u) << "fixture " << table_path();
  }
  std::vector<SemGroup> groups;
};

TEST_F(SeminvariantTable, CountModuliAndSeminvariantReflectionsAgreeWithCctbx) {
  for (const SemGroup& g : groups) {
    SCOPED_TRACE(g.symbol);
    reset_phase_blocks();
    ASSERT_EQ(set_space_group(g.symbol), 0);
    const auto present = load_group_reflections(g);
    seminvariant_vectors();
    EXPECT_EQ(static_cast<int>(symblock.n_origin_fix), g.count);
    // Every modulus of cctbx is one of the three kept here (0 for a polar
    // direction); the forms of the vectors differ.
    std::vector<int> ours(originmod.m.begin(), originmod.m.end());
    for (const auto& v : g.vectors) {
      auto it = std::find(ours.begin(), ours.end(), v[3]);
      EXPECT_NE(it, ours.end()) << "modulus " << v[3] << " of cctbx";
      if (it != ours.end()) ours.erase(it);
    }
    for (std::size_t i = 0; i < present.size(); ++i) {
      const SemReflection& r = present[i];
      const int n = static_cast<int>(i) + 1;
      SCOPED_TRACE(::testing::Message() << r.h << " " << r.k << " " << r.l);
      EXPECT_EQ(phasetab.sem_vector[n] == kZeroSemVector, r.seminvariant);
      EXPECT_EQ(is_one_phase_seminvariant(r.h, r.k, r.l) == 0, r.seminvariant);
    }
  }
}

TEST_F(SeminvariantTable, RestrictionCodesGiveTheRestrictedPhases) {
  for (const SemGroup& g : groups) {
    SCOPED_TRACE(g.symbol);
    reset_phase_blocks();
    ASSERT_EQ(set_space_group(g.symbol), 0);
    const auto present = load_group_reflections(g);
    seminvariant_vectors();
    for (std::size_t i = 0; i < present.size(); ++i) {
      const SemReflection& r = present[i];
      const int c = phasetab.restriction[static_cast<int>(i) + 1];
      SCOPED_TRACE(::testing::Message() << r.h << " " << r.k << " " << r.l << " code " << c);
      EXPECT_EQ(c != 1, r.centric);
      if (r.centric) EXPECT_EQ((15 * (c - 1)) % 180, r.restricted_phase);
    }
  }
}

}  // namespace
}  // namespace pulx::testing

namespace pulx::testing {
namespace {

struct OriginFixture {
  std::string symbol;
  std::vector<PhaseReflectionRecord> records;
};

OriginFixture load_origin_fixture(const std::string& name) {
  OriginFixture f;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/" + name);
  std::string line;
  int hmax = 0, kmax = 0, lmax = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("spacegroup ", 0) == 0) {
      f.symbol = line.substr(11);
      continue;
    }
    std::istringstream s(line);
    PhaseReflectionRecord r;
    s >> r.h >> r.k >> r.l >> r.e;
    hmax = std::max(hmax, std::abs(r.h)), kmax = std::max(kmax, std::abs(r.k)), lmax = std::max(lmax, std::abs(r.l));
    f.records.push_back(r);
  }
  set_phase_index_limits(hmax, kmax, lmax);
  return f;
}

// Rank over the integers modulo 2 of the rows v_j . h_i (mod 2).
int parity_rank(std::vector<std::vector<int>> a) {
  const int rows = static_cast<int>(a.size());
  const int cols = rows ? static_cast<int>(a[0].size()) : 0;
  int rank = 0;
  for (int c = 0; c < cols && rank < rows; ++c) {
    int p = rank;
    while (p < rows && a[p][c] == 0) ++p;
    if (p == rows) continue;
    std::swap(a[p], a[rank]);
    for (int r = 0; r < rows; ++r)
      if (r != rank && a[r][c])
        for (int j = 0; j < cols; ++j) a[r][j] ^= a[rank][j];
    ++rank;
  }
  return rank;
}

class OriginSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_phase_blocks();
    reset_symblock();
    reset_jobopts();
    for (const SemGroup& g : load_seminvariant_table(table_path())) table[g.symbol] = g;
  }
  std::map<std::string, SemGroup> table;
};

// On exact data the search takes as many reflections as the origin-fixing
// count, active, with independent seminvariant vectors: the rank of
// (v_j . h_i mod m_j), with cctbx's vectors v_j, equals the count.
TEST_F(OriginSearch, ExactDataFixturesChooseIndependentOriginReflections) {
  for (const char* name : {"origin_p-1.txt", "origin_p21c.txt", "origin_p212121.txt", "origin_c2c.txt"}) {
    SCOPED_TRACE(name);
    reset_phase_blocks();
    const OriginFixture f = load_origin_fixture(name);
    ASSERT_FALSE(f.records.empty());
    ASSERT_EQ(set_space_group(f.symbol), 0);
    ASSERT_EQ(fill_phase_table(1, static_cast<int>(f.records.size()), 0, false, f.records), 0);
    seminvariant_vectors();
    const SemGroup& g = table.at(f.symbol);
    const int n = static_cast<int>(symblock.n_origin_fix);
    ASSERT_EQ(n, g.count);
    std::array<int, 3> list{-1, -1, -1};
    ASSERT_EQ(find_origin_set(1, 0, list), 0);
    std::vector<std::vector<int>> rows;
    int generals = 0;
    for (int i = 0; i < 3; ++i) {
      if (i >= n) {
        EXPECT_EQ(list[i], 0);
        continue;
      }
      const int r = list[i];
      ASSERT_GE(r, 1);
      ASSERT_LE(r, phasetab.nr);
      if (i > 0) EXPECT_GT(r, list[i - 1]);
      if (phasetab.restriction[r] == 1) ++generals;
      int h = 0, k = 0, l = 0;
      reflection_indices(r, h, k, l);
      EXPECT_EQ(h, f.records[r - 1].h);
      EXPECT_EQ(k, f.records[r - 1].k);
      EXPECT_EQ(l, f.records[r - 1].l);
      std::vector<int> row;
      for (const auto& v : g.vectors) {
        ASSERT_EQ(v[3], 2) << "the check works modulo 2";
        row.push_back(((v[0] * h + v[1] * k + v[2] * l) % 2 + 2) % 2);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(parity_rank(rows), n);
    EXPECT_LE(generals, phasecount.general);
  }
}

// P -1: count 3, moduli 2 2 2, no general reflection, every code 13, and
// the set is the first triple (p1 < p2 < p3) whose parity vectors have an
// odd determinant.
TEST_F(OriginSearch, CentrosymmetricPrimitiveTakesTheFirstOddParityTriple) {
  const OriginFixture f = load_origin_fixture("origin_p-1.txt");
  ASSERT_EQ(set_space_group("p -1"), 0);
  ASSERT_EQ(fill_phase_table(1, static_cast<int>(f.records.size()), 0, false, f.records), 0);
  seminvariant_vectors();
  EXPECT_EQ(originmod.m, (std::array<int, 3>{2, 2, 2}));
  EXPECT_EQ(phasecount.general, 0);
  for (int r = 1; r <= phasetab.nr; ++r) EXPECT_EQ(phasetab.restriction[r], 13);
  auto parity = [&](int r, int i) {
    const auto& x = f.records[r - 1];
    return std::abs(i == 0 ? x.h : i == 1 ? x.k : x.l) % 2;
  };
  std::array<int, 3> expected{};
  const int nr = phasetab.nr;
  bool found = false;
  for (int a = 1; a <= nr && !found; ++a)
    for (int b = a + 1; b <= nr && !found; ++b)
      for (int c = b + 1; c <= nr && !found; ++c) {
        const int det = parity(a, 0) * (parity(b, 1) * parity(c, 2) - parity(c, 1) * parity(b, 2)) -
                        parity(a, 1) * (parity(b, 0) * parity(c, 2) - parity(c, 0) * parity(b, 2)) +
                        parity(a, 2) * (parity(b, 0) * parity(c, 1) - parity(c, 0) * parity(b, 1));
        if (det % 2 != 0) expected = {a, b, c}, found = true;
      }
  ASSERT_TRUE(found);
  std::array<int, 3> list{};
  ASSERT_EQ(find_origin_set(1, 0, list), 0);
  EXPECT_EQ(list, expected);
}

// The search takes no reflection with a zero vector, keeps to the active
// ones, honours a required reflection, and succeeds at once when the group
// needs no origin reflection.
TEST_F(OriginSearch, CandidatesRequiredReflectionAndEmptyCount) {
  ASSERT_EQ(set_space_group("p -1"), 0);
  // Reflection 1 and 2 are seminvariants (all even); 3..6 are not.
  const std::vector<std::array<int, 3>> hkl{{2, 0, 0}, {0, 2, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  std::vector<PhaseReflectionRecord> records;
  for (const auto& x : hkl) records.push_back({x[0], x[1], x[2], 2.0f, 0, 0, 0});
  set_phase_index_limits(2, 2, 2);
  ASSERT_EQ(fill_phase_table(1, 6, 0, false, records), 0);
  seminvariant_vectors();
  EXPECT_EQ(phasetab.sem_vector[1], kZeroSemVector);
  EXPECT_EQ(phasetab.sem_vector[2], kZeroSemVector);
  std::array<int, 3> list{};
  ASSERT_EQ(find_origin_set(1, 0, list), 0);
  EXPECT_EQ(list, (std::array<int, 3>{3, 4, 5}));
  // A fixed or eliminated reflection is no candidate.
  phasetab.restriction[4] = -13;
  ASSERT_EQ(find_origin_set(1, 0, list), 0);
  EXPECT_EQ(list, (std::array<int, 3>{3, 5, 6}));
  phasetab.restriction[4] = 13;
  // With reflection 6 required, the first independent set holding it.
  ASSERT_EQ(find_origin_set(1, 6, list), 0);
  EXPECT_EQ(list, (std::array<int, 3>{3, 4, 6}));
  // A required seminvariant can be in no set.
  EXPECT_EQ(find_origin_set(1, 1, list), -1);
  // Store mode 0 leaves the list alone.
  list = {9, 9, 9};
  ASSERT_EQ(find_origin_set(0, 0, list), 0);
  EXPECT_EQ(list, (std::array<int, 3>{9, 9, 9}));
  // Without three independent vectors: no set.
  phasetab.restriction[5] = -33;
  phasetab.restriction[6] = -33;
  EXPECT_EQ(find_origin_set(1, 0, list), -1);

  // I 2 3 needs no origin reflection.
  ASSERT_EQ(set_space_group("i 2 3"), 0);
  seminvariant_vectors();
  EXPECT_EQ(symblock.n_origin_fix, 0.0f);
  list = {7, 7, 7};
  EXPECT_EQ(find_origin_set(1, 0, list), 0);
  EXPECT_EQ(list, (std::array<int, 3>{7, 7, 7}));
}

// Polar directions: modulus 0, and the general count grows by one for each.
TEST_F(OriginSearch, PolarDirectionsRaiseTheGeneralCount) {
  struct Case {
    const char* symbol;
    std::array<int, 3> m;
    int general;
  };
  for (const Case& c : {Case{"p 1", {0, 0, 0}, 3}, Case{"p 21", {2, 0, 2}, 1}, Case{"p m", {0, 2, 0}, 2},
                        Case{"p n a 21", {2, 2, 0}, 1}, Case{"p 21/c", {2, 2, 2}, 0}, Case{"p 4", {2, 2, 0}, 1}}) {
    SCOPED_TRACE(c.symbol);
    reset_phase_blocks();
    ASSERT_EQ(set_space_group(c.symbol), 0);
    seminvariant_vectors();
    EXPECT_EQ(originmod.m, c.m);
    EXPECT_EQ(phasecount.general, c.general);
  }
  // In P 21 a general reflection may fix the polar direction: k odd along
  // b, with h and l of the other two.
  ASSERT_EQ(set_space_group("p 21"), 0);
  const std::vector<std::array<int, 3>> hkl{{1, 0, 0}, {0, 0, 1}, {1, 1, 1}, {2, 0, 2}};
  std::vector<PhaseReflectionRecord> records;
  for (const auto& x : hkl) records.push_back({x[0], x[1], x[2], 2.0f, 0, 0, 0});
  set_phase_index_limits(2, 2, 2);
  ASSERT_EQ(fill_phase_table(1, 4, 0, false, records), 0);
  seminvariant_vectors();
  EXPECT_EQ(phasetab.restriction[1], 13);
  EXPECT_EQ(phasetab.restriction[3], 1);
  std::array<int, 3> list{};
  ASSERT_EQ(find_origin_set(1, 0, list), 0);
  EXPECT_EQ(list, (std::array<int, 3>{1, 2, 3}));
  phasecount.general = 0;  // no general reflection allowed: no set
  EXPECT_EQ(find_origin_set(1, 0, list), -1);
}

TEST(OriginArithmetic, SmallestCommonDivisorAndSeminvariantTest) {
  struct Case {
    int x, y, z, d;
  };
  for (const Case& c : {Case{4, 6, 0, 2}, Case{9, -6, 3, 3}, Case{1, 8, 8, 1}, Case{5, 7, 0, 1}, Case{0, 0, 0, 2},
                        Case{0, 0, -4, 2}, Case{15, 25, 35, 5}}) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.z);
    EXPECT_EQ(smallest_common_divisor(c.x, c.y, c.z), c.d);
  }
  reset_symblock();
  ASSERT_EQ(set_space_group("p 21 21 21"), 0);
  EXPECT_EQ(test_seminvariant(1, 1, 1, 2), 0);  // every half-cell shift is a permitted origin
  EXPECT_NE(test_seminvariant(1, 1, 1, 4), 0);
  ASSERT_EQ(set_space_group("i 2 3"), 0);
  EXPECT_EQ(test_seminvariant(1, 1, 1, 2), 0);  // the body centre
  EXPECT_NE(test_seminvariant(1, 1, 0, 2), 0);
}

TEST(OriginArithmetic, SeminvariantVectorPacking) {
  for (const auto& v : {std::array<int, 3>{0, 0, 0}, {1, -1, 5}, {3, 255, -256}, {0, -2, 1}}) {
    int x = 0, y = 0, z = 0;
    unpack_sem_vector(pack_sem_vector(v[0], v[1], v[2]), x, y, z);
    EXPECT_EQ((std::array<int, 3>{x, y, z}), v);
  }
  EXPECT_EQ(pack_sem_vector(0, 0, 0), kZeroSemVector);
}

}  // namespace
}  // namespace pulx::testing
