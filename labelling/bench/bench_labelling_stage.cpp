// %changelabel on F3 (quartz in P 1, the nine atoms of the cell from the
// fragment file, three Si to label): the built program makes the store
// (%data, %extraction), then the stage runs here repeatedly on it.  Prints
// the median time of the heavy-atom selection (with and without the chi
// value of its sublist) and of one chi value.  Not a test: run it by hand,
//   build/labelling/bench_labelling_stage [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "extraction/extraction_link.h"
#include "labelling/labelling_routine.h"
#include "labelling/profile_chi.h"
#include "numeric/map_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/store_file.h"
#include "store/workspace.h"

namespace fs = std::filesystem;
using namespace pulx;

namespace {

using testkit::read_text;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  testkit::RunOptions o;
  o.files["quartz.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  const testkit::JobRun r = testkit::run_job(
      "%job F3\n%structure quartz\n%nowindow\n%data\ncell 4.913 4.913 5.405 90 90 120\nspac p 1\n"
      "cont si 3 o 6\nwave 1.5406 1.5444 0.5\nrang 10 100 0.02\npatt quartz.dat\nalph\n%extraction\n%end\n",
      o);
  if (r.exit_status != 0) {
    std::fprintf(stderr, "the F3 store could not be made\n");
    return 1;
  }
  const std::vector<std::uint8_t> bytes = r.file_bytes("quartz.bin");
  const fs::path dir = fs::temp_directory_path() / ("pulx_bench_label_" + std::to_string(::getpid()));
  testkit::write_scratch_store(dir, "quartz.bin", bytes);
  testkit::reset_store_blocks();
  reset_map_blocks();
  filenames.work[kSlotBin] = (dir / "quartz.bin").string();
  filenames.data_path[kDataXen] = std::string(PULX_BINARY_DIR) + "/pulxdir/Pulvixan.xen";
  runstate.gfxwanted = 0;
  testkit::open_scratch_listing(dir);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  if (open_project_store((dir / "quartz.bin").string(), 0, created) != 0) return 1;
  const std::vector<std::string> lines = {
      "frag " + (fs::path(PULX_SOURCE_DIR) / "labelling/tests/fixtures/f3_quartz_p1.fra").string(), "label 3 si",
      "dwei 3.1 0.2", "dlig 1.61 0.2", "coord 4"};
  std::vector<double> selection, selection_alone, chi;
  for (int k = 0; k < runs; ++k) {
    reset_atom_model();
    labelclock = LabellingClock{};
    int status = 0;
    labelling_routine(status, &lines);
    if (status != 0) return 1;
    const double one_chi = labelclock.chi_seconds / std::max(1, labelclock.chi_calls);
    selection.push_back(labelclock.selection_seconds);
    selection_alone.push_back(labelclock.selection_seconds - one_chi);
    chi.push_back(one_chi);
  }
  io::close_unit(kListingUnit);
  fs::remove_all(dir);
  std::printf("F3 %%changelabel, %d runs (medians):\n", runs);
  std::printf("  heavy-atom selection          %8.1f us\n", 1e6 * median(selection));
  std::printf("  selection without its chi     %8.1f us\n", 1e6 * median(selection_alone));
  std::printf("  one chi value                 %8.1f us\n", 1e6 * median(chi));
  return 0;
}
