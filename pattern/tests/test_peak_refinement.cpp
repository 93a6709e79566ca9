// The profile refinement of the peak groups found by a requested search.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "profile/profile_blocks.h"
#include "pattern/later_module_arrays.h"
#include "pattern/peak_refinement.h"
#include "pattern/peak_search.h"
#include "pattern/tests/peak_test_support.h"

namespace pulx {
namespace {

using testing_support::make_pattern;
using testing_support::PeakTest;
using testing_support::Shape;
using testing_support::SimPeak;

// Lone peaks and close pairs (one and a half widths apart), widths
// growing with the angle.
std::vector<SimPeak> test_peaks(double m) {
  return {{14.0, 1500.0, 0.10, m},  {18.5, 5000.0, 0.10, m},  {18.65, 2500.0, 0.10, m},
          {25.0, 1200.0, 0.08, m},  {25.12, 3000.0, 0.08, m}, {33.0, 2000.0, 0.12, m},
          {41.0, 4000.0, 0.12, m},  {41.18, 1500.0, 0.12, m}};
}

// Requested search, windows and groups, then the refinement itself.
void search_and_refine(int code) {
  dataopts.search_request = 1;
  dataopts.refine_peaks = 1;
  pksearch.search_min_tth = 10.0f;
  pksearch.search_max_tth = 50.0f;
  pksearch.min_rel_int = 2.0f;
  peaklist.npeak = 100;
  peaklist.npeak_keep = 100;
  profcode.code = code;
  int status = 0;
  peak_search(status);
  ASSERT_EQ(status, 0);
  prepare_peak_groups(status);
  ASSERT_EQ(status, 0);
  refine_peak_groups();
}

int nearest_peak(double x) {
  int at = -1;
  for (int k = 1; k <= peaklist.npeak; ++k)
    if (at < 0 || std::fabs(peaklist.peak_tth[k] - x) < std::fabs(peaklist.peak_tth[at] - x)) at = k;
  return at;
}

using PeakRefinement = PeakTest;

struct Accuracy {
  double worst_position = 0.0;  // degrees
  double worst_width = 0.0;     // relative
};

// Worst position and width errors over the simulated peaks, skipping the
// first `skip` of them.
Accuracy accuracy(const std::vector<SimPeak>& truth, std::size_t skip = 0) {
  Accuracy a;
  for (std::size_t j = skip; j < truth.size(); ++j) {
    const SimPeak& p = truth[j];
    const int k = nearest_peak(p.tth);
    if (k < 1) return {1e9, 1e9};
    a.worst_position = std::max(a.worst_position, std::fabs(peaklist.peak_tth[k] - p.tth));
    a.worst_width = std::max(a.worst_width, std::fabs(peakfit.width[k] / p.fwhm - 1.0));
  }
  return a;
}

TEST_F(PeakRefinement, GaussianPeaksAndClosePairsComeOutAtTheirPositionsAndWidths) {
  const std::vector<SimPeak> truth = test_peaks(1.0);
  make_pattern(10.0f, 0.01f, 4001, Shape::Gaussian, truth, 100.0);
  search_and_refine(2);
  ASSERT_EQ(peaklist.npeak, static_cast<int>(truth.size()));
  const Accuracy a = accuracy(truth);
  EXPECT_LT(a.worst_position, 0.01);
  EXPECT_LT(a.worst_width, 0.05);
  // The widths go back to the list, the positions to indexing.
  for (int k = 1; k <= peaklist.npeak; ++k) {
    EXPECT_EQ(peaklist.peak_fwhm[k], peakfit.width[k]);
    EXPECT_EQ(idxpeaks.idx_tth[k], peaklist.peak_tth[k]);
  }
}

TEST_F(PeakRefinement, PearsonSevenPeaksAndClosePairsComeOutAtTheirPositionsAndWidths) {
  const std::vector<SimPeak> truth = test_peaks(1.0);
  make_pattern(10.0f, 0.01f, 4001, Shape::PearsonVII, truth, 100.0);
  search_and_refine(1);
  ASSERT_EQ(peaklist.npeak, static_cast<int>(truth.size()));
  const Accuracy a = accuracy(truth);
  EXPECT_LT(a.worst_position, 0.01);
  EXPECT_LT(a.worst_width, 0.05);
}

TEST_F(PeakRefinement, SharperPearsonShapesAreReachedFromTheFirstGroup) {
  // The shape moves by damped steps from its start, and the groups after
  // the first start from the shape the first one reached.  Started from
  // the power 0.8 the first group ended 7 and 9 per cent too wide here;
  // started from the power its own widths at half and a tenth of its
  // height give, every group is within 3 per cent.
  for (double m : {2.0, 3.0}) {
    reset_peaklist();
    reset_profile_blocks();
    reset_peakfit();
    const std::vector<SimPeak> truth = test_peaks(m);
    make_pattern(10.0f, 0.01f, 4001, Shape::PearsonVII, truth, 100.0);
    search_and_refine(1);
    const Accuracy all = accuracy(truth), later = accuracy(truth, 1);
    EXPECT_LT(all.worst_position, 0.01) << m;
    EXPECT_LT(all.worst_width, 0.03) << m;
    EXPECT_LT(later.worst_width, 0.03) << m;
    RecordProperty("width_m" + std::to_string(m), std::to_string(all.worst_width));
    RecordProperty("width_after_first_m" + std::to_string(m), std::to_string(later.worst_width));
  }
}

// The same kind of pattern with every peak between grid points (step
// 0.01): the refinement must move the positions off the grid.
std::vector<SimPeak> off_grid_peaks(double m) {
  return {{12.3456, 1500.0, 0.10, m}, {18.5037, 5000.0, 0.10, m}, {18.6521, 2500.0, 0.10, m},
          {25.0049, 1200.0, 0.08, m}, {25.1273, 3000.0, 0.08, m}, {33.0081, 2000.0, 0.12, m},
          {41.0066, 4000.0, 0.12, m}, {44.4444, 1500.0, 0.12, m}};
}

// Before the position step was taken per degree the peaks moved about a
// sixth of the way to their true positions (0.004 degrees off here).
TEST_F(PeakRefinement, OffGridPeaksEndAtTheirPositionsAndWidths) {
  struct Case {
    Shape shape;
    int code;
    double m;
    const char* name;
  } cases[] = {{Shape::Gaussian, 2, 1.0, "Gaussian"}, {Shape::PearsonVII, 1, 1.5, "Pearson VII"}};
  for (const Case& c : cases) {
    reset_peaklist();
    reset_profile_blocks();
    reset_peakfit();
    const std::vector<SimPeak> truth = off_grid_peaks(c.m);
    make_pattern(10.0f, 0.01f, 4001, c.shape, truth, 100.0);
    search_and_refine(c.code);
    ASSERT_EQ(peaklist.npeak, static_cast<int>(truth.size())) << c.name;
    const Accuracy all = accuracy(truth), later = accuracy(truth, 1);
    EXPECT_LT(all.worst_position, 0.002) << c.name;
    // Started from the power 0.8 the Pearson shape reached 1.5 only after
    // the first group, whose width ended 5.6 per cent too wide.
    EXPECT_LT(all.worst_width, 0.03) << c.name;
    EXPECT_LT(later.worst_width, 0.03) << c.name;
    RecordProperty(std::string(c.name) + "_position", std::to_string(all.worst_position));
    RecordProperty(std::string(c.name) + "_width", std::to_string(all.worst_width));
    RecordProperty(std::string(c.name) + "_width_after_first", std::to_string(later.worst_width));
  }
}

// The shape's start from the first group's widths on counts with Poisson-
// like noise, for shapes from Lorentzian to nearly Gaussian, and when the
// first group is a close pair (the shape then starts from the next lone
// peak's widths).  The noise alone leaves about 5 per cent in the widths
// of every group; started from 0.8 the first group ended 7, 11, 16 and
// (the pair) 6.4 per cent too wide for m = 1.5, 2.5, 6 and 2.5.
TEST_F(PeakRefinement, NoisyPearsonPeaksStartFromTheirOwnShape) {
  struct Case {
    double m;
    bool pair_first;
  } cases[] = {{1.0, false}, {1.5, false}, {2.5, false}, {6.0, false}, {1.5, true}, {2.5, true}};
  for (const Case& c : cases) {
    reset_peaklist();
    reset_profile_blocks();
    reset_peakfit();
    std::vector<SimPeak> truth = off_grid_peaks(c.m);
    if (c.pair_first) truth.insert(truth.begin() + 1, SimPeak{12.4956, 1200.0, 0.10, c.m});
    for (SimPeak& p : truth) p.height *= 4.0;
    make_pattern(10.0f, 0.01f, 4001, Shape::PearsonVII, truth, 200.0, 0.0, 17);
    search_and_refine(1);
    const std::string name = "m" + std::to_string(c.m) + (c.pair_first ? "_pair" : "");
    ASSERT_GE(peaklist.npeak, static_cast<int>(truth.size())) << name;
    const Accuracy all = accuracy(truth), later = accuracy(truth, c.pair_first ? 2 : 1);
    EXPECT_LT(all.worst_width, 0.06) << name;
    EXPECT_LT(all.worst_position, 0.01) << name;
    RecordProperty(name + "_width", std::to_string(all.worst_width));
    RecordProperty(name + "_width_after_first", std::to_string(later.worst_width));
    RecordProperty(name + "_position", std::to_string(all.worst_position));
  }
}

TEST_F(PeakRefinement, LorentzianWidthResetKeepsTheResetWidthInItsLaw) {
  // A start width above 2 degrees is reset to 2.0.  The Lorentzian law is
  // H = U tan(theta) + V / cos(theta): the reset must go into V (2 cos
  // theta), so that the next cycle starts from 2.0 again; put into U as
  // for the other shapes it would give 4 tan(theta), 0.7 degrees here.
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 4000.0, 0.3}}, 100.0);
  dataopts.search_request = 1;
  pksearch.search_min_tth = 10.0f;
  pksearch.search_max_tth = 30.0f;
  pksearch.min_rel_int = 2.0f;
  peaklist.npeak = 100;
  peaklist.npeak_keep = 100;
  profcode.code = 3;
  int status = 0;
  peak_search(status);
  ASSERT_EQ(status, 0);
  prepare_peak_groups(status);
  ASSERT_EQ(peaklist.npeak, 1);
  peaklist.peak_fwhm[1] = 3.0f;
  // The start of refine_peak_groups, then two cycles of the group.
  alloc_graphicapp(1);
  extrset.scale = 1.0f;
  profpar.p[4] = 0.0f;
  peakfit.max_cycles = 2;
  refine_peak_group(1, 1);
  EXPECT_NEAR(peakfit.width[1], 2.0f, 0.25f);
}

TEST_F(PeakRefinement, PositionsTableListsEveryPeakWithItsRelativeIntensity) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{15.0, 4000.0, 0.1}, {22.0, 1000.0, 0.1}}, 100.0);
  search_and_refine(2);
  ASSERT_EQ(peaklist.npeak, 2);
  const std::string dashes = " " + std::string(54, '-');
  const std::string text = listing();
  EXPECT_NE(text.find(std::string(16, ' ') + std::string(52, '*') + "\n\n" + dashes +
                      "\n                 Peak positions              \n" + dashes +
                      "\n        2-theta       d          FWHM    100.*I/Imax  \n" + dashes + "\n"),
            std::string::npos)
      << text;
  // "  1)" then two-theta, d and FWHM (3F12.6) and 100 I/Imax (F10.3).
  const std::size_t at = text.find("\n  1)");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  ASSERT_EQ(line.size(), 4u + 36u + 10u) << line;
  const double t = std::stod(line.substr(4, 12)), d = std::stod(line.substr(16, 12));
  EXPECT_NEAR(t, 15.0, 1e-3);
  EXPECT_NEAR(d, 1.5406 / (2.0 * std::sin(t / 2.0 * M_PI / 180.0)), 2e-6);
  EXPECT_NEAR(std::stod(line.substr(28, 12)), 0.1, 1e-3);
  EXPECT_EQ(line.substr(40), "   100.000");
  EXPECT_NEAR(idxpeaks.idx_rel_int[1], 100.0f, 1e-4);
  // Equal widths: the intensities go as the heights.
  EXPECT_NEAR(idxpeaks.idx_rel_int[2], 25.0f, 0.5f);
}

TEST_F(PeakRefinement, AZeroShiftAboveItsThresholdMovesEveryPeakByTwiceIt) {
  const std::vector<SimPeak> truth = {{15.0, 4000.0, 0.1}, {22.0, 1000.0, 0.1}};
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, truth, 100.0);
  search_and_refine(2);
  const PeakList plain = peaklist;
  for (float zero : {1.0e-9f, -5.0e-10f, 0.02f, -0.01f}) {
    reset_peaklist();
    reset_profile_blocks();
    make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, truth, 100.0);
    dataopts.zero_shift = zero;
    search_and_refine(2);
    const float shift = std::fabs(zero) > 1.0e-9f ? -2.0f * zero : 0.0f;
    for (int k = 1; k <= 2; ++k) EXPECT_FLOAT_EQ(peaklist.peak_tth[k], plain.peak_tth[k] + shift) << zero;
    // The zero shift of the directives stays as it was given.
    EXPECT_EQ(dataopts.zero_shift, zero);
  }
}

TEST_F(PeakRefinement, ProgressTextsNameTheGroupAndTheShape) {
  std::vector<std::string> texts;
  interface_services().progress_control = [&](int op, int, int, const char* text) {
    if (op == 4) texts.emplace_back(text);
    return 0;
  };
  runstate.gfxwanted = 1;
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{15.0, 4000.0, 0.1}, {22.0, 3000.0, 0.1}, {22.15, 1500.0, 0.1}},
               100.0);
  search_and_refine(2);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front().substr(0, 35), "Peak #    1 Rp =" + texts.front().substr(16, 8) + " Cycle =  1");
  EXPECT_NE(texts.front().find("  Gaussian"), std::string::npos);
  bool pair = false;
  for (const std::string& t : texts) pair = pair || t.rfind("Peaks #    2 -    3 Rp =", 0) == 0;
  EXPECT_TRUE(pair);
  EXPECT_STREQ(profile_name(1), "  Pearson  ");
  EXPECT_STREQ(profile_name(3), " Lorentian ");
  EXPECT_STREQ(profile_name(4), "  Pvoigt   ");
}

}  // namespace
}  // namespace pulx
