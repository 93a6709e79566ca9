// The automatic peak search of a batch run on measured patterns: PbSO4
// (laboratory Cu K-alpha1/alpha2, alpha2 stripped) and cimetidine.  The
// peaks are compared with the reflection positions of the known cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pattern/peak_search.h"
#include "pattern/tests/peak_test_support.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using testing_support::PeakTest;
using testing_support::read_measured_pattern;
using testing_support::real_data;
using testing_support::real_data_present;

constexpr double kDeg = M_PI / 180.0;

struct Cell {
  double a, b, c, beta;  // monoclinic b-unique (beta 90: orthorhombic)
};

// Two-theta of every allowed reflection below max_tth.
template <class Allowed>
std::vector<double> reflection_positions(const Cell& cell, double lambda, double max_tth, Allowed allowed) {
  std::vector<double> out;
  const double cb = std::cos(cell.beta * kDeg), sb = std::sin(cell.beta * kDeg);
  for (int h = -15; h <= 15; ++h)
    for (int k = 0; k <= 25; ++k)
      for (int l = -15; l <= 15; ++l) {
        if ((h == 0 && k == 0 && l == 0) || !allowed(h, k, l)) continue;
        const double inv_d2 = (h * h / (cell.a * cell.a) + k * k * sb * sb / (cell.b * cell.b) +
                               l * l / (cell.c * cell.c) - 2.0 * h * l * cb / (cell.a * cell.c)) /
                              (sb * sb);
        const double s = lambda * std::sqrt(inv_d2) / 2.0;
        if (s >= 1.0) continue;
        const double t = 2.0 * std::asin(s) / kDeg;
        if (t <= max_tth) out.push_back(t);
      }
  std::sort(out.begin(), out.end());
  return out;
}

double distance_to_nearest(const std::vector<double>& lines, double x) {
  double best = 1e9;
  for (double t : lines) best = std::min(best, std::fabs(t - x));
  return best;
}

// The common zero offset that puts most of the peaks within tol of a
// line (the smallest squared misfit among equals); returns the count.
int best_match(const std::vector<double>& peaks, const std::vector<double>& lines, double tol, double& zero) {
  int best = -1;
  double best_misfit = 0.0;
  for (int z = -150; z <= 150; ++z) {
    const double off = z * 0.001;
    int n = 0;
    double misfit = 0.0;
    for (double p : peaks) {
      const double d = distance_to_nearest(lines, p - off);
      if (d <= tol) ++n, misfit += d * d;
    }
    if (n > best || (n == best && misfit < best_misfit)) best = n, best_misfit = misfit, zero = off;
  }
  return best;
}

// The peaks of list 39, strongest first.
std::vector<double> stored_peaks_by_height() {
  EXPECT_EQ(load_peak_list_3(), 0);
  std::vector<std::pair<float, float>> v;
  for (int k = 1; k <= peaklist.npeak; ++k) v.emplace_back(peaklist.peak_height[k], peaklist.peak_tth[k]);
  std::sort(v.begin(), v.end(), [](auto& x, auto& y) { return x.first > y.first; });
  std::vector<double> out;
  for (auto& [h, t] : v) out.push_back(t);
  return out;
}

using MeasuredPatterns = PeakTest;

TEST_F(MeasuredPatterns, LeadSulphateBatchSearchFindsItsReflections) {
  if (!real_data_present("pbso4/pbso4-xray.dat"))
    GTEST_SKIP() << "measured data not present: " << real_data("pbso4/pbso4-xray.dat");
  ASSERT_TRUE(read_measured_pattern(real_data("pbso4/pbso4-xray.dat"), 10.0f, 160.0f, 0.025f));
  // As %data with "alph": the alpha2 stripping runs in the step.
  dataopts.alpha2_request = 1;
  dataopts.hist_bars = 3;
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(pksearch.search_min_tth, 10.0f);
  EXPECT_FLOAT_EQ(pksearch.search_max_tth, 50.0f);

  const std::vector<double> peaks = stored_peaks_by_height();
  ASSERT_GE(peaks.size(), 20u);
  for (double p : peaks) {
    EXPECT_GE(p, 10.0);
    EXPECT_LE(p, 50.0);
  }
  // Pnma: 0kl k+l even, hk0 h even, h00, 0k0, 00l even.
  const auto pnma = [](int h, int k, int l) {
    if (h < 0 || l < 0) return false;
    if (h == 0 && (k + l) % 2) return false;
    if (l == 0 && h % 2) return false;
    if (h == 0 && l == 0 && k % 2) return false;
    if (h == 0 && k == 0 && l % 2) return false;
    if (k == 0 && l == 0 && h % 2) return false;
    return true;
  };
  const std::vector<double> lines = reflection_positions({8.482, 5.398, 6.959, 90.0}, 1.5406, 52.0, pnma);
  const std::vector<double> strongest(peaks.begin(), peaks.begin() + 20);
  double zero = 0.0;
  const int matched = best_match(strongest, lines, 0.03, zero);
  EXPECT_GE(matched, 18) << "zero offset " << zero;
  EXPECT_NEAR(zero, -0.04, 0.03);
  // Nothing where the pattern holds only background: every peak lies
  // within half a degree of a reflection.
  for (double p : peaks) EXPECT_LT(distance_to_nearest(lines, p - zero), 0.5) << p;
}

TEST_F(MeasuredPatterns, CimetidineBatchSearchFindsTheStrongLowAngleLines) {
  if (!real_data_present("cimetidine/cimetidine-xray.dat"))
    GTEST_SKIP() << "measured data not present: " << real_data("cimetidine/cimetidine-xray.dat");
  ASSERT_TRUE(read_measured_pattern(real_data("cimetidine/cimetidine-xray.dat"), 8.01f, 84.99f, 0.01f));
  datasets.wavelength = 1.52904f;
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(status, 0);
  const std::vector<double> peaks = stored_peaks_by_height();
  ASSERT_GE(peaks.size(), 20u);

  // P 21/a: h0l with h even, 0k0 with k even.
  const auto p21a = [](int h, int k, int l) {
    if (k == 0 && h % 2) return false;
    if (h == 0 && l == 0 && k % 2) return false;
    return true;
  };
  const std::vector<double> lines = reflection_positions({10.394, 18.819, 6.825, 106.44}, 1.52904, 50.0, p21a);
  double zero = 0.0;
  const std::vector<double> strongest(peaks.begin(), peaks.begin() + 20);
  EXPECT_GE(best_match(strongest, lines, 0.03, zero), 19) << "zero offset " << zero;

  // The strong lines below 20 degrees, judged on the counts themselves:
  // every line whose highest count within 0.05 degrees stands more than
  // a tenth of the pattern's highest peak above the background is found.
  float base = 1e30f, top = 0.0f;
  for (int i = 1; i <= npoints; ++i) base = std::min(base, obs(i)), top = std::max(top, obs(i));
  int strong = 0;
  for (double t : lines) {
    if (t > 20.0) break;
    float high = 0.0f;
    for (int i = 1; i <= npoints; ++i)
      if (std::fabs(tth(i) - (t + zero)) <= 0.05) high = std::max(high, obs(i));
    if (high - base < 0.1f * (top - base)) continue;
    ++strong;
    double nearest = 1e9;
    for (double p : peaks) nearest = std::min(nearest, std::fabs(p - zero - t));
    EXPECT_LT(nearest, 0.03) << "line at " << t;
  }
  EXPECT_GE(strong, 8);
}

}  // namespace
}  // namespace pulx
