#include "extraction/overlap_clumps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "extraction/reflection_order.h"
#include "extraction/tests/linked_pattern.h"
#include "numeric/random_uniform.h"
#include "pattern/pattern_blocks.h"

namespace pulx::testing {
namespace {

class OverlapClumpsTest : public LinkedPatternTest {
 protected:
  std::vector<int> sizes() const {
    std::vector<int> s;
    for (int r = 1; r <= reflcnt.nref; ++r) s.push_back(overlapclumps.group_size[static_cast<std::size_t>(r)]);
    return s;
  }
};

// Five reflections of FWHM 1: 20.0, 20.5, 21.0 in a row, then 23.0 and
// 23.05.  Exactly p FWHM apart counts as overlapping.
TEST_F(OverlapClumpsTest, GroupsOfOverlappingNeighbours) {
  make_pattern(18.0f, 0.02f, 401, 10.0f);
  set_reflections({{1, 0, 0, 20.0f, 1.0f, 1}, {0, 1, 0, 20.5f, 1.0f, 1}, {0, 0, 1, 21.0f, 1.0f, 1},
                   {1, 1, 0, 23.0f, 1.0f, 1}, {1, 0, 1, 23.05f, 1.0f, 1}},
                  6.0f, false);
  struct Case {
    int mode;
    float factor;
    std::vector<int> expected;
    int largest;
  };
  for (const Case& c : {Case{1, 0.5f, {3, 3, 3, 2, 2}, 3}, Case{0, 0.5f, {3, 0, 0, 2, 0}, 3},
                        Case{1, 0.49f, {1, 1, 1, 2, 2}, 2}, Case{0, 0.01f, {1, 1, 1, 1, 1}, 1}}) {
    EXPECT_EQ(count_overlap_groups(c.mode, c.factor), c.largest) << c.mode << " " << c.factor;
    EXPECT_EQ(sizes(), c.expected) << c.mode << " " << c.factor;
  }
  reflcnt.nref = 0;
  extrlink.nref = 0;
  EXPECT_EQ(count_overlap_groups(1, 0.5f), -99999);
}

// A member of a similar-intensity group lies within 0.5 to 1.5 times its
// predecessor's intensity, both limits included.
TEST_F(OverlapClumpsTest, SimilarIntensityGroups) {
  make_pattern(18.0f, 0.02f, 401, 10.0f);
  set_reflections({{1, 0, 0, 20.0f, 1.0f, 100}, {0, 1, 0, 20.2f, 1.0f, 150}, {0, 0, 1, 20.4f, 1.0f, 75},
                   {1, 1, 0, 20.6f, 1.0f, 200}, {1, 0, 1, 20.8f, 1.0f, 100}},
                  6.0f, false);
  EXPECT_EQ(similar_intensity_groups(1, 5, 0.5f), 5);
  EXPECT_EQ(sizes(), (std::vector<int>{3, 3, 3, 2, 2}));
  // Only reflections 2 to 3: 150 then 75, the lower limit.
  EXPECT_EQ(similar_intensity_groups(2, 3, 0.5f), 2);
  xrefl.r(3, kRflIntensity) = 74.0f;
  EXPECT_EQ(similar_intensity_groups(1, 5, 0.5f), 4);
  EXPECT_EQ(sizes(), (std::vector<int>{2, 2, 1, 2, 2}));
}

// The clumps re-sort the list by 2-theta in the middle of the fit.  Every
// value of a reflection travels with it, including those the Part's list
// of travelling columns leaves out: the Lorentz-polarisation factor, the
// carried and source intensities of `xdata` (with the prior E, w and the
// copy of the carried intensity), the profile constants and the
// widths recorded for the interval hand-over.
TEST_F(OverlapClumpsTest, ResortKeepsEveryValueWithItsReflection) {
  make_pattern(18.0f, 0.02f, 401, 10.0f);
  // Reflections 2 and 3 out of order, as a refined cell can leave them.
  set_reflections({{1, 0, 0, 20.0f, 0.1f, 500}, {0, 1, 0, 21.2f, 0.12f, 700}, {0, 0, 1, 21.0f, 0.11f, 300},
                   {1, 1, 0, 23.0f, 0.1f, 400}},
                  6.0f, true);
  for (int r = 1; r <= 4; ++r) {
    xrefl.r(r, kRflLp) = 10.0f * r;
    xdata.r(r, kXdCarried) = 100.0f * r;
    xdata.r(r, kXdSource) = 1000.0f * r;
    xdata.r(r, kXdPriorE) = 2.0f * r;
    xdata.r(r, kXdPriorWeight) = 0.1f * r;
    xdata.r(r, kXdCarriedCopy) = 5.0f * r;
    extrhand.width[static_cast<std::size_t>(r)] = 0.01f * r;
    extrhand.recorded[static_cast<std::size_t>(r)] = static_cast<unsigned char>(r);
  }
  const float c5_of_second = profile_constants.c[2][5];
  one_interval(1, 401, 1, 4);
  extrswitch.random_value = 2.0f;
  extrfit.quiet = 1;
  EXPECT_TRUE(build_overlap_clumps(1));
  // The former reflection 3 (0 0 1) is now second, with all its values.
  EXPECT_EQ(xrefl.iv(2, kRflL), 1);
  EXPECT_FLOAT_EQ(xrefl.rv(2, kRflTth), 21.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(2, kRflIntensity), 300.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(2, kRflLp), 30.0f);
  EXPECT_FLOAT_EQ(xdata.rv(2, kXdCarried), 300.0f);
  EXPECT_FLOAT_EQ(xdata.rv(2, kXdSource), 3000.0f);
  EXPECT_FLOAT_EQ(xdata.rv(2, kXdPriorE), 6.0f);
  EXPECT_FLOAT_EQ(xdata.rv(2, kXdPriorWeight), 0.3f);
  EXPECT_FLOAT_EQ(xdata.rv(2, kXdCarriedCopy), 15.0f);
  EXPECT_FLOAT_EQ(extrhand.width[2], 0.03f);
  EXPECT_EQ(extrhand.recorded[2], 3);
  EXPECT_EQ(xrefl.iv(3, kRflK), 1);
  EXPECT_FLOAT_EQ(profile_constants.c[3][5], c5_of_second);
  EXPECT_FLOAT_EQ(xdata.rv(3, kXdCarried), 200.0f);
  EXPECT_FLOAT_EQ(extrend.intensity_copy[3], 700.0f);
  // A list in order is left as it is.
  EXPECT_FALSE(build_overlap_clumps(1));
}

// Two groups of overlapping peaks separated by background: two clumps,
// listed with the banner of the second entry and the closing line of the
// last ordinary interval.
TEST_F(OverlapClumpsTest, ClumpsBetweenBackgroundAndTheirListing) {
  make_pattern(18.0f, 0.01f, 1001, 10.0f);
  set_reflections({{1, 0, 0, 20.0f, 0.1f, 500}, {0, 1, 0, 20.04f, 0.1f, 600}, {0, 0, 1, 24.0f, 0.1f, 300},
                   {1, 1, 0, 24.03f, 0.1f, 400}, {1, 0, 1, 26.0f, 0.1f, 400}},
                  6.0f, true);
  one_interval(1, 1001, 1, 5);
  extrswitch.random_value = 0.5f;
  build_overlap_clumps(1);
  ASSERT_EQ(overlapclumps.clumps.size(), 2u);
  EXPECT_EQ(overlapclumps.any_overlap, 1);
  const Clump& a = overlapclumps.clumps[0];
  const Clump& b = overlapclumps.clumps[1];
  EXPECT_EQ(a.first_refl, 1);
  EXPECT_EQ(a.last_refl, 2);
  EXPECT_EQ(b.first_refl, 3);
  EXPECT_EQ(b.last_refl, 4);
  // Each clump ends where the counts are back at the background.
  EXPECT_LE(obs(a.last_point), 1.1f * bkg(a.last_point));
  EXPECT_LT(tth(a.first_point), 20.0f);
  EXPECT_GT(tth(a.last_point), 20.04f);
  EXPECT_LT(tth(b.first_point), 24.0f);
  EXPECT_LT(tth(b.last_point), 26.0f - 0.1f);
  const std::string out = listing();
  EXPECT_NE(out.find("          ***      Random Intensity Decomposition         ***\n"), std::string::npos);
  EXPECT_NE(out.find("  The parameter used in the overlapping definition is    0.50\n"), std::string::npos);
  EXPECT_NE(out.find("   2th-min   2th-max  nr. refl.  nr. overlapped refl.\n"), std::string::npos);
  EXPECT_NE(out.find("         2", out.find("nr. overlapped refl.")), std::string::npos);
  EXPECT_NE(out.find("          ***" + std::string(45, ' ') + "***\n"), std::string::npos);
}

// A group of two overlapping peaks whose summed intensity is divided
// wrongly: the trials move the division towards the counts and keep the sum.
class RandomDecomposition : public OverlapClumpsTest {
 protected:
  // Peaks of true areas `a1`, `a2` at 30.0 and 30.03 degrees (FWHM 0.1),
  // a lone one at 32; the fit starts from `i1`, `i2`.
  void prepare(float a1, float a2, float i1, float i2) {
    make_pattern(28.0f, 0.01f, 601, 20.0f);
    set_reflections({{1, 0, 0, 30.0f, 0.1f, a1}, {0, 1, 0, 30.03f, 0.1f, a2}, {0, 0, 1, 32.0f, 0.1f, 800}}, 6.0f,
                    true);
    xrefl.r(1, kRflIntensity) = i1;
    xrefl.r(2, kRflIntensity) = i2;
    calculated_profile();
    one_interval(1, 601, 1, 3);
    extrswitch.random_switch = 1;
    extrswitch.random_value = 0.5f;
    extrswitch.seed_in = extrswitch.seed_out = kExtrStartSeed;
    extrfit.quiet = 1;
    build_overlap_clumps(1);
  }
  static std::int32_t seed_after(int draws) {
    std::int32_t s = kExtrStartSeed;
    float u;
    for (int i = 0; i < draws; ++i) random_uniform(s, s, u);
    return s;
  }
};

TEST_F(RandomDecomposition, TrialsImproveTheDivisionAndKeepTheSum) {
  prepare(1000.0f, 3000.0f, 2000.0f, 2000.0f);
  ASSERT_EQ(overlapclumps.clumps.size(), 1u);
  random_intensity_decomposition(2, 11);
  const float i1 = xrefl.rv(1, kRflIntensity), i2 = xrefl.rv(2, kRflIntensity);
  EXPECT_NEAR(i1 + i2, 4000.0f, 0.05f);
  EXPECT_LT(std::fabs(i1 - 1000.0f), 500.0f) << i1;
  EXPECT_FLOAT_EQ(xrefl.rv(3, kRflIntensity), 800.0f);  // not in a group
  // One group of two: 10 (2 + 2) / 2 = 20 trials of two numbers each.
  EXPECT_EQ(extrswitch.seed_in, seed_after(40));
  EXPECT_EQ(extrswitch.seed_out, extrswitch.seed_in);
  // The calculated profile is that of the new intensities.
  const int peak = 201;
  EXPECT_NEAR(calc(peak), i1 * profile_at(1, tth(peak)) + i2 * profile_at(2, tth(peak)), 0.05);

  // The same start repeats exactly.
  const float first = i1;
  prepare(1000.0f, 3000.0f, 2000.0f, 2000.0f);
  random_intensity_decomposition(2, 13);
  EXPECT_EQ(xrefl.rv(1, kRflIntensity), first);
}

TEST_F(RandomDecomposition, ThreeInAGroupGetFortyTrials) {
  make_pattern(28.0f, 0.01f, 601, 20.0f);
  set_reflections({{1, 0, 0, 30.0f, 0.1f, 1000}, {0, 1, 0, 30.03f, 0.1f, 1200}, {0, 0, 1, 30.06f, 0.1f, 900}},
                  6.0f, true);
  for (int r = 1; r <= 3; ++r) xrefl.r(r, kRflIntensity) = 1000.0f;
  calculated_profile();
  one_interval(1, 601, 1, 3);
  extrswitch.random_value = 0.5f;
  extrfit.quiet = 1;
  build_overlap_clumps(1);
  random_intensity_decomposition(2, 11);
  EXPECT_EQ(extrswitch.seed_in, seed_after(40 * 3));  // 10 (9 / 2 truncated) trials of three
  float sum = 0.0f;
  for (int r = 1; r <= 3; ++r) sum += xrefl.rv(r, kRflIntensity);
  EXPECT_NEAR(sum, 3000.0f, 0.05f);
}

TEST_F(RandomDecomposition, AnExactFitRunsNoTrial) {
  prepare(1000.0f, 3000.0f, 1000.0f, 3000.0f);
  random_intensity_decomposition(2, 11);
  EXPECT_EQ(extrswitch.seed_in, kExtrStartSeed);
  EXPECT_FLOAT_EQ(xrefl.rv(1, kRflIntensity), 1000.0f);
  EXPECT_LE(std::fabs(overlapclumps.agreement), 1e-6f);
}

TEST_F(RandomDecomposition, WithoutOverlapNothingHappens) {
  make_pattern(28.0f, 0.01f, 601, 20.0f);
  set_reflections({{1, 0, 0, 30.0f, 0.1f, 1000}, {0, 0, 1, 32.0f, 0.1f, 800}}, 6.0f, true);
  xrefl.r(1, kRflIntensity) = 500.0f;
  calculated_profile();
  one_interval(1, 601, 1, 2);
  extrswitch.random_value = 0.5f;
  extrfit.quiet = 1;
  build_overlap_clumps(1);
  EXPECT_EQ(overlapclumps.any_overlap, 0);
  random_intensity_decomposition(2, 11);
  EXPECT_EQ(extrswitch.seed_in, kExtrStartSeed);
  EXPECT_FLOAT_EQ(xrefl.rv(1, kRflIntensity), 500.0f);
}

// The three scaled estimates of the difference modes; a sum of zero gives
// estimates of zero, never a division by zero.
TEST_F(OverlapClumpsTest, MixedReferenceEstimates) {
  make_pattern(28.0f, 0.01f, 601, 20.0f);
  set_reflections({{1, 0, 0, 30.0f, 0.1f, 100, 2, 4.0f}, {0, 0, 1, 32.0f, 0.1f, 300, 4, 2.0f}}, 6.0f, false);
  intervals.count = 3;
  intervals.first_refl[3] = 1;
  intervals.last_refl[3] = 2;
  xrefl.r(1, kRflRefValue) = 3.0f;
  xrefl.r(2, kRflRefValue) = 4.0f;
  xrefl.r(1, kRflDifInt) = 80.0f;
  xrefl.r(2, kRflDifInt) = 0.0f;
  extrset.dif_value = 0.25f;
  mix_reference_intensities();
  // S = 25; I/(m Lp) = 12.5 and 37.5: kI = 0.5; D/(m Lp) = 10 and 0: kD = 2.5.
  EXPECT_FLOAT_EQ(xrefl.rv(1, kRflMixInt), 0.75f * 0.5f * 12.5f);
  EXPECT_FLOAT_EQ(xrefl.rv(2, kRflMixInt), 0.75f * 0.5f * 37.5f);
  EXPECT_FLOAT_EQ(xrefl.rv(1, kRflMixDif), 0.25f * 2.5f * 10.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(1, kRflMixCarried), 0.0f);  // no carried intensity: no scale
  EXPECT_TRUE(std::isfinite(xrefl.rv(2, kRflMixCarried)));
}

}  // namespace
}  // namespace pulx::testing
