// The %normal stage end to end: the built program on stores written from
// known structures, and on what %data alone leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

std::vector<std::uint8_t> fixture_store_bytes(const char* fixture, const pulx::testkit::FixtureStoreOptions& options = {}) {
  namespace fs = std::filesystem;
  pulx::testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(pulx::testkit::read_structure_fixture(
      std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + fixture, fx, error))
      << error;
  fs::path path = fs::temp_directory_path() / ("pulx_app_normal_" + std::to_string(::getpid()) + ".bin");
  EXPECT_TRUE(pulx::testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", options,
                                                 error))
      << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

std::string normal_job(const std::vector<std::string>& directives) {
  std::string job = "%job random structure\n%structure fx\n%nowindow\n%normal\n";
  for (const std::string& d : directives) job += d + "\n";
  return job + "%end\n";
}

TEST(NormalStageJob, ExactDataGivesWilsonBAndPhasingCounts) {
  RunOptions o;
  o.binary_files["fx.bin"] = fixture_store_bytes("random40_p21c.txt");
  JobRun r = run_job(normal_job({"prin 1"}), o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text() << r.console;
  EXPECT_TRUE(r.listing_has(" Pulvixan  : Normalization routine                               Release  02.01"))
      << r.listing_text();
  int at = r.find_listing("temperature factor (b) =");
  ASSERT_GE(at, 0);
  const std::string& line = r.listing[static_cast<std::size_t>(at)];
  double b = std::stod(line.substr(line.find("(b) =") + 5));
  EXPECT_GE(b, 2.7);
  EXPECT_LE(b, 3.3);
  EXPECT_TRUE(r.listing_has("   240  largest E-values to phase"));
  EXPECT_GE(r.find_listing(" Pulvixan ends ok"), 0) << r.last_listing_line();
}

TEST(NormalStageJob, DirectiveErrorStopsTheJob) {
  RunOptions o;
  o.binary_files["fx.bin"] = fixture_store_bytes("random40_p21c.txt");
  JobRun r = run_job(normal_job({"nref 100", "wilson 3"}), o);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.has_message("Wrong directive in NORMAL modulus: wilson 3")) << r.listing_text();
  EXPECT_TRUE(r.console_has(" ERROR !!! Check output and edit .pvx file"));
}

TEST(NormalStageJob, DataAloneIsNoDataForTheNormalisation) {
  RunOptions o;
  pulx::testkit::FixtureStoreOptions options;
  options.data_kind = -1;  // as %data leaves list 7 before any extraction
  o.binary_files["fx.bin"] = fixture_store_bytes("random40_p21c.txt", options);
  JobRun r = run_job(normal_job({}), o);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.has_message("No data in direct access file")) << r.listing_text();
}


// Measured patterns: %data, %extraction and %normal.  The extraction stage
// is built by later work; until it is in the program these runs skip.
struct MeasuredCase {
  const char* folder;
  const char* file;
  const char* data_lines;
};

JobRun run_measured(const MeasuredCase& c, bool& skipped, std::string& why) {
  namespace fs = std::filesystem;
  skipped = false;
  const fs::path file = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / c.folder / c.file;
  JobRun none;
  if (!fs::exists(file)) {
    skipped = true;
    why = "measured data not present: " + file.string();
    return none;
  }
  std::string job = std::string("%job ") + c.folder + "\n%structure " + c.folder + "\n%nowindow\n%data\n" +
                    c.data_lines + "patt " + fs::canonical(file).string() + "\n%extraction\n%normal\nprin 1\n%end\n";
  RunOptions o;
  JobRun r = run_job(job, o);
  if (r.has_message("The %extraction stage is not available in this build") ||
      r.find_listing("%extraction stage is not available") >= 0) {
    skipped = true;
    why = "the %extraction stage is not available in this build: the normalisation of extracted intensities cannot run";
  }
  return r;
}

TEST(NormalStageJob, MeasuredLeadSulphateWilsonB) {
  MeasuredCase c{"pbso4", "pbso4-xray.dat",
                 "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                 "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\n"};
  bool skipped = false;
  std::string why;
  JobRun r = run_measured(c, skipped, why);
  if (skipped) GTEST_SKIP() << why;
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  int at = r.find_listing("temperature factor (b) =");
  ASSERT_GE(at, 0) << r.listing_text();
  const std::string& line = r.listing[static_cast<std::size_t>(at)];
  double b = std::stod(line.substr(line.find("(b) =") + 5));
  std::cout << "PbSO4 Wilson B = " << b << "\n";
  EXPECT_GE(b, 0.5);
  EXPECT_LE(b, 2.0);
}

TEST(NormalStageJob, MeasuredCimetidineRuns) {
  MeasuredCase c{"cimetidine", "cimetidine-xray.dat",
                 "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 h 64 n 24 s 4\n"
                 "wave 1.52904\nrang 8.01 84.99 0.01\njump\n"};
  bool skipped = false;
  std::string why;
  JobRun r = run_measured(c, skipped, why);
  if (skipped) GTEST_SKIP() << why;
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  int at = r.find_listing("temperature factor (b) =");
  ASSERT_GE(at, 0) << r.listing_text();
  std::cout << "cimetidine: " << r.listing[static_cast<std::size_t>(at)] << "\n";
  EXPECT_GE(r.find_listing("largest E-values to phase"), 0);
}

}  // namespace
}  // namespace pulx
