// The local cubic checks of the peak candidates and the cleaning of the
// peak list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pattern/peak_checks.h"
#include "pattern/peak_search.h"
#include "pattern/tests/peak_test_support.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using testing_support::make_pattern;
using testing_support::PeakTest;
using testing_support::Shape;

using PeakChecks = PeakTest;

// One pattern with one candidate peak, put through both checks. The two wanted flags differ where
// the automatic check is stricter than the requested one.
struct CheckCase {
  const char* what;
  std::function<void()> pattern;  // fills obs; the peak under test is at 20.0
  float peak_tth;
  // Threshold handed to the check, which the counts in the window around the peak are compared
  // with.
  float T;
  int neutron;
  int want_requested;  // flag after the smoothed check
  int want_automatic;  // flag after the unsmoothed check
};

// make_pattern is called only for the axis, 2001 points from 10.0 to 30.0; its counts are then
// overwritten. Rounding gives whole numbers, as measured counts would be.
void fill(const std::function<double(double)>& f) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {}, 0.0);
  for (int i = 1; i <= npoints; ++i) obs(i) = static_cast<float>(std::round(f(tth(i))));
}

// The constant is 4 ln 2, which makes w the full width at half height: at x = c + w / 2 the
// exponent is -0.693 and the result h / 2.
double gauss(double x, double c, double h, double w) { return h * std::exp(-2.7725887 * (x - c) * (x - c) / (w * w)); }

// The two weak-peak cases share one pattern, at most 160 counts against a threshold of 500, and
// differ only in the neutron flag. With X-rays the requested check lets the peak stay, with
// neutrons it rejects it; the automatic check rejects it either way.
TEST_F(PeakChecks, EachCheckKeepsRealMaximaAndRejectsWhatIsNotOne) {
  const std::vector<CheckCase> cases = {
      {"a clean peak", [] { fill([](double x) { return 100 + gauss(x, 20.0, 1000, 0.1); }); }, 20.0f, 150.0f, 0, 1, 1},
      {"a rising convex flank",
       [] { fill([](double x) { return 100 + 50 * std::exp((x - 20.0) / 0.04); }); }, 20.0f, 10.0f, 0, 0, 0},
      {"a maximum just beyond the window",
       [] { fill([](double x) { return 100 + gauss(x, 20.07, 1000, 0.3); }); }, 20.0f, 10.0f, 0, 1, 0},
      {"a window below the threshold, X-rays",
       [] { fill([](double x) { return 100 + gauss(x, 20.0, 60, 0.1); }); }, 20.0f, 500.0f, 0, 1, 0},
      {"a window below the threshold, neutrons",
       [] { fill([](double x) { return 100 + gauss(x, 20.0, 60, 0.1); }); }, 20.0f, 500.0f, 1, 0, 0},
      // Five points at the pattern's end (too few to smooth) stepping
      // from the highest count to the lowest: the automatic check rejects
      // the step, the requested one keeps the peak without a fit.
      {"a step at the pattern end",
       [] { fill([](double x) { return x > 29.975 ? 100.0 : 500.0; }); }, 30.0f, 10.0f, 0, 1, 0},
  };
  for (const CheckCase& c : cases) {
    for (int automatic = 0; automatic <= 1; ++automatic) {
      // The pattern and the list are built anew for each check, so the flag left by the first
      // cannot decide the second.
      c.pattern();
      datasets.neutron_data = c.neutron;
      reset_peaklist();
      peaklist.npeak = 1;
      peaklist.peak_tth[1] = c.peak_tth;
      peaklist.peak_flag[1] = 1;
      if (automatic)
        check_peaks_automatic(c.T);
      else
        check_peaks_requested(c.T);
      EXPECT_EQ(peaklist.peak_flag[1], automatic ? c.want_automatic : c.want_requested)
          << c.what << (automatic ? " (automatic)" : " (requested)");
      // The smoothing array must be gone when a check returns, whether the peak was kept or
      // rejected.
      EXPECT_FALSE(smoothed.allocated()) << c.what;
    }
  }
}

// Peaks 2 and 3 have the same position, so only their flags can explain the different results.
// Peak 1 stands on a true maximum, so a check that looked at it again could wrongly bring it back.
TEST_F(PeakChecks, RejectedPeaksStayRejectedAndAddedPeaksAloneAreCheckedByTheirRule) {
  fill([](double x) { return 100 + gauss(x, 15.0, 1000, 0.1) + 50 * std::exp((x - 25.0) / 0.04); });
  PeakList& pl = peaklist;
  pl.npeak = 3;
  pl.peak_tth[1] = 15.0f, pl.peak_flag[1] = 0;  // rejected before: never comes back
  pl.peak_tth[2] = 25.0f, pl.peak_flag[2] = 1;  // not an added peak: not looked at
  pl.peak_tth[3] = 25.0f, pl.peak_flag[3] = 2;  // an added peak on a flank
  check_added_peaks(10.0f);
  EXPECT_EQ(pl.peak_flag[1], 0);
  EXPECT_EQ(pl.peak_flag[2], 1);
  EXPECT_EQ(pl.peak_flag[3], 0);
}

using Cleaning = PeakTest;

// The rows of v count from 0 and the peak list from 1. Every peak starts with flag 1, so a test
// that wants a rejected or an added peak changes the flag after this call.
void set_peaks(const std::vector<std::array<float, 4>>& v) {  // tth, height, fwhm, asym
  reset_peaklist();
  PeakList& pl = peaklist;
  pl.npeak = static_cast<int>(v.size());
  for (int k = 1; k <= pl.npeak; ++k) {
    pl.peak_tth[k] = v[k - 1][0];
    pl.peak_height[k] = v[k - 1][1];
    pl.peak_fwhm[k] = v[k - 1][2];
    pl.peak_asym[k] = v[k - 1][3];
    pl.peak_flag[k] = 1;
  }
}

// A width of 0 marks it as missing. The neighbours are 1.0 and 0.5 away in the first case, so the
// higher one gives 0.3; 0.4 and 0.5 in the second, so the lower one gives 0.2; in the third both
// are 0.5 away and the higher one wins.
TEST_F(Cleaning, MissingWidthsComeFromTheNearestPeakHigherOnATie) {
  struct Case {
    float lower, higher;  // two-theta of the neighbours of the peak at 20
    float want;           // width taken
  };
  for (const Case& c : {Case{19.0f, 20.5f, 0.3f}, Case{19.6f, 20.5f, 0.2f}, Case{19.5f, 20.5f, 0.3f}}) {
    set_peaks({{c.lower, 500, 0.2f, 0.01f}, {20.0f, 400, 0.0f, 0.0f}, {c.higher, 300, 0.3f, 0.03f}});
    // Zero means no limit on the number of peaks kept.
    peaklist.npeak_keep = 0;
    // One element more than the maximum, because the widths are indexed from 1 like the peaks.
    std::vector<float> fw(kMaxPeaks + 1);
    int n = 0, status = 0;
    clean_peak_list(fw, n, status);
    ASSERT_EQ(n, 3);
    EXPECT_FLOAT_EQ(peaklist.peak_tth[2], 20.0f);
    EXPECT_FLOAT_EQ(peaklist.peak_fwhm[2], c.want) << c.lower << " " << c.higher;
    // The asymmetry is borrowed with the width and from the same neighbour, so the two stay a
    // matching pair.
    EXPECT_FLOAT_EQ(peaklist.peak_asym[2], c.want == 0.2f ? 0.01f : 0.03f);
    EXPECT_FLOAT_EQ(fw[2], c.want);
  }
}

TEST_F(Cleaning, RequestedCleaningKeepsTheStrongestInTwoThetaOrder) {
  struct Case {
    int keep;
    int added_done;
    int want;
  };
  // One of the five peaks is rejected, which leaves four. The limit of 2 cuts them only when
  // added_done is 1; with 2 it is ignored, and a limit of 0 keeps all four.
  for (const Case& c : {Case{2, 1, 2}, Case{0, 1, 4}, Case{2, 2, 4}}) {
    set_peaks({{30.0f, 100, 0.1f, 0}, {12.0f, 900, 0.1f, 0}, {25.0f, 50, 0.1f, 0}, {18.0f, 700, 0.1f, 0},
               {40.0f, 800, 0.1f, 0}});
    peaklist.peak_flag[3] = 0;  // rejected by its check
    peaklist.npeak_keep = c.keep;
    idxpeaks.added_done = c.added_done;
    std::vector<float> fw(kMaxPeaks + 1);
    int n = 0, status = 0;
    clean_peak_list(fw, n, status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(n, c.want) << c.keep << " " << c.added_done;
    for (int k = 2; k <= n; ++k) EXPECT_LT(peaklist.peak_tth[k - 1], peaklist.peak_tth[k]);
    // The heights 900 and 800 win, but the result is put back in two-theta order, so 12.0 comes
    // before 40.0.
    if (n == 2) {
      EXPECT_FLOAT_EQ(peaklist.peak_tth[1], 12.0f);
      EXPECT_FLOAT_EQ(peaklist.peak_tth[2], 40.0f);
    }
    for (int k = 1; k <= n; ++k) EXPECT_NE(peaklist.peak_tth[k], 25.0f);
  }
}

TEST_F(Cleaning, EveryPeakRejectedGivesTheWarningStatusAndItsLine) {
  for (int automatic = 0; automatic <= 1; ++automatic) {
    set_peaks({{12.0f, 900, 0.1f, 0}, {18.0f, 700, 0.1f, 0}});
    peaklist.peak_flag[1] = peaklist.peak_flag[2] = 0;
    std::vector<float> fw(kMaxPeaks + 1);
    // Starts at -1 so that the zero checked below must have been written by the cleaning itself.
    int n = -1, status = 0;
    if (automatic)
      clean_peak_list_automatic(fw, n, status);
    else
      clean_peak_list(fw, n, status);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(status, kAllPeaksRejected);
  }
  const std::string text = listing();
  // The two routines write lines that differ by one blank before the closing stars, so these two
  // searches show that each of them wrote its own.
  EXPECT_NE(text.find(" ***  All peaks are rejected  ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ***  All peaks are rejected   ***\n"), std::string::npos) << text;
}

// Unlike the requested cleaning, the result stays in order of height: 900, 600, 300. The
// asymmetries 2, 4, 1 show that each value moved with its peak.
TEST_F(Cleaning, AutomaticCleaningOrdersByHeightAndEachPeakKeepsItsAsymmetry) {
  set_peaks({{12.0f, 300, 0.1f, 1.0f}, {18.0f, 900, 0.0f, 2.0f}, {25.0f, 50, 0.1f, 3.0f}, {30.0f, 600, 0.2f, 4.0f}});
  peaklist.peak_flag[3] = 0;
  std::vector<float> fw(kMaxPeaks + 1);
  int n = 0, status = 0;
  clean_peak_list_automatic(fw, n, status);
  ASSERT_EQ(n, 3);
  const float want_tth[] = {18.0f, 30.0f, 12.0f}, want_asym[] = {2.0f, 4.0f, 1.0f};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_FLOAT_EQ(peaklist.peak_tth[k], want_tth[k - 1]);
    EXPECT_FLOAT_EQ(peaklist.peak_asym[k], want_asym[k - 1]);
  }
  // Only the width is borrowed (from 12.0, nearer than 30.0).
  EXPECT_FLOAT_EQ(peaklist.peak_fwhm[1], 0.1f);
}

// Sorting by two-theta sends the peak at 30.0 from place 1 to place 3, and its group words 10 and
// 11 and its flag 2 must go with it. The peak at 12.0 moves from place 2 to place 1 and brings 20.
TEST_F(Cleaning, GroupCleaningMovesTheGroupWordsAndKeepsTheFlags) {
  set_peaks({{30.0f, 100, 0.1f, 0}, {12.0f, 900, 0.1f, 0}, {18.0f, 700, 0.1f, 0}});
  PeakList& pl = peaklist;
  pl.peak_flag[1] = 2;
  for (int k = 1; k <= 3; ++k) pl.group_first[k] = 10 * k, pl.group_last[k] = 10 * k + 1;
  pl.npeak_keep = 1;  // not applied here
  std::vector<float> fw(kMaxPeaks + 1);
  int n = 0, status = 0;
  clean_peak_list_groups(fw, n, status);
  ASSERT_EQ(n, 3);
  EXPECT_FLOAT_EQ(pl.peak_tth[1], 12.0f);
  EXPECT_EQ(pl.group_first[1], 20);
  EXPECT_FLOAT_EQ(pl.peak_tth[3], 30.0f);
  EXPECT_EQ(pl.group_last[3], 11);
  EXPECT_EQ(pl.peak_flag[3], 2);
}

TEST_F(Cleaning, UnrefinedPeaksAreListedAndHandedToIndexing) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {}, 100.0);
  runstate.gfxwanted = 1;
  // With refinement off the peaks are printed and copied to the indexing arrays; the next test
  // covers the other branch.
  dataopts.refine_peaks = 0;
  set_peaks({{28.44f, 1000, 0.1f, 0}, {47.30f, 600, 0.12f, 0}});
  peaklist.npeak_keep = 0;
  int status = 0;
  list_unrefined_peaks(status);
  EXPECT_EQ(status, 0);
  const std::string dashes = " " + std::string(54, '-');
  const std::string text = listing();
  EXPECT_NE(text.find(dashes + "\n              Not refined peak positions  \n" + dashes +
                      "\n        2-theta       d          FWHM    100.*I/Imax\n" + dashes + "\n"),
            std::string::npos)
      << text;
  // d = 1.5406 / (2 sin theta): the silicon 111 and 220 lines.
  EXPECT_NE(text.find("  1)   28.440001    3.135816    0.100000   100.000"), std::string::npos) << text;
  // The positions are single-precision numbers printed to six decimals, so 47.30 appears as
  // 47.299999. The last column is relative to the strongest peak: 100 * 600 / 1000 = 60.
  EXPECT_NE(text.find("  2)   47.299999    1.920236    0.120000    60.000"), std::string::npos) << text;
  EXPECT_EQ(peaklist.npeak, 2);
  EXPECT_FLOAT_EQ(idxpeaks.idx_tth[2], 47.30f);
  EXPECT_FLOAT_EQ(idxpeaks.idx_rel_int[2], 60.0f);
}

// The peaks are 0.3 apart, three times their width, and still share one window: the group that
// starts with peak 1 ends with peak 2. The listed heights of 1100 and 900 are the peak heights
// plus the background of 100.
TEST_F(Cleaning, PeaksToRefineGetTheirWindowsAndAreMarked) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{15.0, 1000.0, 0.1}, {15.3, 800.0, 0.1}}, 100.0);
  runstate.gfxwanted = 1;
  dataopts.refine_peaks = 1;
  dataopts.search_request = 1;
  set_peaks({{15.0f, 1100, 0.1f, 0}, {15.3f, 900, 0.1f, 0}});
  int status = 0;
  list_unrefined_peaks(status);
  EXPECT_EQ(idxpeaks.peaks_marked(), 1);
  EXPECT_EQ(peaklist.group_last[1], 2);
  // Peaks that are going to be refined must not appear in the table of unrefined ones.
  EXPECT_FALSE(listed("Not refined"));
}

}  // namespace
}  // namespace pulx
