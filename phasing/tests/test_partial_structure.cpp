// The partial-structure procedure on small hand-made tables: the alpha of
// a reflection without triplets, restricted phases, the threshold window,
// the parity classes of the symbols, the error table and the symbol
// choice that runs out of candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "phasing/divergence_map.h"
#include "phasing/partial_structure.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

struct Refl {
  int h, k, l;
  float a, b;
  int phip;
  int code = 1;
};

// A table of reflections with partial-structure values; relations are
// added by the caller before index().
class PartialTable : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_phase_blocks();
    jobopts.reference_switch = 0;
    jobopts.print_level = 0;
    symblock.centric = 1;
    ASSERT_TRUE(set_phase_index_limits(10, 10, 10));
  }
  void load(const std::vector<Refl>& rs) {
    phasetab.nr = static_cast<int>(rs.size());
    for (int r = 1; r <= phasetab.nr; ++r) {
      const Refl& x = rs[ix(r - 1)];
      phasetab.code[ix(r)] = make_code_word(x.h, x.k, x.l, 2.0f);
      phasetab.restriction[ix(r)] = x.code;
      phasetab.partial_a[ix(r)] = x.a;
      phasetab.partial_b[ix(r)] = x.b;
      phasetab.partial_phase[ix(r)] = x.phip;
      phasetab.status_word[ix(r)] = 0;
    }
    clear_relation_store();
  }
  void index() { ASSERT_EQ(build_relation_index(phasetab.nr), 0); }
};

TEST_F(PartialTable, ReflectionWithoutTripletsAndWithOnlySeminvariants) {
  // 1, 2, 3 form a triplet; 4 has no relation; 5 only a two-phase
  // seminvariant (with 1).
  // A small scale f leaves R above 1, a large one below.
  for (double f : {0.05, 40.0}) {
    load({{1, 0, 0, 2.0f, 1.5f, 360},
          {0, 1, 0, 2.0f, 1.0f, 360},
          {1, 1, 0, 1.5f, 1.0f, 180},
          {2, 0, 0, 1.2f, 0.8f, 360},
          {0, 2, 0, 1.0f, 0.5f, 360}});
    ASSERT_TRUE(append_triplet(1, 2, -3, 300, 0));
    ASSERT_TRUE(append_two_phase_seminvariant(5, 1, 200, 0));
    index();
    const double r = partial_structure_phases(f);
    for (int k : {4, 5}) {
      const double t = 2.0 * phasetab.partial_a[ix(k)] * phasetab.partial_b[ix(k)];
      const double s = r <= 1.0 ? t / 2.0 : t * r / (r + 1.0);
      EXPECT_NEAR(phasetab.triplet_alpha[ix(k)], s, 1e-5) << "f " << f << " reflection " << k;
      EXPECT_NEAR(phasetab.root_sum[ix(k)], k == 4 ? t - s : 0.0, 1e-5) << "f " << f << " reflection " << k;
    }
    if (f == 40.0) EXPECT_LT(r, 1.0) << "a large scale makes the triplet parts dominate";
    if (f == 0.05) EXPECT_GT(r, 1.0);
  }
}

TEST_F(PartialTable, RestrictedReflectionKeepsItsTwoPhases) {
  // Reflection 1 restricted to 30 / 210 (code 3); its partial phase and the
  // triplet would put it at 100 or 250 degrees.
  for (int phip : {100, 250, 20, 200}) {
    load({{1, 0, 0, 2.0f, 1.5f, phip, 3}, {0, 1, 0, 2.0f, 1.5f, 50}, {1, 1, 0, 2.0f, 1.5f, 50}});
    ASSERT_TRUE(append_triplet(1, 2, -3, 300, 0));
    index();
    partial_structure_phases(0.5);
    const int p = static_cast<int>(phasetab.phase[1]);
    EXPECT_TRUE(p == 30 || p == 210) << phip << " gave " << p;
  }
}

TEST_F(PartialTable, ErrorTableFoldsDifferencesAbove180) {
  std::vector<float> p1 = {0, 10, 200, 100}, p2 = {0, 200, 10, 100}, w = {0, 1, 1, 0};
  std::vector<int> order = {0, 1, 2, 3};
  const PhaseErrorTable t = phase_error_statistics(p1, p2, order, w, 3);
  EXPECT_NEAR(t.mean[0], 170.0, 1e-9);
  EXPECT_NEAR(t.count[0], 2.0, 0.0);  // the reflection of weight 0 is left out
  EXPECT_NEAR(t.rms[1], 170.0, 1e-9);
  EXPECT_NEAR(t.count[3], 2.0, 0.0);
}

// Alphas S set by hand along `iorde` (already in descending order), V the
// difference to the maximum alpha.
void set_alphas(const std::vector<float>& s, const std::vector<float>& v) {
  for (int p = 1; p <= static_cast<int>(s.size()); ++p) {
    phasestate.iorde[ix(p)] = p;
    phasetab.triplet_alpha[ix(p)] = s[ix(p - 1)];
    phasetab.root_sum[ix(p)] = v[ix(p - 1)];
    phasetab.phase[ix(p)] = 180.0f;
  }
}

int count_kind_100() {
  int n = 0;
  for (int r = 1; r <= phasetab.nr; ++r) n += phasetab.status_word[ix(r)] == 180100 ? 1 : 0;
  return n;
}

TEST_F(PartialTable, ThresholdWindowShrinks) {
  struct Case {
    std::vector<float> s;
    int known;
  };
  // 20 reflections: 7 of the first 15 at 4 or more; 6 (so window 12 at
  // 3.0); fewer still (window 8 at 2.5); and none (window 4, threshold 1.5,
  // taken without counting).
  std::vector<float> seven(20, 1.0f), six(20, 1.0f), few(20, 1.0f), weak(20, 0.5f);
  for (int i = 0; i < 7; ++i) seven[ix(i)] = 5.0f;
  for (int i = 7; i < 20; ++i) seven[ix(i)] = i < 15 ? 3.9f : 1.0f;
  for (int i = 0; i < 6; ++i) six[ix(i)] = 5.0f;
  for (int i = 6; i < 12; ++i) six[ix(i)] = 3.5f;
  for (int i = 0; i < 3; ++i) few[ix(i)] = 2.6f;
  for (int i = 0; i < 4; ++i) weak[ix(i)] = 1.6f;
  const Case cases[] = {{seven, 7}, {six, 12}, {few, 3}, {weak, 4}};
  for (const Case& c : cases) {
    std::vector<Refl> rs;
    for (int i = 0; i < 20; ++i) rs.push_back({i % 3, i / 3, 1, 1.0f, 1.0f, 180});
    load(rs);
    index();
    set_alphas(c.s, std::vector<float>(20, 0.0f));
    int restricted = 0, general = 0, free = 0;
    const int start = choose_partial_starting_set(restricted, general, free);
    EXPECT_EQ(count_kind_100(), c.known);
    EXPECT_EQ(start, c.known);
  }
}

TEST_F(PartialTable, SymbolsSpreadOverParityClasses) {
  // Two known phases; the free reflections by descending V: three of class
  // (odd, even, even) first, then one each of two other classes.  With 3
  // symbols the second of the first class is passed over.
  load({{1, 0, 0, 2.0f, 2.0f, 180},
        {0, 1, 0, 2.0f, 2.0f, 180},
        {1, 2, 0, 1.0f, 1.0f, 180},
        {3, 0, 0, 1.0f, 1.0f, 180},
        {1, 0, 2, 1.0f, 1.0f, 180},
        {0, 1, 1, 1.0f, 1.0f, 180},
        {1, 1, 1, 1.0f, 1.0f, 180}});
  index();
  set_alphas({9, 9, 1, 1, 1, 1, 1}, {0, 0, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f});
  int restricted = 0, general = 3, free = 0;
  const int start = choose_partial_starting_set(restricted, general, free);
  EXPECT_EQ(start, 2 + 3);
  EXPECT_EQ(phasetab.status_word[3], kStatusSymbol);
  EXPECT_EQ(phasetab.status_word[4], kStatusOutside);
  EXPECT_EQ(phasetab.status_word[5], kStatusOutside);
  EXPECT_EQ(phasetab.status_word[6], kStatusSymbol);
  EXPECT_EQ(phasetab.status_word[7], kStatusSymbol);
  EXPECT_EQ(general, 0);
  // iorde: known phases, symbols, then the others in their order.
  const int want[] = {1, 2, 3, 6, 7, 4, 5};
  for (int p = 1; p <= 7; ++p) EXPECT_EQ(phasestate.iorde[ix(p)], want[p - 1]) << p;
  // S and V are back in their columns.
  EXPECT_FLOAT_EQ(phasetab.triplet_alpha[1], 9.0f);
  EXPECT_FLOAT_EQ(phasetab.root_sum[3], 0.9f);
}

TEST_F(PartialTable, SymbolChoiceWithoutCandidatesEnds) {
  // Every free reflection has V = 0: no candidate, yet a quota is open.
  load({{1, 0, 0, 2.0f, 2.0f, 180}, {0, 1, 0, 1.0f, 1.0f, 180}, {0, 0, 1, 1.0f, 1.0f, 180}});
  index();
  set_alphas({9, 1, 1}, {0, 0, 0});
  int restricted = 2, general = 0, free = 3;
  const int start = choose_partial_starting_set(restricted, general, free);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(free, 3);
  EXPECT_EQ(phasetab.status_word[2], kStatusOutside);
}

}  // namespace
}  // namespace pulx
