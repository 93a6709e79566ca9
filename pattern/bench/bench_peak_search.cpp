// Peak search on the measured PbSO4 pattern (6001 points, 10-160 degrees,
// alpha2 stripped): the automatic search of a batch run (window 10-50
// degrees, checks, background filter, list 39), and a requested search
// over 10-60 degrees with the profile refinement of its peak groups; and
// the automatic search on a simulated 60,000-point pattern, whose cost is
// dominated by the background estimate over the whole pattern.
//   build/pattern/bench_peak_search --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "profile/profile_blocks.h"
#include "pattern/alpha2_stripping.h"
#include "pattern/data_units.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/pattern_reader.h"
#include "pattern/peak_refinement.h"
#include "pattern/peak_search.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/workspace.h"

namespace {

using namespace pulx;

struct Setup {
  bool ok = false;
  std::vector<float> counts;
  std::filesystem::path dir;
  std::string title = std::string(80, ' ');

  Setup() {
    const std::string path = PULX_SOURCE_DIR "/../shared/data/real/pbso4/pbso4-xray.dat";
    if (!std::filesystem::exists(path)) return;
    dir = std::filesystem::temp_directory_path() / "pulx_bench_peaks";
    std::filesystem::create_directories(dir);
    io::open_unit(kListingUnit, (dir / "bench.out").string(), io::Status::Replace, io::Form::Formatted,
                  io::Access::Sequential);
    bind_job_title(&title);
    int created = 0;
    if (open_project_store((dir / "bench.bin").string(), 0, created) != 0) return;
    patrange.first_tth() = 10.0f;
    patrange.last_tth() = 160.0f;
    patrange.step() = 0.025f;
    datasets.input_unit = kReflectionUnit;
    std::string fmt = ff::pad("(10f8.0)", 80);
    int skip = 1, n = 0, status = 0;
    count_pattern_points(path, fmt, 10, 2, skip, n, status);
    npoints = n;
    alloc_conteggi(1);
    skip = 1;
    read_pattern_counts(path, fmt, 10, 2, skip, status);
    if (status < 0) return;
    datasets.wavelength = 1.5406f;  // Cu: the doublet of the anode table
    strip_alpha2(3);
    for (int i = 1; i <= npoints; ++i) counts.push_back(obs(i));
    runstate.gfxwanted = 0;
    datasets.wavelength = 1.5406f;
    ok = true;
  }
  void restore() const {
    for (int i = 1; i <= npoints; ++i) obs(i) = counts[static_cast<std::size_t>(i - 1)];
    reset_peaklist();
    reset_pksearch();
    reset_dataopts();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_AutomaticSearchPbSO4(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("measured PbSO4 pattern not present");
    return;
  }
  for (auto _ : state) {
    s.restore();
    pksearch.search_min_tth = 10.0f;
    pksearch.search_max_tth = 50.0f;
    int status = 0;
    peak_search(status);
    collect_accepted_peaks(status);
    benchmark::DoNotOptimize(peaklist.npeak);
  }
  state.counters["peaks"] = peaklist.npeak;
}
BENCHMARK(BM_AutomaticSearchPbSO4)->Unit(benchmark::kMillisecond);

void BM_RequestedSearchAndRefinementPbSO4(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("measured PbSO4 pattern not present");
    return;
  }
  for (auto _ : state) {
    s.restore();
    reset_profile_blocks();
    dataopts.search_request = 1;
    dataopts.refine_peaks = 1;
    pksearch.search_min_tth = 10.0f;
    pksearch.search_max_tth = 60.0f;
    pksearch.min_rel_int = 1.0f;
    peaklist.npeak = 100;
    peaklist.npeak_keep = 100;
    int status = 0;
    peak_search(status);
    prepare_peak_groups(status);
    refine_peak_groups();
    benchmark::DoNotOptimize(peaklist.npeak);
  }
  state.counters["peaks"] = peaklist.npeak;
}
BENCHMARK(BM_RequestedSearchAndRefinementPbSO4)->Unit(benchmark::kMillisecond);

// A simulated pattern of 60,000 points (5 degrees on in steps of 0.002):
// Gaussian peaks 0.1 degrees wide every 0.37 degrees on a sloping
// background.
void make_long_pattern() {
  reset_module_arrays();
  npoints = 60000;
  alloc_conteggi(1);
  const float first = 5.0f, step = 0.002f;
  patrange.first_tth() = first;
  patrange.step() = step;
  patrange.last_tth() = first + step * static_cast<float>(npoints - 1);
  for (int i = 1; i <= npoints; ++i) {
    const double x = first + step * (i - 1);
    double y = 200.0 + 50.0 * (x - first) / 120.0;
    const double c = 5.2 + 0.37 * std::floor((x - 5.2) / 0.37 + 0.5);
    for (double p : {c - 0.37, c, c + 0.37}) {
      const double d = (x - p) / 0.1;
      y += (1000.0 + 3000.0 * std::fabs(std::sin(p))) * std::exp(-2.7725887 * d * d);
    }
    tth(i) = tth_corr(i) = static_cast<float>(x);
    obs(i) = static_cast<float>(std::round(y));
  }
}

void BM_AutomaticSearch60000Points(benchmark::State& state) {
  static bool opened = false;
  static std::string title(80, ' ');
  if (!opened) {
    const auto dir = std::filesystem::temp_directory_path() / "pulx_bench_peaks_long";
    std::filesystem::create_directories(dir);
    io::close_unit(kListingUnit);
    io::open_unit(kListingUnit, (dir / "bench.out").string(), io::Status::Replace, io::Form::Formatted,
                  io::Access::Sequential);
    bind_job_title(&title);
    int created = 0;
    close_structure_file();
    if (open_project_store((dir / "bench.bin").string(), 0, created) != 0) {
      state.SkipWithError("no project store");
      return;
    }
    opened = true;
  }
  runstate.gfxwanted = 0;
  datasets.wavelength = 1.5406f;
  for (auto _ : state) {
    state.PauseTiming();
    make_long_pattern();
    reset_peaklist();
    reset_pksearch();
    reset_dataopts();
    pksearch.search_min_tth = 5.0f;
    pksearch.search_max_tth = 45.0f;
    state.ResumeTiming();
    int status = 0;
    peak_search(status);
    collect_accepted_peaks(status);
    benchmark::DoNotOptimize(peaklist.npeak);
  }
  state.counters["peaks"] = peaklist.npeak;
}
BENCHMARK(BM_AutomaticSearch60000Points)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
