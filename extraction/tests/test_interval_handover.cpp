#include "extraction/interval_handover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/pattern_fixture.h"
#include "extraction/tests/synthetic_pbca.h"

using namespace pulx;
using pulx::testing::Hkl;
using pulx::testing::PatternFixture;
using pulx::testing::Refl;

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

double true_h2(double tth) {
  const double t = std::tan(0.5 * tth * kRad);
  return 0.004 + 0.002 * t + 0.003 * t * t;
}

// The Pbca reflections of 10-100 degrees in three overlapping ordinary
// intervals (entries 2, 3, 4; entry 1 the standard peak, entry 5 the full
// pattern).
class Handover : public ::testing::Test {
 protected:
  PatternFixture pat{10.0f, 0.02f, 4501};
  std::vector<Refl> refl = pulx::testing::pbca_reflections(9.0, 10.0, 16.0, 1.5406, 10.0, 100.0);
  int n = 0;

  void SetUp() override {
    reset_extraction_blocks();
    reset_fit_blocks();
    std::vector<Hkl> hkl;
    for (const Refl& r : refl) hkl.push_back(r.hkl);
    pat.set_reflections(hkl);
    pat.set_cell(9.0, 10.0, 16.0, 90.0, 90.0, 90.0, 3);
    n = pat.nref;
    for (int r = 1; r <= n; ++r) pat.refl_tth[r - 1] = static_cast<float>(refl[r - 1].tth);
    Intervals& iv = intervals;
    iv.count = 5;
    const int ranges[5][2] = {{1, 1}, {1, n / 3}, {n / 3 - 10, 2 * n / 3}, {2 * n / 3 - 10, n}, {1, n}};
    for (int e = 1; e <= 5; ++e) {
      iv.first_refl[e] = iv.wide_first_refl[e] = ranges[e - 1][0];
      iv.last_refl[e] = iv.wide_last_refl[e] = ranges[e - 1][1];
    }
    profcode.code = kGaussian;
  }

  // Closes entry i - 1 with the given widths and intensities of its
  // reflections.
  void close(int i, double (*width)(double), double (*intensity)(int)) {
    for (int r = intervals.first_refl[i - 1]; r <= intervals.last_refl[i - 1]; ++r) {
      profile_constants.c[r][5] = static_cast<float>(width(pat.refl_tth[r - 1]));
      pat.intensity[r - 1] = static_cast<float>(intensity(r));
    }
    extrfit.interval = i;
    close_interval(0);
  }
  float W(int r) const { return extrhand.width[r]; }
};

double law_width(double tth) { return std::sqrt(true_h2(tth)); }

// Widths rising through 0.10 at the angle g_mid.
double g_mid = 0.0;
double straddling(double tth) { return 0.10 + 0.002 * (tth - g_mid); }

}  // namespace

// Carried intensities: the first interval's are copied; a later interval
// averages the reflections it shares with the one before.  The final
// parameters of each closed interval are kept.
TEST_F(Handover, CarriedIntensitiesAndParameterRecords) {
  extrfit.saved.param[2] = 0.011f;
  close(3, law_width, [](int r) { return 1.0 * r; });
  EXPECT_EQ(extrhand.param[3][2], 0.011f);
  const int e3 = intervals.first_refl[3], l2 = intervals.last_refl[2];
  for (int r = 1; r <= l2; ++r) ASSERT_EQ(pat.carried[r - 1], static_cast<float>(r)) << r;
  extrfit.saved.param[2] = 0.022f;
  close(4, law_width, [](int r) { return 2.0 * r; });
  EXPECT_EQ(extrhand.param[4][2], 0.022f);
  for (int r = e3; r <= intervals.last_refl[3]; ++r) {
    const float expected = r <= l2 ? 1.5f * r : 2.0f * r;
    ASSERT_FLOAT_EQ(pat.carried[r - 1], expected) << r;
  }
  // Entries 1 and 2 close nothing.
  pat.carried[0] = -1.0f;
  extrfit.interval = 2;
  close_interval(0);
  EXPECT_EQ(pat.carried[0], -1.0f);
}

// The width join shifts a later interval's widths onto the width recorded
// for the reflection before its first one when they all lie on one side of
// it; widths on both sides stay; a reflection without a recorded width
// before it leaves the widths as they are.
TEST_F(Handover, WidthJoin) {
  const int e3 = intervals.first_refl[3];
  close(3, [](double) { return 0.10; }, [](int) { return 1.0; });
  EXPECT_FLOAT_EQ(W(e3 - 1), 0.10f);
  // All above: lowered so that the first takes 0.10, the slope kept.
  close(4, [](double tth) { return 0.20 + 0.001 * tth; }, [](int) { return 1.0; });
  for (int r = e3; r <= intervals.last_refl[3]; ++r)
    ASSERT_NEAR(W(r), 0.10 + 0.001 * pat.refl_tth[r - 1] - 0.001 * pat.refl_tth[e3 - 1], 1e-6) << r;
  // Widths on both sides of the recorded one stay as they are.
  reset_extrhand();
  close(3, [](double) { return 0.10; }, [](int) { return 1.0; });
  g_mid = 0.5 * (pat.refl_tth[e3 - 1] + pat.refl_tth[intervals.last_refl[3] - 1]);
  close(4, straddling, [](int) { return 1.0; });
  for (int r = e3; r <= intervals.last_refl[3]; ++r) ASSERT_NEAR(W(r), straddling(pat.refl_tth[r - 1]), 1e-6) << r;
  // Nothing recorded before the interval (no earlier close in this run):
  // the interval keeps its own widths.
  reset_extrhand();
  close(4, [](double) { return 0.30; }, [](int) { return 1.0; });
  for (int r = e3; r <= intervals.last_refl[3]; ++r) ASSERT_FLOAT_EQ(W(r), 0.30f) << r;
}

// The shape value recorded: eta of the law for the pseudo-Voigt, the
// table's C2 (the Pearson power) otherwise.
TEST_F(Handover, ShapeValues) {
  profcode.code = kPseudoVoigt;
  profpar.p[4] = 0.6f;
  profpar.p[5] = 0.1f;
  close(3, law_width, [](int) { return 1.0; });
  const int r = intervals.last_refl[2];
  const double t = std::tan(0.5 * pat.refl_tth[r - 1] * kRad);
  EXPECT_NEAR(extrhand.shape[r], 0.6 + 0.1 * t, 1e-6);
  profcode.code = kPearsonVII;
  profile_constants.c[r][2] = 2.5f;
  close(3, law_width, [](int) { return 1.0; });
  EXPECT_EQ(extrhand.shape[r], 2.5f);
}

// The full pattern starts from the mean zero shift, asymmetry and cell of
// the intervals and a width law fitted to their recorded widths.
TEST_F(Handover, FullPatternStartFitsTheWidthLaw) {
  for (int i = 3; i <= 5; ++i) {
    extrfit.saved.param = {};
    extrfit.saved.param[2] = 0.01f * (i - 2);  // zero shifts 0.01, 0.02, 0.03
    extrfit.saved.param[6] = 0.1f * (i - 2);
    for (int j = 0; j < 6; ++j) {
      extrfit.saved.param[10 + j] = pat.recip[j];
      extrfit.saved.param[27 + j] = pat.metric[j];
    }
    close(i, law_width, [](int) { return 1.0; });
  }
  profsaved.handover_shape = 0.9f;
  int status = 0;
  full_pattern_start(status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(extrset.zero, 0.02, 1e-6);
  EXPECT_NEAR(extrset.asymmetry, 0.2, 1e-6);
  EXPECT_NEAR(extrlink.recip[0], 1.0 / 9.0, 1e-6);
  const float* p = profpar.p.data();
  EXPECT_NEAR(p[1], 0.004, 2e-5);
  EXPECT_NEAR(p[2], 0.002, 1e-4);
  EXPECT_NEAR(p[3], 0.003, 1e-4);
  EXPECT_EQ(p[4], 0.0f) << "Gaussian: no shape";
  EXPECT_EQ(profsaved.width[1], p[1]) << "the guards fall back on the new law";
  EXPECT_EQ(profsaved.width[3], p[3]);
}

// A law that misses the first interval's widths by more than 10 per cent
// gives way to the mean squared width; so does the trial strategy 3; the
// Lorentzian keeps that width in its 1/cos(theta) term.
TEST_F(Handover, ConstantWidthFallBacks) {
  struct Case {
    const char* what;
    int code, strategy;
    bool misfit;
  };
  for (const Case& c : {Case{"misfit", kGaussian, 0, true}, Case{"strategy 3", kGaussian, 3, false},
                        Case{"Lorentzian, strategy 3", kLorentzian, 3, false}}) {
    SCOPED_TRACE(c.what);
    reset_extrhand();
    profcode.code = c.code;
    extrctl.strategy = c.strategy;
    for (int i = 3; i <= 5; ++i) {
      extrfit.saved.param = {};
      for (int j = 0; j < 6; ++j) {
        extrfit.saved.param[10 + j] = pat.recip[j];
        extrfit.saved.param[27 + j] = pat.metric[j];
      }
      close(i, law_width, [](int) { return 1.0; });
    }
    // The first interval's widths made twice as large as the law's.
    if (c.misfit)
      for (int r = intervals.first_refl[2]; r <= intervals.last_refl[2]; ++r) extrhand.width[r] *= 2.0f;
    double sum = 0.0;
    int count = 0;
    for (int r = intervals.first_refl[2]; r <= intervals.last_refl[4]; ++r, ++count) sum += W(r) * W(r);
    int status = 0;
    full_pattern_start(status);
    ASSERT_EQ(status, 0);
    const float* p = profpar.p.data();
    if (c.code == kLorentzian) {
      EXPECT_EQ(p[1], 0.0f);
      EXPECT_NEAR(p[2], std::sqrt(sum / count), 1e-4);
    } else {
      EXPECT_NEAR(p[1], sum / count, 1e-6);
      EXPECT_EQ(p[2], 0.0f);
    }
    EXPECT_EQ(p[3], 0.0f);
  }
}

// A pseudo-Voigt interval with a negative recorded eta starts the full
// pattern as a pure Lorentzian; an asymmetry below -1 becomes 0.
TEST_F(Handover, PseudoVoigtShapeStart) {
  profcode.code = kPseudoVoigt;
  profpar.p[4] = -0.2f;
  for (int i = 3; i <= 5; ++i) {
    extrfit.saved.param = {};
    extrfit.saved.param[6] = -2.0f;
    for (int j = 0; j < 6; ++j) {
      extrfit.saved.param[10 + j] = pat.recip[j];
      extrfit.saved.param[27 + j] = pat.metric[j];
    }
    close(i, law_width, [](int) { return 1.0; });
  }
  int status = 0;
  full_pattern_start(status);
  EXPECT_EQ(profpar.p[4], 1.0f);
  EXPECT_EQ(profpar.p[5], 0.0f);
  EXPECT_EQ(extrset.asymmetry, 0.0f);
}

// Intervals without reflections leave the width-law system without a
// single equation: it is reported singular and the status is -1.
TEST_F(Handover, SingularWidthLaw) {
  for (int e = 2; e <= 4; ++e) {
    intervals.first_refl[e] = 5;
    intervals.last_refl[e] = 4;
  }
  int status = 0;
  ::testing::internal::CaptureStdout();
  full_pattern_start(status);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("Singular least squares matrix"), std::string::npos) << out;
}
