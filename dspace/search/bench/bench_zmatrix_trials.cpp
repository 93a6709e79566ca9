// The %zmatrix trials on the measured cimetidine pattern: the built
// program makes the store (%data, %extraction); in process the reference
// molecule without C8 and C9 (dspace/search/tests/fixtures/
// cimetidine_reference.txt, 15 atoms in the species order S, N, C, which
// the fragment import keeps) is the fragment, and the group is the chain of
// two carbon atoms on N7, C3 and N2 ("chai 2 c 5 9 2", "dist 1.529 1.466",
// "angl 109.5 120", both torsions free).  Timed:
//   zmatrix_fom_trial: one figure of merit of the 17 atoms as a trial asks
//     for it: the two added atoms moved, the sums of the 15 located ones
//     kept (the fit data with 0.8 of the points, the tables in mode 0);
//   zmatrix_fom_all_atoms: the same with the first atom moved, so that no
//     sum is kept;
//   chain_placement: one trial of the random pass without its figure of
//     merit: both torsions drawn (+-180u), the three-anchor fit of the
//     group (start_group_placement made its Z-matrix from the directives
//     and the model) and the contact test;
//   chain_trial: the same with the default B values and the figure of
//     merit of the placed trial (rejected trials take no figure of merit,
//     as in the pass); counter placed = the share of trials scored;
//   zmatrix_stage: the whole stage (directives, fragment import, five
//     sweeps of the random and refinement passes, the ranking), from a
//     fresh copy of the store each run.  Counters: evaluations (figures of
//     merit of the run), seconds per evaluation, the listing's bytes and
//     lines written by the stage and the lines of the per-evaluation
//     figures ("minimized function").
// Not a test: run it by hand,
//   build/dspace/search/bench_zmatrix_trials --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <unistd.h>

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
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/default_b_values.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/group_placement.h"
#include "dspace/search/zmatrix_directives.h"
#include "dspace/search/zmatrix_fom.h"
#include "dspace/search/zmatrix_stage.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/words.h"

namespace fs = std::filesystem;
using namespace pulx;

namespace {

struct Atom {
  std::string label;
  float x[3];
};

std::vector<std::uint8_t> store;
std::vector<Atom> fragment, added;  // the 15 fragment atoms (S, N, C), C8 and C9

bool make_store() {
  static int done = 0;
  if (done != 0) return done == 1;
  done = -1;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_reference.txt");
  std::vector<Atom> ref;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Atom a;
    if (s >> a.label >> a.x[0] >> a.x[1] >> a.x[2]) ref.push_back(a);
  }
  if (ref.size() != 17) {
    std::fprintf(stderr, "cimetidine_reference.txt: %zu atoms, 17 expected\n", ref.size());
    return false;
  }
  for (const char* e : {"S", "N", "C"})
    for (const Atom& a : ref)
      if (a.label.rfind(e, 0) == 0 && a.label != "C8" && a.label != "C9") fragment.push_back(a);
  for (const Atom& a : ref)
    if (a.label == "C8" || a.label == "C9") added.push_back(a);
  const testkit::JobRun r = testkit::run_job(
      testkit::pattern_job_start("cimetidine",
                                 "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\n"
                                 "wave 1.52904\nrang 8.01 84.99 0.01\njump\n",
                                 testkit::measured_data_file("cimetidine/cimetidine-xray.dat")) +
      "%extraction\n%end\n");
  if (r.exit_status != 0) {
    std::fprintf(stderr, "cimetidine: %%data and %%extraction did not end ok\n");
    return false;
  }
  store = r.file_bytes("cimetidine.bin");
  done = 1;
  return true;
}

fs::path scratch() { return fs::temp_directory_path() / ("pulx_bench_zm_" + std::to_string(::getpid())); }

// A fresh copy of the store opened in process, every block the stage
// reads back at its start.
bool open_store() {
  const fs::path dir = scratch();
  io::close_unit(kListingUnit);
  close_structure_file();
  testkit::write_scratch_store(dir, "cimetidine.bin", store);
  testkit::reset_store_blocks();
  reset_atom_model();
  reset_module_arrays();
  reset_profile_tables();
  reset_annealing_state();
  reset_sdirsw();
  reset_zmatrix_fom();
  reset_zmatgroups();
  reset_zmtrials();
  reset_zmatrix_blocks();
  reset_solution_store();
  reset_cluster_blocks();
  filenames.work[kSlotBin] = (dir / "cimetidine.bin").string();
  runstate.gfxwanted = 0;
  if (testkit::open_scratch_listing(dir) != io::kOk) return false;
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  return open_project_store((dir / "cimetidine.bin").string(), 0, created) == 0;
}

std::vector<std::string> listing_lines() {
  io::flush_unit(kListingUnit);
  std::ifstream in(scratch() / "listing.out");
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

int species_of(const std::string& symbol) {
  for (int s = 0; s < species.n_species; ++s)
    if (species.symbol(s) == symbol) return s + 1;
  return 0;
}

// The 17 atoms, the fit data and the tables of the figure of merit.
bool prepare_fom() {
  if (!make_store() || !open_store()) return false;
  if (load_cell_list() != 0 || load_symmetry_list() < 0 || load_species_list() != 0) return false;
  setup_cell_metric();
  int nref = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  if (open_reflection_list(nref, w20, w21, pt, value) != 0) return false;
  reflhead.data_words[0] = real_to_word(1.0f);
  fouropts.default_b = 1.0f;
  std::vector<Atom> all = fragment;
  all.insert(all.end(), added.begin(), added.end());
  natom() = static_cast<int>(all.size());
  mapgrid.peak_count = natom();
  std::vector<int> serial(static_cast<std::size_t>(species.n_species + 1), 0);
  for (std::size_t j = 1; j <= all.size(); ++j) {
    const Atom& a = all[j - 1];
    const std::string sym = a.label[0] == 'S' ? "s" : a.label[0] == 'N' ? "n" : "c";
    const int s = species_of(sym);
    if (s == 0) return false;
    atomlist.code[j] = s * 100 + ++serial[static_cast<std::size_t>(s)];
    atomlist.coord[j] = {a.x[0], a.x[1], a.x[2], 100.0f, 1.0f};
  }
  set_default_b_values();
  float fraction = 0.8f;
  int status = 0;
  load_fit_data(fraction, status, false);
  if (status != 0) return false;
  alloc_calcfig(2);
  alloc_calcfig(1);
  if (prepare_profile_tables(0) != 0) return false;
  zmatrix_fom(false);
  return true;
}

void BM_ZmatrixFomTrial(benchmark::State& state) {
  if (!prepare_fom()) {
    state.SkipWithError("the cimetidine tables could not be prepared");
    return;
  }
  const int n = natom();
  const auto c16 = atomlist.coord[static_cast<std::size_t>(n - 1)], c17 = atomlist.coord[static_cast<std::size_t>(n)];
  float shift = 0.0f;
  for (auto _ : state) {
    shift = shift > 0.01f ? 0.0f : shift + 0.001f;
    atomlist.coord[static_cast<std::size_t>(n - 1)][0] = c16[0] + shift;
    atomlist.coord[static_cast<std::size_t>(n)][1] = c17[1] - shift;
    benchmark::DoNotOptimize(zmatrix_fom(false));
  }
  state.counters["erreint"] = zmfom.erreint;
  state.counters["errep"] = zmfom.errep;
  state.counters["reflections"] = reflcnt.nref;
  state.counters["points"] = npoints;
  release_fit_data();
}

void BM_ZmatrixFomAllAtoms(benchmark::State& state) {
  if (!prepare_fom()) {
    state.SkipWithError("the cimetidine tables could not be prepared");
    return;
  }
  const auto c1 = atomlist.coord[1];
  float shift = 0.0f;
  for (auto _ : state) {
    shift = shift > 0.01f ? 0.0f : shift + 0.001f;
    atomlist.coord[1][0] = c1[0] + shift;
    benchmark::DoNotOptimize(zmatrix_fom(false));
  }
  release_fit_data();
}

// The group of the stage's directives on the 15 fragment atoms.
bool prepare_group() {
  if (!prepare_fom()) return false;
  natom() = static_cast<int>(fragment.size());
  mapgrid.peak_count = natom();
  const std::vector<std::string> lines = {"chai 2 c 5 9 2", "dist 1.529 1.466", "angl 109.5 120"};
  int unit = 0, auto_flag = 0, status = 0;
  read_zmatrix_directives(unit, auto_flag, status, &lines);
  if (status != 0 || zmatgroups.ngroup != 1) return false;
  metric_tensor_2();
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  zmatgroups.mont = 0;
  zmtrials.seed1 = zmtrials.seed2 = 67543;
  start_group_placement(1, status);
  return status == 0 && zmtrials.anchors == 3 && zmtrials.nadd == 2 && zmtrials.table.size() == 2;
}

// One random-pass trial; true when it was placed and passed the contacts.
bool place_trial() {
  const int n0 = zmtrials.n0;
  natom() = n0;
  mapgrid.peak_count = n0;
  for (const FreeEntry& e : zmtrials.table) {
    const float u1 = zmatrix_draw(), u2 = zmatrix_draw();
    zmatrix.zint(3, e.row) = u1 <= 0.5f ? -180.0f * u2 : 180.0f * u2;
  }
  int reject = 0, status = 0;
  float misfit = 0.0f;
  fit_group_three_anchors(1, reject, misfit, status);
  return reject == 0 && status == 0 && !group_contact_rejected(n0, zmtrials.nadd);
}

void BM_ChainPlacement(benchmark::State& state) {
  if (!prepare_group()) {
    state.SkipWithError("the cimetidine group could not be prepared");
    return;
  }
  double placed = 0.0;
  for (auto _ : state) placed += place_trial() ? 1.0 : 0.0;
  state.counters["placed"] = placed / static_cast<double>(state.iterations());
  release_fit_data();
}

void BM_ChainTrial(benchmark::State& state) {
  if (!prepare_group()) {
    state.SkipWithError("the cimetidine group could not be prepared");
    return;
  }
  double placed = 0.0, best = 1e10;
  for (auto _ : state) {
    if (!place_trial()) continue;
    placed += 1.0;
    natom() = zmtrials.n0 + zmtrials.nadd;
    mapgrid.peak_count = natom();
    set_default_b_values();
    const float fom = zmatrix_fom(false);
    if (fom < best) best = fom;
  }
  state.counters["placed"] = placed / static_cast<double>(state.iterations());
  state.counters["best_erreint"] = best;
  release_fit_data();
}

void BM_ZmatrixStage(benchmark::State& state) {
  if (!make_store()) {
    state.SkipWithError("the cimetidine store could not be made");
    return;
  }
  const fs::path frag = scratch().parent_path() / ("pulx_zm_" + std::to_string(::getpid()) + ".frg");
  {
    std::ofstream f(frag);
    char line[160];
    for (const Atom& a : fragment) {
      std::snprintf(line, sizeof line, "%s %.6f %.6f %.6f 3.0\n", a.label.c_str(), a.x[0], a.x[1], a.x[2]);
      f << line;
    }
  }
  const std::vector<std::string> lines = {"frag " + frag.string(), "chai 2 c 5 9 2", "dist 1.529 1.466",
                                          "angl 109.5 120"};
  double evaluations = 0.0, bytes = 0.0, written = 0.0, per_evaluation = 0.0, solutions = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!open_store()) {
      state.SkipWithError("the cimetidine store could not be opened");
      break;
    }
    const std::size_t before = listing_lines().size();
    state.ResumeTiming();
    int status = 0;
    zmatrix_routine(status, &lines);
    state.PauseTiming();
    if (status != 0) {
      state.SkipWithError("%zmatrix did not end with status 0");
      break;
    }
    const std::vector<std::string> after = listing_lines();
    evaluations += zmfom.counter;
    solutions += solstore.nsol;
    written += static_cast<double>(after.size() - before);
    for (std::size_t k = before; k < after.size(); ++k) {
      bytes += static_cast<double>(after[k].size() + 1);
      if (after[k].find("minimized function") != std::string::npos) per_evaluation += 1.0;
    }
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    state.counters["evaluations"] = evaluations / runs;
    state.counters["s_per_evaluation"] =
        benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["listing_bytes"] = bytes / runs;
    state.counters["listing_lines"] = written / runs;
    state.counters["fom_lines"] = per_evaluation / runs;
    state.counters["solutions"] = solutions / runs;
  }
  fs::remove(frag);
}

}  // namespace

BENCHMARK(BM_ZmatrixFomTrial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZmatrixFomAllAtoms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainPlacement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainTrial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZmatrixStage)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  io::close_unit(kListingUnit);
  close_structure_file();
  fs::remove_all(scratch());
  return 0;
}
