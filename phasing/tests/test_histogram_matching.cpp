// Histogram matching: the density, its integral, the equal-probability
// bounds (against the closed form of the distribution function), the
// replacement of zeros, and the matching itself.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "phasing/histogram_matching.h"

namespace pulx {
namespace {

// The distribution function of the density in closed form.
double cdf(double e, bool centric) {
  const double wa = centric ? 0.3 : 0.7, wc = centric ? 0.7 : 0.3;
  return wa * (1.0 - std::exp(-e * e)) + wc * std::erf(e / std::sqrt(2.0));
}

TEST(HistogramMatching, DensityAndItsIntegral) {
  const double c = std::sqrt(2.0 / std::numbers::pi);
  EXPECT_NEAR(e_density(1.0, false), 0.7 * 2 * std::exp(-1.0) + 0.3 * c * std::exp(-0.5), 1e-14);
  EXPECT_NEAR(e_density(0.0, true), 0.7 * c, 1e-14);
  EXPECT_DOUBLE_EQ(e_density(-2.0, false), e_density(0.0, false));
  for (bool centric : {false, true}) {
    auto p = [centric](double e) { return e_density(e, centric); };
    // Simpson's rule stops at a relative change of 0.001.
    for (double b : {0.5, 1.0, 2.0, 6.0})
      EXPECT_NEAR(simpson_integral(p, 0.0, b), cdf(b, centric), 2e-3 * cdf(b, centric)) << b;
    EXPECT_NEAR(simpson_integral(p, 0.7, 1.3), cdf(1.3, centric) - cdf(0.7, centric), 1e-5);
  }
  // Trapezoid refinement of a straight line is exact at every step.
  double s = 0;
  auto line = [](double x) { return 2 * x + 1; };
  for (int n = 1; n <= 5; ++n) {
    trapezoid_step(line, 0.0, 2.0, n, s);
    EXPECT_NEAR(s, 6.0, 1e-12);
  }
}

TEST(HistogramMatching, BoundsSplitTheDistributionEqually) {
  struct Case {
    double upper;
    int nb;
    bool centric;
  };
  for (const Case& c : {Case{3.3, 5, false}, Case{3.3, 12, true}, Case{4.4, 40, false}, Case{2.0, 1, true}}) {
    const std::vector<double> t = equal_probability_bounds(c.upper, c.nb, c.centric);
    ASSERT_EQ(t.size(), static_cast<std::size_t>(c.nb + 2));
    EXPECT_DOUBLE_EQ(t[1], 0.0);
    EXPECT_DOUBLE_EQ(t[static_cast<std::size_t>(c.nb + 1)], c.upper);
    // Each part within the accuracy of the integrals (0.001 of the whole).
    const double total = cdf(c.upper, c.centric);
    for (int k = 1; k <= c.nb; ++k) {
      const double got = cdf(t[static_cast<std::size_t>(k + 1)], c.centric) - cdf(t[static_cast<std::size_t>(k)], c.centric);
      EXPECT_NEAR(got, total / c.nb, 1e-3 * total) << "bin " << k << " of " << c.nb;
    }
  }
}

// A range whose parts the search cannot meet to 1e-6 within its halvings
// (the density is 0 beyond a few units) still ends with ordered bounds.
TEST(HistogramMatching, BoundSearchEndsOnAHopelessRange) {
  const std::vector<double> t = equal_probability_bounds(1.0e6, 3, false);
  ASSERT_EQ(t.size(), 5u);
  for (int k = 1; k <= 3; ++k) EXPECT_LE(t[static_cast<std::size_t>(k)], t[static_cast<std::size_t>(k + 1)]);
  EXPECT_TRUE(std::isfinite(t[2]) && std::isfinite(t[3]));
}

TEST(HistogramMatching, ZerosAreReplacedInBlocksOfTen) {
  auto values = [](int zeros, int rest) {
    std::vector<double> v(static_cast<std::size_t>(zeros), 0.0);
    for (int i = 1; i <= rest; ++i) v.push_back(0.1 * i);
    return v;
  };
  // 14 zeros: left alone.
  std::vector<double> v = values(14, 10);
  EXPECT_EQ(replace_zero_values(v), 14);
  EXPECT_EQ(v, values(14, 10));
  // 20 zeros: two blocks, halves of the first and second values after them.
  v = values(20, 10);
  EXPECT_EQ(replace_zero_values(v), 20);
  for (int p = 0; p < 10; ++p) EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(p)], 0.05);
  for (int p = 10; p < 20; ++p) EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(p)], 0.1);
  EXPECT_DOUBLE_EQ(v[20], 0.1);
  // 15 zeros: the second block reaches the first value after them.
  v = values(15, 10);
  EXPECT_EQ(replace_zero_values(v), 15);
  for (int p = 0; p < 10; ++p) EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(p)], 0.05);
  for (int p = 10; p < 16; ++p) EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(p)], 0.1);
  EXPECT_DOUBLE_EQ(v[16], 0.2);
  // Nothing but zeros: nothing to take the halves from.
  v = std::vector<double>(30, 0.0);
  replace_zero_values(v);
  EXPECT_EQ(v, std::vector<double>(30, 0.0));
}

TEST(HistogramMatching, FewValuesAreLeftAsTheyAre) {
  bool matched = true;
  const std::vector<double> seven{0.5, 1.2, 0.1, 2.0, 0.8, 1.0, 0.3};
  EXPECT_EQ(histogram_match(seven, false, 0, matched), seven);
  EXPECT_FALSE(matched);
  EXPECT_TRUE(histogram_match({}, true, 0, matched).empty());
  EXPECT_FALSE(matched);
  // Eight values make one bin: a straight map from [min, max] onto [0, 1.1 max].
  const std::vector<double> eight{0.5, 1.2, 0.1, 2.0, 0.8, 1.0, 0.3, 1.5};
  const std::vector<double> out = histogram_match(eight, false, 0, matched);
  ASSERT_TRUE(matched);
  for (std::size_t i = 0; i < eight.size(); ++i) EXPECT_NEAR(out[i], (eight[i] - 0.1) * 2.2 / 1.9, 1e-12);
}

// Values of a wrong distribution come out with the bin populations of the
// theoretical one, in their own order.
TEST(HistogramMatching, MatchedValuesFollowTheTheory) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0.0, 3.0);
  std::vector<double> v(600);
  for (double& x : v) x = u(gen);
  for (bool centric : {false, true}) {
    bool matched = false;
    const std::vector<double> out = histogram_match(v, centric, 0, matched);
    ASSERT_TRUE(matched);
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t j = 0; j < v.size(); j += 37)
        if (v[i] < v[j]) EXPECT_LE(out[i], out[j]);
    // The share below the theoretical median-ish points agrees with the CDF.
    double upper = 0;
    for (double x : out) upper = std::max(upper, x);
    for (double q : {0.5, 1.0, 1.5}) {
      int below = 0;
      for (double x : out) below += x <= q;
      EXPECT_NEAR(static_cast<double>(below) / out.size(), cdf(q, centric) / cdf(upper, centric), 0.03) << q;
    }
  }
}

}  // namespace
}  // namespace pulx
