#include "extraction/smoothed_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "extraction/extraction_blocks.h"
#include "extraction/tests/pattern_fixture.h"

using pulx::extrlink;
using pulx::extrswitch;
using pulx::smoo_background;
using pulx::testing::PatternFixture;

namespace {

class SmoothedBackground : public ::testing::Test {
 protected:
  void SetUp() override { pulx::reset_extraction_blocks(); }
};

}  // namespace

// The background of `smoo` on the bound pattern, a sloping background
// under two peaks: the smoothed minimum stays close to the true background
// away from and under the peaks, never above the counts; the origin word
// gets the lowest count and the background is marked frozen.
TEST_F(SmoothedBackground, FollowsBackgroundUnderPeaks) {
  PatternFixture pat(10.0f, 0.02f, 1001);
  auto truth = [](double x) { return 300.0 - 4.0 * (x - 10.0); };
  for (int i = 1; i <= pat.n; ++i) {
    const double x = pat.x(i);
    double y = truth(x);
    for (double c : {13.0, 16.5}) y += 2000.0 * std::exp(-4.0 * std::log(2.0) * (x - c) * (x - c) / 0.01);
    pat.y(i) = static_cast<float>(y);
  }
  smoo_background(1.0f);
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

TEST_F(SmoothedBackground, EmptyPatternIsLeftAlone) {
  PatternFixture pat(5.0f, 0.05f, 0);
  smoo_background(1.0f);
  EXPECT_EQ(extrswitch.noba, 0);
}
