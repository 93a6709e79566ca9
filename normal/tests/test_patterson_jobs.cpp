// %patterson in jobs run by the built program on the measured PbSO4
// pattern: the Pb-Pb vectors among the first peaks of the /F/**2 and
// /E/**2 maps, and the inverse cycle with its rerun of the extraction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;
using testkit::RunOptions;

const fs::path kPbso4 = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / "pbso4" / "pbso4-xray.dat";

std::string pbso4_job(const std::string& patterson_lines) {
  return "%job PbSO4 Patterson\n%structure pbso4\n%nowindow\n%data\ncell 8.4798 5.3979 6.9596 90 90 90\n"
         "spac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\npatt " +
         fs::canonical(kPbso4).string() + "\n%extraction\n%normal\n%patterson\n" + patterson_lines + "%end\n";
}

using Vec = std::array<double, 3>;

// The peak rows of the first table after `from`, coordinates folded to
// min(u, 1 - u).
std::vector<Vec> peak_rows(const JobRun& r, int from = 0) {
  std::vector<Vec> rows;
  int at = r.find_listing("   peak  height     x      y      z     occ. ", from);
  if (at < 0) return rows;
  for (std::size_t i = static_cast<std::size_t>(at) + 1; i < r.listing.size(); ++i) {
    std::istringstream in(r.listing[i]);
    int n = 0, h = 0;
    Vec v{};
    double occ = 0;
    if (!(in >> n >> h >> v[0] >> v[1] >> v[2] >> occ)) break;
    for (double& u : v) u = std::min(u, 1.0 - u);
    rows.push_back(v);
  }
  return rows;
}

bool near(const Vec& a, const Vec& b) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > 0.03) return false;
  return true;
}
// Row (1-based) of the first peak at vector v among the first `within` rows; 0: none.
int row_of(const std::vector<Vec>& rows, const Vec& v, std::size_t within) {
  for (std::size_t i = 0; i < rows.size() && i < within; ++i)
    if (near(rows[i], v)) return static_cast<int>(i) + 1;
  return 0;
}

// (1/2 - 2x, 1/2, 1/2), (1/2, 0, 1/2 - 2z), (2x, 1/2, 2z) for Pb at (0.1882, 1/4, 0.167).
const Vec kV1{0.124, 0.5, 0.5}, kV2{0.5, 0.0, 0.166}, kV3{0.376, 0.5, 0.334};

TEST(PattersonJobs, PbPbVectorsOfTheMeasuredPattern) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  {
    JobRun r = run_job(pbso4_job("f**2\n"));
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /F/**2 coefficients ")) << r.listing_text();
    EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " Laue class:  mmm "));
    const std::vector<Vec> rows = peak_rows(r);
    ASSERT_GE(rows.size(), 4u) << r.listing_text();
    EXPECT_TRUE(near(rows[0], {0.0, 0.0, 0.0}));
    const int r1 = row_of(rows, kV1, 4), r2 = row_of(rows, kV2, 4), r3 = row_of(rows, kV3, 4);
    EXPECT_GE(r1, 2);
    EXPECT_GE(r2, 2);
    EXPECT_GE(r3, 2);
    std::cout << "/F/**2 map: Pb-Pb vectors at rows " << r1 << ", " << r2 << ", " << r3 << "\n";
  }
  JobRun r = run_job(pbso4_job(""));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /E/**2 coefficients "));
  const std::vector<Vec> rows = peak_rows(r);
  ASSERT_GE(rows.size(), 5u) << r.listing_text();
  const int r1 = row_of(rows, kV1, 3), r2 = row_of(rows, kV2, 3), r3 = row_of(rows, kV3, 5);
  EXPECT_GE(r1, 2);
  EXPECT_GE(r2, 2);
  EXPECT_GE(r3, 2);
  std::cout << "/E/**2 map: Pb-Pb vectors at rows " << r1 << ", " << r2 << ", " << r3 << "\n";
}

// One inverse cycle (X-rays, /F/**2), then in batch the generated rerun of
// the extraction with the Patterson information and of %normal.  A user's
// "mapnew.out" is left alone.
TEST(PattersonJobs, InverseCycleAndRerun) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  RunOptions o;
  o.files["mapnew.out"] = "a file of the user\n";
  JobRun r = run_job(pbso4_job("inv\n"), o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /F/**2 coefficients "));
  const int rf = r.find_listing(" RF before and after inverse Patterson map =");
  ASSERT_GE(rf, 0) << r.listing_text();
  const double value = std::stod(r.listing[static_cast<std::size_t>(rf)].substr(44));
  EXPECT_GT(value, 5.0);
  EXPECT_LT(value, 60.0);
  std::cout << "RF before and after inverse Patterson map = " << value << "\n";
  const int notice = r.find_listing("***  Patterson information will be used as  ***", rf);
  ASSERT_GT(notice, rf);
  const int extraction = r.find_listing(" Pulvixan : Intensities eXtraction routine", notice);
  ASSERT_GT(extraction, notice);
  EXPECT_GT(r.find_listing("***   Modified Patterson map has been used as   ***", extraction), extraction);
  EXPECT_GT(r.find_listing("Normalization routine", extraction), extraction);
  EXPECT_EQ(r.find_listing(" RF before and after inverse Patterson map =", rf + 1), -1) << "no second %patterson";
  std::ifstream in(r.folder / "mapnew.out");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a file of the user\n");
}

// The maps work in the Laue group; the job's space group is back for the
// next stage: %invariants stores as many triplets after a %patterson as
// without it.
TEST(PattersonJobs, SpaceGroupGivenBackToTheNextStage) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  auto stored = [](const std::string& patterson) {
    std::string job = pbso4_job(patterson);
    job.replace(job.find("%end\n"), 5, "%invariants\n%end\n");
    if (patterson.empty()) job.replace(job.find("%patterson\n"), 11, "");
    JobRun r = run_job(job);
    EXPECT_EQ(r.exit_status, 0) << r.listing_text();
    const int row = r.find_listing("              positive estimated triplets");
    EXPECT_GE(row, 0) << r.listing_text();
    if (row < 0) return -1;
    std::istringstream counts(r.listing[static_cast<std::size_t>(row)].substr(41));
    int calculated = 0, n = 0;
    counts >> calculated >> n;
    return n;
  };
  const int without = stored(""), with = stored("f**2\n");
  EXPECT_GT(without, 0);
  EXPECT_EQ(with, without);
  std::cout << "triplets stored: " << without << " without %patterson, " << with << " with it\n";
}

}  // namespace
}  // namespace pulx
