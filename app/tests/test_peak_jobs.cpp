// Peak steps of %data in whole jobs: a supplied file of d-values handed
// to indexing, and the automatic peak search of a batch run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

// Reads the fixture whole through stream iterators, so line ends and spacing reach the job
// unchanged. A file that cannot be opened yields an empty string here, not a failure at this
// point.
std::string si_pattern() {
  std::ifstream in(std::filesystem::path(PULX_SOURCE_DIR) / "pattern" / "tests" / "fixtures" / "si.dat");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PeakJobs, SuppliedDValuesAreListedInAnIndexingJob) {
  RunOptions o;
  o.files["si.dat"] = si_pattern();
  o.files["peaks.txt"] = "3.1355\n1.9201\n1.6375\n";
  const std::string job =
      "%job Si peaks\n%structure si\n%nowindow\n%data\nwave 1.5406\nrang 10 120 0.02\npatt si.dat\n"
      "exte peaks.txt\n%end\n";
  JobRun r = run_job(job, o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text() << r.console;
  // The heading is the anchor for the lines checked around it. It must not be the first listing
  // line, because the rule above it is read at index at - 1.
  const int at = r.find_listing("      Supplied d-values:");
  ASSERT_GE(at, 1) << r.listing_text();
  EXPECT_EQ(r.listing[static_cast<std::size_t>(at - 1)], " --------------------------");
  EXPECT_EQ(r.listing[static_cast<std::size_t>(at + 1)], " --------------------------");
  // The values start below the lower rule, one to a line with six decimals: at + 2 holds the
  // first, 3.1355, and at + 4 the third, 1.6375.
  EXPECT_EQ(r.listing[static_cast<std::size_t>(at + 2)], "       3.135500");
  EXPECT_EQ(r.listing[static_cast<std::size_t>(at + 4)], "       1.637500");
}

// The peak list (list 39) of a project store left by a run.
PeakList stored_peaks(const JobRun& r, const std::string& store_name) {
  // The store is opened from a copy, so reading it back leaves the run's own file alone.
  const std::filesystem::path copy = r.folder / ("copy_" + store_name);
  std::filesystem::copy_file(r.folder / store_name, copy, std::filesystem::copy_options::overwrite_existing);
  // The store routines work on process-wide state such as peaklist. It is reset before opening so
  // that nothing from earlier use in this process passes for stored data.
  reset_listdir();
  reset_bufpool();
  reset_discio();
  reset_workspace();
  reset_store_array();
  reset_peaklist();
  // The title is bound by address, so this local must live until the binding is cleared before the
  // return.
  std::string title(80, ' ');
  bind_job_title(&title);
  io::open_unit(kListingUnit, (r.folder / "reopen.out").string(), io::Status::Replace, io::Form::Formatted,
                io::Access::Sequential);
  int created = 0;
  PeakList out;
  // The list is copied out before the store closes. If opening or loading fails, the caller gets a
  // default-constructed list.
  if (open_project_store(copy.string(), 0, created) == 0 && load_peak_list_3() == 0) out = peaklist;
  close_structure_file();
  io::close_all_units();
  bind_job_title(nullptr);
  return out;
}

TEST(PeakJobs, BatchRunSearchesPeaksAutomatically) {
  RunOptions o;
  o.files["si.dat"] = si_pattern();
  const std::string job =
      "%job Si\n%structure si\n%nowindow\n%data\ncell 5.4309 5.4309 5.4309 90 90 90\nspac f d 3 m\n"
      "cont si 8\nwave 1.5406\nrang 10 120 0.02\npatt si.dat\n%end\n";
  JobRun r = run_job(job, o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text() << r.console;
  EXPECT_FALSE(r.listing_has("All peaks are rejected")) << r.listing_text();
  EXPECT_FALSE(r.listing_has("not available in this build"));
  // Silicon 111 and 220 lie in the first forty degrees (10 to 50).
  const PeakList pl = stored_peaks(r, "si.bin");
  ASSERT_EQ(pl.npeak, 2);
  // With a = 5.4309 and wavelength 1.5406, the 111 spacing is 5.4309 / sqrt(3) = 3.1355, which
  // gives 2-theta 28.443; 220 gives 47.303.
  for (double line : {28.443, 47.303}) {
    bool found = false;
    // Peaks are numbered from 1, so slot 0 is not read.
    for (int k = 1; k <= pl.npeak; ++k) found = found || std::fabs(pl.peak_tth[k] - line) < 0.05;
    EXPECT_TRUE(found) << line;
  }
  for (int k = 1; k <= pl.npeak; ++k) EXPECT_LE(pl.peak_tth[k], 50.0f);
}

}  // namespace
}  // namespace pulx
