// The peak steps of %data around the search: the supplied peaks file and
// its hand-over to indexing, the peak-list step with its final
// collection, and the added-peak search for cluster refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "pattern/added_peaks.h"
#include "pattern/peak_checks.h"
#include "pattern/peak_search.h"
#include "pattern/peak_steps.h"
#include "core/message_box.h"
#include "pattern/tests/peak_test_support.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using testing_support::make_pattern;
using testing_support::PeakTest;
using testing_support::Shape;
using testing_support::SimPeak;

// Bragg's law for the wavelength 1.5406, giving two-theta in degrees: d = 3.1355 has a sine of
// 0.2457, a theta of 14.22 and so 28.443. A spacing below 0.7703 makes the argument of asin exceed
// 1 and the result is NaN, so call it only with spacings that have an angle.
double bragg_two_theta(double d) { return 2.0 * std::asin(1.5406 / (2.0 * d)) * 180.0 / M_PI; }

// The file is named as a job names it, in the 80 columns of its
// directive: relative to the job's folder, which the test works in (a
// full path under a long TMPDIR would not fit the field).
class SuppliedPeaks : public PeakTest {
 protected:
  void SetUp() override {
    PeakTest::SetUp();
    // The working folder belongs to the whole process, so the old one is saved before the change
    // for TearDown to put back.
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(dir_.file("peaks.txt")).parent_path());
  }
  void TearDown() override {
    std::filesystem::current_path(saved_folder_);
    PeakTest::TearDown();
  }
  // Only prepares the input: the test then calls the reading step itself. Kind 1 has the numbers
  // taken as d-values, kind 2 as two-theta. The name carries no folder, so it resolves only while
  // the working folder is the one SetUp chose.
  void supply(const std::string& text, int kind) {
    dir_.write("peaks.txt", text);
    datasets.supplied_file = ff::pad("peaks.txt", 80);
    pksearch.supplied_peaks = 1;
    dataopts.supplied_kind = kind;
  }
  std::filesystem::path saved_folder_;
};

TEST_F(SuppliedPeaks, DValuesAreListedAndHandedToIndexing) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 1000.0, 0.1}}, 100.0);
  // Silicon 111, 220, 311 and 400; a second number on a line and blank
  // lines are passed over.
  supply("3.1355\n1.9201   55.0\n\n  1.6375\n1.3577d0\n", 1);
  int status = 0;
  peak_search_step(status);
  EXPECT_EQ(status, 0);
  const std::string rule = " --------------------------";
  // The block is matched as one string, so a 55.0 taken from the second column or a zero read from
  // the blank line would break the match. The last value also shows that the exponent d0 is read.
  EXPECT_NE(listing().find(rule + "\n      Supplied d-values:\n" + rule + "\n       3.135500\n       1.920100\n"
                                  "       1.637500\n       1.357700\n"),
            std::string::npos)
      << listing();
  ASSERT_EQ(peaklist.npeak, 4);
  const double d[] = {3.1355, 1.9201, 1.6375, 1.3577};
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(idxpeaks.idx_tth[k], bragg_two_theta(d[k - 1]), 1e-4) << k;
  // A literal angle for silicon 111, so that a mistake in bragg_two_theta cannot hide behind the
  // comparison above.
  EXPECT_NEAR(idxpeaks.idx_tth[1], 28.443, 1e-3);
  // The file replaces the search.
  EXPECT_FALSE(listed("Peak  Search"));
}

TEST_F(SuppliedPeaks, TwoThetaValuesAreHandedOverAsThey) {
  supply("28.443\n47.303\n", 2);
  int status = 0;
  read_supplied_peaks(status);
  EXPECT_TRUE(listed("  Supplied 2-theta values:"));
  ASSERT_EQ(peaklist.npeak, 2);
  EXPECT_FLOAT_EQ(idxpeaks.idx_tth[2], 47.303f);
}

TEST_F(SuppliedPeaks, ReadingStopsAtTwoHundredValuesOrAtALineWithoutANumber) {
  struct Case {
    std::string text;
    int want;
  };
  std::string many;
  // The values run from 20.0 to 42.9, each a valid angle, so only the limit of 200 can end the
  // reading.
  for (int k = 0; k < 230; ++k) many += std::to_string(20.0 + 0.1 * k) + "\n";
  for (const Case& c : {Case{many, 200}, Case{"20.0\n21.0\nend of list\n22.0\n", 2}, Case{"", 0}}) {
    supply(c.text, 2);
    int status = 0;
    read_supplied_peaks(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(peaklist.npeak, c.want);
  }
  // The last case was the empty file, yet the second angle is still the 21.0 of the case before
  // it: reading no values leaves the indexing entries as they were. The first case had put 20.1
  // here.
  EXPECT_FLOAT_EQ(idxpeaks.idx_tth[2], 21.0f);
}

// A value that is not a plain number, or an angle that gives no finite,
// positive spacing, is an error naming the file's line (they used to go
// to the indexing as d = inf or -17.66 A).
TEST_F(SuppliedPeaks, ValuesOutOfRangeOrNotNumbersAreErrors) {
  // At this wavelength a spacing of 1000 A lies at about 0.088 degrees. The angles 0 and 1e-320
  // are therefore inside 0 .. 179.999 but fail on the spacing, while -5 fails on the range itself.
  // 1e-320 is still above zero in double precision, so a test for zero alone would let it through.
  struct Case {
    std::string text;
    int kind;
    const char* message;
  } cases[] = {
      {"20.0\n0\n", 2, "line 2, field 1 (two-theta): 0 degrees gives a spacing beyond 1000 A"},
      {"20.0\n-5\n", 2, "line 2, field 1 (two-theta): -5 lies outside 0 .. 179.999"},
      {"1e-320\n", 2, "line 1, field 1 (two-theta): 1e-320 degrees gives a spacing beyond 1000 A"},
      {"99999999999\n", 2, "line 1, field 1 (two-theta): 99999999999 lies outside 0 .. 179.999"},
      {"20.0\n21.0.5\n", 2, "line 2, field 1 (two-theta): \"21.0.5\" is not a plain decimal number"},
      {"nan\n", 2, "line 1, field 1 (two-theta): \"nan\" is not a plain decimal number"},
      {"3.1\nInf\n", 1, "line 2, field 1 (d-spacing): \"Inf\" is not a plain decimal number"},
      {"3.1\n-2.0\n", 1, "line 2, field 1 (d-spacing): -2.0 lies outside"},
      {"3.1\n1e9\n", 1, "line 2, field 1 (d-spacing): 1e9 lies outside"},
  };
  for (const Case& c : cases) {
    supply(c.text, c.kind);
    int status = 0;
    read_supplied_peaks(status);
    // One bad value fails the whole reading, even when the line before it was good.
    EXPECT_EQ(status, -1) << c.text;
    EXPECT_NE(msgarea.msg_text.find(c.message), std::string::npos) << c.text << msgarea.msg_text;
  }
  // Fortran exponents are numbers of such a list.
  supply("2.0d1\n2.1E1\n", 2);
  int status = 0;
  read_supplied_peaks(status);
  // The failed readings above leave nothing behind that stops a good file from being read.
  EXPECT_EQ(status, 0);
  ASSERT_EQ(peaklist.npeak, 2);
  EXPECT_FLOAT_EQ(idxpeaks.idx_tth[1], 20.0f);
  EXPECT_FLOAT_EQ(idxpeaks.idx_tth[2], 21.0f);
}

// For d = 0.5 the sine would be 1.5406, so there is no angle. Unlike a negative or huge spacing
// this is no error: the value is listed with a remark and the rest go on.
TEST_F(SuppliedPeaks, ASpacingWithoutABraggAngleIsListedButNotHandedOver) {
  supply("3.1355\n0.5\n1.9201\n", 1);
  int status = 0;
  read_supplied_peaks(status);
  EXPECT_TRUE(listed("       0.500000   no two-theta at this wavelength: not used")) << listing();
  // The count covers only the spacings handed over, and they close up: 1.9201, third in the file,
  // becomes entry 2.
  ASSERT_EQ(peaklist.npeak, 2);
  EXPECT_NEAR(idxpeaks.idx_tth[2], bragg_two_theta(1.9201), 1e-4);
  for (int k = 1; k <= 2; ++k) EXPECT_TRUE(std::isfinite(idxpeaks.idx_tth[k]));
}

TEST_F(SuppliedPeaks, AMissingFileStopsTheStepWithAnError) {
  datasets.supplied_file = ff::pad("nowhere.txt", 80);
  pksearch.supplied_peaks = 1;
  int status = 0;
  read_supplied_peaks(status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listed("ERROR"));
  EXPECT_TRUE(listed("Open error, code =")) << listing();
  EXPECT_TRUE(listed("nowhere.txt"));
}

using PeakListStep = PeakTest;

TEST_F(PeakListStep, UnrefinedPeaksAreCollectedStoredAndHandedOver) {
  make_pattern(10.0f, 0.01f, 3001, Shape::Gaussian, {{15.0, 3000.0, 0.1}, {22.0, 1000.0, 0.1}, {31.0, 2000.0, 0.1}},
               100.0);
  // Without graphics the collection only stores the list and leaves the indexing entries alone, so
  // the checks on idx_tth need this.
  runstate.gfxwanted = 1;
  dataopts.search_request = 1;
  dataopts.refine_peaks = 0;
  pksearch.search_min_tth = 10.0f;
  pksearch.search_max_tth = 40.0f;
  // On entry npeak is the number of peaks wanted; the search replaces it with the number found,
  // here 3.
  peaklist.npeak = 100;
  peaklist.npeak_keep = 100;
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(peaklist.peak_show, 1);
  peak_list_step(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listed("Not refined peak positions"));
  ASSERT_EQ(peaklist.npeak, 3);
  EXPECT_EQ(peaklist.peak_show, 0);
  const PeakList collected = peaklist;
  // The list is emptied first, so that what is compared below can come only from the stored copy.
  reset_peaklist();
  ASSERT_EQ(load_peak_list_3(), 0);
  ASSERT_EQ(peaklist.npeak, 3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(peaklist.peak_tth[k], collected.peak_tth[k]);
    EXPECT_EQ(idxpeaks.idx_tth[k], collected.peak_tth[k]);
  }
  EXPECT_NEAR(idxpeaks.idx_tth[2], 22.0, 0.01);
  // The strongest peak is the reference of the scale: 3000 over a background of 100 is 3100
  // counts, which gives 100.
  EXPECT_NEAR(idxpeaks.idx_rel_int[1], 100.0 * 3100.0 / 3100.0, 0.1);
}

TEST_F(PeakListStep, AddedPeaksTakePartInTheFitButNotInIndexing) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{15.0, 3000.0, 0.1}, {15.2, 1000.0, 0.1}}, 100.0);
  runstate.gfxwanted = 1;
  dataopts.refine_peaks = 0;
  PeakList& pl = peaklist;
  pl.npeak = 2;
  pl.peak_tth[1] = 15.0f, pl.peak_flag[1] = 1;
  pl.peak_tth[2] = 15.2f, pl.peak_flag[2] = 2;
  // No search runs here, so the limits are set by hand. Both peaks lie inside them, which leaves
  // the flag as the only reason to drop the second.
  pksearch.pattern_min_tth = 10.0f;
  pksearch.pattern_max_tth = 30.0f;
  int status = 0;
  collect_accepted_peaks(status);
  ASSERT_EQ(pl.npeak, 1);
  EXPECT_FLOAT_EQ(idxpeaks.idx_tth[1], 15.0f);
}

TEST_F(PeakListStep, WithoutGraphicsOnlyTheListIsStored) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {}, 100.0);
  PeakList& pl = peaklist;
  pl.npeak = 2;
  pl.peak_tth[1] = 15.0f, pl.peak_flag[1] = 1;
  pl.peak_tth[2] = 15.2f, pl.peak_flag[2] = 2;
  // A value no angle can have: if it is still there afterwards, nothing was handed to indexing.
  idxpeaks.idx_tth[1] = -1.0f;
  int status = 0;
  collect_accepted_peaks(status);
  // On this path the peak with flag 2 is not dropped either, and it is in the stored copy too.
  EXPECT_EQ(pl.npeak, 2);
  EXPECT_EQ(idxpeaks.idx_tth[1], -1.0f);
  reset_peaklist();
  ASSERT_EQ(load_peak_list_3(), 0);
  EXPECT_EQ(peaklist.npeak, 2);
}

using AddedPeaks = PeakTest;

// The strong peak of a group found by a search, with its window and group.
void one_found_peak(float at) {
  PeakList& pl = peaklist;
  reset_peaklist();
  pl.npeak = 1;
  pl.peak_tth[1] = at;
  // The height is the raw count, background included, so the pattern must be made before this is
  // called.
  pl.peak_height[1] = obs(pattern_point(at));
  pl.peak_fwhm[1] = 0.1f;
  pl.peak_flag[1] = 1;
  // The windows are worked out from the position and width set above. With a width of 0.1 they may
  // reach about half a degree to each side, enough to take in a companion at 20.2.
  peak_windows(1, 1);
}

// A strong peak with a weaker one in its window, which the search did
// not keep.
const std::vector<SimPeak> kStrongAndWeak = {{20.0, 5000.0, 0.1}, {20.2, 900.0, 0.08}};

TEST_F(AddedPeaks, AWeakerPeakInAGroupWindowIsAddedWithFlagTwo) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, kStrongAndWeak, 100.0);
  one_found_peak(20.0f);
  PeakList& pl = peaklist;
  float lowest = 0.0f;
  find_added_peaks_in_group(pl.win_start[1], pl.win_end[1], 1, lowest);
  EXPECT_FLOAT_EQ(lowest, 100.0f);
  ASSERT_EQ(pl.npeak, 2);
  EXPECT_EQ(pl.peak_flag[2], 2);
  EXPECT_NEAR(pl.peak_tth[2], 20.2, 0.015);
  // Zero limits mark a member that does not open a group; the group stays with peak 1.
  EXPECT_EQ(pl.group_first[2], 0);
  EXPECT_EQ(pl.group_last[2], 0);
}

TEST_F(AddedPeaks, APeakIsNeverAddedAtThePlaceOfAGroupPeak) {
  // The candidate the residual leaves is the group's own maximum.
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 5000.0, 0.1}}, 100.0);
  one_found_peak(20.0f);
  peaklist.peak_height[1] = 10.0f;  // a model too small to empty the residual
  float lowest = 0.0f;
  find_added_peaks_in_group(peaklist.win_start[1], peaklist.win_end[1], 1, lowest);
  // Other candidates may be added from what the small model leaves, so the count is not checked,
  // only that none lies within 1e-4 degrees of the group's own peak.
  for (int k = 2; k <= peaklist.npeak; ++k) EXPECT_GT(std::fabs(peaklist.peak_tth[k] - 20.0f), 1e-4f) << k;
}

TEST_F(AddedPeaks, ALoneCleanPeakGetsNoCompanion) {
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 5000.0, 0.1}}, 100.0);
  // Height and width agree with the simulated peak, so its model takes away nearly all of the
  // residual, unlike in the test above.
  one_found_peak(20.0f);
  float lowest = 0.0f;
  find_added_peaks_in_group(peaklist.win_start[1], peaklist.win_end[1], 1, lowest);
  EXPECT_EQ(peaklist.npeak, 1);
}

TEST_F(AddedPeaks, ValleyTestRejectsPeaksWithoutAValleyOrTooLow) {
  struct Case {
    const char* what;
    double bump;  // height of the added peak at 20.05 between two listed ones
    int want;
  };
  // Each neighbour is one width away from 20.05 and adds a sixteenth of its height there, 187.5
  // counts. With the background that makes 475 without a bump, 535 with the bump of 60 and 1275
  // with that of 800. Only the last stands clear of the dips beside it, which are near 700.
  for (const Case& c : {Case{"clear peak", 800.0, 2}, Case{"too low", 60.0, 0}, Case{"no valley", 0.0, 0}}) {
    make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian,
                 {{19.9, 3000.0, 0.15}, {20.05, c.bump, 0.03}, {20.2, 3000.0, 0.15}}, 100.0);
    PeakList& pl = peaklist;
    reset_peaklist();
    const float at[] = {19.9f, 20.05f, 20.2f};
    pl.npeak = 3;
    for (int k = 1; k <= 3; ++k) {
      // Position and height are taken from the same pattern point, so they belong together.
      pl.peak_tth[k] = tth(pattern_point(at[k - 1]));
      pl.peak_height[k] = obs(pattern_point(at[k - 1]));
      pl.peak_fwhm[k] = 0.05f;
      pl.peak_flag[k] = 1;
    }
    // Flag 2 marks the peak as an added one. The check leaves it at 2 when the peak passes and
    // sets it to 0 when it is rejected.
    pl.peak_flag[2] = 2;
    peak_windows(3, 0);
    check_added_peak(pl.peak_tth[2], pl.peak_height[2], 2);
    EXPECT_EQ(pl.peak_flag[2], c.want) << c.what;
  }
}

TEST_F(AddedPeaks, TheStepTellsHowManyPeaksWereAdded) {
  runstate.gfxwanted = 1;
  const std::string m(16, ' ');
  // A group with a weaker peak: one peak added.
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, kStrongAndWeak, 100.0);
  one_found_peak(20.0f);
  // State 1 asks for the search. It ends at 2 when peaks were added and at 0 when none were, so it
  // has to be set again before the second run below.
  dataopts.added_state = 1;
  search_added_peaks();
  EXPECT_EQ(dataopts.added_state, 2);
  EXPECT_EQ(idxpeaks.added_done, 2);
  ASSERT_EQ(peaklist.npeak, 2);
  EXPECT_TRUE(listed(m + "* Warning: some peaks (   1) have been added for   *")) << listing();
  EXPECT_TRUE(listed(m + "*          cluster  refinement. They will be not   *"));
  EXPECT_TRUE(listed(m + "*          involved in the indexing process.       *"));
  const PeakList after = peaklist;
  reset_peaklist();
  ASSERT_EQ(load_peak_list_5(), 0);
  EXPECT_EQ(peaklist.npeak, 2);
  // The sum holds for flags 1 and 2 in either order.
  EXPECT_EQ(peaklist.peak_flag[2] + peaklist.peak_flag[1], 3);
  EXPECT_EQ(peaklist.peak_tth[2], after.peak_tth[2]);

  // A lone clean peak: nothing added.
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, {{20.0, 5000.0, 0.1}}, 100.0);
  one_found_peak(20.0f);
  dataopts.added_state = 1;
  search_added_peaks();
  EXPECT_EQ(dataopts.added_state, 0);
  EXPECT_EQ(peaklist.npeak, 1);
  EXPECT_TRUE(listed(m + "* Warning:no more peaks have been found           *"));
}

TEST_F(AddedPeaks, TheReviewOfAddedPeaksEndsInTheCollection) {
  runstate.gfxwanted = 1;
  make_pattern(10.0f, 0.01f, 2001, Shape::Gaussian, kStrongAndWeak, 100.0);
  one_found_peak(20.0f);
  dataopts.search_request = 1;
  dataopts.refine_peaks = 0;
  dataopts.added_state = 1;
  pksearch.pattern_min_tth = 10.0f;
  pksearch.pattern_max_tth = 30.0f;
  int status = 0;
  // One call goes from the request, state 1, through the added peak and its review to the
  // collection, where the state is 3.
  peak_list_step(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dataopts.added_state, 3);
  // The added peak took part in the review but is not handed to indexing.
  ASSERT_EQ(peaklist.npeak, 1);
  EXPECT_NEAR(idxpeaks.idx_tth[1], 20.0, 1e-4);
}

}  // namespace
}  // namespace pulx
