// The %normal stage end to end: the built program on stores written from
// known structures, and on what %data alone leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace pulx
