#include "extraction/smoothed_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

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

namespace {

// The running minimum written out point by point (window sums taken anew
// for every point, updated values counting at once): what the routine
// computed before it kept a running sum.
std::vector<float> reference_background(const std::vector<float>& counts, float hw, float step) {
  const int n = static_cast<int>(counts.size());
  std::vector<float> y(counts.begin(), counts.end());
  double sum = 0.0;
  float lowest = 9999999.0f;
  for (float v : y) {
    sum += v;
    lowest = std::min(lowest, v);
  }
  const float mean = static_cast<float>(sum / n);
  const float cap = mean + 2.0f * (mean - lowest);
  for (float& v : y) v = std::min(v, cap);
  const int m = static_cast<int>(hw / step);
  for (int pass = 0; m > 0 && pass < 25; ++pass)
    for (int i = 0; i < n; ++i) {
      const int lo = std::max(0, i - m), hi = std::min(n - 1, i + m);
      double s = 0.0;
      for (int j = lo; j <= hi; ++j) s += y[j];
      const float a = static_cast<float>(s / (hi - lo + 1));
      if (a < y[i]) y[i] = a;
    }
  std::vector<float> b(counts.size());
  for (int i = 0; i < n; ++i) b[i] = std::min(counts[i], y[i]);
  return b;
}

// Worst difference between the routine and the reference, relative to the
// reference value.
double worst_relative_difference(PatternFixture& pat, float hw, float step) {
  std::vector<float> counts;
  for (int i = 1; i <= pat.n; ++i) counts.push_back(pat.y(i));
  const std::vector<float> want = reference_background(counts, hw, step);
  smoothed_minimum_background(hw);
  double worst = 0.0;
  for (int i = 1; i <= pat.n; ++i)
    worst = std::max(worst, std::fabs(double(extrlink.bkg(i)) - want[i - 1]) / std::max(1.0f, std::fabs(want[i - 1])));
  return worst;
}

}  // namespace

// The running sum gives the values of the point-by-point window sums, to
// float rounding: on the measured PbSO4 pattern with the half windows the
// peak search uses, and on a short pattern whose window is wider than the
// pattern itself.
TEST_F(SmoothedBackground, RunningSumGivesTheValuesOfTheWindowSums) {
  const std::string path = std::string(PULX_SOURCE_DIR) + "/../shared/data/real/pbso4/pbso4-xray.dat";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "measured data not present: " << path;
  std::string line;
  std::getline(in, line);  // start, step, end and title
  std::vector<float> counts;
  while (std::getline(in, line))
    for (std::size_t c = 0; c + 8 <= line.size(); c += 8) counts.push_back(std::stof(line.substr(c, 8)));
  ASSERT_EQ(counts.size(), 6001u);
  for (float hw : {0.3f, 0.75f, 2.0f}) {
    PatternFixture pat(10.0f, 0.025f, static_cast<int>(counts.size()));
    for (int i = 1; i <= pat.n; ++i) pat.y(i) = counts[static_cast<std::size_t>(i - 1)];
    const double worst = worst_relative_difference(pat, hw, 0.025f);
    EXPECT_LT(worst, 1e-6) << hw;
    RecordProperty("worst_" + std::to_string(hw), std::to_string(worst));
  }
  PatternFixture small(5.0f, 0.05f, 12);
  for (int i = 1; i <= small.n; ++i) small.y(i) = static_cast<float>(100 + 37 * (i % 5) + (i == 6 ? 900 : 0));
  EXPECT_LT(worst_relative_difference(small, 1.0f, 0.05f), 1e-6);
}
