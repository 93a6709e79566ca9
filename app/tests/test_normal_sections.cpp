// The pseudo-translation and preferred-orientation sections of %normal end
// to end: the built program on stores written from the exact fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

std::string fixture(const std::string& name) { return std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + name; }

std::vector<double> po_factors() {
  std::ifstream in(fixture("po_random40_p21c_factors.txt"));
  std::vector<double> f;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int h, k, l;
    double v;
    s >> h >> k >> l >> v;
    f.push_back(v);
  }
  return f;
}

// The bytes of a store written from a fixture; with `counts` a small
// counts list (the powder pattern) is added, as %data leaves one.
std::vector<std::uint8_t> store_bytes(const char* name, const testkit::FixtureStoreOptions& options, bool counts) {
  testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(testkit::read_structure_fixture(fixture(name), fx, error)) << error;
  const fs::path path = fs::temp_directory_path() / ("pulx_app_sections_" + std::to_string(::getpid()) + ".bin");
  EXPECT_TRUE(testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", options, error))
      << error;
  if (counts) {
    int created = 0;
    EXPECT_EQ(open_project_store(path.string(), 0, created), 0);
    std::vector<float> tth(10), obs(10, 100.0f), zero(10, 0.0f);
    for (int i = 0; i < 10; ++i) tth[static_cast<std::size_t>(i)] = 10.0f + 0.02f * i;
    CountsColumns c{tth, obs, zero, tth, obs, zero, tth};
    EXPECT_EQ(create_counts_list(10, c), 0);
    flush_buffers();
    close_structure_file();
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

std::string job(const std::string& body) { return "%job sections\n%structure fx\n%nowindow\n" + body + "%end\n"; }

// Observed <E^4> of each "average values" table of the listing, in order.
std::vector<double> e4_values(const JobRun& r) {
  std::vector<double> v;
  for (const std::string& line : r.listing)
    if (line.rfind("       E**4", 0) == 0) v.push_back(std::stod(line.substr(19, 10)));
  return v;
}

TEST(NormalSectionsJob, PreferredOrientationOnZeroOneZeroIsCorrectedBySecondNormal) {
  testkit::FixtureStoreOptions o;
  o.intensity_factors = po_factors();
  RunOptions ro;
  ro.binary_files["fx.bin"] = store_bytes("po_random40_p21c.txt", o, false);
  JobRun r = run_job(job("%normal\n%normal\n"), ro);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int selected = r.find_listing(" The PO plane = (  0  1  0  ) has been selected as the most probable one");
  ASSERT_GE(selected, 0) << r.listing_text();
  const int not_applied = r.find_listing(" *** PO correction has not been applied ***", selected);
  const int applied = r.find_listing(" *** PO correction has been applied ***");
  ASSERT_GE(not_applied, 0);
  ASSERT_GT(applied, not_applied) << "the second %normal applies the correction";
  const std::vector<double> e4 = e4_values(r);
  ASSERT_EQ(e4.size(), 2u);
  // Centric data: <E^4> = 3 in theory.  Before the correction it is
  // high; after it, back in the normal band.
  EXPECT_GT(e4[0], 3.4);
  EXPECT_GE(e4[1], 2.6);
  EXPECT_LE(e4[1], 3.3);
  EXPECT_GE(r.find_listing(" Pulvixan ends ok"), 0);
}

TEST(NormalSectionsJob, PseudoDirectiveRenormalisesAndStoresTheCondition) {
  RunOptions ro;
  ro.binary_files["fx.bin"] = store_bytes("pseudo40_p21c.txt", {}, false);
  JobRun r = run_job(job("%normal\npseu\n"), ro);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int head = r.find_listing(" class(es) of reflections probably affected by pseudotranslational effects:");
  ASSERT_GE(head, 0) << r.listing_text();
  // The first row of the table: "h = 2n" above 70 %.
  const int row = r.find_listing(" %", head + 1);
  ASSERT_GT(row, head);
  const std::string& line = r.listing[static_cast<std::size_t>(row)];
  EXPECT_EQ(line.substr(31, 6), "h = 2n") << line;
  EXPECT_GT(std::stoi(line.substr(line.size() - 7, 5)), 70) << line;
  EXPECT_GE(r.find_listing("pseudo-translation statistic after renormalization"), 0);
  EXPECT_LT(r.find_listing("Zolta"), 0) << "no counts list: no rerun is offered";
  // List 19 holds the condition.
  int created = 0;
  ASSERT_EQ(open_project_store((r.folder / "fx.bin").string(), 0, created), 0);
  std::array<std::int32_t, 12> ints{};
  float b = 0, a = 0;
  EXPECT_EQ(load_normalisation_list(ints, b, a), 1);
  EXPECT_EQ(ints, (std::array<std::int32_t, 12>{1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  close_structure_file();
}

TEST(NormalSectionsJob, PseudoTranslationRerunIsSplicedIntoTheJob) {
  RunOptions ro;
  ro.binary_files["fx.bin"] = store_bytes("pseudo40_p21c.txt", {}, true);
  JobRun r = run_job(job("%normal\n%invariants\n"), ro);
  // In batch, with the rerun flag set and the fraction above the
  // threshold, the rerun is generated without a question.
  ASSERT_GE(r.find_listing("***   pseudotranslational symmetry will be used as   ***"), 0) << r.listing_text();
  EXPECT_GE(r.find_listing("prior information in Zolta"), 0);
  // The generated %extraction runs next, before the job's %invariants.
  // It runs as the first of the two passes with the pseudo-translation
  // (the count of list 6 is 1 now), whose listing is held back until the
  // last pass: no extraction banner.  (Before the count survived the
  // rewrite of list 6 the rerun started from count 0 and printed its
  // banner; the loop of reruns never ended on a real pattern.)  Here it
  // finds only the dummy pattern of the store and stops the job with its
  // own error, before the job's %invariants.
  const int after = r.find_listing("***   pseudotranslational symmetry will be used as   ***");
  if (r.has_message("The %extraction stage is not available in this build")) {
    EXPECT_NE(r.exit_status, 0);
    EXPECT_TRUE(r.console_has(" ERROR !!! Check output and edit .pvx file"));
  } else {
    EXPECT_LT(r.find_listing("Intensities eXtraction routine", after + 1), 0) << r.listing_text();
    // The dummy pattern has no two-theta step: the extraction says so
    // instead of cutting the pattern by an infinite number of points.
    EXPECT_GT(r.find_listing("The counts list holds no positive two-theta step", after + 1), after)
        << r.listing_text();
    EXPECT_NE(r.exit_status, 0);
    EXPECT_LT(r.find_listing("Invariants", after + 1), 0);
  }
  // List 6 holds the raised count: one pseudo-translation rerun.
  {
    int created = 0;
    ASSERT_EQ(open_project_store((r.folder / "fx.bin").string(), 0, created), 0);
    int n6 = 0;
    ASSERT_EQ(open_extraction_info_list(n6), 0);
    EXPECT_EQ(extrinfohead.info_counts[0], 1);
    close_structure_file();
  }
  // The running %normal stored nothing: its list 7 has no pseudo word.
  EXPECT_LT(r.find_listing("substructure (S) and superstructure (W) reflections"), 0);
}

}  // namespace
}  // namespace pulx
