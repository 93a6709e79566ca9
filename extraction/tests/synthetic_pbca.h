// A simulated orthorhombic Pbca powder pattern for the extraction tests:
// a 9, b 10, c 16 A, Cu K-alpha1 (1.5406 A), 10-100 degrees in steps of
// 0.02, Wilson-distributed |F|^2 from a fixed seed, Gaussian peaks with
// H^2 = 0.004 + 0.002 tan(theta) + 0.003 tan^2(theta) and the background
// 200 + 0.5 (2theta - 10); optionally counting noise.  The interval table
// is the one the subdivision makes for it (a standard peak around 002 and
// three intervals).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/tests/pattern_fixture.h"
#include "numeric/random_uniform.h"

namespace pulx::testing {

constexpr double kRad = std::numbers::pi / 180.0;

inline double true_background(double tth) { return 200.0 + 0.5 * (tth - 10.0); }

// Reflection of the simulated pattern.
struct Refl {
  Hkl hkl;
  double tth;
  double intensity;  // peak area: K m Lp |F|^2
  int mult = 1;
};

// Orthorhombic Pbca reflections (one of each set of equivalents) between
// two angles, sorted by 2-theta, with Wilson-distributed |F|^2 from a fixed
// seed times multiplicity and laboratory Lorentz-polarisation factor.
inline std::vector<Refl> pbca_reflections(double a, double b, double c, double lambda, double lo, double hi) {
  std::vector<Refl> out;
  std::int32_t seed = 67543;
  for (int h = 0; h <= 12; ++h)
    for (int k = 0; k <= 14; ++k)
      for (int l = 0; l <= 22; ++l) {
        if (h + k + l == 0) continue;
        if (h == 0 && k % 2) continue;  // 0kl: k = 2n
        if (k == 0 && l % 2) continue;  // h0l: l = 2n
        if (l == 0 && h % 2) continue;  // hk0: h = 2n
        const double s = std::sqrt(h * h / (a * a) + k * k / (b * b) + l * l / (c * c)) / 2.0;
        if (lambda * s >= 1.0) continue;
        const double tth = 2.0 * std::asin(lambda * s) / kRad;
        if (tth < lo || tth > hi) continue;
        const int zeros = (h == 0) + (k == 0) + (l == 0);
        const int mult = zeros == 0 ? 8 : zeros == 1 ? 4 : 2;
        float u;
        random_uniform(seed, seed, u);
        const double f2 = -std::log(std::max(1e-6f, u)) * std::exp(-2.0 * 3.0 * s * s);
        const double t2 = tth * kRad;
        const double lp = (1 + 0.8 * std::cos(t2) * std::cos(t2)) / (std::sin(t2) * std::sin(0.5 * t2));
        out.push_back({{h, k, l}, tth, 10.0 * mult * lp * f2, mult});
      }
  std::sort(out.begin(), out.end(), [](const Refl& x, const Refl& y) { return x.tth < y.tth; });
  return out;
}

// Interval table of a pattern of n points for the given entries' point
// limits (entry 1 the standard peak, then the intervals; the whole range is
// added), with reflection ranges and widened limits as the subdivision
// makes them.
inline void make_intervals(const PatternFixture& pat, const std::vector<std::pair<int, int>>& entries) {
  Intervals& iv = intervals;
  const int m = static_cast<int>(entries.size());  // entries 1..m, whole range m + 1
  iv.count = m + 1;
  auto refl_range = [&](double lo, double hi, int& r1, int& r2) {
    r1 = 0;
    r2 = -1;
    for (int r = 1; r <= pat.nref; ++r) {
      if (pat.refl_tth[r - 1] >= lo && r1 == 0) r1 = r;
      if (pat.refl_tth[r - 1] <= hi) r2 = r;
    }
  };
  const int e = static_cast<int>(1.0 / pat.patrange[2]);
  for (int k = 1; k <= m; ++k) {
    iv.first_point[k] = entries[k - 1].first;
    iv.last_point[k] = entries[k - 1].second;
    iv.start[k] = pat.tth[iv.first_point[k] - 1];
    iv.end[k] = pat.tth[iv.last_point[k] - 1];
    refl_range(iv.start[k], iv.end[k], iv.first_refl[k], iv.last_refl[k]);
    iv.wide_first_point[k] = iv.first_point[k];
    iv.wide_last_point[k] = iv.last_point[k];
    if (k >= 2 && m > 2) {
      if (k > 2) iv.wide_first_point[k] = std::max(1, iv.first_point[k] - e - 1);
      if (k < m) iv.wide_last_point[k] = std::min(pat.n, iv.last_point[k] + e + 1);
    }
    iv.wide_start[k] = pat.tth[iv.wide_first_point[k] - 1];
    iv.wide_end[k] = pat.tth[iv.wide_last_point[k] - 1];
    refl_range(iv.wide_start[k], iv.wide_end[k], iv.wide_first_refl[k], iv.wide_last_refl[k]);
  }
  const int w = m + 1;
  iv.first_point[w] = iv.wide_first_point[w] = 1;
  iv.last_point[w] = iv.wide_last_point[w] = pat.n;
  iv.start[w] = iv.wide_start[w] = pat.tth[0];
  iv.end[w] = iv.wide_end[w] = pat.tth[pat.n - 1];
  iv.first_refl[w] = iv.wide_first_refl[w] = 1;
  iv.last_refl[w] = iv.wide_last_refl[w] = pat.nref;
}

// Counts of the simulated pattern at n points from `first` in steps of
// `step`: the true background plus Gaussian peaks of unit-area shape times
// each reflection's area; with noise, a Gaussian approximation of Poisson
// counts from a fixed seed.
inline std::vector<double> pbca_counts(const std::vector<Refl>& refl, double first, double step, int n,
                                       bool noise) {
  std::vector<double> out(n);
  std::int32_t seed = 12345;
  for (int i = 0; i < n; ++i) {
    const double x = first + i * step;
    double y = true_background(x);
    for (const Refl& r : refl) {
      const double t = std::tan(0.5 * r.tth * kRad);
      const double h2 = 0.004 + 0.002 * t + 0.003 * t * t;
      const double d = x - r.tth;
      if (d * d > 25 * h2) continue;
      y += r.intensity * 2.0 * std::sqrt(std::log(2.0) / std::numbers::pi / h2) *
           std::exp(-4.0 * std::log(2.0) * d * d / h2);
    }
    if (noise) {  // Gaussian approximation of Poisson counts (Box-Muller)
      float u1, u2;
      random_uniform(seed, seed, u1);
      random_uniform(seed, seed, u2);
      y += std::sqrt(y) * std::sqrt(-2.0 * std::log(std::max(u1, 1e-7f))) * std::cos(2 * std::numbers::pi * u2);
    }
    out[i] = y;
  }
  return out;
}

// Simulated Pbca pattern (a 9, b 10, c 16 A, 1.5406 A, 10-100 degrees in
// steps of 0.02) with Gaussian peaks and the background 200 + 0.5 (2theta -
// 10), Poisson noise from a fixed seed.
struct PbcaPattern {
  PatternFixture pat{10.0f, 0.02f, 4501};
  std::vector<Refl> refl = pbca_reflections(9.0, 10.0, 16.0, 1.5406, 10.0, 100.0);

  explicit PbcaPattern(bool noise) {
    std::vector<Hkl> hkl;
    for (const Refl& r : refl) hkl.push_back(r.hkl);
    pat.set_reflections(hkl);
    for (std::size_t r = 0; r < refl.size(); ++r) pat.refl_tth[r] = static_cast<float>(refl[r].tth);
    const std::vector<double> y = pbca_counts(refl, 10.0, 0.02, pat.n, noise);
    for (int i = 1; i <= pat.n; ++i) pat.y(i) = static_cast<float>(y[i - 1]);
    // Standard peak around the first reflection (002, about 11.05 degrees),
    // then the three intervals of the subdivision of 4501 points: points
    // 1-1500, 1400-3000 and 2900-4501, the inner limits moved to the lowest
    // count within 30 points of the reflection nearest to them.
    const int peak = static_cast<int>((refl[0].tth - 10.0) / 0.02) + 1;
    auto low_point = [&](int provisional, int below) {
      double nearest = refl[0].tth;
      for (const Refl& r : refl)
        if (std::fabs(r.tth - pat.x(provisional)) < std::fabs(nearest - pat.x(provisional))) nearest = r.tth;
      const int pc = static_cast<int>((nearest - 10.0) / 0.02);
      int best = 0;
      for (int j = std::max(1, pc - 30); j <= std::min(pat.n, pc + 30); ++j)
        if (j < below && (best == 0 || pat.y(j) <= pat.y(best))) best = j;
      return best;
    };
    const int end2 = low_point(1500, pat.n + 1);
    const int start3 = low_point(1400, end2);
    const int end3 = low_point(3000, pat.n + 1);
    const int start4 = low_point(2900, end3);
    make_intervals(pat, {{peak - 15, peak + 15}, {1, end2}, {start3, end3}, {start4, 4501}});
    profpar.p[1] = 0.0042f;
    extrset.profile_range = 6.0f;
    extrlink.print_level = 1;
  }
  float halfwidth() const { return 0.5f * extrset.profile_range * std::sqrt(profpar.p[1]); }

  // What the set-up of a first run leaves for the fit beyond the pattern:
  // the cell and its copy as the starting cell, multiplicities, starting
  // intensities, the standard peak's limits and the profile code.
  void prepare_fit(int code) {
    pat.set_cell(9.0, 10.0, 16.0, 90.0, 90.0, 90.0, 3);
    for (std::size_t r = 0; r < refl.size(); ++r) {
      pat.mult[r] = refl[r].mult;
      pat.intensity[r] = 0.0001f;
    }
    for (int j = 0; j < 6; ++j) {
      extrctl.start_metric[j] = pat.metric[j];
      extrctl.start_cell[j] = pat.recip[j];
    }
    extrstate.std_from = intervals.start[1];
    extrstate.std_to = intervals.end[1];
    extrstate.std_first = intervals.first_point[1];
    extrstate.std_last = intervals.last_point[1];
    profcode.code = code;
    // The standard peak's starting profile: p1 = FWHM^2, the default shape.
    profpar.p = {0.0f, 0.0042f, 0.0f, 0.0f, code == 4 ? 0.7f : 0.8f, 0.0f, 0.0f};
    profsaved.width = {0.0f, profpar.p[1], 0.0f, 0.0f};
    profsaved.shape = {0.0f, profpar.p[4], 0.0f, 0.0f};
  }
};

}  // namespace pulx::testing
