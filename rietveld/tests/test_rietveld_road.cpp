// The Rietveld background on the measured PbSO4 road: %data and
// %extraction run by the built program on the laboratory X-ray pattern
// (10-160 degrees, alpha2 stripped; the extraction keeps 5863 points), the
// counts of its list 12 read as the Rietveld stage reads them, the
// automatic background points and the automatic number of coefficients
// against a numpy implementation of the same algorithm
// (tools/oracles/rietveld_pbso4_background.py, fixture
// rietveld/tests/data/pbso4_background_points.txt).
//
// PULX_DUMP_ROAD_COUNTS=<file> writes the counts the oracle reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "rietveld/background_curve.h"
#include "rietveld/background_lsq.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/testkit/rietveld_fixture.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/disc_routines.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

const char* const kPbso4Directives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

struct Reference {
  int npts = 0;
  double first = 0, last = 0, zero = 0, sum = 0;
  std::vector<std::array<double, 2>> points;
  int best_n = 0;
  double best_g = 0;
};

bool read_reference(Reference& ref) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/rietveld/tests/data/pbso4_background_points.txt");
  std::string line, word;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    if (!(s >> word) || word[0] == '#') continue;
    if (word == "input") {
      s >> ref.npts >> ref.first >> ref.last >> ref.zero >> ref.sum;
    } else if (word == "points") {
      int m = 0;
      s >> m;
      for (int j = 0; j < m && std::getline(in, line); ++j) {
        std::istringstream v(line);
        std::array<double, 2> p{};
        v >> p[0] >> p[1];
        ref.points.push_back(p);
      }
    } else if (word == "best") {
      s >> ref.best_n >> ref.best_g;
    }
  }
  return ref.npts > 0 && !ref.points.empty() && ref.best_n > 0;
}

TEST(RietveldRoad, BackgroundOfTheMeasuredLeadSulphate) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const testkit::JobRun r =
      testkit::run_job(testkit::pattern_job_start("pbso4", kPbso4Directives, pattern) + "%extraction\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::string dir = rtest::scratch_dir("road");
  std::string error;
  reset_rietveld_work();
  ASSERT_TRUE(testkit::open_rietveld_store((r.folder / "pbso4.bin").string(), dir, rtest::data_dir(), error)) << error;
  reset_rietveld_blocks();
  reset_bkgauto();
  int status = 0;
  set_starting_values(status);
  read_rietveld_counts(status);
  ASSERT_EQ(status, 0);
  const int n = rietphase.npts;
  double sum = 0.0;
  for (int j = 1; j <= n; ++j) sum += rc_obs(j);
  if (const char* dump = std::getenv("PULX_DUMP_ROAD_COUNTS")) {
    std::FILE* f = std::fopen(dump, "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %.9g %.9g %.9g %.9g\n", n, rietphase.first_tth, rietphase.last_tth, rietphase.step,
                 rietglob.zero());
    for (int j = 1; j <= n; ++j) std::fprintf(f, "%.9g %.9g\n", rc_tth_corr(j), rc_obs(j));
    std::fclose(f);
  }
  // The counts are those the oracle read.
  Reference ref;
  ASSERT_TRUE(read_reference(ref));
  ASSERT_EQ(n, ref.npts);
  ASSERT_FLOAT_EQ(rietphase.first_tth, static_cast<float>(ref.first));
  ASSERT_FLOAT_EQ(rietphase.last_tth, static_cast<float>(ref.last));
  ASSERT_FLOAT_EQ(rietglob.zero(), static_cast<float>(ref.zero));
  ASSERT_NEAR(sum, ref.sum, 1e-9 * ref.sum) << "the road's counts changed: run the oracle again";

  init_background();
  const int m = rietcnt.n_background_points();
  ASSERT_EQ(m, 75);
  ASSERT_EQ(static_cast<int>(ref.points.size()), m);
  double worst_t = 0.0, worst_i = 0.0;
  for (int j = 1; j <= m; ++j) {
    const auto& p = ref.points[static_cast<std::size_t>(j - 1)];
    worst_t = std::max(worst_t, std::fabs(backpts.tth(j) - p[0]));
    worst_i = std::max(worst_i, std::fabs(backpts.intensity(j) - p[1]) / p[1]);
  }
  EXPECT_LT(worst_t, 1e-4);
  EXPECT_LT(worst_i, 1e-3);
  // The g of the number of coefficients the program chose, against numpy's best.
  alloc_puntiback(1, m);
  for (int j = 1; j <= m; ++j) {
    rietwork.pb_points(j, 1) = backpts.tth(j);
    rietwork.pb_points(j, 2) = backpts.intensity(j);
    rietwork.pb_points(j, 3) = 1.0f;
  }
  calc_background_at_points();
  background_fit_agreement();
  alloc_puntiback(2, 0);
  const double g = 0.5 * (rietagree.Rp + rietagree.Rwp);
  EXPECT_NEAR(g, ref.best_g, 0.005 * ref.best_g);
  std::printf("[ figures  ] PbSO4 road: %d background points (2-theta within %.1e, intensities %.1e); n = %d, "
              "g = %.4f; numpy's best n = %d, g = %.4f\n",
              m, worst_t, worst_i, rietglob.n_background_coeff, g, ref.best_n, ref.best_g);
  io::close_unit(kListingUnit);
  close_structure_file();
  reset_rietveld_work();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pulx
