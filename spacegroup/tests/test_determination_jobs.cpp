// The space-group determination of %data ("finds", no "spac") through the
// built program: measured PbSO4 and cimetidine, simulated P 21/c, P b c a
// and P 63/m m c patterns.  Each job ends after %data: the %extraction
// that follows it is not run, and the run exits 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "extraction/extraction_link.h"
#include "normal/normalization_for_spacegroup.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "spacegroup/space_group_determination.h"
#include "spacegroup/sgdet.h"
#include "store/disc_routines.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;

const fs::path kSource(PULX_SOURCE_DIR);

struct Ranked {
  std::string text;
  double fom = 0;
};

// The ranked extinction groups of the listing (the plain ranking).
std::vector<Ranked> ranked_groups(const JobRun& r) {
  std::vector<Ranked> out;
  int i = r.find_listing("Extinction Group");
  if (i < 0) return out;
  for (std::size_t k = static_cast<std::size_t>(i) + 1; k < r.listing.size(); ++k) {
    const std::string& line = r.listing[k];
    const auto end = line.find_last_not_of(' ');
    if (end == std::string::npos) break;
    const auto cut = line.find_last_of(' ', end);
    Ranked g;
    std::istringstream(line.substr(cut + 1)) >> g.fom;
    const std::string head = line.substr(0, cut);
    const auto b = head.find_first_not_of(' ');
    if (b == std::string::npos) break;
    g.text = head.substr(b, head.find_last_not_of(' ') - b + 1);
    out.push_back(g);
  }
  return out;
}

JobRun run_finds(const std::string& name, const std::string& directives, const fs::path& pattern,
                 const std::string& after = "%extraction\n%end\n") {
  return testkit::run_job(testkit::pattern_job_start(name, directives, pattern) + after);
}

const char* kBatchLine =
    " No space group has been chosen in batch: the ranked extinction groups are above and in stat.spg.";
const char* kNotRun = " The commands after %data are not run.";

// What every determination job shows.
void expect_batch_determination(const JobRun& r, const std::string& working) {
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.listing_has("  ***** Space Group Determination Section *****")) << r.listing_text();
  EXPECT_TRUE(r.listing_has("  ++++   analysis by using the point group ++++"));
  EXPECT_GE(r.find_listing(" Laue group no.    1   "), 0);
  EXPECT_GE(r.find_listing(" Space group (centrosymmetric)              :  " + working), 0) << r.listing_text();
  EXPECT_TRUE(r.wrote("stat.spg"));
  EXPECT_TRUE(r.listing_has(kBatchLine));
  EXPECT_TRUE(r.listing_has(kNotRun));
  EXPECT_TRUE(r.console_has(kBatchLine)) << r.console;
  EXPECT_TRUE(r.console_has(kNotRun));
  EXPECT_EQ(r.find_listing("Intensities eXtraction routine"), -1) << "the %extraction after %data ran";
  EXPECT_EQ(r.find_listing("Refined cell"), -1);
  EXPECT_NE(r.last_listing_line().find("Pulvixan ends ok"), std::string::npos) << r.last_listing_line();
}

TEST(DeterminationJobs, FirstRankedGroupOfMeasuredAndSimulatedPatterns) {
  struct Case {
    const char* name;
    fs::path pattern;
    bool measured;
    const char* directives;
    const char* working;
    const char* first;
    double fom, fom_tol, second_below;
  };
  const fs::path fx = kSource / "spacegroup" / "tests" / "fixtures";
  const std::vector<Case> cases = {
      {"pbso4", testkit::measured_data_file("pbso4/pbso4-xray.dat"), true,
       "cell 8.482 5.398 6.959 90 90 90\nfinds\ncont pb 4 s 4 o 16\nwave 1.5406 1.5444 0.5\nalph\n"
       "rang 10 160 0.025\njump\n",
       "P m m m", "P n _ a", 0.24, 0.04, 0.12},
      {"cimetidine", testkit::measured_data_file("cimetidine/cimetidine-xray.dat"), true,
       "cell 10.394 18.819 6.825 90 106.44 90\nfinds\ncont c 40 h 64 n 24 s 4\nwave 1.52904\n"
       "rang 8.01 84.99 0.01\njump\n",
       // 0.42 while the extraction's background came from the minima of the
       // counts alone; with the background fitted together with the
       // intensities the first figure is 0.515 and the second stays 0.20.
       "P 1 2/m 1", "P 1 21/a 1", 0.515, 0.04, 0.24},
      {"p21c", fx / "det_p21c.dat", false,
       "cell 8 10 12 90 100 90\nfinds\ncont s 8 c 24 o 8 n 8\nwave 1.5406\nrang 5 80 0.02\n", "P 1 2/m 1",
       "P 1 21/c 1", 0.57, 0.04, 0.21},
      {"pbca", kSource / "extraction" / "tests" / "fixtures" / "pbca_end.dat", false,
       "cell 9 10 16 90 90 90\nfinds\ncont c 16 n 16 o 16\nwave 1.5406\nrang 10 100 0.02\n", "P m m m", "P b c a",
       0.28, 0.04, 0.18},
      {"p63mmc", fx / "det_p63mmc.dat", false,
       "cell 7 7 11 90 90 120\nfinds\ncont s 48 c 48 o 48 n 48\nwave 1.5406\nrang 5 80 0.02\n", "P 6/m m m",
       "P _ _ c", 0.64, 0.04, 0.10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.measured && !fs::exists(c.pattern)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": measured data not present: " << c.pattern << "\n";
      continue;
    }
    const JobRun r = run_finds(c.name, c.directives, c.pattern);
    expect_batch_determination(r, c.working);
    const std::vector<Ranked> g = ranked_groups(r);
    ASSERT_GE(g.size(), 5u) << r.listing_text();
    std::cout << c.name << ":";
    for (std::size_t k = 0; k < 5; ++k) std::cout << " " << g[k].text << " " << g[k].fom << ";";
    std::cout << "\n";
    EXPECT_EQ(g[0].text, c.first);
    EXPECT_NEAR(g[0].fom, c.fom, c.fom_tol);
    EXPECT_LT(g[1].fom, c.second_below);
    if (std::string(c.name) == "pbso4") EXPECT_LT(g[1].fom, 0.5 * g[0].fom);
  }
}

// More than 3000 reflections of P m m m below 70 degrees in the cell
// 20 25 30: the pattern is cut at the 3000th and the extraction runs on
// them; below 60 degrees there are 2459 and no cut.
TEST(DeterminationJobs, TooManyReflectionsCutThePattern) {
  const fs::path pattern = kSource / "spacegroup" / "tests" / "fixtures" / "det_p21c.dat";
  const std::string cell = "cell 20 25 30 90 90 90\nfinds\ncont s 8 c 24 o 8 n 8\nwave 1.5406\n";
  const JobRun cut = run_finds("cut", cell + "rang 5 70 0.02\n", pattern);
  expect_batch_determination(cut, "P m m m");
  EXPECT_TRUE(cut.has_message("Too many reflections : the pattern has been reduced up to ")) << cut.listing_text();
  EXPECT_GE(cut.find_listing("reflections nr. =     3000"), 0);
  // The cut lies on the last kept reflection, inside the requested range.
  const int at = cut.find_listing("reduced up to");
  ASSERT_GE(at, 0);
  const std::string& line = cut.listing[static_cast<std::size_t>(at)];
  const double last = std::stod(line.substr(line.find("up to") + 5, 11));
  EXPECT_GT(last, 60.0);
  EXPECT_LT(last, 70.0);

  const JobRun whole = run_finds("whole", cell + "rang 5 60 0.02\n", pattern);
  expect_batch_determination(whole, "P m m m");
  EXPECT_FALSE(whole.has_message("Too many reflections"));
  EXPECT_GE(whole.find_listing("reflections nr. =     2459"), 0) << whole.listing_text();
}

// A triclinic cell: the report is written but no family ranks groups; the
// selection gives the one candidate "p 1" (figure 1, serial 217).  The
// ranking of the selection runs again in-process on the stored
// extraction.
TEST(DeterminationJobs, TriclinicCellGivesTheOneCandidateP1) {
  const fs::path pattern = kSource / "spacegroup" / "tests" / "fixtures" / "det_p21c.dat";
  const JobRun r =
      run_finds("tric", "cell 8 10 12 80 100 95\nfinds\ncont s 8 c 24 o 8 n 8\nwave 1.5406\nrang 5 40 0.02\n", pattern);
  expect_batch_determination(r, "P -1");
  EXPECT_TRUE(ranked_groups(r).empty());

  const fs::path old = fs::current_path();
  fs::current_path(r.folder);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  ASSERT_EQ(open_project_store((r.folder / "tric.bin").string(), 0, created), 0);
  install_space_group_normalisation(&normalization_for_spacegroup);
  reset_sgcand();
  dataopts.sg_trial = 1;
  dataopts.sg_count = 1;
  reflcnt.nref = 0;
  int status = 0;
  rank_space_group_candidates(1, status);
  close_structure_file();
  fs::current_path(old);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sgdet.laue_code, 0);
  ASSERT_EQ(sgcand.count, 1);
  EXPECT_EQ(sgcand.entry[1].name, "p 1" + std::string(17, ' '));
  EXPECT_FLOAT_EQ(sgcand.entry[1].fom, 1.0f);
  EXPECT_EQ(sgcand.entry[1].serial, 217);
  EXPECT_EQ(sgdet.selection_state, 1);
  EXPECT_EQ(dataopts.sg_mode, 0);
}

}  // namespace
}  // namespace pulx
