// The space-group and cell checks of %data through the built program:
// symbols that name no group, unknown symbols on rhombohedral axes and
// impossible cells fail the step with their message; a true R group on
// rhombohedral axes generates cctbx's reflections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

using testkit::read_text;

JobRun run_data(const std::string& cell, const std::string& symbol) {
  RunOptions o;
  o.files["si.dat"] = read_text(std::filesystem::path(PULX_SOURCE_DIR) / "pattern" / "tests" / "fixtures" / "si.dat");
  const std::string job = "%job sg\n%structure sg\n%nowindow\n%data\ncell " + cell + "\nspac " + symbol +
                          "\ncont si 8\nwave 1.5406\nrang 10 60 0.02\npatt si.dat\n%end\n";
  return run_job(job, o);
}

TEST(SpaceGroupJobs, SymbolsAndCellsThroughTheDataStep) {
  const std::string box(16, ' ');
  struct Case {
    const char* cell;
    const char* symbol;
    int exit_status;
    std::string expect;  // a listing line part
  };
  const std::vector<Case> cases = {
      // Unknown symbols on rhombohedral axes: before, one operator and a job that ended ok.
      {"5.5 5.5 5.5 80 80 80", "r 32", 1, "Illegal Space Group Symbol: R 32 !!!"},
      {"5.5 5.5 5.5 80 80 80", "r 6", 1, "Illegal Space Group Symbol: R 6 !!!"},
      // R 3 2 on rhombohedral axes: cctbx's R 3 2:R set of 10-60 deg has 24 reflections.
      {"5.5 5.5 5.5 80 80 80", "r 3 2", 0, box + "*         reflections nr. =       24               *"},
      // A glide d that no primitive monoclinic group has: its operators do not close.
      {"5.5 6.5 7.5 90 100 90", "p 21/d", 1, "Illegal Space Group Symbol: P 21/d !!!"},
      // Symbols that give a group but are no table's name for it: before,
      // accepted with the group the generator builds from them.
      {"5.5 6.5 7.5 90 90 90", "i 2 2 21", 1, "Illegal Space Group Symbol: I 2 2 21 !!!"},
      {"8 8 8 90 90 90", "f a 3", 1, "Illegal Space Group Symbol: F a 3 !!!"},
      // Angles that close no cell: before, stored with V = NaN.
      {"5 5 5 150 150 150", "p 1", 1, "Error in DATA directive : cell 5 5 5 150 150 150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " / " + c.cell);
    JobRun r = run_data(c.cell, c.symbol);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.listing_text();
    EXPECT_GE(r.find_listing(c.expect), 0) << r.listing_text();
    if (c.exit_status != 0) {
      EXPECT_EQ(r.find_listing("reflections nr."), -1) << "no reflections after a refused step";
    }
  }
}

}  // namespace
}  // namespace pulx
