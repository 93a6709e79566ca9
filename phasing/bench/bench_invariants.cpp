// The %invariants stage on the 40-atom P 21/c exact fixture with 499
// reflections to phase (the count "nref 499" gives the normalisation):
// the whole stage (psi-zero, sigma2 with P10, lists stored), and its two
// main steps apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "core/io_units.h"
#include "core/listing.h"
#include "phasing/invariants_stage.h"
#include "phasing/p10_estimation.h"
#include "phasing/tests/invariant_fixture.h"
#include "phasing/triplet_search.h"
#include "store/disc_routines.h"
#include "store/store_file.h"

namespace {

namespace fs = std::filesystem;
using namespace pulx;

// A scratch store and listing for the run of the benchmarks.
struct Scratch {
  fs::path dir;
  Scratch() {
    // The process number in the name keeps two runs at the same time out of each other's
    // directory.
    dir = fs::temp_directory_path() / ("pulx_bench_invariants_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    io::open_unit(kListingUnit, (dir / "bench.out").string(), io::Status::Replace, io::Form::Formatted,
                  io::Access::Sequential);
    int created = 0;
    open_project_store((dir / "bench.bin").string(), 0, created);
  }
  ~Scratch() {
    // The store and the units are closed first, so that they are not still open in the directory
    // when it is removed.
    close_structure_file();
    io::close_all_units();
    fs::remove_all(dir);
  }
};

pulx::testing::InvFixture& fixture() {
  static pulx::testing::InvFixture fx;
  // The static is loaded on the first call only, and a failed load ends the program. Callers get
  // the shared object, so each benchmark takes its own copy of the input.
  static bool loaded = pulx::testing::load_inv_fixture("p21c_40atoms.txt", fx, 499);
  if (!loaded) std::abort();
  return fx;
}

void BM_InvariantsStage(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    // Input copy and summary are made anew inside the timed loop, so an iteration starts from the
    // same input and its time includes the copy.
    InvInput in = fixture().input;
    InvSummary summary;
    int status = 0;
    run_invariants(in, {}, InvRunValues{}, summary, status);
    if (status != 0) state.SkipWithError("the stage failed");
    state.counters["positive"] = summary.stored[kPositiveTriplets];
    state.counters["sigma2"] = summary.calculated[kPositiveTriplets];
  }
}
BENCHMARK(BM_InvariantsStage)->Unit(benchmark::kMillisecond);

void BM_Sigma2Search(benchmark::State& state) {
  Scratch scratch;
  InvInput in = fixture().input;
  double fwhm = 0;
  int ypsi = 0, status = 0;
  // The directives and the reflection set-up run once, ahead of the loop, so that the timing
  // covers the triplet search and not its preparation.
  read_invariants_directives({}, in, fwhm, ypsi, status);
  int mode = 0, following = 0;
  double suggested = 0;
  setup_invariant_reflections(in, status, suggested, mode, following);
  for (auto _ : state) {
    InvSummary summary;
    int heading = 0;
    setup_triplets(kSigma2Triplets, 0, 0, summary, heading, in.atoms_in_cell, in.lattice_points);
    state.counters["triplets"] = summary.stored[kPositiveTriplets];
  }
}
BENCHMARK(BM_Sigma2Search)->Unit(benchmark::kMillisecond);

void BM_P10(benchmark::State& state) {
  Scratch scratch;
  InvInput in = fixture().input;
  double fwhm = 0;
  int ypsi = 0, status = 0;
  read_invariants_directives({}, in, fwhm, ypsi, status);
  int mode = 0, following = 0;
  double suggested = 0;
  setup_invariant_reflections(in, status, suggested, mode, following);
  InvSummary summary;
  int heading = 0;
  // apply_p10 is given the summary of this search, so the search comes first; it stays outside the
  // timed loop.
  setup_triplets(kSigma2Triplets, 0, 0, summary, heading, in.atoms_in_cell, in.lattice_points);
  for (auto _ : state) {
    // The same summary goes in on each iteration, so later ones start from what the earlier ones
    // left in it.
    apply_p10(summary, in);
    state.counters["free_vectors"] = invopts.numk;
  }
}
BENCHMARK(BM_P10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
