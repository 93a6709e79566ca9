#include "extraction/smoothed_background.h"

#include <gtest/gtest.h>

#include <cmath>

#include "extraction/extraction_blocks.h"
#include "extraction/tests/pattern_fixture.h"

using pulx::extrlink;
using pulx::extrswitch;
using pulx::smoothed_minimum_background;
using pulx::testing::PatternFixture;

namespace {

class SmoothedBackground : public ::testing::Test {
 protected:
  void SetUp() override { pulx::reset_extraction_blocks(); }
};

}  // namespace

// A sloping background under two peaks: the smoothed minimum stays close
// to the true background away from and under the peaks, never above the
// counts; the origin word gets the lowest count and the background is
// marked frozen.
TEST_F(SmoothedBackground, FollowsBackgroundUnderPeaks) {
  PatternFixture pat(10.0f, 0.02f, 1001);
  auto truth = [](double x) { return 300.0 - 4.0 * (x - 10.0); };
  for (int i = 1; i <= pat.n; ++i) {
    const double x = pat.x(i);
    double y = truth(x);
    for (double c : {13.0, 16.5}) y += 2000.0 * std::exp(-4.0 * std::log(2.0) * (x - c) * (x - c) / 0.01);
    pat.y(i) = static_cast<float>(y);
  }
  smoothed_minimum_background(1.0f);
  float lowest = 1e9f;
  for (int i = 1; i <= pat.n; ++i) lowest = std::min(lowest, pat.y(i));
  EXPECT_EQ(extrlink.origin(), lowest);
  EXPECT_EQ(extrswitch.noba, 1);
  for (int i = 1; i <= pat.n; ++i) {
    ASSERT_LE(extrlink.bkg(i), pat.y(i)) << "point " << i;
    // Within 4 per cent of the truth except at the ends, where a running
    // mean of a straight line cannot stay on it.
    if (i > 60 && i < pat.n - 60)
      EXPECT_NEAR(extrlink.bkg(i), truth(pat.x(i)), 0.04 * truth(pat.x(i))) << "2-theta " << pat.x(i);
  }
}

// A half window below one step leaves the curve as capped: the spike is
// cut to mean + 2 (mean - min), every other point keeps its count.
TEST_F(SmoothedBackground, HalfWindowBelowOneStepOnlyCaps) {
  PatternFixture pat(5.0f, 0.05f, 10);
  const float counts[10] = {100, 110, 90, 100, 5000, 100, 95, 105, 100, 100};
  double sum = 0;
  for (int i = 1; i <= 10; ++i) {
    pat.y(i) = counts[i - 1];
    sum += counts[i - 1];
  }
  const float mean = static_cast<float>(sum / 10);
  const float cap = mean + 2.0f * (mean - 90.0f);
  smoothed_minimum_background(0.04f);
  for (int i = 1; i <= 10; ++i) {
    if (i == 5)
      EXPECT_FLOAT_EQ(extrlink.bkg(i), cap);
    else
      EXPECT_EQ(extrlink.bkg(i), counts[i - 1]);
  }
  EXPECT_EQ(extrlink.origin(), 90.0f);
}

TEST_F(SmoothedBackground, EmptyPatternIsLeftAlone) {
  PatternFixture pat(5.0f, 0.05f, 0);
  smoothed_minimum_background(1.0f);
  EXPECT_EQ(extrswitch.noba, 0);
}
