// REFCOR on the measured PbSO4 pattern in the orthorhombic working group:
// the built program runs %data (p m m m) and %extraction once, the
// determination's normalisation pass fills the columns in-process, and the
// benchmark times one REFCOR pass, its statistics and its family routine
// (the report and the listing go to files in a temporary folder).
//
//   build/spacegroup/bench_extinction --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "extraction/extraction_link.h"
#include "normal/normalization_for_spacegroup.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_blocks.h"
#include "spacegroup/sgdet.h"
#include "spacegroup/stat_report.h"
#include "store/disc_routines.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// The columns of the PbSO4 pass, once per process; false when the
// measured pattern is absent or the run failed.
bool prepare() {
  static int state = 0;  // 0 not tried, 1 ready, -1 failed
  static std::unique_ptr<testkit::JobRun> run;
  if (state != 0) return state > 0;
  state = -1;
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) {
    std::cerr << "measured data not present: " << pattern << "\n";
    return false;
  }
  run = std::make_unique<testkit::JobRun>(testkit::run_job(
      testkit::pattern_job_start("pbso4",
                                 "cell 8.482 5.398 6.959 90 90 90\nspac p m m m\ncont pb 4 s 4 o 16\n"
                                 "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\n",
                                 pattern) +
      "%extraction\n%end\n"));
  if (run->exit_status != 0) {
    std::cerr << "the PbSO4 job failed\n";
    return false;
  }
  fs::current_path(run->folder);
  io::open_unit(kListingUnit, "bench.out", io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0, status = 0;
  if (open_project_store((run->folder / "pbso4.bin").string(), 0, created) != 0) return false;
  dataopts.sg_trial = 1;
  normalization_for_spacegroup(status);
  dataopts.sg_trial = 0;
  close_structure_file();
  if (status != 0 || sgdet.laue_code != 4) return false;
  std::cerr << "PbSO4: " << fobsig.n << " reflections, first group" << sgdet.group_text[1][1] << "\n";
  state = 1;
  return true;
}

void BM_RefcorPass(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("no PbSO4 pass");
    return;
  }
  for (auto _ : state) {
    io::rewind_unit(kListingUnit);
    REFCOR(1);
    benchmark::DoNotOptimize(sgdet.group_fom[1][1]);
  }
  state.counters["reflections"] = fobsig.n;
}
BENCHMARK(BM_RefcorPass)->Unit(benchmark::kMicrosecond);

void BM_ReflectionClassStatistics(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("no PbSO4 pass");
    return;
  }
  for (auto _ : state) {
    reflection_class_statistics();
    benchmark::DoNotOptimize(sgdet.e[6][1]);
  }
}
BENCHMARK(BM_ReflectionClassStatistics)->Unit(benchmark::kMicrosecond);

void BM_OrthorhombicFamily(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("no PbSO4 pass");
    return;
  }
  reflection_class_statistics();
  build_extinction_group_table();
  for (auto _ : state) {
    io::rewind_unit(kListingUnit);
    fom_orthorhombic();
    benchmark::DoNotOptimize(sgdet.group_fom[1][1]);
  }
}
BENCHMARK(BM_OrthorhombicFamily)->Unit(benchmark::kMicrosecond);

void BM_StatReport(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("no PbSO4 pass");
    return;
  }
  reflection_class_statistics();
  for (auto _ : state) {
    io::rewind_unit(kListingUnit);
    write_stat_spg_report(1);
  }
}
BENCHMARK(BM_StatReport)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulx

BENCHMARK_MAIN();
