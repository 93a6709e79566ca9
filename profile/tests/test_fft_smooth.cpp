/*
 * Checks the Fourier transforms and the smoothing filter in three ways: against a direct O(n^2)
 * Fourier sum, against stored results of another implementation, and against cases whose answer is
 * known beforehand. The random inputs come from fixed seeds, so a failure repeats from run to run.
 * complex_fft, real_fft and fft_smooth work in place, so the tests copy or transform what they
 * need before the call.
 */
#include "profile/fft_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using pulx::complex_fft;
using pulx::fft_smooth;
using pulx::fft_smooth_length;
using pulx::real_fft;

namespace {

// Sums x[j] exp(direction 2 pi i j k / n) directly and applies no factor 1/n in either direction,
// so direction 1 has the positive exponent. For example {1, 3} gives {4, -2}.
std::vector<std::complex<double>> naive_dft(const std::vector<std::complex<double>>& x, int direction) {
  const int n = static_cast<int>(x.size());
  std::vector<std::complex<double>> out(n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      out[k] += x[j] * std::polar(1.0, direction * 2.0 * std::numbers::pi * j * k / n);
  return out;
}

std::vector<float> random_values(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(gen);
  return v;
}

}  // namespace

TEST(ComplexFft, MatchesNaiveTransformBothDirections) {
  for (int N : {1, 2, 4, 8, 64}) {
    for (int direction : {1, -1}) {
      std::vector<float> data = random_values(2 * N, 7u + N);
      std::vector<std::complex<double>> x(N);
      for (int j = 0; j < N; ++j) x[j] = {data[2 * j], data[2 * j + 1]};
      auto want = naive_dft(x, direction);
      complex_fft(data.data(), N, direction);
      for (int k = 0; k < N; ++k) {
        EXPECT_NEAR(data[2 * k], want[k].real(), 1e-4 * N) << "N " << N << " k " << k;
        EXPECT_NEAR(data[2 * k + 1], want[k].imag(), 1e-4 * N) << "N " << N << " k " << k;
      }
    }
  }
}

TEST(RealFft, PackedLayoutAgainstNaiveTransform) {
  for (int N : {1, 2, 4, 16, 128}) {
    std::vector<float> data = random_values(2 * N, 100u + N);
    std::vector<std::complex<double>> x(2 * N);
    // real_fft takes half the number of reals as N, so the full complex sum runs over 2N points
    // with zero imaginary parts.
    for (int j = 0; j < 2 * N; ++j) x[j] = data[j];
    auto want = naive_dft(x, 1);
    std::vector<float> packed = data;
    real_fft(packed.data(), N, 1);
    EXPECT_NEAR(packed[0], want[0].real(), 1e-4 * N);
    // For real input the terms 0 and N have no imaginary part, which frees packed[1] for the real
    // term N.
    EXPECT_NEAR(packed[1], want[N].real(), 1e-4 * N) << "Nyquist term, N " << N;
    for (int k = 1; k < N; ++k) {
      EXPECT_NEAR(packed[2 * k], want[k].real(), 1e-4 * N) << "N " << N << " k " << k;
      EXPECT_NEAR(packed[2 * k + 1], want[k].imag(), 1e-4 * N) << "N " << N << " k " << k;
    }
    // The inverse brings the reals back multiplied by N.
    real_fft(packed.data(), N, -1);
    for (int j = 0; j < 2 * N; ++j) EXPECT_NEAR(packed[j], N * data[j], 1e-4 * N);
  }
}

TEST(FftSmooth, PaddedLength) {
  struct Case {
    int n;
    float pts;
    int m;
  };
  const Case cases[] = {
      {2, 0.0f, 2},   // n + 2 pts <= 2 gives 2
      {9, 3.0f, 16},  // the peak-search window
      {8, 0.0f, 8},   // exactly a power of two
      {9, 0.0f, 16},
      {5, 0.4f, 8},   // 5.8 truncates to 5
      {300, 300.0f, 1024},
  };
  // A length is the first power of two not below the truncated n + 2 pts: 9 + 6 = 15 gives 16 and
  // 300 + 600 = 900 gives 1024.
  for (const Case& c : cases) {
    EXPECT_EQ(fft_smooth_length(c.n, c.pts), c.m) << "n " << c.n << " pts " << c.pts;
  }
}

// Results agree with a numpy implementation of the same filter
// (tools/oracles/fft_smooth_reference.py).
TEST(FftSmooth, AgreesWithNumpyFilter) {
  std::ifstream in(PULX_SOURCE_DIR "/profile/tests/data/fft_smooth_reference.txt");
  ASSERT_TRUE(in) << "reference fixture missing";
  std::string word;
  int cases = 0;
  // A record is the word case, then n and pts, then n input values and n expected ones.
  while (in >> word) {
    ASSERT_EQ(word, "case");
    int n;
    float pts;
    in >> n >> pts;
    std::vector<float> values(n);
    std::vector<double> want(n);
    for (float& v : values) in >> v;
    for (double& v : want) in >> v;
    // The tolerance follows the largest expected value, so it is relative to the curve and not to
    // single values near 0.
    double scale = 0.0;
    for (double v : want) scale = std::max(scale, std::fabs(v));
    fft_smooth(values.data(), n, pts);
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(values[j], want[j], 1e-5 * scale) << "case " << cases << " n " << n << " pts " << pts << " j " << j;
    ++cases;
  }
  // Without this count an empty or shortened file would pass after fewer comparisons.
  EXPECT_EQ(cases, 6);
}

TEST(FftSmooth, WidthZeroIsTheIdentity) {
  std::vector<float> v = random_values(13, 3);
  for (float& x : v) x = 500.0f + 100.0f * x;
  std::vector<float> before = v;
  fft_smooth(v.data(), 13, 0.0f);
  for (int j = 0; j < 13; ++j) EXPECT_NEAR(v[j], before[j], 1e-4f);
}

// The padding needs m = 1024 values for 300 values with pts = 300; the
// caller's array holds only the 300 and the words after it must survive.
TEST(FftSmooth, NeverWritesPastTheValues) {
  const int n = 300;
  std::vector<float> storage(n + 16, -7.0f);
  for (int j = 0; j < n; ++j)  // a line plus a ripple of 13 points that vanishes at both ends
    storage[j] = 200.0f + 0.1f * j + 3.0f * static_cast<float>(std::sin(2.0 * std::numbers::pi * j / 13.0));
  fft_smooth(storage.data(), n, static_cast<float>(n));
  for (int j = n; j < n + 16; ++j) EXPECT_EQ(storage[j], -7.0f) << "word " << j;
  // pts = n keeps only the lowest terms: the result follows the line
  // between the ends closely, without the ripple.
  for (int j = 0; j < n; ++j) EXPECT_NEAR(storage[j], 200.0f + 0.1f * j, 1.5f) << "j " << j;
}

// Both n = 1 and n = 0 must return without touching the array, hence the exact comparisons.
TEST(FftSmooth, FewerThanTwoValuesAreLeftAlone) {
  float one[1] = {42.0f};
  fft_smooth(one, 1, 3.0f);
  EXPECT_EQ(one[0], 42.0f);
  fft_smooth(one, 0, 3.0f);
  EXPECT_EQ(one[0], 42.0f);
}
