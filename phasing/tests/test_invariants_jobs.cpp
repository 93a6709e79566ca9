// %invariants in jobs run by the built program: a job whose store holds no
// reflections list stops with a clear message, and the measured PbSO4 and
// cimetidine patterns go through %data, %extraction, %normal and
// %invariants (skipped while a stage of that road is not in the build).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

TEST(InvariantsJobs, NoReflectionsListStopsTheJob) {
  JobRun r = run_job(
      "%job Invariants without data\n"
      "%structure empty\n"
      "%nowindow\n"
      "%invariants\n"
      "prin 1\n"
      "%end\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_GE(r.find_listing(" Pulvixan  : Invariants routine"), 0) << r.listing_text();
  // The error box comes after the banner, and the job stops.
  EXPECT_GT(r.find_listing("No cell content stored"), r.find_listing(" Pulvixan  : Invariants routine"));
  EXPECT_NE(r.console.find("ERROR !!! Check output and edit .pvx file"), std::string::npos) << r.console;
  EXPECT_LT(r.find_listing("positive estimated triplets"), 0);
}

// After %data alone the reflections list holds no E values.
TEST(InvariantsJobs, ReflectionsOfTheDataStageAreNotNormalised) {
  const fs::path pattern = fs::canonical(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  JobRun r = run_job("%job Quartz invariants\n%structure quartz\n%nowindow\n%data\n"
                     "cell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\n"
                     "wave 1.5406 1.5444 0.5\nrang 10 100 0.02\npatt " +
                     pattern.string() + "\n%invariants\n%end\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_GE(r.find_listing(" Pulvixan  : data routine"), 0) << r.listing_text();
  EXPECT_TRUE(r.has_message("Reflections have not been normalized")) << r.listing_text();
}

const fs::path kRealData = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real";

struct RealCase {
  const char* name;
  const char* folder;
  const char* pattern;
  const char* data_lines;
};

// The %data directives of each pattern: cell, space group, content,
// wavelength(s), range and the pattern file.
const RealCase kReal[] = {
    {"PbSO4", "pbso4", "pbso4-xray.dat",
     "cell 8.4798 5.3979 6.9596 90 90 90\n"
     "spac p n m a\n"
     "cont pb 4 s 4 o 16\n"
     "wave 1.5406 1.5444 0.5\n"
     "alph\n"
     "rang 10 160 0.025\n"
     "jump\n"},
    {"cimetidine", "cimetidine", "cimetidine-xray.dat",
     "cell 10.394 18.819 6.825 90 106.44 90\n"
     "spac p 21/a\n"
     "cont c 40 n 24 s 4 h 64\n"
     "wave 1.52904\n"
     "rang 8.01 84.99 0.01\n"
     "jump\n"},
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class InvariantsRealData : public ::testing::TestWithParam<RealCase> {};

TEST_P(InvariantsRealData, TripletsFromTheExtractedIntensities) {
  const RealCase& c = GetParam();
  const fs::path dir = kRealData / c.folder;
  if (!fs::exists(dir / c.pattern))
    GTEST_SKIP() << "the measured data are not here (" << dir.string() << ")";
  RunOptions options;
  const std::string job = std::string("%job ") + c.name + " invariants\n%structure " + c.folder +
                          "\n%nowindow\n%data\n" + c.data_lines + "patt " + fs::canonical(dir / c.pattern).string() +
                          "\n%extraction\n%normal\n%invariants\nprin 1\n%end\n";
  const auto t0 = std::chrono::steady_clock::now();
  JobRun r = run_job(job, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const char* stage : {"%data", "%extraction", "%normal"}) {
    for (const std::string& m : r.messages())
      if (m.find(std::string("The ") + stage + " stage is not available") != std::string::npos)
        GTEST_SKIP() << "the " << stage << " stage is not in this build yet: the real-data road of %invariants "
                     << "cannot run";
  }
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int row = r.find_listing("positive estimated triplets");
  ASSERT_GE(row, 0) << r.listing_text();
  std::istringstream counts(r.listing[static_cast<std::size_t>(row)].substr(41));
  int calculated = 0, stored = 0;
  counts >> calculated >> stored;
  EXPECT_GT(stored, 0);
  std::cout << c.name << ": " << stored << " positive triplets stored (" << calculated
            << " calculated), job of %data to %invariants in " << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Measured, InvariantsRealData, ::testing::ValuesIn(kReal),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pulx
