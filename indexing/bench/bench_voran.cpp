// Time per call of the cell refinement (refine_trial_cell) on the 24 peaks
// of the automatic peak search of the measured PbSO4 pattern, from the
// true cell with the known zero error; the number of passes per call is
// reported as a counter.  Skips when the measured data is absent.
//   build/indexing/bench_voran --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "indexing/kaldo_state.h"
#include "indexing/voran.h"
#include "pattern/data_units.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/pattern_reader.h"
#include "pattern/peak_refinement.h"
#include "pattern/peak_search.h"
#include "pattern/plot_state.h"
#include "pattern/store_binding.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"
#include "store/workspace.h"

namespace {

using namespace pulx;

// The peaks handed to indexing: searched once, in increasing two-theta.
bool prepare(std::string& why) {
  // Runs the whole chain from the data file to the sorted peak list, and stops at the first step
  // that fails with the reason in why. The steps share global blocks, so their order matters:
  // resets, settings, store, counting, reading, search.
  const std::string data = std::string(PULX_SOURCE_DIR) + "/../shared/data/real/pbso4/pbso4-xray.dat";
  if (!std::filesystem::exists(data)) {
    why = "measured data not present: " + data;
    return false;
  }
  // The process number in the name keeps two runs at the same time from sharing a store.
  const auto dir = std::filesystem::temp_directory_path() / ("pulx_bench_voran_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  reset_pattern_blocks();
  reset_peaklist();
  reset_peakfit();
  reset_plotstate();
  reset_module_arrays();
  reset_extraction_blocks();
  reset_runstate();
  reset_jobflags();
  reset_iounits();
  install_headless_interface();
  // These settings follow the resets above, which would otherwise be free to overwrite them.
  runstate.gfxwanted = 0;
  runstate.stagedigit = 4;
  datasets.wavelength = 1.5406f;
  io::open_unit(kListingUnit, "/dev/null", io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  reset_listdir();
  reset_bufpool();
  reset_discio();
  reset_workspace();
  reset_store_array();
  reset_storelinks();
  bind_pattern_store_links();
  int created = 0;
  if (open_project_store((dir / "bench.bin").string(), 0, created) != 0) {
    why = "cannot open a project store";
    return false;
  }
  // From 10 to 160 in steps of 0.025 is 6001 points when both ends are counted.
  patrange.first_tth() = 10.0f;
  patrange.last_tth() = 160.0f;
  patrange.step() = 0.025f;
  datasets.input_unit = kReflectionUnit;
  std::string fmt = ff::pad("(10f8.0)", 80);
  int skip = 1, count = 0, status = 0;
  // The first pass over the file only counts, because the number of points must be known before
  // the arrays are allocated; the second pass below reads the values.
  count_pattern_points(data, fmt, 10, 2, skip, count, status);
  if (status < 0 || count < 10) {
    why = "cannot read " + data;
    return false;
  }
  npoints = count;
  alloc_conteggi(1);
  // Start line and format are set again so that the second pass begins with the same arguments as
  // the first.
  skip = 1;
  fmt = ff::pad("(10f8.0)", 80);
  read_pattern_counts(data, fmt, 10, 2, skip, status);
  dataopts.alpha2_request = 1;
  dataopts.hist_bars = 3;
  peak_search_step(status);
  // The store is closed and its folder removed before the result is judged, so a failed search is
  // cleaned up too.
  close_structure_file();
  std::filesystem::remove_all(dir);
  // Exactly 24 peaks are demanded, since another number would change the work being timed and make
  // results incomparable.
  if (status != 0 || peaklist.npeak != 24) {
    why = "the peak search did not give the 24 peaks (status " + std::to_string(status) + ", " +
          std::to_string(peaklist.npeak) + " peaks)";
    return false;
  }
  // Pairing position with height keeps the two together through the sort, which orders by position
  // first.
  std::vector<std::pair<float, float>> peaks;
  for (int i = 1; i <= peaklist.npeak; ++i) peaks.emplace_back(peaklist.peak_tth[i], peaklist.peak_height[i]);
  std::sort(peaks.begin(), peaks.end());
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    // The peak arrays count from 1, the vector from 0.
    idxpeaks.idx_tth[i + 1] = peaks[i].first;
    idxpeaks.idx_rel_int[i + 1] = peaks[i].second;
  }
  io::open_unit(kCondensedUnit, "/dev/null", io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  return true;
}

void BM_RefinePbso4(benchmark::State& state) {
  // Must stand before ok: prepare writes into it while ok is being initialised. Both are static
  // because the library may enter this function several times with different iteration counts, and
  // the preparation should run only once.
  static std::string why;
  static const bool ok = prepare(why);
  if (!ok) {
    state.SkipWithError(why.c_str());
    return;
  }
  long passes = 0, calls = 0;
  int m20 = 0;
  for (auto _ : state) {
    // Each iteration sets up trial 1 again from the same cell and shift, so no call starts from
    // the result of the one before. This small set-up is part of the measured time.
    reset_indexing_trials();
    idxpeaks.trials.trial = 1;
    idxpeaks.trials.shift[1] = -0.025f;
    // Edges and angles alternate: each edge is followed by an angle of 90.
    idxpeaks.trials.start_cell[1] = {8.4798f, 90, 5.3979f, 90, 6.9596f, 90};
    kaldocom.system_per_trial[1] = kOrthorhombic;
    dataopts.lattice_field = "P   ";
    int status = 0;
    refine_trial_cell(status);
    passes += voran_report.passes;
    m20 = voran_report.m20;
    ++calls;
  }
  // The mean over this run's calls; the lower bound of 1 avoids dividing by zero if the loop body
  // never ran.
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(std::max(1L, calls));
  state.counters["M20"] = m20;
}
BENCHMARK(BM_RefinePbso4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
