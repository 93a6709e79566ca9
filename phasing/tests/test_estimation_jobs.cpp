// The probabilistic |E| estimation in a job run by the built program: a
// store of a known structure with overlapping reflections and the pattern
// counts, %normal, then %invariants with "esti".
//
// The estimation inserts a rerun section (%extract, %normal, %invar) and
// the job goes on with it.  This store holds no pattern the extraction
// could fit, so the job stops at the generated %extraction with the
// extraction's own error; what the estimation leaves in list 6 is checked
// in-process (test_e_estimation), and the whole road on a measured
// pattern in app/tests/test_rerun_jobs.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

constexpr double kWidth = 0.15;     // peak width in degrees (list-6 word 9)
constexpr double kFraction = 0.5;   // the estimation's width fraction (fwhm default)

// The store of the 12-atom P 21/c structure with overlap groups (two-theta
// closer than kFraction kWidth) and, when asked, a short counts list.
std::vector<std::uint8_t> store_bytes(bool with_counts, int& groups) {
  testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(testkit::read_structure_fixture(
      std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/p21c_12atoms_structure.txt", fx, error))
      << error;
  testkit::FixtureStoreOptions options;
  options.fwhm = kWidth;
  const std::size_t n = fx.reflections.size();
  options.group_codes.assign(n, 1);
  groups = 0;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j + 1 < n && fx.reflections[j + 1].two_theta - fx.reflections[j].two_theta <= kFraction * kWidth) ++j;
    options.group_codes[i] = static_cast<int>(j - i + 1);
    for (std::size_t q = i + 1; q <= j; ++q) options.group_codes[q] = 0;
    if (j > i) ++groups;
    i = j + 1;
  }
  const fs::path path = fs::temp_directory_path() / ("pulx_estimation_jobs_" + std::to_string(::getpid()) + ".bin");
  EXPECT_TRUE(testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", options, error))
      << error;
  if (with_counts) {
    int created = 0;
    EXPECT_EQ(open_project_store(path.string(), 0, created), 0);
    std::vector<float> tth(50), obs(50, 100.0f), zero(50, 0.0f);
    for (int i = 0; i < 50; ++i) tth[static_cast<std::size_t>(i)] = 10.0f + 0.02f * i;
    CountsColumns c{tth, obs, zero, tth, obs, zero, tth};
    EXPECT_EQ(create_counts_list(50, c), 0);
    flush_buffers();
    close_structure_file();
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// The intensities of list 6 and the estimation count of its head.
struct List6 {
  int estimation_count = -1;
  std::vector<float> intensity;
};
List6 read_list6(const fs::path& store) {
  List6 out;
  int created = 0;
  if (open_project_store(store.string(), 0, created) != 0) return out;
  int n = 0;
  if (open_extraction_info_list(n) == 0) {
    out.estimation_count = extrinfohead.info_counts[1];
    std::array<std::int32_t, kExtrInfoRecord> w{};
    for (int i = 0; i < n && next_extraction_info(w) == 0; ++i) out.intensity.push_back(word_to_real(w[7]));
  }
  close_structure_file();
  return out;
}

const char* kJob =
    "%job estimation\n%structure fx\n%nowindow\n%normal\n%invariants\nesti\nprin 1\n%phase\nprin 1\n%end\n";

TEST(EstimationJobs, EstiInsertsTheRerunAndTheJobGoesOnWithIt) {
  int groups = 0;
  RunOptions o;
  o.binary_files["fx.bin"] = store_bytes(true, groups);
  ASSERT_GT(groups, 20);
  JobRun r = run_job(kJob, o);
  const int box = r.find_listing("***   Probabilistic |E|'s estimation will be used as   ***");
  ASSERT_GE(box, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has("***   Probabilistic |E|'s estimation will be used as   ***"));
  EXPECT_TRUE(r.listing_has("***            prior information in Zolta              ***"));
  // The stage ended after the estimation: no invariants were built.
  EXPECT_LT(r.find_listing("positive estimated triplets", box), 0);
  // The job goes on with the generated %extraction.  It runs as the first
  // of the two passes with the estimated intensities (the count of list 6
  // is 1 now), whose listing is held back until the last pass: no
  // extraction banner.  (Before the count survived the rewrite of list 6
  // the rerun started from count 0 and printed its banner; on a real
  // pattern the reruns never ended.)  The store of this test holds no
  // pattern the extraction can fit: it stops the job with its own error,
  // before the generated %normal and %invar and the job's %phase.
  EXPECT_LT(r.find_listing(" Pulvixan : Intensities eXtraction routine", box), 0) << r.listing_text();
  EXPECT_GT(r.find_listing("ERROR", box), box);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_LT(r.find_listing(" Pulvixan  : Normalization routine", box), 0);
  const List6 now = read_list6(r.folder / "fx.bin");
  EXPECT_EQ(now.estimation_count, 1);
}

// Without the pattern counts there is no rerun: the stage goes on and
// builds its invariants, and the job runs to its end of the road.
TEST(EstimationJobs, WithoutPatternCountsTheStageGoesOn) {
  int groups = 0;
  RunOptions o;
  o.binary_files["fx.bin"] = store_bytes(false, groups);
  JobRun r = run_job(kJob, o);
  EXPECT_LT(r.find_listing("***   Probabilistic |E|'s estimation will be used as   ***"), 0) << r.listing_text();
  EXPECT_GE(r.find_listing("positive estimated triplets"), 0) << r.listing_text();
  const List6 now = read_list6(r.folder / "fx.bin");
  EXPECT_EQ(now.estimation_count, 0);
}

}  // namespace
}  // namespace pulx
