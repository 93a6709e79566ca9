// The %phase stage on the 40-atom exact-data fixtures (P 21/c: five symbols
// restricted to 0 or 180, 32 trials; P 21 21 21: general symbols from magic
// integers).  The store is prepared once by the built program (%normal and
// %invariants with their defaults); each iteration opens a copy of it and
// runs the whole stage with its defaults.  Counters: the number of trials
// and the time per trial.  The sized cases set the number of reflections to
// phase with the "nref" of %normal (50, 200, 500) and also count the
// triplets of the relation store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/testkit/job_run.h"
#include "phasing/phase_blocks.h"
#include "phasing/convergence_map.h"
#include "phasing/phase_stage.h"
#include "phasing/phase_steps.h"
#include "phasing/tests/phase_sets_readback.h"
#include "phasing/trial_blocks.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace {

using namespace pulx;

std::vector<std::uint8_t> prepared_store(const std::string& fixture, int nref = 0) {
  std::string error;
  testkit::RunOptions o;
  o.binary_files["fx.bin"] = testing::phase_fixture_store(fixture, false, error);
  const std::string normal = nref > 0 ? "%normal\nnref " + std::to_string(nref) + "\n" : "%normal\n";
  const testkit::JobRun r =
      testkit::run_job("%job bench\n%structure fx\n%nowindow\n" + normal + "%invariants\n%end\n", o);
  if (r.exit_status != 0) return {};
  return r.file_bytes("fx.bin");
}

void run_phase(benchmark::State& state, const std::string& fixture, int nref = 0) {
  const std::vector<std::uint8_t> bytes = prepared_store(fixture, nref);
  if (bytes.empty()) {
    state.SkipWithError("the store could not be prepared (is the program built?)");
    return;
  }
  double seconds = 0.0;
  int trials = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::ScratchStore store(bytes, "bench");
    load_cell_list();
    load_symmetry_list();
    setup_cell_metric();
    load_species_list();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    phase_routine(status);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) state.SkipWithError("the stage failed");
    trials = trialsetup.total_trials;
    state.counters["NR"] = phasetab.nr;
    state.counters["triplets"] = relstore.n_triplets;
  }
  state.counters["trials"] = trials;
  if (trials > 0)
    state.counters["ms_per_trial"] = 1000.0 * seconds / (static_cast<double>(state.iterations()) * trials);
}

void BM_PhaseStageP21c(benchmark::State& state) { run_phase(state, "random40_p21c.txt"); }
BENCHMARK(BM_PhaseStageP21c)->Unit(benchmark::kMillisecond);

void BM_PhaseStageP212121(benchmark::State& state) { run_phase(state, "random40_p212121.txt"); }
BENCHMARK(BM_PhaseStageP212121)->Unit(benchmark::kMillisecond);

// Time per trial against the number of reflections to phase.
void BM_PhaseStageP21cSized(benchmark::State& state) {
  run_phase(state, "random40_p21c.txt", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_PhaseStageP21cSized)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_PhaseStageP212121Sized(benchmark::State& state) {
  run_phase(state, "random40_p212121.txt", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_PhaseStageP212121Sized)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

// The partial-structure procedure alone (phases, alphas and starting set)
// on the P 21/c fixture with 3 of its 10 atoms known; the convergence map
// set-up before it is not timed.
void BM_PartialStructureP21c(benchmark::State& state) {
  std::string error;
  testkit::RunOptions o;
  o.binary_files["fx.bin"] = testing::phase_fixture_store("random40_p21c.txt", false, error);
  const testkit::JobRun r = testkit::run_job(
      "%job bench\n%structure fx\n%nowindow\n%normal\npart\nc 0.293443 0.763786 0.621552\n"
      "c 0.958325 0.500054 0.973119\nc 0.472407 0.304018 0.868376\n%invariants\n%end\n",
      o);
  if (r.exit_status != 0) {
    state.SkipWithError("the store could not be prepared (is the program built?)");
    return;
  }
  const std::vector<std::uint8_t> bytes = r.file_bytes("fx.bin");
  for (auto _ : state) {
    state.PauseTiming();
    testing::ScratchStore store(bytes, "bench_partial");
    load_cell_list();
    load_symmetry_list();
    setup_cell_metric();
    load_species_list();
    PhaseDirectives d;
    ConvergenceMap cm;
    const int prepared = prepare_convergence_map(d, cm);
    state.ResumeTiming();
    if (prepared != 0 || d.partial == 0 || partial_structure_starting_set(d, cm) != 0)
      state.SkipWithError("the partial-structure procedure did not run");
    state.counters["NR"] = phasetab.nr;
    state.counters["triplets"] = relstore.n_triplets;
    state.counters["start"] = phasestate.start_size;
  }
}
BENCHMARK(BM_PartialStructureP21c)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
