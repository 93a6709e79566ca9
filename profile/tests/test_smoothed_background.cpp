#include "profile/smoothed_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using pulx::smoothed_minimum_background;

// A half window below one step leaves the curve as capped: the spike is
// cut to mean + 2 (mean - min), every other point keeps its count.
TEST(SmoothedBackground, HalfWindowBelowOneStepOnlyCaps) {
  const float counts[10] = {100, 110, 90, 100, 5000, 100, 95, 105, 100, 100};
  double sum = 0;
  for (float c : counts) sum += c;
  const float mean = static_cast<float>(sum / 10);
  const float cap = mean + 2.0f * (mean - 90.0f);
  float bkg[10] = {};
  EXPECT_EQ(smoothed_minimum_background(counts, bkg, 10, 0.05f, 0.04f), 90.0f) << "the lowest count";
  for (int i = 0; i < 10; ++i) {
    if (i == 4)
      EXPECT_FLOAT_EQ(bkg[i], cap);
    else
      EXPECT_EQ(bkg[i], counts[i]);
  }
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
double worst_relative_difference(const std::vector<float>& counts, float hw, float step) {
  const std::vector<float> want = reference_background(counts, hw, step);
  std::vector<float> bkg(counts.size());
  smoothed_minimum_background(counts.data(), bkg.data(), static_cast<int>(counts.size()), step, hw);
  double worst = 0.0;
  for (std::size_t i = 0; i < counts.size(); ++i)
    worst = std::max(worst, std::fabs(double(bkg[i]) - want[i]) / std::max(1.0f, std::fabs(want[i])));
  return worst;
}

}  // namespace

// The running sum gives the values of the point-by-point window sums, to
// float rounding: on the measured PbSO4 pattern with the half windows the
// peak search uses, and on a short pattern whose window is wider than the
// pattern itself.
TEST(SmoothedBackground, RunningSumGivesTheValuesOfTheWindowSums) {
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
    const double worst = worst_relative_difference(counts, hw, 0.025f);
    EXPECT_LT(worst, 1e-6) << hw;
    RecordProperty("worst_" + std::to_string(hw), std::to_string(worst));
  }
  std::vector<float> small;
  for (int i = 1; i <= 12; ++i) small.push_back(static_cast<float>(100 + 37 * (i % 5) + (i == 6 ? 900 : 0)));
  EXPECT_LT(worst_relative_difference(small, 1.0f, 0.05f), 1e-6);
}
