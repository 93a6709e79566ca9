/*
 * Checks the text that the fit listing functions print for cycles, intervals, parameters and the
 * standard peak. The functions take little more than an entry number as argument; the figures and
 * switches come from global blocks such as extrfit, extrctl and intervals, which the fixture
 * resets and fills before each test. A test then changes a few switches, runs the listing through
 * a stdout capture and compares whole lines. Switches stay set until the test ends, so the order
 * of the steps inside a test matters. Entry 1 is the standard peak, entries 2 to 4 are intervals 1
 * to 3, and entry 5 is the full pattern.
 */
#include "extraction/fit_listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "pattern/peak_refinement.h"

using namespace pulx;

namespace {

// Splits what the callback prints to stdout into lines without their newline. A final newline adds
// no extra element and no output gives an empty vector, which is how the tests check that nothing
// was listed. Calls must not be nested, because GoogleTest allows one stdout capture at a time.
std::vector<std::string> captured(const std::function<void()>& write) {
  ::testing::internal::CaptureStdout();
  write();
  std::istringstream in(::testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches the complete line, so leading and trailing blanks count: a column that moves by one
// character fails the test.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Used for failure messages and for searching a fragment anywhere in the output, where has() would
// need the full line.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Standard peak, three intervals and the full pattern.
class FitListings : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_extraction_blocks();
    reset_fit_blocks();
    reset_peakfit();
    extrlink.print_level = 1;
    Intervals& iv = intervals;
    iv.count = 5;
    const float lim[5][2] = {{10.5f, 11.6f}, {10.0f, 41.0f}, {39.0f, 71.0f}, {69.0f, 100.0f}, {10.0f, 100.0f}};
    // Entries count from 1 while lim counts from 0, hence lim[e - 1].
    for (int e = 1; e <= 5; ++e) {
      iv.start[e] = lim[e - 1][0];
      iv.end[e] = lim[e - 1][1];
      // Point 1 lies at 10 degrees and the step is 0.02. Of the 1.5, 1 makes the index start at 1
      // and 0.5 rounds before the cast truncates: 39.0 gives 1450 + 1.5, so point 1451, the
      // Count-Min that StandardPeakReport expects for interval 2.
      iv.first_point[e] = static_cast<int>((lim[e - 1][0] - 10.0f) / 0.02f + 1.5f);
      iv.last_point[e] = static_cast<int>((lim[e - 1][1] - 10.0f) / 0.02f + 1.5f);
      iv.first_refl[e] = 10 * e;
      iv.last_refl[e] = 10 * e + 25;
      extrfit.int_function[e] = "  Gaussian ";
      // Multiples of the entry number make each printed figure show which entry and which array it
      // came from: 6.000 under R-prof' can only be entry 3.
      extrfit.int_rprof[e] = 1.0f * e;
      extrfit.int_rp[e] = 2.0f * e;
      extrfit.int_rprofw[e] = 3.0f * e;
      extrbgpoly.ncoef[e] = 5 + e;
    }
    // Dividing by the cycle number gives each cycle its own figure, so a value printed under the
    // wrong cycle is noticed.
    for (int c = 1; c <= 7; ++c) {
      extrfit.cyc_rprof[c] = 10.0f / c;
      extrfit.cyc_rp[c] = 20.0f / c;
      extrfit.cyc_rprofw[c] = 30.0f / c;
      extrfit.cyc_reffe[c] = 40.0f / c;
    }
  }
};

}  // namespace

// Blocks of five cycles; the last block holds the rest.  Each row follows
// an empty line; R-effe only with reference moduli and after entry 1.
TEST_F(FitListings, CycleTable) {
  auto lines = captured([] { list_cycle_table(3, 7); });
  EXPECT_TRUE(has(lines, "  Cycle                 1           2           3           4           5  ")) << joined(lines);
  EXPECT_TRUE(has(lines, "  Cycle                 6           7  "));
  EXPECT_TRUE(has(lines, "  R-prof           10.000       5.000       3.333       2.500       2.000  "));
  EXPECT_TRUE(has(lines, "  R-prof'           3.333       2.857  "));
  EXPECT_TRUE(has(lines, "  R-profw           5.000       4.286  "));
  EXPECT_EQ(lines.size(), 16u) << "two blocks of four rows, each after an empty line";
  EXPECT_EQ(lines[0], "");
  // Turns on the R-effe row; the value for cycle 3 is 40 / 3, printed as 13.333.
  extrctl.calc = 1;
  lines = captured([] { list_cycle_table(3, 7); });
  EXPECT_TRUE(has(lines, "  R-effe           40.000      20.000      13.333      10.000       8.000  "));
  lines = captured([] { list_cycle_table(1, 7); });
  EXPECT_EQ(joined(lines).find("R-effe"), std::string::npos) << "no R-effe for the standard peak";
  extrlink.print_level = 0;
  EXPECT_TRUE(captured([] { list_cycle_table(3, 7); }).empty()) << "only with verb";
}

TEST_F(FitListings, CompletionLinesBannersAndFunctionLines) {
  peakfit.fit_rp = 4.123f;
  peakfit.fit_rwp = 5.5f;
  // Entry 3 is reported as interval number 2, since entry 1 is the standard peak.
  auto lines = captured([] { list_completion_lines(3); });
  const std::vector<std::string> interval = {"", "  *** The profile fitting for the interval number   2 has been completed  ***",
                                             "                          R-profile =   4.12",
                                             "                          RW-profile =   5.50", ""};
  EXPECT_EQ(lines, interval);
  EXPECT_TRUE(has(captured([] { list_completion_lines(1); }),
                  "  *** The profile fitting for the standard peak has been completed  ***"));
  EXPECT_TRUE(has(captured([] { list_completion_lines(5); }),
                  "  *** The profile fitting for the full pattern has been completed  ***"));

  EXPECT_TRUE(has(captured([] { list_interval_banner(1); }),
                  "              ***** Profile fitting for the standard peak *****"));
  EXPECT_TRUE(has(captured([] { list_interval_banner(4); }),
                  "          ***** Profile fitting for the interval number  3 *****   "));
  EXPECT_TRUE(captured([] { list_interval_banner(5); }).empty()) << "no banner for the full pattern";
  extrset.nosi = 1;
  // Both switches stay set for the remaining checks of this test.
  extrstate.fit_nosi = 1;
  lines = captured([] { list_interval_banner(1); });
  EXPECT_TRUE(has(lines, "                  ***** No standard peak fit required *****"));
  EXPECT_TRUE(has(lines, "               ***** Profile fitting for reference range *****"));
  // The order printed is one less than the number of coefficients: entry 2 has 7, so order 6.
  extrswitch.noba = 1;
  EXPECT_TRUE(has(captured([] { list_interval_banner(2); }),
                  "          ***** The background polynomial is of order    6 *****   "));

  profcode.code = 2;
  extrfit.nfunc = 4;
  // With strategy 3 the wording depends on nfunc: 4 gives "will be used", 1 gives "has been
  // selected". With strategy 0 below, nfunc 1 gives "will be used" again.
  extrctl.strategy = 3;
  EXPECT_TRUE(has(captured([] { list_function_line(); }), "                      A Gaussian function will be used"));
  extrfit.nfunc = 1;
  EXPECT_TRUE(has(captured([] { list_function_line(); }), "                    A Gaussian function has been selected"));
  profcode.code = 3;
  extrctl.strategy = 0;
  EXPECT_TRUE(has(captured([] { list_function_line(); }), "                      A Lorentian function will be used"));
  extrfit.quiet = 1;
  EXPECT_TRUE(captured([] { list_function_line(); }).empty()) << "nothing inside the space-group determination";
}

// The summary of a fit without `verb`: one column per entry, the full
// pattern first.
TEST_F(FitListings, SummaryTable) {
  extrlink.print_level = 0;
  auto lines = captured([] { list_fit_summary(); });
  EXPECT_TRUE(has(lines, "  Interval     Full pattern   Stand. Peak     1          2           3  ")) << joined(lines);
  EXPECT_TRUE(has(lines, "  Function        Gaussian    Gaussian    Gaussian    Gaussian    Gaussian  "));
  // Degrees are the coefficient count less one, 6 - 1 = 5 for the standard peak up to 9 - 1 = 8
  // for interval 3; the full pattern shows a dash.
  EXPECT_TRUE(has(lines, "  Back. Degree      -             5           6           7           8  "));
  EXPECT_TRUE(has(lines, "  R-prof            5.000       1.000       2.000       3.000       4.000  "));
  EXPECT_TRUE(has(lines, "  R-prof'          10.000       2.000       4.000       6.000       8.000  "));
  EXPECT_TRUE(has(lines, "  R-profw          15.000       3.000       6.000       9.000      12.000  "));
  // A rerun fits only the full pattern.
  extrswitch.pass_count = 1;
  lines = captured([] { list_fit_summary(); });
  EXPECT_TRUE(has(lines, "  Full pattern"));
  // This is int_rp of entry 5, 2 * 5, the figure labelled R-prof' in the table of a first run.
  EXPECT_TRUE(has(lines, "  R-profNobg       10.000  "));
  EXPECT_EQ(joined(lines).find("Stand."), std::string::npos);
  // With prior information there is no standard-peak column.
  extrswitch.pass_count = 0;
  extrstate.prior_info = 1;
  lines = captured([] { list_fit_summary(); });
  EXPECT_TRUE(has(lines, "  Interval     Full pattern      1          2           3  ")) << joined(lines);
  EXPECT_TRUE(has(lines, "  R-prof            5.000       2.000       3.000       4.000  "));
}

// One row per refined parameter; the zero shift shows as -2 z, the
// correction of 2-theta.
TEST_F(FitListings, ParameterTable) {
  extrfit.start[2] = 0.01f;
  extrfit.saved.param[2] = -0.02f;
  extrfit.start[1] = 1.0f;
  extrfit.saved.param[1] = 0.98765f;
  // Counts parameter rows by their shape, eleven leading blanks and a total of 58 characters. The
  // heading starts with seven blanks and is left out. A change to the row layout makes these
  // counts drop to 0.
  auto rows = [](int entry) {
    auto lines = captured([entry] { list_parameter_table(entry); });
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("           ", 0) == 0 && l.size() == 58;
    }));
  };
  auto lines = captured([] { list_parameter_table(1); });
  EXPECT_TRUE(has(lines, "       Ref. Parameter             old               new")) << joined(lines);
  EXPECT_TRUE(has(lines, "           Scale               1.00000             0.98765"));
  // -2 * 0.01 = -0.02 for the old value and -2 * -0.02 = 0.04 for the new one.
  EXPECT_TRUE(has(lines, "           Zero               -0.02000             0.04000"));
  EXPECT_EQ(rows(1), 17) << "standard peak: 15 and two background terms";
  EXPECT_EQ(rows(5), 15) << "full pattern: no background terms";
  // Entry 3 has 8 coefficients, so 23 rows.
  EXPECT_EQ(rows(3), 15 + extrbgpoly.ncoef[3]);
  extrswitch.noba = 1;
  EXPECT_EQ(rows(3), 15) << "frozen background";
  extrswitch.noba = 0;
  // Without a standard-peak fit, entry 1 lists all its 6 background terms instead of two, 21 rows.
  extrset.nosi = 1;
  EXPECT_EQ(rows(1), 15 + extrbgpoly.ncoef[1]);
  extrswitch.pass_count = 1;
  EXPECT_EQ(rows(3), 0) << "not after a rerun";
}

// The intervals box is 78 columns wide; without `verb` the standard-peak
// report comes first in the same box.
TEST_F(FitListings, StandardPeakReport) {
  extrstate.std_from = 10.6f;
  extrstate.std_to = 11.5f;
  extrset.zero = 0.0125f;
  extrset.profile_range = 6.5f;
  extrfit.function_name = "  Gaussian ";
  auto lines = captured([] { list_standard_peak_report(5.0f); });
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 78u) << "[" << l << "]";
  EXPECT_EQ(lines.front(), "   " + std::string(75, '*'));
  EXPECT_TRUE(has(lines, "   *                  ***     Intervals information     ***                  *"));
  EXPECT_TRUE(has(lines, "   *      I   2Th-Min   2Th-Max  Count-Min  Count-Max  Nref-Min  Nref-Max    *"));
  // Interval 2 is entry 3, so its reflections run from 10 * 3 to 10 * 3 + 25.
  EXPECT_TRUE(has(lines, "   *      2    39.00     71.00     1451       3051        30        55       *")) << joined(lines);
  EXPECT_EQ(joined(lines).find("Number of intervals"), std::string::npos) << "verb: the box of intervals only";

  extrlink.print_level = 0;
  lines = captured([] { list_standard_peak_report(5.0f); });
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 78u) << "[" << l << "]";
  // Boxed content: six blanks after the asterisk, padded to the box.
  auto box = [](const std::string& text) { return "   *      " + text + std::string(67 - text.size(), ' ') + "*"; };
  EXPECT_TRUE(has(lines, box("Number of intervals   =     3"))) << joined(lines);
  EXPECT_TRUE(has(lines, box("Zero correction       =     0.025")));
  EXPECT_TRUE(has(lines, box("Standard peak from  10.6000 to  11.5000")));
  EXPECT_TRUE(has(lines, box("Initial peak width    =     5.00 * fwhm ")));
  EXPECT_TRUE(has(lines, box("Refined peak width    =     6.50 * fwhm")));
  EXPECT_TRUE(has(lines, box("Used function :  Gaussian ")));
}
