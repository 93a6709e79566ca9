// The extinction analysis on measured patterns: the program runs %data in
// the working group of the cell's Laue class and %extraction; the test
// then opens the store and runs the normalisation pass of the
// space-group determination, which ends with the statistics, the report
// and the ranked extinction groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "extraction/extraction_link.h"
#include "normal/normalization_for_spacegroup.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "spacegroup/sgdet.h"
#include "normal/tests/listing_capture.h"
#include "store/disc_routines.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

struct Measured {
  const char* folder;
  const char* file;
  const char* structure;
  const char* directives;
};

// Runs %data and %extraction on the pattern, then the determination's
// normalisation pass in-process on the stored result, in the run folder.
// Returns false (with the reason) when the test must be skipped.
bool run_pass(const Measured& m, testkit::JobRun& run, std::string& listing, std::vector<std::string>& report,
              std::string& why) {
  const fs::path pattern = testkit::measured_data_file(std::string(m.folder) + "/" + m.file);
  if (!fs::exists(pattern)) {
    why = "measured data not present: " + pattern.string();
    return false;
  }
  run = testkit::run_job(testkit::pattern_job_start(m.structure, m.directives, pattern) + "%extraction\n%end\n");
  EXPECT_EQ(run.exit_status, 0) << run.listing_text();
  if (run.exit_status != 0) return true;
  const fs::path old = fs::current_path();
  fs::current_path(run.folder);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  EXPECT_EQ(open_project_store((run.folder / (std::string(m.structure) + ".bin")).string(), 0, created), 0);
  dataopts.sg_trial = 1;  // a determination is in progress
  {
    testing::ListingCapture cap;
    int status = 0;
    normalization_for_spacegroup(status);
    EXPECT_EQ(status, 0);
    listing = cap.text();
  }
  dataopts.sg_trial = 0;
  close_structure_file();
  std::ifstream in("stat.spg");
  for (std::string s; std::getline(in, s);) report.push_back(s);
  fs::current_path(old);
  return true;
}

// [E] of the violated line of a condition within a class of the report.
double reported_e(const std::vector<std::string>& r, const std::string& cls, const std::string& cond, std::string* sym = nullptr) {
  std::size_t i = 0;
  while (i < r.size() && r[i].rfind("  " + cls, 0) != 0) ++i;
  for (++i; i < r.size() && r[i].rfind("   ", 0) != 0; ++i)
    if (r[i].rfind(" " + cond + " ", 0) == 0) {
      if (sym) *sym = r[i].substr(60);
      return std::stod(r[i].substr(25 + 28, 7));
    }
  ADD_FAILURE() << "no line " << cond << " in class " << cls;
  return -1.0;
}

void print_first_five(const char* name) {
  std::cout << name << ":";
  for (int k = 1; k <= 5; ++k) std::cout << " " << sgdet.group_text[static_cast<std::size_t>(k)][1] << sgdet.group_fom[static_cast<std::size_t>(k)][1] << ";";
  std::cout << "\n";
}

TEST(MeasuredExtinction, LeadSulphateRanksTheExtinctionSymbolOfPnma) {
  const Measured m{"pbso4", "pbso4-xray.dat", "pbso4",
                   "cell 8.482 5.398 6.959 90 90 90\nspac p m m m\ncont pb 4 s 4 o 16\nwave 1.5406 1.5444 0.5\nalph\n"
                   "rang 10 160 0.025\njump\n"};
  testkit::JobRun run;
  std::string listing, why;
  std::vector<std::string> report;
  if (!run_pass(m, run, listing, report, why)) GTEST_SKIP() << why;
  ASSERT_EQ(run.exit_status, 0);
  print_first_five("PbSO4");
  EXPECT_EQ(sgdet.laue_code, 4);
  EXPECT_EQ(sgdet.nlisted, 111);
  EXPECT_EQ(sgdet.group_text[1][1], " P n _ a            ") << listing;
  EXPECT_EQ(sgdet.group_number[1][1], 99);
  EXPECT_NEAR(sgdet.group_fom[1][1], 0.24, 0.06);
  EXPECT_LT(sgdet.group_fom[2][1], 0.5 * sgdet.group_fom[1][1]);
  EXPECT_NE(listing.find("  For more details look at stat.spg file"), std::string::npos);
  std::string sym;
  EXPECT_LT(reported_e(report, " h  k  0", "h#2n", &sym), 0.2);
  EXPECT_EQ(sym, "  _ _ a           ");
  EXPECT_LT(reported_e(report, " 0  k  l", "k+l#2n", &sym), 0.4);
  EXPECT_EQ(sym, "  n _ _           ");
  for (const char* c : {"h#2n", "l#2n", "h+l#2n"}) EXPECT_GT(reported_e(report, " h  0  l", c), 0.7) << c;
}

TEST(MeasuredExtinction, CimetidineRanksTwentyOneOverA) {
  const Measured m{"cimetidine", "cimetidine-xray.dat", "cimetidine",
                   "cell 10.394 18.819 6.825 90 106.44 90\nspac p 1 2/m 1\ncont c 40 h 64 n 24 s 4\nwave 1.52904\n"
                   "rang 8.01 84.99 0.01\njump\n"};
  testkit::JobRun run;
  std::string listing, why;
  std::vector<std::string> report;
  if (!run_pass(m, run, listing, report, why)) GTEST_SKIP() << why;
  ASSERT_EQ(run.exit_status, 0);
  print_first_five("cimetidine");
  EXPECT_EQ(sgdet.laue_code, 2);
  EXPECT_EQ(sgdet.group_text[1][1], " P 1 21/a 1         ") << listing;
  EXPECT_EQ(sgdet.group_number[1][1], 18);
  // About 0.42 with the extraction's former minima background; 0.515 since
  // the background is fitted together with the intensities.
  EXPECT_NEAR(sgdet.group_fom[1][1], 0.515, 0.08);
  EXPECT_NEAR(sgdet.group_fom[2][1], 0.20, 0.08);
}

}  // namespace
}  // namespace pulx
