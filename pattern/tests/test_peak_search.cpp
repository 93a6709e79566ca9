// The peak search: residual stripping with its width and asymmetry
// estimate, windows, overlap groups and their background, the automatic
// search of a batch run with its background filter and list 39, and the
// requested search with its conditions box and net-height filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pattern/peak_search.h"
#include "pattern/peak_steps.h"
#include "pattern/tests/peak_test_support.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using testing_support::make_pattern;
using testing_support::PeakTest;
using testing_support::Shape;
using testing_support::SimPeak;

// The peak of peaklist nearest to x, or -1.
int nearest_peak(double x) {
  int at = -1;
  for (int k = 1; k <= peaklist.npeak; ++k)
    if (at < 0 || std::fabs(peaklist.peak_tth[k] - x) < std::fabs(peaklist.peak_tth[at] - x)) at = k;
  return at;
}

using WidthEstimate = PeakTest;

TEST_F(WidthEstimate, GaussianResidualGivesItsWidthAndNoAsymmetry) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 1000.0, 0.1}}, 100.0);
  for (int i = 1; i <= npoints; ++i) obs_saved(i) = obs(i) - 100.0f;
  const int i0 = pattern_point(20.0f);
  float fwhm = 0.0f, asym = 1.0f;
  estimate_peak_width(i0, obs_saved(i0), tan_theta(20.0f), fwhm, asym);
  EXPECT_NEAR(fwhm, 0.1f, 2e-3f);
  EXPECT_NEAR(asym, 0.0f, 1e-2f);
}

TEST_F(WidthEstimate, HigherLeftFlankGivesPositiveAsymmetry) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 1000.0, 0.1}}, 0.0);
  // A wider left half: the counts left of the maximum stand higher.
  const int i0 = pattern_point(20.0f);
  for (int i = 1; i <= npoints; ++i) {
    const double d = tth(i) - 20.0;
    const double f = d < 0 ? 0.14 : 0.1;
    obs_saved(i) = static_cast<float>(1000.0 * std::exp(-2.7725887 * d * d / (f * f)));
  }
  float fwhm = 0.0f, asym = 0.0f;
  estimate_peak_width(i0, obs_saved(i0), tan_theta(20.0f), fwhm, asym);
  EXPECT_GT(asym, 0.0f);
  EXPECT_GT(fwhm, 0.1f);
  EXPECT_LT(fwhm, 0.14f);
}

TEST_F(WidthEstimate, NoUsableNeighboursOrAVeryBroadPeakGiveHalfADegree) {
  struct Case {
    const char* what;
    double fwhm;  // 0: an isolated one-point spike
  };
  for (const Case& c : {Case{"spike", 0.0}, Case{"broad", 3.0}}) {
    make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {}, 0.0);
    const int i0 = pattern_point(20.0f);
    for (int i = 1; i <= npoints; ++i) {
      const double d = tth(i) - 20.0;
      obs_saved(i) = c.fwhm > 0 ? static_cast<float>(500.0 * std::exp(-2.7725887 * d * d / (c.fwhm * c.fwhm)))
                                : (i == i0 ? 500.0f : 0.0f);
    }
    float fwhm = 0.0f, asym = 0.0f;
    estimate_peak_width(i0, obs_saved(i0), tan_theta(20.0f), fwhm, asym);
    EXPECT_FLOAT_EQ(fwhm, 0.5f) << c.what;
  }
}

TEST_F(WidthEstimate, ModelSubtractionNeverLeavesANegativeResidual) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 1000.0, 0.1}}, 0.0);
  for (int i = 1; i <= npoints; ++i) obs_saved(i) = obs(i);
  const int i0 = pattern_point(20.0f);
  // A model twice as high as the residual.
  subtract_peak_model(i0, 2.0f * obs_saved(i0), 0.1f, 0.0f, tan_theta(20.0f));
  for (int i = 1; i <= npoints; ++i) ASSERT_GE(obs_saved(i), 0.0f) << i;
  EXPECT_EQ(obs_saved(i0), 0.0f);
  // Beyond +-2 FWHM nothing is touched.
  EXPECT_EQ(obs_saved(i0 + 21), obs(i0 + 21));
}

using PeakWindows = PeakTest;

TEST_F(PeakWindows, WindowsEndAtTheLowestCountsAndOverlappingPeaksShareAGroup) {
  // Two overlapping peaks, then a lone one.
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian,
               {{15.0, 1000.0, 0.1}, {15.3, 800.0, 0.1}, {20.0, 600.0, 0.1}}, 100.0, 0.0, 3);
  PeakList& pl = peaklist;
  const float pos[] = {15.0f, 15.3f, 20.0f};
  for (int k = 1; k <= 3; ++k) {
    pl.peak_tth[k] = pos[k - 1];
    pl.peak_fwhm[k] = 0.1f;
  }
  peak_windows(3, 1);
  EXPECT_EQ(pl.npeak, 3);
  for (int k = 1; k <= 3; ++k) {
    const int c = pattern_point(pos[k - 1]);
    // Within +-5 FWHM (and two more points) of the peak, on the lowest
    // count of each side.
    EXPECT_GE(pl.win_start[k], c - 52);
    EXPECT_LE(pl.win_end[k], c + 52);
    const float left = *std::min_element(&obs(pl.win_start[k]), &obs(c) + 1);
    EXPECT_EQ(obs(pl.win_start[k]), left) << k;
    EXPECT_FLOAT_EQ(pl.win_lo_tth[k], tth(pl.win_start[k]));
    EXPECT_FLOAT_EQ(pl.win_hi_tth[k], tth(pl.win_end[k]));
  }
  EXPECT_EQ(pl.group_first[1], 1);
  EXPECT_EQ(pl.group_last[1], 2);
  EXPECT_EQ(pl.group_first[2], 0);
  EXPECT_EQ(pl.group_last[2], 0);
  EXPECT_EQ(pl.group_first[3], 3);
  EXPECT_EQ(pl.group_last[3], 3);
}

TEST_F(PeakWindows, ACountBelowAThousandthMetAsLowestIsClearedAndEndsTheScan) {
  make_pattern(10.0f, 0.01f, 1001, Shape::Gaussian, {{15.0, 1000.0, 0.1}}, 100.0);
  const int c = pattern_point(15.0f);
  obs(c - 30) = -5.0f;
  obs(c - 40) = -50.0f;  // further out: never reached
  peaklist.peak_tth[1] = 15.0f;
  peaklist.peak_fwhm[1] = 0.1f;
  peak_windows(1, 0);
  EXPECT_EQ(peaklist.win_start[1], c - 40);
  EXPECT_EQ(obs(c - 40), 0.0f);
}

TEST_F(PeakWindows, GroupBackgroundIsTheLineBetweenTheWindowEnds) {
  make_pattern(10.0f, 0.01f, 1001, Shape::Gaussian, {{15.0, 1000.0, 0.1}}, 100.0, 20.0);
  PeakList& pl = peaklist;
  pl.win_start[1] = 400;
  pl.win_end[1] = 600;
  int status = 0;
  group_background(1, 1, status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(bkg(400), obs(400));
  EXPECT_NEAR(bkg(600), obs(600), 1e-3);
  EXPECT_NEAR(bkg(500), 0.5 * (obs(400) + obs(600)), 0.5);
  EXPECT_FLOAT_EQ(patrange.fourth(), tth(400));

  // An empty window that does not start at the first point is refused.
  pl.win_start[1] = 600;
  pl.win_end[1] = 600;
  status = 0;
  group_background(1, 1, status);
  EXPECT_EQ(status, kEmptyGroupWindow);
}

using AutomaticSearch = PeakTest;

const std::vector<SimPeak> kSimPeaks = {{14.0, 2000.0, 0.10}, {18.5, 5000.0, 0.11}, {18.66, 2500.0, 0.11},
                                        {25.0, 1200.0, 0.12}, {33.3, 800.0, 0.13},  {45.0, 3000.0, 0.15},
                                        {55.0, 4000.0, 0.16}};

TEST_F(AutomaticSearch, FindsThePeaksOfTheFirstFortyDegreesAndStoresThem) {
  make_pattern(10.0f, 0.01f, 5001, Shape::Gaussian, kSimPeaks, 150.0, 0.0, 11);
  int status = 0;
  peak_search_step(status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(pksearch.search_min_tth, 10.0f);
  EXPECT_FLOAT_EQ(pksearch.search_max_tth, 50.0f);
  // Every peak up to 50 degrees, none beyond.
  ASSERT_EQ(peaklist.npeak, 6);
  for (const SimPeak& p : kSimPeaks) {
    if (p.tth > 50.0) continue;
    // On the pattern point of the maximum, which noise may move by one.
    const int k = nearest_peak(p.tth);
    EXPECT_NEAR(peaklist.peak_tth[k], p.tth, 0.015) << p.tth;
  }
  // Height order, strongest first.
  for (int k = 2; k <= peaklist.npeak; ++k) EXPECT_GE(peaklist.peak_height[k - 1], peaklist.peak_height[k]);
  // The background is cleared again and calc keeps a copy of the counts.
  for (int i = 1; i <= npoints; ++i) {
    ASSERT_EQ(bkg(i), 0.0f) << i;
    ASSERT_EQ(calc(i), obs(i)) << i;
  }
  // List 39 holds the same peaks (three words each), list 12 the pattern.
  const PeakList found = peaklist;
  reset_peaklist();
  ASSERT_EQ(load_peak_list_3(), 0);
  ASSERT_EQ(peaklist.npeak, found.npeak);
  for (int k = 1; k <= found.npeak; ++k) {
    EXPECT_EQ(peaklist.peak_tth[k], found.peak_tth[k]);
    EXPECT_EQ(peaklist.peak_height[k], found.peak_height[k]);
    EXPECT_EQ(peaklist.peak_fwhm[k], found.peak_fwhm[k]);
  }
  int n = 0;
  EXPECT_EQ(open_counts_list(n), 0);
  EXPECT_EQ(n, npoints);
}

TEST_F(AutomaticSearch, OffGridPeaksAreFoundAtTheirNearestPatternPoints) {
  // The peaks of the test above moved off the grid (step 0.01), no noise:
  // each is found at the pattern point nearest to its maximum.
  std::vector<SimPeak> off = kSimPeaks;
  const double shift[] = {0.0037, -0.0042, 0.0021, 0.0049, -0.0013, 0.0031, 0.0044};
  for (std::size_t j = 0; j < off.size(); ++j) off[j].tth += shift[j];
  make_pattern(10.0f, 0.01f, 5001, Shape::Gaussian, off, 150.0);
  int status = 0;
  peak_search_step(status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(peaklist.npeak, 6);
  for (const SimPeak& p : off) {
    if (p.tth > 50.0) continue;
    const int k = nearest_peak(p.tth);
    EXPECT_NEAR(peaklist.peak_tth[k], 10.0 + 0.01 * std::round((p.tth - 10.0) / 0.01), 1e-4) << p.tth;
  }
}

TEST_F(AutomaticSearch, KeepsAtMostTheFiftyStrongestPeaks) {
  // 70 peaks of distinct heights, half a degree apart.
  std::vector<SimPeak> peaks;
  for (int j = 0; j < 70; ++j) peaks.push_back({12.0 + 0.5 * j, 500.0 + 37.0 * ((j * 29) % 70), 0.1});
  make_pattern(10.0f, 0.01f, 4001, Shape::Gaussian, peaks, 100.0);
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(peaklist.npeak, 50);
  // The twenty weakest (heights below 500 + 37 * 20) are the ones left out.
  for (int k = 1; k <= peaklist.npeak; ++k) EXPECT_GE(peaklist.peak_height[k], 100.0f + 500.0f + 37.0f * 20.0f - 1.0f);
}

TEST_F(AutomaticSearch, APatternShorterThanTheWindowIsSearchedToItsEnd) {
  struct Case {
    int neutron;
    float last;
    float want_max;
  };
  for (const Case& c : {Case{0, 35.0f, 35.0f}, Case{0, 80.0f, 50.0f}, Case{1, 55.0f, 55.0f}, Case{1, 80.0f, 60.0f}}) {
    const int n = static_cast<int>(std::lround((c.last - 10.0f) / 0.02f)) + 1;
    make_pattern(10.0f, 0.02f, n, Shape::Gaussian, {{20.0, 1000.0, 0.1}}, 100.0);
    datasets.neutron_data = c.neutron;
    int status = 0;
    peak_search_step(status);
    EXPECT_NEAR(pksearch.search_max_tth, c.want_max, 1e-3) << c.neutron << " " << c.last;
  }
}

TEST_F(AutomaticSearch, MaximaAtThePatternEndsAreNeverPeaks) {
  // Half peaks on both ends, one whole peak in the middle.
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{10.0, 3000.0, 0.1}, {20.0, 1000.0, 0.1}, {30.0, 3000.0, 0.1}},
               100.0);
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(peaklist.npeak, 1);
  EXPECT_NEAR(peaklist.peak_tth[1], 20.0, 1e-4);
}

TEST_F(AutomaticSearch, AFlatPatternRejectsEverythingWithAWarningStatus) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {}, 100.0);
  int status = 0;
  peak_search_step(status);
  EXPECT_EQ(status, kAllPeaksRejected);
  EXPECT_EQ(peaklist.npeak, 0);
  EXPECT_TRUE(listed(" ***  All peaks are rejected   ***")) << listing();
}

TEST_F(AutomaticSearch, OnlyAPatternJobSearches) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 1000.0, 0.1}}, 100.0);
  runstate.stagedigit = 2;
  peaklist.npeak = 7;
  int status = 0;
  peak_search_step(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(peaklist.npeak, 7);
}

TEST_F(AutomaticSearch, NoPeakStandsWhereThePatternIsOnlyNoisyBackground) {
  // A noisy background with three peaks; nothing else may be reported.
  // (The thresholds of the automatic search stand on the lowest count of
  // the pattern: a flat background is what they are made for.)
  const std::vector<SimPeak> peaks = {{16.0, 900.0, 0.12}, {27.0, 1500.0, 0.12}, {41.0, 600.0, 0.14}};
  for (unsigned seed : {1u, 2u, 3u}) {
    make_pattern(10.0f, 0.02f, 2001, Shape::Gaussian, peaks, 300.0, 0.0, seed);
    int status = 0;
    peak_search_step(status);
    ASSERT_EQ(peaklist.npeak, 3) << "seed " << seed;
    for (int k = 1; k <= 3; ++k) {
      const double d = std::min({std::fabs(peaklist.peak_tth[k] - 16.0), std::fabs(peaklist.peak_tth[k] - 27.0),
                                 std::fabs(peaklist.peak_tth[k] - 41.0)});
      EXPECT_LT(d, 0.03) << "seed " << seed << " peak " << peaklist.peak_tth[k];
    }
  }
}

using RequestedSearch = PeakTest;

void request(float min_tth, float max_tth, int keep, float min_rel) {
  dataopts.search_request = 1;
  dataopts.refine_peaks = 1;
  pksearch.search_min_tth = min_tth;
  pksearch.search_max_tth = max_tth;
  pksearch.min_rel_int = min_rel;
  peaklist.npeak = keep;
  peaklist.npeak_keep = keep;
}

TEST_F(RequestedSearch, ListsItsConditionsAndKeepsTheStrongestInTwoThetaOrder) {
  make_pattern(10.0f, 0.01f, 5001, Shape::Gaussian, kSimPeaks, 150.0, 0.0, 5);
  request(12.0f, 50.0f, 3, 2.0f);
  int status = 0;
  peak_search_step(status);
  EXPECT_EQ(status, 0);
  const std::string m(16, ' ');
  EXPECT_TRUE(listed(m + "************  Peak  Search  conditions  ************")) << listing();
  EXPECT_TRUE(listed(m + "* Minimum 2-theta                 =    12.000      *"));
  EXPECT_TRUE(listed(m + "* Maximum 2-theta                 =    50.000      *"));
  EXPECT_TRUE(listed(m + "* Minimum accepted value of I/Imax=     0.020      *"));
  EXPECT_TRUE(listed(m + "* Number of selected peaks        =         3      *"));
  // The three strongest (18.5, 45.0, 18.66), in two-theta order, with
  // their windows and groups.
  ASSERT_EQ(peaklist.npeak, 3);
  EXPECT_NEAR(peaklist.peak_tth[1], 18.5, 0.015);
  EXPECT_NEAR(peaklist.peak_tth[2], 18.66, 0.015);
  EXPECT_NEAR(peaklist.peak_tth[3], 45.0, 0.015);
  EXPECT_EQ(peaklist.group_first[1], 1);
  EXPECT_EQ(peaklist.group_last[1], 2);
  EXPECT_EQ(peaklist.group_first[3], 3);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(peaklist.peak_flag[k], 1);
  // Each group has its straight background under it.
  EXPECT_FLOAT_EQ(bkg(peaklist.win_start[3]), obs(peaklist.win_start[3]));
}

TEST_F(RequestedSearch, PeaksBelowTheRelativeHeightAreLeftOut) {
  make_pattern(10.0f, 0.01f, 3001, Shape::Gaussian, {{15.0, 10000.0, 0.1}, {20.0, 400.0, 0.1}, {25.0, 150.0, 0.1}},
               100.0);
  struct Case {
    float min_rel;
    int want;
  };
  for (const Case& c : {Case{0.0f, 3}, Case{2.0f, 2}, Case{5.0f, 1}}) {
    make_pattern(10.0f, 0.01f, 3001, Shape::Gaussian, {{15.0, 10000.0, 0.1}, {20.0, 400.0, 0.1}, {25.0, 150.0, 0.1}},
                 100.0);
    reset_peaklist();
    request(10.0f, 40.0f, 100, c.min_rel);
    int status = 0;
    peak_search(status);
    EXPECT_EQ(peaklist.npeak, c.want) << c.min_rel;
  }
}

TEST_F(RequestedSearch, NetHeightFilterOrdersByHeightAboveTheWindowMinimum) {
  make_pattern(10.0f, 0.01f, 3001, Shape::Gaussian, {}, 0.0);
  // Candidate 1 stands high on a high floor, candidate 2 lower on zero.
  for (int i = 1; i <= npoints; ++i) obs(i) = tth(i) < 20.0f ? 1000.0f : 10.0f;
  std::vector<float> t = {0, 15.0f, 25.0f}, h = {0, 1100.0f, 500.0f}, f = {0, 0.1f, 0.1f}, a = {0, 0.3f, 0.7f};
  std::vector<int> flag = {0, 1, 1};
  filter_candidates_by_net_height(2, t, h, f, a, flag, 10.0f);
  EXPECT_FLOAT_EQ(t[1], 25.0f);
  EXPECT_FLOAT_EQ(a[1], 0.7f);  // everything moves with its candidate
  EXPECT_EQ(flag[1], 1);        // net 490 of a range of 990
  EXPECT_FLOAT_EQ(t[2], 15.0f);
  EXPECT_EQ(flag[2], 1);        // net 100: just above 10 per cent
  flag = {0, 1, 1};
  filter_candidates_by_net_height(2, t, h, f, a, flag, 11.0f);
  EXPECT_EQ(flag[1], 1);
  EXPECT_EQ(flag[2], 0);
}

}  // namespace
}  // namespace pulx
