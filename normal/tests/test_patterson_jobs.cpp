// %patterson in jobs run by the built program: the measured PbSO4
// pattern taken to the stage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;
using testkit::RunOptions;

const fs::path kPbso4 = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / "pbso4" / "pbso4-xray.dat";

std::string pbso4_data() {
  return "%data\ncell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
         "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\npatt " +
         fs::canonical(kPbso4).string() + "\n";
}

void ends_in_error(const JobRun& r) {
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.console.find("ERROR !!! Check output and edit .pvx file"), std::string::npos) << r.console;
}

TEST(PattersonJobs, MeasuredPbso4) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  // The stage reaches its maps, which the map side of this build does
  // not compute yet.  A user's "mapnew.out" is left alone.  (The job
  // reader wants %normal before %patterson.)
  RunOptions o;
  o.files["mapnew.out"] = "a file of the user\n";
  JobRun r = run_job("%job PbSO4 Patterson\n%structure pbso4\n%nowindow\n" + pbso4_data() +
                         "%extraction\n%normal\n%patterson\nf**2\ninv\n%end\n",
                     o);
  EXPECT_FALSE(r.listing_has(" *** error ***  reflections must be normalized ")) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /F/**2 coefficients ")) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " Laue class:  mmm ")) << r.listing_text();
  EXPECT_GE(r.find_listing("The Patterson map and its peak search are not available in this build"), 0);
  ends_in_error(r);
  std::ifstream in(r.folder / "mapnew.out");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a file of the user\n");
}

}  // namespace
}  // namespace pulx
