// The polyhedra procedure per call on simulated patterns
// (polyhedra/tests/fixtures, tools/make_polyhedra_patterns.sh): the built
// program makes the stores (%data, %extraction), the fit data (fraction
// 0.8) and profile tables are prepared in process, and timed are
//   profile_fom on alpha-cristobalite (the true model, Si and O);
//   complete_polyhedra_trial on berlinite from the bare cations (Al, P;
//   "tetr" 1.73 and 1.52): its fixed regular tetrahedra bring anion
//   images into the cations' windows, so the coordination test ends it
//   (status -1) before the figure of merit;
//   the whole stage on cristobalite (every trial rejected the same way);
//   one missing-cation bridge attempt (bridge_free_cations) on the P 1
//   chain of tools/make_bridge_pattern.sh, "miss 1 2 si tetr 1.61 0.2 0.2",
//   with the "smon" grid (225 placements) and the default one (1600):
//   counters the figure-of-merit evaluations an attempt.
// Not a test: run it by hand,
//   build/polyhedra/bench_polyhedra --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/crystal_geometry.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "polyhedra/bridge_trials.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_placement.h"
#include "polyhedra/polyhedra_routine.h"
#include "polyhedra/profile_fom.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"

namespace fs = std::filesystem;
using namespace pulx;

namespace {

// One atom of a starting model: species must match a symbol of the loaded species table, x, y, z
// are fractional, and b goes to set_biso.
struct Atom {
  std::string species;
  float x, y, z, b;
};

// Store files held in memory by pattern name. make_store fills them before any benchmark runs;
// prepare reads them with at(), which throws for a name that was never made.
std::map<std::string, std::vector<std::uint8_t>> stores;

// Replaces the whole atom model, so calling it again also undoes what a trial added. Atoms count
// from 1, hence j - 1 into the vector. The species table must be loaded first, which prepare does.
void put_atoms(const std::vector<Atom>& atoms) {
  reset_atom_model();
  natom() = static_cast<int>(atoms.size());
  for (std::size_t j = 1; j <= atoms.size(); ++j) {
    int s = 0;
    for (int k = 0; k < species.n_species; ++k)
      if (species.symbol(k) == atoms[j - 1].species) s = k + 1;
    // The species number takes the hundreds: the second species gives 2 * 100 + 1 = 201, and a
    // name without a match leaves s at 0 and gives 1.
    atomlist.code[j] = s * 100 + 1;
    atomlist.coord[j] = {atoms[j - 1].x, atoms[j - 1].y, atoms[j - 1].z, 100.0f, 1.0f};
    set_biso(static_cast<int>(j), atoms[j - 1].b);
  }
}

// Clears the shared blocks, opens a fresh store, loads cell, symmetry and species, sets up the
// metric, and last prepares the fit data and profile tables. Later steps draw on what earlier ones
// loaded, so the order matters. Returns false at the first checked step that fails.
bool prepare(const std::string& name) {
  // The process id keeps two runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("pulx_bench_poly_" + std::to_string(::getpid()));
  // Written anew from memory on each call, so changes an earlier benchmark made to its file are
  // not carried over.
  testkit::write_scratch_store(dir, name + ".bin", stores.at(name));
  testkit::reset_store_blocks();
  reset_atom_model();
  reset_module_arrays();
  reset_profile_tables();
  reset_polyhedra_blocks();
  ensure_sine_table();
  filenames.work[kSlotBin] = (dir / (name + ".bin")).string();
  runstate.gfxwanted = 0;
  testkit::open_scratch_listing(dir);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  if (open_project_store((dir / (name + ".bin")).string(), 0, created) != 0) return false;
  // The symmetry list fails with a negative value only, the other two with any nonzero one.
  if (load_cell_list() != 0 || load_symmetry_list() < 0 || load_species_list() != 0) return false;
  reset_specmet();
  setup_cell_metric();
  metric_tensor_2();
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  float fraction = 0.8f;
  int status = 0;
  load_fit_data(fraction, status, false);
  if (status != 0) return false;
  alloc_calcfig(1);
  return prepare_profile_tables(0) == 0;
}

// Counterpart of prepare: frees the fit data and closes the listing and the store, so that the
// next benchmark can open its own.
void finish() {
  release_fit_data();
  alloc_polyhedra_tables(0);
  io::close_unit(kListingUnit);
  close_structure_file();
  reset_listdir();
  reset_bufpool();
  reset_discio();
}

void BM_ProfileFomCristobalite(benchmark::State& state) {
  if (!prepare("cristobalite")) {
    state.SkipWithError("the cristobalite tables could not be prepared");
    return;
  }
  // Set once, before the loop, so that only the figure-of-merit evaluations of this fixed model
  // are timed.
  put_atoms({{"si", 0.3003f, 0.3003f, 0.0f, 0.5f}, {"o", 0.2392f, 0.1044f, 0.1787f, 1.0f}});
  float fom = 0.0f;
  for (auto _ : state) {
    profile_fom(fom, 0);
    benchmark::DoNotOptimize(fom);
  }
  state.counters["fom"] = fom;
  state.counters["nref"] = reflcnt.nref;
  state.counters["npoints"] = npoints;
  finish();
}

void BM_TrialBerlinite(benchmark::State& state) {
  if (!prepare("berlinite")) {
    state.SkipWithError("the berlinite tables could not be prepared");
    return;
  }
  const std::vector<Atom> cations = {{"al", 0.4664f, 0.0f, 0.333333f, 0.5f}, {"p", 0.4669f, 0.0f, 0.833333f, 0.5f}};
  reset_polydir();
  // Requests count from 1, and cation is an atom number in the order of put_atoms: request 1 is al
  // at 1.73, request 2 is p at 1.52.
  polydir.tetra_switch = 1;
  polydir.ntetra = 2;
  polydir.tetra[1].cation = 1, polydir.tetra[1].distance = 1.73f, polydir.tetra[1].tol1 = 0.2f;
  polydir.tetra[1].tol2 = 0.13f;
  polydir.tetra[2].cation = 2, polydir.tetra[2].distance = 1.52f, polydir.tetra[2].tol1 = 0.2f;
  polydir.tetra[2].tol2 = 0.13f;
  fouropts.default_b = 0.5f;
  alloc_polyhedra_tables(1);
  int status = 0, atoms = 0;
  for (auto _ : state) {
    // Each iteration must start again from the two bare cations, so this reset is inside the timed
    // loop and counts in the reported time.
    put_atoms(cations);
    clear_vertex_lists();
    status = 0;
    complete_polyhedra_trial(1, status);
    atoms = natom();
    benchmark::DoNotOptimize(status);
  }
  state.counters["status"] = status;
  state.counters["atoms"] = atoms;
  state.counters["fom"] = polysol.trial_fom;
  finish();
}

// The whole %polyedra stage on the cristobalite store: the fragment of
// the Si, "tetr 1 1.61 0.2 0.13", 1000 trials; counters: trials a second
// and figure-of-merit evaluations a trial.
void BM_StageCristobalite(benchmark::State& state) {
  // canonical makes the path absolute and throws when the fragment is missing.
  const fs::path frag = fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures/cristobalite.frag";
  const std::vector<std::string> lines = {"frag " + fs::canonical(frag).string(), "tetr 1 1.61 0.2 0.13"};
  int status = 0, trials = 0, evaluations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // prepare serves here to write a fresh store and reset the blocks. finish then drops the fit
    // data again, and the store and listing are reopened, so the timed stage does not start from
    // data loaded for it in advance.
    const bool ok = prepare("cristobalite");
    finish();
    int created = 0;
    open_project_store(filenames.work[kSlotBin], 0, created);
    testkit::open_scratch_listing(fs::path(filenames.work[kSlotBin]).parent_path());
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the cristobalite store could not be opened");
      return;
    }
    polyhedra_routine(status, &lines);
    trials += polystate.trial;
    evaluations += polystate.evaluations;
    state.PauseTiming();
    io::close_unit(kListingUnit);
    close_structure_file();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    state.ResumeTiming();
  }
  state.counters["status"] = status;
  // kIsRate divides the sum by the measured time: 1000 trials in 2 s are shown as 500.
  state.counters["trials_per_s"] = benchmark::Counter(trials, benchmark::Counter::kIsRate);
  // The cast avoids integer division: 50 evaluations in 1000 trials give 0.05, not 0.
  state.counters["fom_per_trial"] = trials > 0 ? static_cast<double>(evaluations) / trials : 0.0;
}

// One builder attempt of the bridge job: A and B of bridge.frag, the
// request, the grid of the trial mode (range argument: 1 "smon", 0 the
// default).
void BM_BridgeAttempt(benchmark::State& state) {
  if (!prepare("bridge")) {
    state.SkipWithError("the bridge tables could not be prepared");
    return;
  }
  const std::vector<Atom> cations = {{"si", 0.603798f, 0.734395f, 0.669096f, 0.5f},
                                     {"si", 0.603798f, 0.330904f, 0.265605f, 0.5f}};
  reset_polydir();
  polydir.nbridge = 1;
  // A copy of the freshly reset slot, so members not set below keep their reset values. It lives
  // outside polydir because the loop resets polydir before each attempt and then writes the
  // request back.
  BridgeRequest q = polydir.bridge[1];
  q.first = 1, q.second = 2, q.kind = 1, q.distance = 1.61f, q.species = "si  ", q.tol1 = 0.2f, q.tol2 = 0.2f;
  polydir.trial_mode = static_cast<int>(state.range(0));
  fouropts.default_b = 1.0f;
  alloc_polyhedra_tables(1);
  int status = 0, evaluations = 0, attempts = 0, kept = 0;
  for (auto _ : state) {
    put_atoms(cations);
    clear_vertex_lists();
    reset_polydir();
    polydir.nbridge = 1;
    polydir.bridge[1] = q;
    polydir.trial_mode = static_cast<int>(state.range(0));
    // The difference charges this attempt with its own evaluations only, whatever the running
    // total was.
    const int before = polystate.evaluations;
    int n = natom();
    bridge_free_cations(1, n, 0, 0, status);
    evaluations += polystate.evaluations - before;
    ++attempts;
    kept += status == 0 ? 1 : 0;
    benchmark::DoNotOptimize(status);
  }
  state.counters["placements"] = bridgeprogress.total;
  state.counters["fom_per_attempt"] = attempts > 0 ? static_cast<double>(evaluations) / attempts : 0.0;
  state.counters["kept_fraction"] = attempts > 0 ? static_cast<double>(kept) / attempts : 0.0;
  finish();
}

// Runs the built program on the named pattern and keeps the resulting .bin file in stores. On a
// nonzero exit it prints the name, stores nothing and returns false.
bool make_store(const std::string& name, const std::string& data) {
  const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures" / (name + ".dat");
  const testkit::JobRun r =
      testkit::run_job(testkit::pattern_job_start(name, data, pattern) + "%extraction\n%end\n");
  if (r.exit_status != 0) {
    std::fprintf(stderr, "%s: %%data and %%extraction did not end ok\n", name.c_str());
    return false;
  }
  stores[name] = r.file_bytes(name + ".bin");
  return true;
}

}  // namespace

// The stores are made before the options are read, so even a filtered run first needs these jobs.
// The || chain stops at the first job that fails, and the program then ends with 1.
int main(int argc, char** argv) {
  if (!make_store("cristobalite",
                  "cell 4.978 4.978 6.948 90 90 90\nspac p 41 21 2\ncont si 4 o 8\nwave 1.5406\nrang 10 100 0.02\n") ||
      !make_store("berlinite",
                  "cell 4.942 4.942 10.97 90 90 120\nspac p 31 2 1\ncont al 3 p 3 o 12\nwave 1.5406\n"
                  "rang 10 100 0.02\n") ||
      !make_store("bridge", "cell 10 10 10 90 90 90\nspac p 1\ncont si 3 o 4\nwave 1.5406\nrang 10 60 0.02\n"))
    return 1;
  benchmark::RegisterBenchmark("profile_fom/cristobalite", BM_ProfileFomCristobalite)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("complete_polyhedra_trial/berlinite", BM_TrialBerlinite)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("polyhedra_routine/cristobalite", BM_StageCristobalite)
      ->Unit(benchmark::kMillisecond);
  // The library appends the argument to the name, so a filter sees bridge_free_cations/smon/1 and
  // bridge_free_cations/default/0.
  benchmark::RegisterBenchmark("bridge_free_cations/smon", BM_BridgeAttempt)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bridge_free_cations/default", BM_BridgeAttempt)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
