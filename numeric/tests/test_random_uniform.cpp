#include "numeric/random_uniform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

using pulx::random_uniform;

// The first draws from the extraction's start seed, worked out by hand:
//   67543 * 65539 = 67543 * 65536 + 67543 * 3 = 4426498048 + 202629 = 4426700677
//   4426700677 - 2^32 (4294967296) = 131733381, below 2^31: seed 131733381
//   131733381 * 65539 = 8633278857216 + 395200143 = 8633674057359
//   8633674057359 - 2010 * 2^32 (8632884264960) = 789792399: seed 789792399
//   789792399 * 65539 = 51762204038061, modulo 2^32 = 3553153965, which has
//   the sign bit set (negative as a 32-bit word): + 2^31 wraps to
//   3553153965 - 2147483648 = 1405670317
// Values are seed / 2^31.
TEST(RandomUniform, FirstDrawsFromTheStageSeed) {
  const std::array<std::int32_t, 3> seeds = {131733381, 789792399, 1405670317};
  std::int32_t seed = 67543;
  for (std::int32_t want : seeds) {
    float u = -1.0f;
    random_uniform(seed, seed, u);  // in and out may be one variable
    EXPECT_EQ(seed, want);
    EXPECT_FLOAT_EQ(u, static_cast<float>(want / 2147483648.0));
  }
}

TEST(RandomUniform, WrapAroundCases) {
  struct Case {
    std::int32_t in, out;
  };
  const Case cases[] = {
      {1, 65539},                  // no wrap
      {65539, 393225},             // 65539^2 = 4295360521 = 393225 mod 2^32
      {32768, 98304},              // product 2147581952 has the sign bit: + 2^31
      {2147483647, 2147418109},    // largest seed, nothing added
      {-5, 2147155953},            // a negative input still gives a valid seed
  };
  for (const Case& c : cases) {
    std::int32_t out = 0;
    float u = 0.0f;
    random_uniform(c.in, out, u);
    EXPECT_EQ(out, c.out) << "seed " << c.in;
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
}

// Seeds whose new seed lies within 64 of 2^31 would round to exactly 1.0 in
// single precision; the value stays below 1 while the seed is unchanged.
TEST(RandomUniform, NeverReturnsOne) {
  struct Case {
    std::int32_t in, out;
    float value;
  };
  const Case cases[] = {
      {1670272341, 2147483647, 0.99999994f},
      {1670731072, 2147483584, 0.99999994f},
      {1193519765, 2147483583, 0.99999994f},  // rounds below 1 by itself
  };
  for (const Case& c : cases) {
    std::int32_t out = 0;
    float u = 0.0f;
    random_uniform(c.in, out, u);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(u, c.value);
  }
}

TEST(RandomUniform, SequenceProperties) {
  std::int32_t seed = 67543;
  const int n = 200000;
  std::array<int, 10> bins{};
  double sum = 0.0, sum_lag = 0.0, previous = 0.0;
  for (int i = 0; i < n; ++i) {
    float u;
    random_uniform(seed, seed, u);
    ASSERT_GE(seed, 0);
    ASSERT_EQ(seed % 2, 1) << "an odd seed stays odd";
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    ++bins[static_cast<int>(u * 10)];
    sum += u;
    sum_lag += (u - 0.5) * (previous - 0.5);
    previous = u;
  }
  EXPECT_NEAR(sum / n, 0.5, 0.005);
  double chi2 = 0.0;
  for (int b : bins) chi2 += (b - n / 10.0) * (b - n / 10.0) / (n / 10.0);
  EXPECT_LT(chi2, 27.9) << "chi-square with 9 degrees of freedom, 0.1 % level";
  EXPECT_LT(std::fabs(sum_lag / n), 0.005) << "successive values are uncorrelated";
}

// The same start seed gives the same sequence: runs repeat exactly.
TEST(RandomUniform, Repeatable) {
  std::int32_t a = 67543, b = 67543;
  for (int i = 0; i < 1000; ++i) {
    float ua, ub;
    random_uniform(a, a, ua);
    random_uniform(b, b, ub);
    ASSERT_EQ(a, b);
    ASSERT_EQ(ua, ub);
  }
}
