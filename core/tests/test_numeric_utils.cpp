/*
 * Checks the numeric helpers: the I1/I0 Bessel ratio and its inverse, in-place sorts of plain
 * arrays, and 3 by 3 matrix products. Pinned values come first, then the Bessel fits are held
 * against a double-precision reference computed here. The larger sort cases are tested only for
 * their order. Each test builds its own data.
 */
#include "core/numeric_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pulx {
namespace {

TEST(NumericUtils, BesselRatioWorkedValues) {
  EXPECT_FLOAT_EQ(bessel_ratio(-2.0f), -0.69894f);
  EXPECT_FLOAT_EQ(bessel_ratio(0.0f), 0.0f);
  // The true ratio at 150 is about 0.9967, so these two lines pin the limit of exactly 1 for large
  // arguments, not the accuracy of the fit.
  EXPECT_FLOAT_EQ(bessel_ratio(150.0f), 1.0f);
  EXPECT_FLOAT_EQ(bessel_ratio(-150.0f), -1.0f);
  EXPECT_FLOAT_EQ(inverse_bessel_ratio(0.5f), 1.1558125f);
  // For large x the ratio is near 1 - 0.5/x, and 0.5 / (1 - 0.995) = 100.
  EXPECT_FLOAT_EQ(inverse_bessel_ratio(0.995f), 100.0f);
  EXPECT_FLOAT_EQ(inverse_bessel_ratio(0.0f), 0.0f);
  EXPECT_NEAR(bessel_ratio_approx(1.0f), 0.4545f, 5e-5f);
  EXPECT_FLOAT_EQ(bessel_ratio_approx(-0.5f), -bessel_ratio_approx(0.5f));
}

// The fits against I1/I0 computed from their series: the piecewise fit of
// the ratio stays within 0.011 over 0-100 (its worst point, 0.0105, is the
// top of the range 7.5-20), and the inverse undoes it.
TEST(NumericUtils, BesselFitsFollowTheTrueRatio) {
  auto ratio = [](double x) {
    if (x > 50) return 1.0 - 0.5 / x - 0.125 / (x * x);  // asymptotic form
    double i0 = 0, i1 = 0, term0 = 1, term1 = x / 2;
    // Each term is made from the one before, so no factorial is formed. At x = 50 the factor is
    // 625 / (k + 1)^2, below 1 once k passes 24, so 200 terms are ample.
    for (int k = 0; k < 200; ++k) {
      i0 += term0;
      i1 += term1;
      term0 *= (x * x / 4) / ((k + 1.0) * (k + 1.0));
      term1 *= (x * x / 4) / ((k + 1.0) * (k + 2.0));
    }
    return i1 / i0;
  };
  for (double x = 0.05; x <= 100.0; x += 0.05) {
    EXPECT_NEAR(bessel_ratio(static_cast<float>(x)), ratio(x), 0.011) << x;
  }
  for (float m : {0.1f, 0.3f, 0.6f, 0.8f, 0.9f, 0.95f, 0.96f, 0.98f}) {
    float x = inverse_bessel_ratio(m);
    EXPECT_NEAR(ratio(x), m, 0.01) << m;
  }
}

TEST(NumericUtils, ShellSorts) {
  std::vector<float> a = {3, 1, 2};
  shell_sort_reals(-1, a, 3);
  EXPECT_EQ(a, (std::vector<float>{3, 2, 1}));
  shell_sort_reals(1, a, 3);
  EXPECT_EQ(a, (std::vector<float>{1, 2, 3}));
  std::vector<float> one = {5, 4};
  // The count, not the vector's size, sets how much is sorted: with 1, the 4 stays behind the 5.
  shell_sort_reals(1, one, 1);
  EXPECT_EQ(one, (std::vector<float>{5, 4}));

  std::vector<float> rows = {0, 1, 5, 2, 9, 3, 7};  // one word before the records
  // Column -2 sorts by the second word, highest first: the records (1,5), (2,9), (3,7) come out in
  // the order 9, 7, 5.
  EXPECT_EQ(sort_array_rows_by_column(rows, 2, 3, 2, -2), 0);
  EXPECT_EQ(rows, (std::vector<float>{0, 2, 9, 3, 7, 1, 5}));
  EXPECT_EQ(sort_array_rows_by_column(rows, 2, 3, 2, 1), 0);
  EXPECT_EQ(rows, (std::vector<float>{0, 1, 5, 2, 9, 3, 7}));
  // Records past the end of the array are refused and nothing moves.
  EXPECT_EQ(sort_array_rows_by_column(rows, 2, 4, 2, 1), -1);
  EXPECT_EQ(rows, (std::vector<float>{0, 1, 5, 2, 9, 3, 7}));

  // A larger random set ends sorted.
  std::vector<float> big(1000);
  unsigned s = 12345;
  for (auto& v : big) v = static_cast<float>((s = s * 1103515245u + 12345u) % 10007);
  shell_sort_reals(1, big, 1000);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
}

TEST(NumericUtils, CompanionFollowsDescendingKeys) {
  std::vector<float> keys = {0.5f, 2.0f, 1.0f};
  std::vector<int> comp = {1, 2, 3};
  EXPECT_EQ(sort_companion_by_key(keys, comp, 3), 0);
  EXPECT_EQ(comp, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(keys, (std::vector<float>{0.5f, 2.0f, 1.0f}));
  std::vector<float> k(4001, 1.0f);
  std::vector<int> c(4001, 0);
  EXPECT_EQ(sort_companion_by_key(k, c, 4001), -1);
  std::vector<float> k2(37);
  std::vector<int> c2(37);
  for (int i = 0; i < 37; ++i) {
    // 17 and 37 share no factor, so the keys are 0 to 36 once each in a scrambled order (0, 17,
    // 34, 14, ...), without ties.
    k2[static_cast<std::size_t>(i)] = static_cast<float>((i * 17) % 37);
    c2[static_cast<std::size_t>(i)] = i + 1;
  }
  ASSERT_EQ(sort_companion_by_key(k2, c2, 37), 0);
  for (int i = 1; i < 37; ++i)
    EXPECT_GE(k2[static_cast<std::size_t>(c2[static_cast<std::size_t>(i - 1)] - 1)],
              k2[static_cast<std::size_t>(c2[static_cast<std::size_t>(i)] - 1)]);
}

TEST(NumericUtils, Matrices) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  float p[9];
  mat3_times_mat3(id, b, p);
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(p[k], b[k]);
  // Column-major: A(1,2) is a[3].
  const float a[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // rotation by 90 degrees about z
  const float v[3] = {1, 0, 0};
  float w[3];
  // The result is the first column of a, (0, 1, 0); reading a by rows would give (0, -1, 0).
  mat3_times_vec(a, v, w);
  EXPECT_FLOAT_EQ(w[0], 0);
  EXPECT_FLOAT_EQ(w[1], 1);
  mat3_times_mat3(a, a, p);
  EXPECT_FLOAT_EQ(p[0], -1);
  EXPECT_FLOAT_EQ(p[4], -1);
}

}  // namespace
}  // namespace pulx
