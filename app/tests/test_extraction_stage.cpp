// The set-up of the intensity extraction end to end: the built program on
// a simulated pattern and on the measured ones.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::measured_data_file;
using testkit::pattern_job_start;
using testkit::run_job;

const char* kJobFailed = " ERROR !!! Check output and edit .pvx file";
const char* kNoPeakSearch = "The automatic peak search is not available in this build";

using testkit::read_text;

// P b c a, a 9, b 10, c 16 A, 10-100 degrees in 0.02 steps, simulated with
// a zero error of +0.05 degrees (tools/make_extraction_patterns.sh).
std::string pbca_job(const std::vector<std::string>& extraction, const std::string& command = "%extraction") {
  std::string job =
      "%job Pbca set-up\n%structure pbca\n%nowindow\n%data\n"
      "cell 9.0 10.0 16.0 90 90 90\nspac p b c a\ncont c 16 n 16 o 16\nwave 1.5406\n"
      "rang 10.0 100.0 0.02\npatt pbca.dat\n" +
      command + "\n";
  for (const std::string& d : extraction) job += d + "\n";
  return job + "%end\n";
}

RunOptions with_pbca() {
  RunOptions o;
  o.files["pbca.dat"] = read_text(std::filesystem::path(PULX_SOURCE_DIR) / "extraction" / "tests" / "fixtures" /
                                  "pbca_zero.dat");
  return o;
}

// The first listing line that begins with `lead`, and the number after it.
bool listed_number(const JobRun& r, const std::string& lead, double& value) {
  const int i = r.find_listing(lead);
  if (i < 0) return false;
  const std::string& line = r.listing[static_cast<std::size_t>(i)];
  const std::size_t p = line.find(lead);
  value = std::stod(line.substr(p + lead.size()));
  return true;
}

// The set-up got through and the stage ran to its end: no error on the
// way, and the refined cell listed.
void expect_setup_done(const JobRun& r) {
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  for (const std::string& box : r.messages()) EXPECT_EQ(box.find("ERROR"), std::string::npos) << box;
  EXPECT_GE(r.find_listing("     Refined cell   "), 0) << r.listing_text();
}

TEST(ExtractionStage, SimulatedPbcaSetUpWithVerb) {
  JobRun r = run_job(pbca_job({"verb"}), with_pbca());
  ASSERT_TRUE(r.listing_has(" Pulvixan : Intensities eXtraction routine                       Release  02.01"))
      << r.listing_text();
  if (r.find_listing(kNoPeakSearch) >= 0) {
    // Without the peak search there is no peak to start from: said clearly.
    EXPECT_TRUE(r.has_message("No peaks have been found in the pattern")) << r.listing_text();
    GTEST_SKIP() << "the peak search of %data is not in this build; the standard peak is checked in-process "
                    "(ExtractionSetup.SimulatedPatternWithZeroError)";
  }
  expect_setup_done(r);
  EXPECT_TRUE(r.listing_has("   The pattern has been divided in    3 intervals ")) << r.listing_text();
  double z = 0.0;
  ASSERT_TRUE(listed_number(r, "   Profile has been corrected by a zero shift = ", z));
  EXPECT_NEAR(z, 0.025, 0.005);
  const int s = r.find_listing("   Standard peak from");
  ASSERT_GE(s, 0);
  const std::string& line = r.listing[static_cast<std::size_t>(s)];
  const double from = std::stod(line.substr(21, 9)), to = std::stod(line.substr(33, 9));
  EXPECT_LT(from, to);
  EXPECT_LT(to, 50.0);  // a low-angle peak
  // Exactly one reflection of P b c a lies inside the range (the pattern's
  // angles are corrected by the zero shift).
  int inside = 0;
  for (int h = 0; h <= 9; ++h)
    for (int k = 0; k <= 10; ++k)
      for (int l = 0; l <= 16; ++l) {
        // P b c a: 0kl k = 2n, h0l l = 2n, hk0 h = 2n.
        if (h + k + l == 0 || (h == 0 && k % 2) || (k == 0 && l % 2) || (l == 0 && h % 2)) continue;
        const double s2 = h * h / 81.0 + k * k / 100.0 + l * l / 256.0;
        const double t = 2.0 * std::asin(1.5406 / 2.0 * std::sqrt(s2)) * 180.0 / M_PI;
        if (t >= from && t <= to) ++inside;
      }
  EXPECT_EQ(inside, 1) << line;
}

TEST(ExtractionStage, CycleNumberAboveTheLimitFailsTheStep) {
  JobRun r = run_job(pbca_job({"ncyc 101"}), with_pbca());
  EXPECT_TRUE(r.has_message("Forbidden value in directive (cycle number must be positive and up to 50):ncyc 101"))
      << r.listing_text();
  EXPECT_TRUE(r.console_has(kJobFailed)) << r.console;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.find_listing("The pattern has been divided in"), -1);
}

TEST(ExtractionStage, RecycleWithoutAnEarlierRunFailsTheStep) {
  JobRun r = run_job(pbca_job({}, "%recycle"), with_pbca());
  EXPECT_TRUE(r.has_message("No previous default run")) << r.listing_text();
  EXPECT_TRUE(r.console_has(kJobFailed)) << r.console;
  EXPECT_NE(r.exit_status, 0);
}

TEST(ExtractionStage, TooManyIntervalsAreReducedToEightAndTheRunGoesOn) {
  JobRun r = run_job(pbca_job({"verb", "nosi", "inte 40"}), with_pbca());
  bool warned = false;
  for (const std::string& m : r.messages()) {
    std::string text;  // blanks squeezed: the count is an I4 field
    for (char c : m)
      if (!(c == ' ' && !text.empty() && text.back() == ' ')) text += c;
    if (text.find("Warning") != std::string::npos &&
        text.find("Supplied interval number has been reduced to 8 ( the program can manage up to 8 intervals )") !=
            std::string::npos)
      warned = true;
  }
  EXPECT_TRUE(warned) << r.listing_text();
  expect_setup_done(r);
  EXPECT_TRUE(r.listing_has("   The pattern has been divided in    8 intervals ")) << r.listing_text();
}

// The measured patterns of ../shared/data/real with the cells of their
// README.
struct Measured {
  const char* name;
  const char* file;
  const char* directives;
};

const Measured kMeasured[] = {
    {"pbso4", "pbso4/pbso4-xray.dat",
     "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
     "wave 1.5406 1.5444 0.5\nrang 10 160 0.025\njump\n"},
    {"cimetidine", "cimetidine/cimetidine-xray.dat",
     "cell 10.394 18.819 6.825 90 106.44 90\nspac p 1 21/a 1\ncont c 40 h 64 n 24 s 4\n"
     "wave 1.52904\nrang 8.01 84.99 0.01\njump\n"},
};

void PrintTo(const Measured& m, std::ostream* os) { *os << m.name; }

class MeasuredSetUp : public ::testing::TestWithParam<Measured> {};

TEST_P(MeasuredSetUp, SetUpDoesNotFail) {
  const Measured& m = GetParam();
  const std::filesystem::path file = measured_data_file(m.file);
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "measured data not present: " << file;
  const std::string data = pattern_job_start(m.name, m.directives, file);
  // Without the standard peak the set-up needs nothing of the peak search.
  JobRun plain = run_job(data + "%extraction\nverb\nnosi\n%end\n");
  ASSERT_TRUE(plain.listing_has(" Pulvixan : Intensities eXtraction routine                       Release  02.01"))
      << plain.listing_text();
  expect_setup_done(plain);
  EXPECT_GE(plain.find_listing("   The pattern has been divided in "), 0);

  JobRun r = run_job(data + "%extraction\nverb\n%end\n");
  if (r.find_listing(kNoPeakSearch) >= 0)
    GTEST_SKIP() << "the peak search of %data is not in this build: the standard peak of " << m.name
                 << " is not checked";
  expect_setup_done(r);
  EXPECT_GE(r.find_listing("   Standard peak from"), 0) << r.listing_text();
}

INSTANTIATE_TEST_SUITE_P(Patterns, MeasuredSetUp, ::testing::ValuesIn(kMeasured),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pulx
