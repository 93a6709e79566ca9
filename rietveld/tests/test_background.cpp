// The background of the Rietveld stage: the three function types against
// numpy, the least squares against numpy.linalg.lstsq, the automatic choice
// of the number of coefficients, the automatic background points and the
// curve estimate (tools/oracles/rietveld_background_oracles.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "rietveld/background_curve.h"
#include "rietveld/window_service.h"
#include "rietveld/background_lsq.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

std::string data_file(const char* name) { return std::string(PULX_SOURCE_DIR) + "/rietveld/tests/data/" + name; }

// The oracle file as lines of words.
std::vector<std::vector<std::string>> oracle_lines() {
  std::ifstream in(data_file("background_oracles.txt"));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::vector<std::string> w;
    for (std::string t; s >> t;) w.push_back(t);
    lines.push_back(w);
  }
  return lines;
}

// The rows after the line whose first words are `key` (count on the next
// line when `counted`, else the count is the key line's second word).
std::vector<std::vector<double>> rows_after(const std::vector<std::vector<std::string>>& lines,
                                            const std::vector<std::string>& key, bool counted) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].size() < key.size() || !std::equal(key.begin(), key.end(), lines[k].begin())) continue;
    std::size_t at = k + 1;
    int count = 0;
    if (counted) {
      count = std::stoi(lines[at][0]);
      ++at;
    } else {
      count = std::stoi(lines[k][1]);
    }
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < count; ++r) {
      std::vector<double> v;
      for (const auto& t : lines[at + static_cast<std::size_t>(r)]) v.push_back(std::stod(t));
      rows.push_back(v);
    }
    return rows;
  }
  return {};
}

std::vector<double> words_of(const std::vector<std::vector<std::string>>& lines, const std::vector<std::string>& key,
                             std::size_t skip) {
  for (const auto& l : lines)
    if (l.size() >= key.size() && std::equal(key.begin(), key.end(), l.begin())) {
      std::vector<double> v;
      for (std::size_t k = skip; k < l.size(); ++k) v.push_back(std::stod(l[k]));
      return v;
    }
  return {};
}

class Background : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_rietveld_work();
    reset_rietveld_blocks();
    reset_bkgauto();
    lines_ = oracle_lines();
    ASSERT_FALSE(lines_.empty());
  }
  void TearDown() override { reset_rietveld_work(); }

  // A pattern on a grid with the given counts (2-theta from first by step).
  void pattern(double first, double step, const std::vector<double>& counts) {
    reset_rietveld_work();
    rietphase.npts = static_cast<int>(counts.size());
    rietphase.n_phases = 0;
    rietphase.first_tth = static_cast<float>(first);
    rietphase.step = static_cast<float>(step);
    rietphase.last_tth = static_cast<float>(first + step * (static_cast<double>(counts.size()) - 1.0));
    alloc_riet_conteggi(1);
    for (int j = 1; j <= rietphase.npts; ++j) {
      rc_tth(j) = static_cast<float>(first + step * (j - 1));
      rc_obs(j) = static_cast<float>(counts[static_cast<std::size_t>(j - 1)]);
      rc_tth_corr(j) = rc_tth(j) - 2.0f * rietglob.zero();
      rc_weight(j) = 1.0f;
    }
  }

  // PuntiBack of the points (2-theta, intensity, weight).
  static void points(const std::vector<std::vector<double>>& p) {
    const int m = static_cast<int>(p.size());
    alloc_puntiback(1, m);
    for (int j = 1; j <= m; ++j) {
      const auto& r = p[static_cast<std::size_t>(j - 1)];
      rietwork.pb_points(j, 1) = static_cast<float>(r[0]);
      rietwork.pb_points(j, 2) = static_cast<float>(r[1]);
      rietwork.pb_points(j, 3) = r.size() > 2 ? static_cast<float>(r[2]) : 1.0f;
    }
    rietcnt.n_background_points() = m;
  }

  void range_of_oracle() {
    const auto r = words_of(lines_, {"range"}, 1);
    ASSERT_EQ(r.size(), 4u);
    rietphase.first_tth = static_cast<float>(r[0]);
    rietphase.last_tth = static_cast<float>(r[1]);
    rietglob.zero() = static_cast<float>(r[2]);
    rietopts.background_origin = static_cast<float>(r[3]);
  }

  std::vector<std::vector<std::string>> lines_;
};

// The three types at every point (zero shift -0.05) and at the points
// (the Chebyshev variable clipped), against numpy.
TEST_F(Background, CurvesOfTheThreeTypes) {
  for (int type = 1; type <= 3; ++type) {
    const std::string t = std::to_string(type);
    const auto coeffs = words_of(lines_, {"curve", t}, 3);
    const auto curve = rows_after(lines_, {"curve", t}, true);
    const auto at_points = rows_after(lines_, {"points", t}, true);
    ASSERT_EQ(coeffs.size(), 6u);
    ASSERT_EQ(curve.size(), 221u);
    std::vector<double> grid_counts(curve.size(), 100.0);
    range_of_oracle();
    pattern(10.0, 0.5, grid_counts);
    range_of_oracle();
    rietglob.background_type = type;
    rietglob.n_background_coeff = 6;
    for (int k = 1; k <= 6; ++k) rietglob.background_coeff(k) = static_cast<float>(coeffs[static_cast<std::size_t>(k - 1)]);
    calc_background_curve();
    double worst = 0.0;
    for (int j = 1; j <= rietphase.npts; ++j) {
      const double want = curve[static_cast<std::size_t>(j - 1)][1];
      ASSERT_FLOAT_EQ(rc_tth_corr(j), rc_tth(j) + 0.1f);
      worst = std::max(worst, std::fabs(rc_bkg(j) - want) / std::fabs(want));
    }
    EXPECT_LT(worst, 1e-5) << "type " << type;
    std::printf("[ figures  ] background type %d against numpy: %.1e\n", type, worst);
    std::vector<std::vector<double>> p;
    for (const auto& r : at_points) p.push_back({r[0], 0.0, 1.0});
    points(p);
    calc_background_at_points();
    for (std::size_t j = 0; j < at_points.size(); ++j)
      EXPECT_NEAR(rietwork.pb_column(static_cast<int>(j) + 1), at_points[j][1], 1e-5 * std::fabs(at_points[j][1]))
          << "type " << type << " point " << j;
  }
  // Another type: no background.
  rietglob.background_type = 4;
  calc_background_curve();
  for (int j = 1; j <= rietphase.npts; ++j) ASSERT_EQ(rc_bkg(j), 0.0f);
}

// The least squares equal numpy.linalg.lstsq on the same basis, every type
// and n = 1 .. 12, within 1e-4 of the largest coefficient.
TEST_F(Background, LeastSquaresEqualNumpy) {
  const auto fit = rows_after(lines_, {"fitpoints"}, false);
  ASSERT_EQ(fit.size(), 60u);
  double worst = 0.0;
  for (int type = 1; type <= 3; ++type) {
    for (int n = 1; n <= 12; ++n) {
      range_of_oracle();
      rietglob.zero() = -0.05f;
      points(fit);
      rietglob.background_type = type;
      for (int k = 1; k <= kBackgroundCoeffs; ++k) rietglob.background_coeff(k) = 7.0f;
      ASSERT_TRUE(background_lsq(n)) << type << " " << n;
      const auto want = words_of(lines_, {"lstsq", std::to_string(type), std::to_string(n)}, 3);
      ASSERT_EQ(want.size(), static_cast<std::size_t>(n));
      double largest = 0.0, diff = 0.0;
      for (int k = 1; k <= n; ++k) {
        largest = std::max(largest, std::fabs(want[static_cast<std::size_t>(k - 1)]));
        diff = std::max(diff, std::fabs(rietglob.background_coeff(k) - want[static_cast<std::size_t>(k - 1)]));
      }
      EXPECT_LT(diff / largest, 1e-4) << "type " << type << " n " << n;
      worst = std::max(worst, diff / largest);
      for (int k = n + 1; k <= kBackgroundCoeffs; ++k) ASSERT_EQ(rietglob.background_coeff(k), 7.0f);
    }
  }
  std::printf("[ figures  ] background least squares against lstsq: %.2e of the largest coefficient\n", worst);
}

TEST_F(Background, LeastSquaresEdgeCases) {
  range_of_oracle();
  // Chebyshev with one coefficient: twice the mean intensity.
  const auto fit = rows_after(lines_, {"fitpoints"}, false);
  points(fit);
  rietglob.background_type = 2;
  ASSERT_TRUE(background_lsq(1));
  double mean = 0.0;
  for (const auto& r : fit) mean += r[1];
  mean /= static_cast<double>(fit.size());
  EXPECT_NEAR(rietglob.background_coeff(1), 2.0 * mean, 1e-5 * mean);
  // Two points for five coefficients, and no points: the warning, the
  // coefficients as they were.
  for (const auto& p : {std::vector<std::vector<double>>{{20.0, 100.0}, {40.0, 120.0}}, std::vector<std::vector<double>>{}}) {
    for (int type = 1; type <= 3; ++type) {
      points(p);
      rietglob.background_type = type;
      for (int k = 1; k <= kBackgroundCoeffs; ++k) rietglob.background_coeff(k) = static_cast<float>(k);
      msgarea.msg_text.clear();
      EXPECT_FALSE(background_lsq(p.empty() ? 1 : 5)) << type;
      EXPECT_NE(msgarea.msg_text.find("Singular least squares matrix"), std::string::npos) << type;
      for (int k = 1; k <= kBackgroundCoeffs; ++k) ASSERT_EQ(rietglob.background_coeff(k), static_cast<float>(k));
    }
  }
  // Two distinct points among three fix two coefficients, not three.
  points({{20.0, 100.0}, {20.0, 104.0}, {40.0, 120.0}});
  rietglob.background_type = 1;
  EXPECT_TRUE(background_lsq(2));
  EXPECT_FALSE(background_lsq(3));
}

// The automatic choice: numpy's smallest (Rp + Rwp) / 2 on points with a
// clear minimum at four terms; the smaller n on a tie; the limits.
TEST_F(Background, AutomaticNumberOfCoefficients) {
  const auto autop = rows_after(lines_, {"autopoints"}, false);
  const auto g = words_of(lines_, {"autog"}, 1);
  ASSERT_EQ(autop.size(), 46u);
  ASSERT_EQ(g.size(), 13u);
  const int best = static_cast<int>(g[0]);
  pattern(10.0, 0.5, std::vector<double>(221, 100.0));
  range_of_oracle();
  rietglob.zero() = 0.0f;
  rietglob.background_type = 1;
  points(autop);
  auto_background_terms();
  EXPECT_EQ(rietglob.n_background_coeff, best);
  EXPECT_EQ(bkgauto.limit, 12);
  for (int k = best + 1; k <= kBackgroundCoeffs; ++k) ASSERT_EQ(rietglob.background_coeff(k), 0.0f);
  calc_background_at_points();
  background_fit_agreement();
  const double mine = 0.5 * (rietagree.Rp + rietagree.Rwp);
  EXPECT_NEAR(mine, g[static_cast<std::size_t>(best)], 1e-4 * g[static_cast<std::size_t>(best)]);
  // The curve was recomputed with the chosen coefficients.
  const double t = rc_tth_corr(100), y = t / 65.0 - 1.0;
  double b = 0.0;
  for (int k = best; k >= 1; --k) b = b * y + rietglob.background_coeff(k);
  EXPECT_NEAR(rc_bkg(100), b, 1e-4 * std::fabs(b));
  // A tie: constant points are fitted exactly by every n; the smallest wins.
  std::vector<std::vector<double>> flat;
  for (int j = 0; j < 30; ++j) flat.push_back({12.0 + 3.3 * j, 150.0});
  points(flat);
  auto_background_terms();
  EXPECT_EQ(rietglob.n_background_coeff, 1);
  EXPECT_FLOAT_EQ(rietglob.background_coeff(1), 150.0f);
  // Chebyshev tries up to 25 terms; another type keeps the last limit.
  rietglob.background_type = 2;
  auto_background_terms();
  EXPECT_EQ(bkgauto.limit, 25);
  rietglob.background_type = 7;
  auto_background_terms();
  EXPECT_EQ(bkgauto.limit, 25);
}

TEST_F(Background, SmoothingAndSliceMinima) {
  // The ends repeated beyond them.
  const float in[5] = {1, 2, 3, 4, 10};
  float out[5];
  smooth_moving_average(out, in, 5, 2);
  const float want[5] = {(1 + 1 + 1 + 2 + 3) / 5.0f, (1 + 1 + 2 + 3 + 4) / 5.0f, 20 / 5.0f, (2 + 3 + 4 + 10 + 10) / 5.0f,
                         (3 + 4 + 10 + 10 + 10) / 5.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
  // Slices of n / k values, the first of equal minima, the rest left out.
  const float v[11] = {5, 3, 3, 9, 2, 8, 8, 1, 7, 7, 0};
  const float x[11] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  float px[3], pv[3];
  slice_minima(v, x, 11, px, pv, 3);
  EXPECT_EQ(pv[0], 3.0f);
  EXPECT_EQ(px[0], 11.0f);
  EXPECT_EQ(pv[1], 2.0f);
  EXPECT_EQ(px[1], 14.0f);
  EXPECT_EQ(pv[2], 1.0f);
  EXPECT_EQ(px[2], 17.0f);
}

// The automatic points: 42 for a range of 80 degrees (40 slices and the
// ends); a pattern of 20 points gets one slice per point (no empty slice)
// and a finite background; fewer than 3 points get none.
TEST_F(Background, AutomaticPoints) {
  auto counts_of = [](int n, double first, double step) {
    std::vector<double> c(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      const double t = first + step * j;
      c[static_cast<std::size_t>(j)] = 200.0 - 0.5 * t + 800.0 * std::exp(-std::pow((std::fmod(t, 7.0) - 3.5) / 0.2, 2));
    }
    return c;
  };
  rietglob.zero() = -0.03f;
  pattern(10.0, 0.02, counts_of(4001, 10.0, 0.02));
  estimate_background_points();
  EXPECT_EQ(rietcnt.n_background_points(), 42);
  EXPECT_FLOAT_EQ(backpts.tth(1), rc_tth_corr(1));
  EXPECT_FLOAT_EQ(backpts.tth(42), rc_tth_corr(4001));
  for (int j = 1; j <= 42; ++j) EXPECT_LT(backpts.intensity(j), 200.0f) << j;  // the peaks rejected
  // 20 points.
  pattern(10.0, 0.5, counts_of(20, 10.0, 0.5));
  init_background();
  EXPECT_EQ(rietcnt.n_background_points(), 22);
  EXPECT_GE(rietglob.n_background_coeff, 1);
  for (int j = 1; j <= 20; ++j) ASSERT_TRUE(std::isfinite(rc_bkg(j))) << j;
  EXPECT_FLOAT_EQ(rietopts.background_origin, 0.5f * (rietphase.first_tth + rietphase.last_tth));
  EXPECT_FALSE(rietwork.pb_points.allocated());
  // Two points: none, and the background stays 0.
  pattern(10.0, 0.5, {100.0, 120.0});
  rietglob.n_background_coeff = 3;
  rietglob.background_coeff(1) = 50.0f;
  init_background();
  EXPECT_EQ(rietcnt.n_background_points(), 0);
  EXPECT_EQ(rietglob.n_background_coeff, 0);
  EXPECT_EQ(rc_bkg(1), 0.0f);
  EXPECT_EQ(rc_bkg(2), 0.0f);
}

// The Fit action: the points sorted by 2-theta with their intensities, the
// given n fitted (or the automatic choice), the curve computed.
TEST_F(Background, FitToThePoints) {
  pattern(10.0, 0.5, std::vector<double>(221, 100.0));
  rietopts.background_origin = 65.0f;
  const float t[5] = {90.0f, 20.0f, 60.0f, 40.0f, 110.0f};
  for (int j = 1; j <= 5; ++j) {
    backpts.tth(j) = t[j - 1];
    backpts.intensity(j) = 300.0f - t[j - 1];  // a line
  }
  rietcnt.n_background_points() = 5;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 2;
  rietglob.background_mode = 0;
  fit_background_to_points();
  for (int j = 1; j <= 5; ++j) {
    if (j > 1) EXPECT_LT(backpts.tth(j - 1), backpts.tth(j));
    EXPECT_FLOAT_EQ(backpts.intensity(j), 300.0f - backpts.tth(j));
  }
  for (int j = 1; j <= rietphase.npts; j += 20) EXPECT_NEAR(rc_bkg(j), 300.0f - rc_tth_corr(j), 1e-3) << j;
  EXPECT_EQ(rietglob.n_background_coeff, 2);
  EXPECT_FALSE(rietwork.pb_points.allocated());
  rietglob.background_mode = 1;
  fit_background_to_points();
  EXPECT_GE(rietglob.n_background_coeff, 2);
  for (int j = 1; j <= rietphase.npts; j += 20) EXPECT_NEAR(rc_bkg(j), 300.0f - rc_tth_corr(j), 1e-2) << j;
}

// The window's background action: mode 1 fits the coefficients to the
// points, mode 0 evaluates the curve from the coefficients as they are.
TEST_F(Background, TheWindowsFitOrEvaluation) {
  pattern(10.0, 0.5, std::vector<double>(221, 100.0));
  rietopts.background_origin = 65.0f;
  const float t[4] = {20.0f, 50.0f, 80.0f, 110.0f};
  for (int j = 1; j <= 4; ++j) backpts.tth(j) = t[j - 1], backpts.intensity(j) = 250.0f - t[j - 1];
  rietcnt.n_background_points() = 4;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 2;
  rietglob.background_mode = 0;
  rietglob.background_coeff(1) = 7.0f, rietglob.background_coeff(2) = 0.0f;
  fit_rietveld_background(0);
  EXPECT_FLOAT_EQ(rietglob.background_coeff(1), 7.0f) << "evaluated, not fitted";
  for (int j = 1; j <= rietphase.npts; j += 40) EXPECT_NEAR(rc_bkg(j), 7.0f, 1e-4) << j;
  fit_rietveld_background(1);
  for (int j = 1; j <= rietphase.npts; j += 40) EXPECT_NEAR(rc_bkg(j), 250.0f - rc_tth_corr(j), 1e-3) << j;
}

// The estimate of the whole curve: below the counts, near the base line
// away from the peaks, finite, settled before its 200 cycles end.
TEST_F(Background, EstimateOfTheWholeCurve) {
  std::vector<double> c;
  for (int j = 0; j < 3001; ++j) {
    const double t = 10.0 + 0.02 * j;
    double v = 150.0 + 0.4 * t;
    for (double p : {20.0, 27.5, 41.0, 55.0}) v += 3000.0 * std::exp(-std::pow((t - p) / 0.08, 2));
    c.push_back(v);
  }
  pattern(10.0, 0.02, c);
  estimate_background_curve();
  for (int j = 1; j <= rietphase.npts; ++j) {
    ASSERT_TRUE(std::isfinite(rc_bkg(j)));
    ASSERT_LE(rc_bkg(j), rc_obs(j) + 1e-3f) << j;
  }
  // Between the peaks and away from the ends the estimate follows the base line.
  for (double t : {24.0, 34.0, 48.0, 62.0}) {
    const int j = static_cast<int>(std::lround((t - 10.0) / 0.02)) + 1;
    EXPECT_NEAR(rc_bkg(j), 150.0 + 0.4 * t, 6.0) << t;
  }
}

}  // namespace
}  // namespace pulx
