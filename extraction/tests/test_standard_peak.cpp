#include "extraction/standard_peak.h"

#include <cmath>
#include <numbers>

#include "extraction/tests/setup_fixture.h"

namespace pulx::testing {
namespace {

class StandardPeak : public ExtractionTest {
 protected:
  int select(float width_given = 0.0f) {
    int status = 0;
    select_standard_peak(width_given, fwhm, initial, warning, status);
    return status;
  }
  float fwhm = 0.0f, initial = -1.0f;
  int warning = -1;
};

TEST_F(StandardPeak, IsolatedPeakGivesWidthZeroShiftAndRange) {
  SimJob j;
  j.zero_error = 0.05f;
  make_store(j);
  store_isolated_peaks();
  ASSERT_GT(peaklist.npeak, 3);
  ASSERT_EQ(select(), 0);
  const Intervals& iv = intervals;
  const int E = iv.first_refl[1];
  ASSERT_GE(E, 1);
  EXPECT_EQ(iv.last_refl[1], E);
  EXPECT_EQ(iv.wide_first_refl[1], E);
  EXPECT_EQ(iv.wide_last_refl[1], E);
  const float R = xrefl.rv(E, kRflTth);
  // The chosen peak stands alone inside its range, near its reflection.
  EXPECT_LT(iv.start[1], R + 0.05f);
  EXPECT_GT(iv.end[1], R + 0.05f);
  for (int r = 1; r <= reflcnt.nref; ++r)
    if (r != E) EXPECT_FALSE(xrefl.rv(r, kRflTth) >= iv.start[1] && xrefl.rv(r, kRflTth) <= iv.end[1]) << r;
  EXPECT_FLOAT_EQ(iv.start[1], tth(iv.first_point[1]));
  EXPECT_FLOAT_EQ(iv.end[1], tth(iv.last_point[1]));
  EXPECT_EQ(iv.wide_first_point[1], iv.first_point[1]);
  EXPECT_EQ(iv.wide_last_point[1], iv.last_point[1]);
  // The zero shift is half the offset in 2-theta.
  EXPECT_NEAR(extrset.zero, 0.025f, 1e-5f);
  // The width measured at half height on the pattern.
  EXPECT_NEAR(fwhm, job.fwhm(R), 0.03f);
  EXPECT_FLOAT_EQ(profpar.p[1], fwhm * fwhm);
  EXPECT_FLOAT_EQ(profpar.p[4], 0.8f);
  EXPECT_FLOAT_EQ(profsaved.width[1], profpar.p[1]);
  EXPECT_FLOAT_EQ(profsaved.shape[1], 0.8f);
  EXPECT_GE(initial, 2.0f);
  EXPECT_LE(initial, 15.0f);
  EXPECT_NEAR(initial, std::clamp((iv.end[1] - iv.start[1]) / fwhm, 2.0f, 15.0f), 1e-4f);
  EXPECT_FLOAT_EQ(extrset.profile_range, initial);
  EXPECT_EQ(warning, 0);
}

TEST_F(StandardPeak, GivenWidthAndShapeByProfileCode) {
  make_store(SimJob{});
  store_isolated_peaks();
  profcode.code = 4;
  ASSERT_EQ(select(6.5f), 0);
  EXPECT_FLOAT_EQ(initial, 6.5f);
  EXPECT_FLOAT_EQ(extrset.profile_range, 6.5f);
  EXPECT_FLOAT_EQ(profpar.p[4], 0.7f);
  profcode.code = 1;
  datasets.neutron_data = 1;
  ASSERT_EQ(select(), 0);
  EXPECT_FLOAT_EQ(profpar.p[4], 1.6f);
}

TEST_F(StandardPeak, GivenZeroShiftMovesThePeaks) {
  SimJob j;
  j.zero_error = 0.05f;
  make_store(j);
  store_isolated_peaks();
  const float before = peaklist.peak_tth[1];
  extrset.zero_given = 1;
  extrset.zero = 0.05f;
  ASSERT_EQ(select(), 0);
  EXPECT_FLOAT_EQ(peaklist.peak_tth[1], before - 0.05f);
  EXPECT_NEAR(extrset.zero, 0.0f, 1e-5f);  // the residual after the given shift
}

// The Lorentzian law H = p1 tan(theta) + p2 / cos(theta) starts with the
// measured width in its 1/cos(theta) term: H at the standard peak's
// reflection is the measured FWHM (a squared width in p1 would give a width
// near zero there).
TEST_F(StandardPeak, LorentzianStartsWithTheWidthInItsConstantTerm) {
  make_store(SimJob{});
  store_isolated_peaks();
  profcode.code = 3;
  ASSERT_EQ(select(), 0);
  const float R = xrefl.rv(intervals.first_refl[1], kRflTth);
  const double theta = 0.5 * R * std::numbers::pi / 180.0;
  EXPECT_EQ(profpar.p[1], 0.0f);
  EXPECT_NEAR(profpar.p[2] / std::cos(theta), fwhm, 1e-6);
  EXPECT_EQ(profsaved.width[2], profpar.p[2]);
  extrset.nosi = 1;
  ASSERT_EQ(select(), 0);
  EXPECT_EQ(profpar.p[1], 0.0f);
  EXPECT_NEAR(profpar.p[2], 0.2f, 0.001f);  // 10 steps at the start of the pattern
}

TEST_F(StandardPeak, WithoutStandardPeakTheProfileStartsFromTheStep) {
  make_store(SimJob{});
  extrset.nosi = 1;
  initial = 4.25f;
  for (int code : {1, 2, 4}) {
    profcode.code = code;
    profpar.p[4] = 0.33f;
    ASSERT_EQ(select(), 0);
    EXPECT_FLOAT_EQ(fwhm, 0.2f);
    EXPECT_FLOAT_EQ(profpar.p[1], 0.04f);
    EXPECT_FLOAT_EQ(profpar.p[4], code == 4 ? 0.7f : code == 2 ? 0.33f : 0.8f) << code;
    EXPECT_FLOAT_EQ(extrset.profile_range, 7.0f);
    EXPECT_FLOAT_EQ(extrset.zero, 0.0f);
    EXPECT_FLOAT_EQ(initial, 4.25f);  // left as it was
  }
}

TEST_F(StandardPeak, EmptyPeakListIsAnError) {
  make_store(SimJob{});
  EXPECT_EQ(select(), -1);
  EXPECT_NE(listing().find("No peaks have been found in the pattern: the standard peak cannot be"),
            std::string::npos);
}

// Peaks a fifth of a step wide are spikes of one point: none of them is a
// candidate, and the selection says so instead of fitting one (a spike
// chosen as the standard peak took the cell of the whole fit with it).
TEST_F(StandardPeak, PeaksNarrowerThanTwoStepsAreNotCandidates) {
  SimJob j;
  j.step = 0.25f;
  j.fwhm = [](float) { return 0.05f; };
  make_store(j);
  store_isolated_peaks();
  ASSERT_GT(peaklist.npeak, 3);
  EXPECT_EQ(select(), -1);
  EXPECT_TRUE(box_has("No peak of the pattern is wider than two steps")) << boxes();
}

// The peak the selection takes, replaced by a spike of one point at its
// top: the peak list still gives it its width, but only one point stands
// above its half height, so another peak is chosen.
TEST_F(StandardPeak, SpikeGivenAWidthIsNotChosen) {
  SimJob j;
  make_store(j);
  store_isolated_peaks();
  ASSERT_EQ(select(), 0);
  const int first_choice = intervals.first_refl[1];
  const float t = xrefl.rv(first_choice, kRflTth), f = j.fwhm(t);
  int top = 1;
  for (int i = 1; i <= npoints; ++i) {
    if (std::fabs(tth(i) - t) < std::fabs(tth(top) - t)) top = i;
    if (std::fabs(tth(i) - t) <= 6.0f * f) obs(i) = std::round(j.background(tth(i)));
  }
  obs(top) += 50000.0f;
  ASSERT_EQ(select(), 0) << boxes();
  EXPECT_NE(intervals.first_refl[1], first_choice);
  EXPECT_FALSE(intervals.start[1] <= tth(top) && tth(top) <= intervals.end[1]);
}

}  // namespace
}  // namespace pulx::testing
