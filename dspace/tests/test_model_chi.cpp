// The direct-space search's profile chi against numpy on the simulated
// P 21/c pattern of tools/oracles/profile_chi_fixture.py ("mchi" lines),
// with the program's own profile tables, and its value 1.0 when nothing is
// calculated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/tests/profile_chi_oracle.h"
#include "extraction/extraction_blocks.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

class ModelChi : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_extraction_blocks();
    reset_atom_model();
    reset_species();
    ensure_sine_table();
  }
  void TearDown() override { reset_module_arrays(); }
};

TEST_F(ModelChi, AgreesWithNumpyAndRisesWhenAnAtomMoves) {
  const test::Oracle o = test::read_oracle();
  ASSERT_EQ(o.model_chi.count("all"), 1u);
  ASSERT_EQ(o.model_chi.count("moved"), 1u);
  test::load_profile_chi_oracle(o);
  ASSERT_EQ(prepare_profile_tables(1), 0);
  float chi = -1.0f;
  ASSERT_EQ(model_chi(chi), 0);
  const double want = o.model_chi.at("all");
  EXPECT_NEAR(chi, want, 1e-5 * want);
  // A and B are left per reflection: B is 0 in a centric group, A not.
  EXPECT_NE(reflprof.a[1], 0.0f);
  EXPECT_EQ(reflprof.b[1], 0.0f);
  // The first atom 0.5 A along a.
  atomlist.coord[1][0] += 0.5f / 7.1f;
  float moved = -1.0f;
  ASSERT_EQ(model_chi(moved), 0);
  const double want_moved = o.model_chi.at("moved");
  EXPECT_NEAR(moved, want_moved, 1e-5 * want_moved);
  EXPECT_GT(moved, chi);
  std::cout << "model_chi: " << chi << " against numpy " << want << " (relative " << std::fabs(chi - want) / want
            << "), moved atom " << moved << " against " << want_moved << " (relative "
            << std::fabs(moved - want_moved) / want_moved << ")\n";
}

TEST_F(ModelChi, NothingCalculatedGivesOne) {
  const test::Oracle o = test::read_oracle();
  {
    SCOPED_TRACE("every code 0");
    test::load_profile_chi_oracle(o);
    ASSERT_EQ(prepare_profile_tables(1), 0);
    for (int j = 1; j <= natom(); ++j) atomlist.code[static_cast<std::size_t>(j)] = 0;
    float chi = 0.0f;
    ASSERT_EQ(model_chi(chi), 0);
    EXPECT_EQ(chi, 1.0f);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("every reflection at or below 10 degrees");
    test::load_profile_chi_oracle(o);
    for (int i = 1; i <= reflcnt.nref; ++i) xrefl.r(i, 12) = 10.0f - 0.001f * static_cast<float>(i);
    ASSERT_EQ(prepare_profile_tables(1), 0);
    float chi = 0.0f;
    ASSERT_EQ(model_chi(chi), 0);
    EXPECT_EQ(chi, 1.0f);
    for (int p = 1; p <= npoints; ++p) ASSERT_EQ(calc(p), 0.0f) << p;
  }
}

// The figure summed in interleaved lanes is the float the sums in point
// order give, bit for bit, on noisy patterns and on the awkward ones: odd
// lengths, points left out (with NaN marks and NaN counts there),
// negative weights and calculated counts, a sum at the 1e-8 limit, a
// figure exactly between two floats (which the bounds must send back to
// the sums in point order), values that are not finite.
TEST_F(ModelChi, TheLaneSumsGiveTheFigureOfTheSumsInPointOrder) {
  if (!eight_wide_paths()) GTEST_SKIP() << "no AVX2 on this processor: the figure is always summed in point order";
  struct Case {
    std::string name;
    int points;
    std::uint32_t seed;
    int kind;  // 0 noisy pattern, 1 odd values, 2 sum at the limit, 3 between two floats, 4 not finite
  };
  const std::vector<Case> cases = {
      {"noisy 6001 points", 6001, 1, 0},  {"noisy 6003 points", 6003, 2, 0}, {"noisy 7 points", 7, 3, 0},
      {"noisy 1 point", 1, 4, 0},         {"odd values", 4001, 5, 1},        {"odd values, short", 13, 6, 1},
      {"sum at 1e-8", 101, 7, 2},         {"between two floats", 9, 8, 3},   {"infinite count", 501, 9, 4},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const bool wide = eight_wide_paths();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_module_arrays();
    npoints = c.points;
    alloc_conteggi(1);
    alloc_calcfig(1);
    const std::uint64_t before = profile_chi_ordered_sums();
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int trial = 0; trial < 60; ++trial) {
      // A pattern of a few hundred peaks, the calculated one a little off
      // in position and scale, observed counts with Poisson noise.
      const float centre_shift = 0.3f * uni(rng), scale = 0.5f + uni(rng);
      for (int p = 1; p <= npoints; ++p) {
        const float x = static_cast<float>(p) * 0.05f;
        const float peak = std::pow(std::sin(x), 8.0f) * 400.0f + 20.0f;
        const float shifted = std::pow(std::sin(x + centre_shift), 8.0f) * 400.0f;
        std::poisson_distribution<int> counts_at(static_cast<double>(peak));
        obs(p) = static_cast<float>(counts_at(rng));
        bkg(p) = 20.0f + 0.001f * static_cast<float>(p);
        calc(p) = scale * shifted;
        counts(p, 5) = uni(rng) < 0.9f ? 1.0f : 0.0f;
        point_weight(p, 1) = 1.0f / std::max(obs(p), 1.0f);
        if (counts(p, 5) == 0.0f && uni(rng) < 0.2f) {
          obs(p) = nan;
          calc(p) = nan;
        }
      }
      proftables.s1 = 0.0f;
      proftables.s2 = 0.0f;
      for (int p = 1; p <= npoints; ++p)
        if (counts(p, 5) >= 1.0f) {
          proftables.s1 += point_weight(p, 1) * (obs(p) - bkg(p)) * (obs(p) - bkg(p));
          proftables.s2 += obs(p) - bkg(p);
        }
      if (c.kind == 1) {
        // Negative weights and calculated counts, marks of NaN (left out
        // of the sum of the calculated counts, kept in the residuals) and
        // above 1, tiny and huge values side by side (every count finite).
        for (int p = 1; p <= npoints; ++p)
          if (std::isnan(obs(p))) {
            obs(p) = 30.0f;
            calc(p) = 25.0f;
          }
        for (int p = 1; p <= npoints; p += 7) point_weight(p, 1) = -point_weight(p, 1);
        for (int p = 3; p <= npoints; p += 11) calc(p) = -calc(p);
        for (int p = 5; p <= npoints; p += 13) counts(p, 5) = nan;
        for (int p = 2; p <= npoints; p += 17) counts(p, 5) = 3.0f;
        for (int p = 4; p <= npoints; p += 19) calc(p) = 1.0e-30f;
        for (int p = 6; p <= npoints; p += 23) calc(p) = 1.0e20f * uni(rng);
      } else if (c.kind == 2) {
        // The calculated counts sum to about 1e-8, on either side.
        for (int p = 1; p <= npoints; ++p) {
          counts(p, 5) = 1.0f;
          calc(p) = 1.0e-8f / static_cast<float>(npoints) * (1.0f + (uni(rng) - 0.5f) * 1.0e-5f);
        }
      } else if (c.kind == 3) {
        // One point taking part, k = 0 and y - b = 1 + 2^-24: the figure
        // is exactly halfway between 1 and the next float.
        for (int p = 1; p <= npoints; ++p) counts(p, 5) = 0.0f;
        counts(5, 5) = 1.0f;
        calc(5) = 2.0f;
        obs(5) = 1.0f + 0x1p-23f;
        bkg(5) = 0x1p-24f;
        point_weight(5, 1) = 1.0f;
        proftables.s1 = 1.0f;
        proftables.s2 = 0.0f;
      } else if (c.kind == 4) {
        obs(npoints / 2) = inf;
        counts(npoints / 2, 5) = 1.0f;
      }
      eight_wide_paths() = false;
      const float ordered = profile_chi();
      eight_wide_paths() = true;
      const float lanes = profile_chi();
      eight_wide_paths() = wide;
      ASSERT_EQ(std::memcmp(&ordered, &lanes, sizeof(float)), 0)
          << "trial " << trial << ": in point order " << ordered << ", in lanes " << lanes;
    }
    // The halfway figure and the infinite count go back to the sums in
    // point order every time; a noisy pattern hardly ever (else the lanes
    // would be a detour that never pays).
    const std::uint64_t again = profile_chi_ordered_sums() - before;
    std::cout << c.name << ": 60 figures, " << again << " summed again in point order\n";
    if (c.kind == 3 || c.kind == 4) EXPECT_EQ(again, 60u);
    if (c.kind < 2 && c.points > 1) EXPECT_LE(again, 1u);
  }
}

TEST_F(ModelChi, RefusedWithoutTables) {
  float chi = 0.0f;
  EXPECT_EQ(model_chi(chi), -1);
  EXPECT_EQ(chi, 1.0f);
}

}  // namespace
}  // namespace pulx
