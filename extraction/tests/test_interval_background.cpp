#include "extraction/interval_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/pattern_fixture.h"
#include "extraction/tests/synthetic_pbca.h"
#include "numeric/random_uniform.h"

using namespace pulx;
using pulx::testing::Hkl;
using pulx::testing::kRad;
using pulx::testing::make_intervals;
using pulx::testing::PatternFixture;
using pulx::testing::PbcaPattern;
using pulx::testing::true_background;

namespace {

struct ListedPoint {
  int interval;
  double tth, count, weight, back;
};

// Parses the point tables of the listing.
std::vector<ListedPoint> parse_point_tables(const std::string& out, int& blocks) {
  std::vector<ListedPoint> points;
  std::istringstream in(out);
  std::string line;
  int interval = -1;
  bool table = false;
  blocks = 0;
  while (std::getline(in, line)) {
    if (auto pos = line.find("*** number "); pos != std::string::npos) {
      interval = std::stoi(line.substr(pos + 11, 3));
      ++blocks;
      table = false;
      continue;
    }
    if (line.find("Theta     Countmin      Weight    Backcalc") != std::string::npos) {
      table = true;
      continue;
    }
    if (!table) continue;
    ListedPoint p{interval, 0, 0, 0, 0};
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &p.tth, &p.count, &p.weight, &p.back) == 4)
      points.push_back(p);
    else
      table = false;
  }
  return points;
}

class IntervalBackground : public ::testing::Test {
 protected:
  void SetUp() override { reset_extraction_blocks(); }
};
}  // namespace

// With `verb` every interval lists its automatic coefficients and its point
// table; the Backcalc values lie within 3 per cent of the true background
// below 60 degrees and within 10 per cent above.
TEST_F(IntervalBackground, SimulatedPbcaPatternBackcalcFollowsTrueBackground) {
  for (bool noise : {false, true}) {
    reset_extraction_blocks();
    PbcaPattern sim(noise);
    ::testing::internal::CaptureStdout();
    int status = 0;
    interval_backgrounds(sim.halfwidth(), status);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (std::getenv("PULX_DUMP")) std::fputs(out.c_str(), stderr);
    ASSERT_EQ(status, 0);
    int blocks = 0;
    const auto points = parse_point_tables(out, blocks);
    EXPECT_EQ(blocks, 3) << "one coefficient block per interval";
    for (int interval = 1; interval <= 3; ++interval) {
      const int n = static_cast<int>(std::count_if(points.begin(), points.end(),
                                                   [&](const ListedPoint& p) { return p.interval == interval; }));
      EXPECT_GE(n, 8) << "interval " << interval << " lists its points";
    }
    ASSERT_GT(points.size(), 30u);
    for (const ListedPoint& p : points) {
      const double truth = true_background(p.tth);
      if (!noise) {
        const double limit = p.tth < 60.0 ? 0.03 : 0.10;
        EXPECT_LE(std::fabs(p.back - truth), limit * truth)
            << "interval " << p.interval << " at " << p.tth << ": " << p.back << " against " << truth;
      } else {
        // With counting noise the curve rides on the lower side of the
        // noise, as a background made of minima does: never more than 3 per
        // cent above the truth (10 above 60 degrees), never more than two
        // standard deviations of the counts below it.
        const double above = p.tth < 60.0 ? 0.03 : 0.10;
        EXPECT_LE(p.back - truth, above * truth) << "noisy, interval " << p.interval << " at " << p.tth;
        EXPECT_GE(p.back - truth, -2.0 * std::sqrt(truth)) << "noisy, interval " << p.interval << " at " << p.tth;
      }
    }
    // Stored results: points of entries 2..4 only, coefficients and origins.
    EXPECT_GT(extrbgpts.number, 30);
    for (int q = 1; q <= extrbgpts.number; ++q) {
      EXPECT_GE(extrbgpts.entry[q], 2);
      EXPECT_LE(extrbgpts.entry[q], 4);
    }
    for (int e = 2; e <= 4; ++e) {
      EXPECT_GE(extrbgpoly.ncoef[e], 5);
      EXPECT_GT(extrbgpoly.origin[e], intervals.start[e] - 1e-3);
      EXPECT_LT(extrbgpoly.origin[e], intervals.end[e] + 1e-3);
    }
  }
}

// Entries of 4 degrees or less get a flat background at their lowest count
// and one interpolation point; the standard peak gets the straight line
// through its end points and contributes no point.
TEST_F(IntervalBackground, NonAutomaticEntries) {
  PatternFixture pat(20.0f, 0.02f, 301);  // 20 - 26 degrees
  pat.set_reflections({{1, 0, 0}, {1, 1, 0}});
  pat.refl_tth = {21.0f, 24.0f};
  for (int i = 1; i <= pat.n; ++i) pat.y(i) = 100.0f + 2.0f * (pat.x(i) - 20.0f);
  pat.y(150) = 90.0f;  // lowest count of the short interval
  make_intervals(pat, {{40, 60}, {101, 301}});  // standard peak; one interval of 4 degrees
  extrlink.print_level = 1;
  int status = 0;
  ::testing::internal::CaptureStdout();
  interval_backgrounds(0.2f, status);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.find("*** number"), std::string::npos) << "non-automatic entries are not listed";
  // Standard peak: the line through (x1, y1), (x2, y2), x = 2theta/T0 - 1.
  const float t0 = extrbgpoly.origin[1];
  EXPECT_NEAR(background_polynomial(extrbgpoly.coef[1].data(), 2, pat.x(40), t0), pat.y(40), 1e-3);
  EXPECT_NEAR(background_polynomial(extrbgpoly.coef[1].data(), 2, pat.x(60), t0), pat.y(60), 1e-3);
  // The short interval: flat at 90 with the point (T0, 90).
  EXPECT_EQ(extrbgpoly.coef[2][1], 90.0f);
  for (int j = 2; j <= 11; ++j) EXPECT_EQ(extrbgpoly.coef[2][j], 0.0f);
  EXPECT_FLOAT_EQ(extrbgpoly.origin[2], pat.x(150));
  ASSERT_EQ(extrbgpts.number, 1);
  EXPECT_EQ(extrbgpts.entry[1], 2);
  EXPECT_FLOAT_EQ(extrbgpts.tth[1], pat.x(150));
  EXPECT_EQ(extrbgpts.count[1], 90.0f);
}

// The point list holds 10000 points: an entry whose minima would take it
// past that adds what fits, says so once, and leaves the list whole (the
// work arrays end at the capacity).
TEST_F(IntervalBackground, PointListStopsAtItsCapacity) {
  PatternFixture pat(20.0f, 0.01f, 4001);  // 20 - 60 degrees, a minimum at every other point
  pat.set_reflections({{1, 0, 0}});
  pat.refl_tth = {21.0f};
  for (int i = 1; i <= pat.n; ++i) {
    const double u = std::sin(i * 12.9898) * 43758.5453;
    pat.y(i) = static_cast<float>(100.0 + 30.0 * (u - std::floor(u)) + ((i % 2) ? 0.0 : 60.0));
  }
  make_intervals(pat, {{40, 60}, {1, 4001}});
  constexpr int kFilled = kBackgroundPoints - 5;
  for (int k = 1; k <= kFilled; ++k) {
    bgwork.x[k] = 20.0f + 40.0f * k / kFilled;
    bgwork.y[k] = 100.0f;
    bgwork.w[k] = 1.0f;
  }
  int npts = kFilled, ncoef = 3, status = 0;
  ::testing::internal::CaptureStdout();
  add_background_minima(npts, ncoef, 2, status);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_LE(npts, kBackgroundPoints);
  EXPECT_GT(npts, 0);
  std::size_t warned = 0;
  for (std::size_t p = out.find("Too many background points"); p != std::string::npos;
       p = out.find("Too many background points", p + 1))
    ++warned;
  EXPECT_EQ(warned, 1u) << out;
}

TEST_F(IntervalBackground, FitOrderSearchRatioFilterAndSingularSystem) {
  PatternFixture pat(20.0f, 0.02f, 501);
  extrlink.origin() = 20.0f;
  auto load = [](const std::vector<float>& xs, const std::vector<float>& ys, float w) {
    for (std::size_t k = 0; k < xs.size(); ++k) {
      bgwork.x[k + 1] = xs[k];
      bgwork.y[k + 1] = ys[k];
      bgwork.w[k + 1] = w;
    }
    return static_cast<int>(xs.size());
  };
  // A straight line: every order fits it; the search keeps the largest of
  // equal deviations, and the line is reproduced.
  std::vector<float> xs, ys;
  for (int k = 0; k < 20; ++k) {
    xs.push_back(20.0f + 0.5f * k);
    ys.push_back(300.0f + 4.0f * k);
  }
  int npts = load(xs, ys, 1.0f), nc = 0, status = 0;
  fit_background_polynomial(npts, nc, 2, 2, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(nc, 11) << "the argument holds the last order tried";
  EXPECT_GE(extrbgpoly.ncoef[2], 5);
  EXPECT_EQ(extrbgpoly.autocount[2], extrbgpoly.ncoef[2]);
  for (int k = 1; k <= npts; ++k)
    EXPECT_NEAR(background_polynomial(extrbgpoly.current.data(), extrbgpoly.ncoef[2], bgwork.x[k], 20.0), bgwork.y[k],
                0.05);
  // The ratio filter drops a point above 2.5 times its predecessor; mode 4
  // keeps it.
  ys[7] = 5000.0f;
  npts = load(xs, ys, 1.0f);
  fit_background_polynomial(npts, nc, 2, 2, status);
  EXPECT_EQ(npts, 19);
  npts = load(xs, ys, 1.0f);
  fit_background_polynomial(npts, nc, 4, 2, status);
  EXPECT_EQ(npts, 20);
  // A fixed order larger than the number of points fits as many
  // coefficients as there are points (exactly through them).
  profcode.fixed_order = 1;
  extrbgpoly.ncoef[3] = 11;
  npts = load({21.0f, 23.0f, 26.0f}, {100.0f, 140.0f, 90.0f}, 1.0f);
  fit_background_polynomial(npts, nc, 2, 3, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(extrbgpoly.ncoef[3], 3);
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(background_polynomial(extrbgpoly.current.data(), 3, bgwork.x[k], 20.0), bgwork.y[k], 1e-2);
  // Zero weights make a zero row: the fit reports the singular matrix.
  npts = load({21.0f, 23.0f, 26.0f, 28.0f}, {100.0f, 140.0f, 90.0f, 95.0f}, 0.0f);
  ::testing::internal::CaptureStdout();
  fit_background_polynomial(npts, nc, 2, 3, status);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("Singular least squares matrix"), std::string::npos);
}

// Measured PbSO4 X-ray pattern (alpha2 stripped, as %data leaves it): the
// background curve of every interval stays below the observed counts
// except within the noise (never more than 4 standard deviations above
// them), and it follows the slow fall of the background at low angle.  The
// half window is that of a well-resolved laboratory standard peak: FWHM
// 0.08 degrees and a profile range of 12 FWHM.
TEST_F(IntervalBackground, MeasuredPbso4Pattern) {
  const std::string path = PULX_SOURCE_DIR "/../shared/data/real/pbso4/pbso4-xray.dat";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "measured data not found at " << path;
  std::string header;
  std::getline(in, header);
  std::vector<double> raw;
  for (double v; in >> v;) raw.push_back(v);
  ASSERT_EQ(raw.size(), 6001u);
  const double step = 0.025, lambda1 = 1.5406, lambda2 = 1.5444, zero = -0.052;
  // Alpha2 stripping as the %data stage does it: y1(x) = y(x) - 0.5 y1(x - delta).
  // The variance of a stripped count is that of the measured count plus a
  // quarter of the one subtracted.
  std::vector<double> y1(raw.size()), variance(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const double x = 10.0 + step * i;
    const double th = 0.5 * x * kRad;
    const double delta = 2.0 * (std::asin(std::min(1.0, lambda2 / lambda1 * std::sin(th))) - th) / kRad;
    const double xs = (x - delta - 10.0) / step;
    double prev = 0.0;
    if (xs >= 0) {
      const std::size_t j = static_cast<std::size_t>(xs);
      const double f = xs - j;
      prev = j + 1 < i ? (1 - f) * y1[j] + f * y1[j + 1] : y1[std::min(j, i - 1)];
    }
    y1[i] = std::max(1.0, raw[i] - 0.5 * prev);
    variance[i] = raw[i] + 0.25 * std::max(prev, 0.0);
  }
  // Pnma reflections of the powder cell, shifted by the zero error.
  const double a = 8.4798, b = 5.3979, c = 6.9596;
  std::vector<std::pair<double, Hkl>> refl;
  for (int h = 0; h <= 14; ++h)
    for (int k = 0; k <= 9; ++k)
      for (int l = 0; l <= 12; ++l) {
        if (h + k + l == 0) continue;
        if (h == 0 && (k + l) % 2) continue;  // 0kl: k + l = 2n
        if (l == 0 && h % 2) continue;        // hk0: h = 2n
        if (h == 0 && l == 0 && k % 2) continue;
        const double s = std::sqrt(h * h / (a * a) + k * k / (b * b) + l * l / (c * c)) / 2.0;
        if (lambda1 * s >= 1.0) continue;
        const double tth = 2.0 * std::asin(lambda1 * s) / kRad + zero;
        if (tth <= 160.0) refl.push_back({tth, {h, k, l}});
      }
  std::sort(refl.begin(), refl.end(), [](auto& p, auto& q) { return p.first < q.first; });
  // The set-up cuts the empty start down to 3 degrees below the first
  // reflection.
  const int cut = static_cast<int>((refl[0].first - 10.0 - 3.0) / step);
  const int n = static_cast<int>(raw.size()) - cut;
  PatternFixture pat(static_cast<float>(10.0 + cut * step), static_cast<float>(step), n);
  for (int i = 1; i <= n; ++i) pat.y(i) = static_cast<float>(y1[i - 1 + cut]);
  std::vector<Hkl> hkl;
  for (auto& r : refl) hkl.push_back(r.second);
  pat.set_reflections(hkl);
  for (std::size_t r = 0; r < refl.size(); ++r) pat.refl_tth[r] = static_cast<float>(refl[r].first);
  // Subdivision of laboratory X-ray data: 30-degree intervals with 2 degrees
  // of overlap, inner limits on the lowest count within 30 points of the
  // nearest reflection.
  const int w = static_cast<int>(30.0 / step), o = static_cast<int>(2.0 / step);
  const int r = n % w;
  const int m = r > w / 2 ? n / w + 2 : n / w + 1;
  std::vector<std::pair<int, int>> entries;
  auto low_point = [&](int provisional, int below) {
    double nearest = refl[0].first;
    for (auto& q : refl)
      if (std::fabs(q.first - pat.x(provisional)) < std::fabs(nearest - pat.x(provisional))) nearest = q.first;
    const int pc = static_cast<int>((nearest - pat.x(1)) / step);
    int best = 0;
    for (int j = std::max(1, pc - 30); j <= std::min(n, pc + 30); ++j)
      if (j < below && (best == 0 || pat.y(j) <= pat.y(best))) best = j;
    return best;
  };
  // Standard peak: the first reflection.
  const int sp = static_cast<int>((refl[0].first - pat.x(1)) / step) + 1;
  entries.push_back({sp - 8, sp + 8});
  int prev_last = 0;
  for (int k = 2; k <= m; ++k) {
    int f = k == 2 ? 1 : prev_last - o;
    int l = k == m ? n : (k == 2 ? w : prev_last + w);
    if (k > 2) f = low_point(f, prev_last);
    if (k < m) l = low_point(l, n + 1);
    entries.push_back({f, l});
    prev_last = l;
  }
  make_intervals(pat, entries);
  profpar.p[1] = 0.0064f;
  extrset.profile_range = 12.0f;
  int status = 0;
  ::testing::internal::CaptureStdout();
  extrlink.print_level = 1;
  interval_backgrounds(0.5f * 12.0f * 0.08f, status);
  const std::string listing = ::testing::internal::GetCapturedStdout();
  if (std::getenv("PULX_DUMP")) std::fputs(listing.c_str(), stderr);
  ASSERT_EQ(status, 0);
  // The curve of each interval over its own points (after the previous
  // interval's last point), as the stage evaluates it.
  std::vector<double> curve(n + 1, 0.0);
  int from = 1;
  for (int e = 2; e <= intervals.count - 1; ++e) {
    for (int p = from; p <= intervals.last_point[e]; ++p)
      curve[p] = background_polynomial(extrbgpoly.coef[e].data(), extrbgpoly.ncoef[e], pat.x(p), extrbgpoly.origin[e]);
    from = intervals.last_point[e] + 1;
  }
  int above = 0;
  for (int p = 1; p <= n; ++p) {
    const double sigma = std::sqrt(std::max(1.0, variance[p - 1 + cut]));
    if (curve[p] - pat.y(p) > 4.0 * sigma) {
      ++above;
      ADD_FAILURE() << "background " << curve[p] << " above the count " << pat.y(p) << " at " << pat.x(p);
      if (above > 10) break;
    }
  }
  // The slow fall at low angle: the curve near the start lies above the
  // curve a few degrees higher, as the lower decile of the counts does.
  auto decile = [&](double lo, double hi) {
    std::vector<float> v;
    for (int p = 1; p <= n; ++p)
      if (pat.x(p) >= lo && pat.x(p) < hi) v.push_back(pat.y(p));
    std::sort(v.begin(), v.end());
    return v[v.size() / 10];
  };
  auto curve_mean = [&](double lo, double hi) {
    double s = 0;
    int c = 0;
    for (int p = 1; p <= n; ++p)
      if (pat.x(p) >= lo && pat.x(p) < hi) {
        s += curve[p];
        ++c;
      }
    return s / c;
  };
  const double start = pat.x(1);
  EXPECT_GT(decile(start, start + 1.0), decile(start + 3.0, start + 4.0)) << "the counts fall";
  EXPECT_GT(curve_mean(start, start + 1.0), curve_mean(start + 3.0, start + 4.0)) << "and so does the curve";
  for (double lo : {start, start + 1.5, start + 3.0})
    EXPECT_NEAR(curve_mean(lo, lo + 1.0), decile(lo, lo + 1.0), 0.15 * decile(lo, lo + 1.0)) << "near " << lo;
}
