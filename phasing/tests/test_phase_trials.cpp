// The steps of the multisolution procedure on small hand-made states:
// magic integers, the sequence of trial phases, the figure-of-merit
// transforms, the equivalence of two sets, the enantiomorph verdicts and
// the matching of psi-zero groups to their weak reflections.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "phasing/divergence_map.h"
#include "phasing/enantiomorph_fixing.h"
#include "phasing/figures_of_merit.h"
#include "phasing/magic_integers.h"
#include "phasing/multisolution.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/psie_relations.h"
#include "phasing/tangent_refinement.h"
#include "phasing/trial_blocks.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

TEST(MagicIntegers, IntervalsForOneToTwelveSymbols) {
  const int expected[] = {4, 14, 18, 30, 48, 80, 130, 214, 348, 568, 922, 1498};
  for (int n = 1; n <= 12; ++n) {
    const MagicIntegers m = magic_integer_sequence(n);
    EXPECT_EQ(m.intervals, expected[n - 1]) << n << " symbols";
    EXPECT_FLOAT_EQ(m.dx, 360.0f / static_cast<float>(expected[n - 1]));
    EXPECT_EQ(m.intervals % 2, 0);
  }
}

TEST(MagicIntegers, SequencesFromFibonacciNumbers) {
  struct Case {
    int n;
    std::vector<int> mi;
  };
  const Case cases[] = {{1, {1}}, {2, {3, 2}}, {3, {5, 4, 3}}, {4, {9, 8, 7, 5}}, {5, {15, 14, 13, 11, 8}},
                        {12, {465, 464, 463, 461, 458, 453, 445, 432, 411, 377, 322, 233}}};
  for (const Case& c : cases) {
    const MagicIntegers m = magic_integer_sequence(c.n);
    for (std::size_t j = 0; j < c.mi.size(); ++j) EXPECT_EQ(m.mi[j + 1], c.mi[j]) << c.n << " symbols, j " << j + 1;
  }
}

TEST(MagicIntegers, GammaOfHalfIntegers) {
  const double sp = std::sqrt(M_PI);
  const double cases[][2] = {{1, sp}, {2, 1}, {3, sp / 2}, {4, 1}, {5, 0.75 * sp}, {6, 2}, {13, 287.8852778150443}};
  for (const auto& c : cases) EXPECT_NEAR(gamma_of_half(static_cast<int>(c[0])), c[1], 1e-9 * c[1]) << c[0];
}

TEST(FiguresOfMerit, Transforms) {
  struct Case {
    float raw, alcomb;
  };
  const Case alc[] = {{0.5f, 1.0f}, {1.0f, 1.0f}, {2.0f, std::exp(-1.0f)}, {20.0f, static_cast<float>(std::exp(-std::pow(19.0, 1.5)))},
                      {21.0f, 0.0f}};
  for (const Case& c : alc) EXPECT_FLOAT_EQ(alcomb_transform(c.raw), c.alcomb) << c.raw;
  EXPECT_GT(alcomb_transform(20.0f), 0.0f) << "u = 82.8 is still below 87";

  EXPECT_FLOAT_EQ(pscomb_transform(0.7f, true), 1.0f);
  EXPECT_FLOAT_EQ(pscomb_transform(0.7f, false), 0.0f) << "no psi-zero groups";
  EXPECT_FLOAT_EQ(pscomb_transform(2.0f, true), std::exp(-1.0f));

  EXPECT_FLOAT_EQ(cphase_transform(1.3f, true), 1.0f);
  EXPECT_FLOAT_EQ(cphase_transform(0.0f, true), 0.0f);
  EXPECT_FLOAT_EQ(cphase_transform(0.5f, false), 0.5f) << "no negative invariants: no transform";
  EXPECT_NEAR(cphase_transform(0.5f, true), std::exp(-std::pow(0.5, 1.5)), 1e-6);
  EXPECT_NEAR(cphase_transform(-1.0f, true), std::exp(-std::pow(2.0, 1.5)), 1e-6);

  EXPECT_FLOAT_EQ(combined_figure(1.0f, 1.0f, 1.0f), 0.999f) << "capped";
  EXPECT_FLOAT_EQ(combined_figure(0.6f, 0.0f, 0.9f), 0.6f) << "without negative invariants cfom = alcomb";
  EXPECT_FLOAT_EQ(combined_figure(0.6f, 0.5f, 0.3f), (0.6f + 0.15f) / 1.5f);
}

// Sets that share the printed cfom of 0.999 are ranked by the figure before
// the cap, then by the component figures, never by their storage order.
TEST(FiguresOfMerit, RankingLooksBehindTheCap) {
  EXPECT_FLOAT_EQ(uncapped_combined_figure(1.0f, 1.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(uncapped_combined_figure(1.0f, 1.0f, 0.999f), 0.9995f);
  struct Case {
    SetRankKey first, second;  // `first` must rank before `second`
    const char* why;
  };
  const Case cases[] = {
      {{1.0f, 1.0f, 1.0f, 0.9f, 1.2f, 9}, {0.9995f, 1.0f, 0.999f, 0.5f, 1.5f, 1}, "the combined figure before the cap"},
      {{0.8f, 1.0f, 0.6f, 0.9f, 0.4f, 9}, {0.8f, 0.9f, 0.7f, 0.5f, 0.5f, 1}, "equal cfom: alcomb"},
      {{0.8f, 1.0f, 0.6f, 0.9f, 0.4f, 9}, {0.8f, 1.0f, 0.5f, 0.5f, 0.5f, 1}, "then cphase"},
      {{1.0f, 1.0f, 1.0f, 0.62f, 1.1f, 9}, {1.0f, 1.0f, 1.0f, 0.85f, 1.9f, 1}, "then the raw alcomb, smaller first"},
      {{1.0f, 1.0f, 1.0f, 0.7f, 1.9f, 9}, {1.0f, 1.0f, 1.0f, 0.7f, 1.1f, 1}, "then the raw cphase, larger first"},
      {{1.0f, 1.0f, 1.0f, 0.7f, 1.1f, 3}, {1.0f, 1.0f, 1.0f, 0.7f, 1.1f, 4}, "last the trial number"},
      {{0.2f, 0.2f, 0.0f, 3.0f, 0.0f, 5}, SetRankKey{}, "a scored set before an unscored one"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ranks_before(c.first, c.second)) << c.why;
    EXPECT_FALSE(ranks_before(c.second, c.first)) << c.why;
  }
  EXPECT_FALSE(ranks_before(cases[0].first, cases[0].first)) << "a strict order";
}

TEST(FiguresOfMerit, EquivalentSets) {
  const std::vector<int> sem = {2, 4};
  const std::vector<float> w = {1, 1, 1, 1};
  struct Case {
    std::vector<int> a, b;
    std::vector<float> wb;
    bool equivalent;
  };
  const Case cases[] = {
      {{10, 90, 30, 180}, {200, 90, 300, 180}, w, true},     // only reflections 2 and 4 count
      {{10, 90, 30, 180}, {10, 270, 30, 180}, w, true},      // mirror image: 360 - 90 = 270
      {{10, 1, 30, 180}, {10, 359, 30, 180}, w, true},       // 2 degrees apart round the circle
      {{10, 90, 30, 180}, {10, 100, 30, 180}, w, false},     // 10 degrees, mirror 170 away
      {{10, 90, 30, 180}, {10, 94, 30, 180}, w, false},      // 4 degrees
      {{10, 90, 30, 180}, {10, 93, 30, 180}, w, true},       // 3 degrees
      {{10, 90, 30, 45}, {10, 90, 30, 135}, {1, 1, 1, 0.005f}, true},  // a weight of 0.01 or less does not count
  };
  for (const Case& c : cases) EXPECT_EQ(equivalent_sets(c.a, w, c.b, c.wb, sem), c.equivalent);
}

TEST(EnantiomorphFixing, Verdicts) {
  for (int c = 1; c <= 13; ++c) EXPECT_EQ(single_member_verdict(c), (c >= 5 && c <= 9) ? -1 : 1) << c;
  EXPECT_EQ(pair_verdict(4, 4), -1);   // (4 + 4 - 2) mod 12 = 6
  EXPECT_EQ(pair_verdict(1, 1), 1);    // 0
  EXPECT_EQ(pair_verdict(13, 13), 1);  // 24 mod 12 = 0
  EXPECT_EQ(pair_verdict(7, 1), -1);   // 6
  EXPECT_EQ(pair_verdict(2, 1), 1);    // 1
  // Acceptance by the candidate's code.
  EXPECT_TRUE(enantiomorph_accepts(1, 1));
  EXPECT_TRUE(enantiomorph_accepts(1, -1));
  EXPECT_TRUE(enantiomorph_accepts(7, 1));
  EXPECT_FALSE(enantiomorph_accepts(7, -1));
  EXPECT_TRUE(enantiomorph_accepts(4, -1));
  EXPECT_FALSE(enantiomorph_accepts(13, 1));
  EXPECT_EQ(mod2(-3), -1);
  EXPECT_EQ(mod2(3), 1);
  EXPECT_EQ(mod2(-4), 0);
}

// A phase table of a few reflections with given indices, codes and status
// words, in a primitive group with three origin reflections of parity.
class SmallTable : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_phase_blocks();
    reset_trial_blocks();
    reset_startset();
    ASSERT_EQ(set_space_group("p 21 21 21"), 0);
    set_phase_index_limits(10, 10, 10);
  }
  void add(int h, int k, int l, int code, int status) {
    const int r = ++phasetab.nr;
    phasetab.code[ix(r)] = make_code_word(h, k, l, 2.0f);
    phasetab.restriction[ix(r)] = code;
    phasetab.status_word[ix(r)] = status;
  }
};

TEST_F(SmallTable, ParityVerdicts) {
  symblock.n_origin_fix = 3.0f;
  originmod.m = {2, 2, 2};
  ASSERT_TRUE(enantiomorph_parity_mode());
  add(1, 0, 1, 7, 90200);    // fixed member, code 7
  add(-1, -1, 1, 4, 45200);  // fixed member, code 4
  add(0, 2, 2, 13, 360200);  // fixed member, code 13
  add(1, 2, 3, 1, -100);     // with member 1 every index sum is even: member 1 alone, code 7
  add(0, 0, -2, 1, -100);    // with member 1 the sums 1, 0, -1 add up to 0: member 1 alone
  add(1, 1, 1, 1, -100);     // neither member 1 nor the pair 1, 2; member 2 alone, code 4
  add(-1, 1, 0, 1, -100);    // the pair 1, 2 (codes 7 and 4)
  EXPECT_EQ(enantiomorph_parity_verdict(4), -1);
  EXPECT_EQ(enantiomorph_parity_verdict(5), -1);
  EXPECT_EQ(enantiomorph_parity_verdict(6), 1);
  EXPECT_EQ(enantiomorph_parity_verdict(7), 1);
  originmod.m = {2, 0, 2};
  EXPECT_FALSE(enantiomorph_parity_mode()) << "a polar direction";
}

// The trial phases the combinations give, trial after trial.
std::vector<std::vector<int>> sequence(float x, int limit = 20) {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < limit; ++i) {
    if (next_trial_phases(x) == 0) break;
    std::vector<int> t;
    for (int r = 1; r <= phasetab.nr; ++r) t.push_back(trial.t[ix(r)]);
    out.push_back(t);
  }
  return out;
}

TEST_F(SmallTable, OneGeneralSymbolSweepsFourPhases) {
  symblock.centric = 1;
  add(1, 2, 3, 1, -1);  // a general symbol, status -mi(1)
  add(2, 0, 0, 13, 90200);
  trialsetup.n_general = 1;
  trialsetup.permutations = 4;
  trialsetup.dx = 90.0f;
  const auto seq = sequence(45.0f - 360.0f);
  ASSERT_EQ(seq.size(), 4u);
  const int want[] = {45, 135, 225, 315};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seq[ix(i)][0], want[i]);
    EXPECT_EQ(seq[ix(i)][1], 90) << "a fixed phase stays";
  }
  EXPECT_FLOAT_EQ(trial.w[1], 5.5f) << "the alpha of one general symbol";
  EXPECT_FLOAT_EQ(trial.w[2], 100.0f);
}

TEST_F(SmallTable, RestrictedSymbolsCountInBinary) {
  symblock.centric = 0;
  add(1, 0, 0, 4, -(360 + 45) * 1000 + 180000);  // the first restricted symbol, advanced by a half turn
  add(0, 1, 0, 13, -(360 + 0) * 1000);
  trialsetup.permutations = 1;
  const auto seq = sequence(0.0f);
  const std::vector<std::vector<int>> want = {{45, 360}, {225, 360}, {45, 180}, {225, 180}};
  EXPECT_EQ(seq, want);
}

TEST_F(SmallTable, EnantiomorphReflectionKeepsPositiveSines) {
  symblock.centric = 0;
  add(1, 2, 3, 1, -1);
  phasecount.enantiomorph = 1;  // positive: sin T > 0
  trialsetup.n_general = 1;
  trialsetup.permutations = 4;
  trialsetup.dx = 90.0f;
  const auto seq = sequence(45.0f - 360.0f);
  ASSERT_EQ(seq.size(), 2u);
  EXPECT_EQ(seq[0][0], 45);
  EXPECT_EQ(seq[1][0], 135);
}

TEST_F(SmallTable, EnantiomorphWordsFlipFixedPhases) {
  symblock.centric = 0;
  add(1, 2, 3, 13, -(360 + 0) * 1000 + 180000);  // one restricted symbol
  add(2, 1, 0, 1, 45200);                        // a surplus general origin reflection at 45
  phasecount.enantiomorph_candidates = {2, 0, 0};
  trialsetup.permutations = 1;
  const auto seq = sequence(0.0f);
  const std::vector<std::vector<int>> want = {{360, 45}, {180, 45}, {360, 315}, {180, 315}};
  EXPECT_EQ(seq, want);
  EXPECT_EQ(phasecount.enantiomorph_candidates[0], -2);
}

// A random trial whose sum of alphas keeps growing: a chain of 130
// reflections, each fixed by one triplet with an anchor of known phase and
// the reflection before it, with negative values |kappa| that grow by 2.2 %
// a link.  Each cycle determines one more link and the sum grows by more
// than 2 %, so only the cycle cap ends the refinement: at most 100 cycles
// and the final one (without the cap, about 130).
TEST_F(SmallTable, TangentCyclesStopAtTheCap) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  set_phase_index_limits(200, 10, 10);
  const int n = 130;
  for (int r = 1; r <= n; ++r) add(r, 1, 1, 1, 0);
  clear_relation_store();
  double kappa = 1.0;
  for (int r = 2; r <= n; ++r, kappa *= 1.022)
    ASSERT_TRUE(append_triplet(r, 1, r == 2 ? 1 : r - 1, -static_cast<int>(std::lround(100.0 * kappa)), 0));
  ASSERT_LT(kappa, 20.0) << "the value field holds |kappa| up to 20.47";
  ASSERT_EQ(build_relation_index(n), 0);
  phaseopts.random_mode = 1;
  trialsetup.random_first_cycles = n;
  for (int p = 1; p < n; ++p) phasestate.iorde[ix(p)] = n + 1 - p;  // the far end of the chain first
  trial.w[1] = 1.0f;
  trial.t[1] = 90;
  const int cycles = tangent_cycles(1);
  EXPECT_GE(cycles, kMaxTangentCycles);
  EXPECT_LE(cycles, kMaxTangentCycles + 2);
  int determined = 0;
  for (int r = 2; r <= n; ++r) determined += trial.determined[ix(r)];
  EXPECT_GE(determined, kMaxTangentCycles - 2) << "the chain grew one link a cycle";
}

TEST(Divergence, DefaultPhases) {
  const int cases[][2] = {{1, 360}, {3, 30}, {4, 45}, {7, 90}, {11, 150}, {13, 360}, {24, 45}, {33, 360}};
  for (const auto& c : cases) EXPECT_EQ(default_phase(c[0]), c[1]) << c[0];
}

// The psi-zero groups of list 9 are matched to their weak reflections by
// indices: a weak reflection without relations does not shift the others.
TEST(PsiZeroGroups, MatchedByIndices) {
  reset_phase_blocks();
  ASSERT_EQ(set_space_group("p 1"), 0);
  set_phase_index_limits(5, 5, 5);
  const int strong[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int weak[][3] = {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}};  // positions 4, 5, 6 (6 the weakest)
  for (const auto& h : strong) {
    const int r = ++phasetab.nr;
    phasetab.code[ix(r)] = make_code_word(h[0], h[1], h[2], 2.0f);
  }
  for (const auto& h : strong) {
    compactrefl.code.push_back(phase_super_index(h[0], h[1], h[2]) + phasecodes.code_offset);
    compactrefl.e.push_back(2.0f);
  }
  for (const auto& h : weak) {
    compactrefl.code.push_back(phase_super_index(h[0], h[1], h[2]) + phasecodes.code_offset);
    compactrefl.e.push_back(0.1f);
  }
  // Weakest first: (1, 0, 1) closes on reflections 1 and 3; (0, 1, 1) has
  // no relation; (1, 1, 0) closes on 1 and 2.
  const std::vector<std::vector<std::array<int, 2>>> groups = {{{-1, -3}}, {{-1, -2}, {1, 2}}};
  const std::vector<int> found = match_psizero_groups(groups);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], 6);
  EXPECT_EQ(found[1], 4) << "by position it would have been 5";
}

}  // namespace
}  // namespace pulx
