#include "extraction/profile_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/tests/pattern_fixture.h"

using namespace pulx;
using pulx::testing::Hkl;
using pulx::testing::PatternFixture;

// The window of points a reflection covers: on a pattern of 101 points
// from 20 degrees in steps of 0.1, a reflection at 25 with a reach of 0.25
// covers points 49..53 (24.8 to 25.2); a counts list whose step is 0, or a NaN reach,
// gives a window inside the points asked for (the step counts were
// infinite and their conversion to int undefined: the sanitized fuzzing
// stopped there).
TEST(ProfileFunctions, ProfileWindowStaysWithinThePoints) {
  reset_extrlink();
  PatternFixture pat(20.0f, 0.1f, 101);
  int q1 = 0, q2 = 0;
  profile_window(25.0, 0.25, 1, 101, q1, q2);
  EXPECT_EQ(q1, 49);
  EXPECT_EQ(q2, 53);
  profile_window(25.0, std::nan(""), 1, 101, q1, q2);
  EXPECT_GE(q1, 1);
  EXPECT_LE(q2, 101);
  EXPECT_LE(q1, q2);
  pat.patrange[2] = 0.0f;
  profile_window(25.0, 0.25, 1, 101, q1, q2);
  EXPECT_GE(q1, 1);
  EXPECT_LE(q2, 101);
  EXPECT_LE(q1, q2);
}

TEST(ProfileFunctions, LorentzPolarisation) {
  reset_extrlink();
  const double r = std::numbers::pi / 180.0;
  const double tth = 40.0;
  const double l = std::sin(tth * r) * std::sin(0.5 * tth * r);
  EXPECT_NEAR(lorentz_polarisation(tth), (1 + 0.8 * std::pow(std::cos(tth * r), 2)) / l, 1e-9);
  extrlink.neutron = 1;
  EXPECT_NEAR(lorentz_polarisation(tth), 1.0 / l, 1e-9);
  extrlink.neutron = 0;
  extrlink.datamode = 1;
  EXPECT_NEAR(lorentz_polarisation(tth), 1.0 / l, 1e-9);
  EXPECT_EQ(lorentz_polarisation(0.0), 1.0) << "no Bragg angle: Lp = 1";
  EXPECT_EQ(lorentz_polarisation(180.0), 1.0);
}

// ---------------------------------------------------------------------------
// Per-cycle set-up of an interval.

namespace {

class PrepareProfiles : public ::testing::Test {
 protected:
  PrepareProfiles() : pat(10.0f, 0.02f, 2001) {}
  void SetUp() override {
    reset_extraction_blocks();
    pat.bind();
    pat.set_cell(9.0, 10.0, 16.0, 90, 90, 90, 3);
    pat.set_reflections({{0, 0, 2}, {1, 1, 0}, {1, 1, 1}, {0, 2, 0}, {2, 0, 0}});
    for (int i = 1; i <= pat.n; ++i) pat.y(i) = 500.0f;
    extrlink.wavelength = 1.5406f;
    profcode.code = kGaussian;
    profpar.p = {0, 0.004f, 0.002f, 0.003f, 0.8f, 0, 0};
    profsaved.width = {0, 0.005f, 0.0f, 0.0f};
    profsaved.shape = {0, 0.9f, 0.0f, 0.0f};
    extrset.profile_range = 4.0f;
    // entry 1 the standard peak, 2 one interval, 3 the whole range
    intervals.count = 3;
    for (int e = 1; e <= 3; ++e) {
      intervals.first_point[e] = intervals.wide_first_point[e] = 1;
      intervals.last_point[e] = intervals.wide_last_point[e] = pat.n;
      intervals.first_refl[e] = intervals.wide_first_refl[e] = 1;
      intervals.last_refl[e] = intervals.wide_last_refl[e] = 5;
    }
    extrbgpoly.ncoef[2] = 3;
    extrbgpoly.current = {0, 100.0f, 20.0f, 5.0f};
    extrlink.origin() = 20.0f;
  }
  PatternFixture pat;
};

}  // namespace

TEST_F(PrepareProfiles, FillsAnglesConstantsIntensitiesAndBackground) {
  int state = -3;
  prepare_interval_profiles(1, 2, state);
  EXPECT_EQ(state, 3) << "a restored state is made positive";
  // 2-theta from the metric: 002 of c = 16 A at 1.5406 A.
  const double tth002 = 2.0 * std::asin(1.5406 / (2.0 * 8.0)) * 180.0 / std::numbers::pi;
  EXPECT_NEAR(extrlink.refl_tth(1), tth002, 1e-4);
  for (int r = 1; r <= 5; ++r) {
    const double tth = extrlink.refl_tth(r);
    const double H = std::sqrt(width_squared(kGaussian, profpar.p.data(), tth));
    EXPECT_NEAR(profile_constants.c[r][5], H, 1e-6);
    EXPECT_NEAR(profile_constants.c[r][4], std::min(3.0, 4.0 * H), 1e-6);
    EXPECT_NEAR(extrlink.lp(r), lorentz_polarisation(tth), 1e-3);
  }
  // State 3: the starting intensities are not set.
  EXPECT_EQ(extrlink.intensity(1), 0.0f);
  // Background: c1 + c2 u + c3 u^2 with u = 2-theta / T0 - 1.
  const double u = 30.0 / 20.0 - 1.0;
  EXPECT_NEAR(extrlink.bkg(1001), 100.0 + 20.0 * u + 5.0 * u * u, 1e-3);
}

TEST_F(PrepareProfiles, StartingIntensities) {
  for (int r = 1; r <= 5; ++r) {
    pat.carried[r - 1] = 10.0f * r;
    pat.source[r - 1] = 100.0f * r;
  }
  int state = 0;
  prepare_interval_profiles(1, 2, state);
  EXPECT_EQ(extrlink.intensity(3), 1.0f) << "no source: 1.0 in an ordinary interval";
  prepare_interval_profiles(1, 3, state);
  EXPECT_EQ(extrlink.intensity(3), 30.0f) << "no source: the carried intensity in the last";
  extrctl.source = 2;
  prepare_interval_profiles(1, 2, state);
  EXPECT_EQ(extrlink.intensity(3), 300.0f) << "the source's value";
  prepare_interval_profiles(1, 3, state);
  EXPECT_EQ(extrlink.intensity(3), 30.0f) << "last interval of a first run: carried";
  extrswitch.pass_count = 1;
  prepare_interval_profiles(1, 3, state);
  EXPECT_EQ(extrlink.intensity(3), 300.0f) << "last interval of a rerun: the source's value";
  pat.intensity[2] = -5.0f;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(extrlink.intensity(3), -5.0f) << "cycle 2 keeps the current intensity";
}

TEST_F(PrepareProfiles, BackgroundClippedToCountsAndStoredInLastInterval) {
  extrbgpoly.current = {0, 800.0f, 0, 0};
  for (int i = 1; i <= pat.n; ++i) pat.bkg_extr[i - 1] = 123.0f;
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(extrlink.bkg(10), 500.0f) << "lowered to the observed count";
  prepare_interval_profiles(2, 3, state);
  EXPECT_EQ(extrlink.bkg(10), 123.0f) << "the last interval takes the stored background";
  extrset.dif_mode = 2;
  prepare_interval_profiles(2, 3, state);
  EXPECT_EQ(extrlink.bkg(10), 800.0f) << "difference mode from cycle 2: recomputed, not clipped";
  extrset.dif_mode = 0;
  extrswitch.noba = 1;
  pat.bkg[9] = 42.0f;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(extrlink.bkg(10), 42.0f) << "a frozen background is left as it is";
}

TEST_F(PrepareProfiles, ZeroShiftCorrectsAbscissaAndIsClearedOnStandardPeak) {
  extrset.zero = 0.05f;
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_NEAR(extrlink.tth_corr(1), 10.0f - 0.1f, 1e-6);
  prepare_interval_profiles(1, 1, state);
  EXPECT_EQ(extrset.zero, 0.0f);
  extrset.zero = 0.05f;
  extrswitch.pass_count = 1;
  prepare_interval_profiles(1, 1, state);
  EXPECT_EQ(extrset.zero, 0.05f) << "a rerun keeps its zero shift";
}

TEST_F(PrepareProfiles, WidthGuardRestoresSavedWidth) {
  profpar.p[1] = 1e-6f;  // H far below two steps
  profpar.p[2] = profpar.p[3] = 0.0f;
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(profpar.p[1], 0.005f);
  // With prior information in cycle 1 only the constant term, made positive.
  extrstate.prior_info = 1;
  profsaved.width = {0, -0.006f, 0.001f, 0.002f};
  profpar.p[1] = 5.0f;  // H above 2 degrees
  prepare_interval_profiles(1, 2, state);
  EXPECT_EQ(profpar.p[1], 0.006f);
  EXPECT_EQ(profpar.p[2], 0.0f);
  EXPECT_EQ(profpar.p[3], 0.0f);
}

// A width or shape that is not a number fails its guard like one out of
// range (a comparison with NaN is false both ways).
TEST_F(PrepareProfiles, GuardsRestoreWidthAndShapeThatAreNotNumbers) {
  profpar.p[1] = std::nanf("");
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(profpar.p[1], 0.005f);
  profcode.code = kPseudoVoigt;
  profpar.p[4] = std::nanf("");
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(profpar.p[4], 0.9f);
  for (int r = 1; r <= extrlink.nref; ++r) EXPECT_TRUE(std::isfinite(profile_constants.c[r][0])) << r;
}

TEST_F(PrepareProfiles, ShapeGuardForPseudoVoigt) {
  profcode.code = kPseudoVoigt;
  profpar.p[4] = 0.3f;  // eta below 0.51
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(profpar.p[4], 0.9f);
  profpar.p[4] = 0.7f;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(profpar.p[4], 0.7f) << "a valid shape stays";
}

TEST_F(PrepareProfiles, CellGuardRestoresStartingCell) {
  for (int j = 0; j < 6; ++j) {
    extrctl.start_metric[j] = pat.metric[j];
    extrctl.start_cell[j] = pat.recip[j];
  }
  const float good_a = pat.recip[0];
  pat.recip[0] = 2.0f;  // a* so large that 200 has no Bragg angle
  pat.update_metric();
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(pat.recip[0], good_a);
  EXPECT_EQ(pat.metric[0], extrctl.start_metric[0]);
}

// Reciprocal angles that close no cell give some reflections a negative
// (sin theta / lambda)^2: the starting cell is restored, instead of Bragg
// angles of 0 and profiles that are not numbers.
TEST_F(PrepareProfiles, CellGuardRestoresACellWithoutPositiveMetric) {
  for (int j = 0; j < 6; ++j) {
    extrctl.start_metric[j] = pat.metric[j];
    extrctl.start_cell[j] = pat.recip[j];
  }
  const float good_a = pat.recip[0];
  pat.recip[5] = -1.5f;  // cos gamma* beyond -1
  pat.update_metric();
  int state = 0;
  prepare_interval_profiles(2, 2, state);
  EXPECT_EQ(pat.recip[0], good_a);
  EXPECT_EQ(pat.recip[5], extrctl.start_cell[5]);
  for (int r = 1; r <= extrlink.nref; ++r) {
    EXPECT_GT(extrlink.refl_tth(r), 0.0f) << r;
    EXPECT_TRUE(std::isfinite(profile_constants.c[r][0])) << r;
  }
}

TEST_F(PrepareProfiles, WidthHandOverBetweenIntervals) {
  // Two intervals: entries 2 and 3, whole range 4.
  intervals.count = 4;
  for (int f : {1, 2, 3, 4}) {
    intervals.first_point[f] = intervals.wide_first_point[f] = 1;
    intervals.last_point[f] = intervals.wide_last_point[f] = pat.n;
  }
  intervals.first_refl[2] = intervals.wide_first_refl[2] = 1;
  intervals.last_refl[2] = intervals.wide_last_refl[2] = 2;
  intervals.first_refl[3] = intervals.wide_first_refl[3] = 3;
  intervals.last_refl[3] = intervals.wide_last_refl[3] = 5;
  int state = 0;
  prepare_interval_profiles(1, 2, state);
  const double h2_last = width_squared(kGaussian, profpar.p.data(), extrlink.refl_tth(2));
  EXPECT_NEAR(profsaved.handover_width, h2_last, 1e-7);
  extrset.asymmetry = 0.2f;
  prepare_interval_profiles(1, 3, state);
  EXPECT_NEAR(profpar.p[1], h2_last, 1e-7) << "the width restarts as a constant";
  EXPECT_EQ(profpar.p[2], 0.0f);
  EXPECT_EQ(profpar.p[3], 0.0f);
  EXPECT_EQ(extrset.asymmetry, 0.0f) << "asymmetry cleared from entry 3 on";
}
