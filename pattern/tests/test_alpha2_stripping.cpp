#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pattern/alpha2_stripping.h"

namespace pulx {
namespace {

struct Pattern {
  std::vector<float> tth, obs;
};

Pattern grid(float first, float last, float step, float level) {
  Pattern p;
  int n = static_cast<int>(std::lround((last - first) / step)) + 1;
  for (int i = 0; i < n; ++i) {
    p.tth.push_back(first + step * i);
    p.obs.push_back(level);
  }
  return p;
}

double pseudo_voigt(double x, double fwhm) {
  double g = std::exp(-4.0 * std::log(2.0) * x * x / (fwhm * fwhm));
  double l = 1.0 / (1.0 + 4.0 * x * x / (fwhm * fwhm));
  return 0.5 * g + 0.5 * l;
}

// Adds peaks of height `height` at the alpha1 positions and, when
// alpha2_ratio > 0, their alpha2 twins (lambda2/lambda1 = 1.5444/1.5406).
void add_doublets(Pattern& p, const std::vector<double>& positions, double height,
                  double alpha2_ratio) {
  const double r = 1.5444 / 1.5406;
  for (double t1 : positions) {
    double th = t1 / 2.0 * M_PI / 180.0;
    double t2 = 2.0 * std::asin(r * std::sin(th)) * 180.0 / M_PI;
    double fwhm = 0.06 + 0.03 * std::tan(th);
    for (std::size_t i = 0; i < p.tth.size(); ++i) {
      p.obs[i] += static_cast<float>(height * pseudo_voigt(p.tth[i] - t1, fwhm));
      if (alpha2_ratio > 0)
        p.obs[i] += static_cast<float>(alpha2_ratio * height * pseudo_voigt(p.tth[i] - t2, fwhm));
    }
  }
}

TEST(Alpha2Stripping, FlatPatternIsUnchanged) {
  for (int bars : {3, 5, 7}) {
    Pattern p = grid(10.0f, 120.0f, 0.02f, 250.0f);
    strip_alpha2(bars, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
    for (float v : p.obs) ASSERT_EQ(v, 250.0f) << bars;
  }
}

TEST(Alpha2Stripping, DoubletBecomesASinglePeak) {
  const std::vector<double> peaks = {30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 100.0};
  const double height = 10000.0;
  for (int bars : {3, 5, 7}) {
    Pattern measured = grid(20.0f, 110.0f, 0.01f, 100.0f);
    Pattern alpha1 = measured;
    add_doublets(measured, peaks, height, 0.5);
    add_doublets(alpha1, peaks, height, 0.0);
    strip_alpha2(bars, measured.tth.data(), measured.obs.data(),
                 static_cast<int>(measured.obs.size()));
    double worst = 0.0;
    for (std::size_t i = 0; i < measured.obs.size(); ++i) {
      if (measured.tth[i] < 29.0f || measured.tth[i] > 101.0f) continue;
      worst = std::max(worst, std::fabs(double(measured.obs[i]) - alpha1.obs[i]));
    }
    // The residue of the alpha2 peaks stays below 5 % of the peak height.
    EXPECT_LT(worst / height, 0.05) << bars << " bars";
    // At the alpha2 twin of the 100-degree peak (half height before) only
    // a small residue is left.
    double t2 = 2.0 * std::asin(1.5444 / 1.5406 * std::sin(50.0 * M_PI / 180.0)) * 180.0 / M_PI;
    std::size_t at = static_cast<std::size_t>(std::lround((t2 - 20.0) / 0.01));
    EXPECT_LT(std::fabs(measured.obs[at] - alpha1.obs[at]), 0.05 * height) << bars;
    RecordProperty("worst_residue_" + std::to_string(bars), std::to_string(worst / height));
  }
}

TEST(Alpha2Stripping, SharpPeakLosesItsAlpha2ShareAtTheBarAngles) {
  // A one-point peak: each row of bars removes 0.5316272 of its net height,
  // the centre bar near 30.075 degrees for a peak at 30 degrees.
  for (int bars : {3, 5, 7}) {
    Pattern p = grid(25.0f, 35.0f, 0.005f, 10.0f);
    std::size_t at = static_cast<std::size_t>(std::lround((30.0 - 25.0) / 0.005));
    p.obs[at] += 1000.0f;
    Pattern before = p;
    strip_alpha2(bars, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
    double removed = 0.0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < p.obs.size(); ++i) {
      double d = before.obs[i] - p.obs[i];
      removed += d;
      if (d > before.obs[deepest] - p.obs[deepest]) deepest = i;
    }
    EXPECT_NEAR(removed, 0.5316272 * 1000.0, 0.5) << bars;
    EXPECT_NEAR(p.tth[deepest], 30.075, 0.006) << bars;
    EXPECT_EQ(p.obs[at], 1010.0f);
  }
}

TEST(Alpha2Stripping, StopsWhereTheAlpha2AngleLeavesThePattern) {
  // The alpha2 image of the last points lies beyond the pattern: they keep
  // their counts.
  Pattern p = grid(59.0f, 60.0f, 0.01f, 5.0f);
  p.obs.back() = 900.0f;
  p.obs[p.obs.size() - 2] = 800.0f;
  strip_alpha2(3, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
  EXPECT_EQ(p.obs.back(), 900.0f);
  EXPECT_EQ(p.obs[p.obs.size() - 2], 800.0f);
}

}  // namespace
}  // namespace pulx
