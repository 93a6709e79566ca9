// The whole %rietveld stage on the measured PbSO4 X-ray store: the store of
// %data ... %fourier and %menu (list 15 of the %fourier model) made once by
// the built program (the headline road of ../shared/data/real/pbso4), then the stage run in process on a fresh copy
// each iteration: the wall time from the banner to the final report, the
// cycles of each step, and at the first cycle of the last profile step and
// of the last structure step the time of one cycle's kernels (the
// calculated pattern), derivatives, normal matrix and solution.
//   build/rietveld/bench_rietveld --benchmark_filter=Stage
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/phase_derivatives.h"
#include "rietveld/refinement_strategy.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/rietveld_stage.h"
#include "rietveld/stage_services.h"
#include "rietveld/testkit/rietveld_fixture.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/disc_routines.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The store after %fourier and %menu, made once.
const std::vector<std::uint8_t>& road_store() {
  static std::vector<std::uint8_t> bytes;
  static bool made = false;
  if (made) return bytes;
  made = true;
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) return bytes;
  const testkit::JobRun r = testkit::run_job(
      testkit::pattern_job_start("pbso4",
                                 "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                                 "rang 10 160 0.025\njump\nalph\n",
                                 pattern) +
      "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\nshel\n%end\n");
  if (r.exit_status == 0) bytes = r.file_bytes("pbso4.bin");
  return bytes;
}

struct Split {
  double kernels = 0, derivatives = 0, normal = 0, solution = 0;
  int parameters = 0;
};

// One cycle's parts timed `reps` times on the state of the cycle about to
// run (nothing they write is kept: the cycle computes it again).
Split time_parts(int reps) {
  Split s;
  int nref = 0;
  count_refined_parameters(nref);
  const std::vector<LsParameter> params = least_squares_parameters();
  s.parameters = static_cast<int>(params.size());
  auto t = Clock::now();
  for (int k = 0; k < reps; ++k) compute_profiles(nref);
  s.kernels = seconds_since(t) / reps;
  t = Clock::now();
  for (int k = 0; k < reps; ++k)
    for (int p = 1; p <= rietphase.n_phases; ++p) {
      prepare_phase_derivatives(p);
      phase_profile_derivatives(p);
      phase_atom_derivatives(p);
    }
  s.derivatives = seconds_since(t) / reps;
  t = Clock::now();
  for (int k = 0; k < reps; ++k) accumulate_normal_equations(params);
  s.normal = seconds_since(t) / reps;
  int status = 0;
  t = Clock::now();
  for (int k = 0; k < reps; ++k) solve_normal_equations(s.parameters, status);
  s.solution = seconds_since(t) / reps;
  return s;
}

void BM_StageOnTheMeasuredStore(benchmark::State& state) {
  const std::vector<std::uint8_t>& store = road_store();
  if (store.empty()) {
    state.SkipWithError("no measured PbSO4 store (../shared/data/real is not here)");
    return;
  }
  const std::string dir = rtest::scratch_dir("bench_stage");
  const std::string path = dir + "/pbso4.bin";
  Split profile, structure;
  std::vector<RietStrategy::StepRecord> steps;
  double wall = 0.0;
  int runs = 0;
  for (auto _ : state) {
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(store.data(), 1, store.size(), f);
      std::fclose(f);
    }
    reset_rietveld_work();
    std::string error;
    if (!testkit::open_rietveld_store(path, dir, rtest::data_dir(), error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      state.SkipWithError("the store was not opened");
      break;
    }
    reset_rietveld_blocks();
    rietveld_defaults();
    reset_rietveld_services();
    install_rietveld_computations();
    reset_rietstrategy();
    rietstrategy.before_cycle = [&](int step, int cycle) {
      if (cycle != 1 || step != rietctl.n_steps) return;
      (rietpar.auto_profile == 1 ? profile : structure) = time_parts(3);
    };
    const auto t = Clock::now();
    int status = 0;
    rietveld_routine(status);
    const double w = seconds_since(t);
    state.SetIterationTime(w);
    wall += w;
    ++runs;
    steps = rietstrategy.steps;
    io::close_unit(kListingUnit);
    close_structure_file();
    reset_rietstrategy();
    if (status != 0) {
      std::fprintf(stderr, "the stage ended with status %d\n", status);
      state.SkipWithError("the stage failed");
      break;
    }
  }
  fs::remove_all(dir);
  int cycles = 0;
  std::string per_step;
  for (const auto& s : steps) {
    cycles += s.cycles;
    per_step += " " + std::to_string(s.cycles);
  }
  // The parts' times include the time_parts calls themselves; the stage's
  // wall time is that of the runs less them (3 repetitions at 2 steps).
  state.counters["cycles"] = cycles;
  state.counters["stage_s"] = runs > 0 ? wall / runs : 0.0;
  state.counters["profile_params"] = profile.parameters;
  state.counters["profile_kernels_ms"] = 1e3 * profile.kernels;
  state.counters["profile_derivs_ms"] = 1e3 * profile.derivatives;
  state.counters["profile_normal_ms"] = 1e3 * profile.normal;
  state.counters["profile_solve_ms"] = 1e3 * profile.solution;
  state.counters["struct_params"] = structure.parameters;
  state.counters["struct_kernels_ms"] = 1e3 * structure.kernels;
  state.counters["struct_derivs_ms"] = 1e3 * structure.derivatives;
  state.counters["struct_normal_ms"] = 1e3 * structure.normal;
  state.counters["struct_solve_ms"] = 1e3 * structure.solution;
  std::printf("cycles per step:%s (%d steps)\n", per_step.c_str(), static_cast<int>(steps.size()));
}
BENCHMARK(BM_StageOnTheMeasuredStore)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace pulx
