// The moves of the direct-space annealing per call on the cimetidine
// tables: the built program makes the store (%data, %extraction of the
// measured cimetidine pattern); in process the 17 non-H atoms of the numpy
// oracle (dspace/search/tests/fixtures/cimetidine_zmatrix.txt) are put into
// the atom list, cluster recognition (mode 4) gives their bonds, the eight
// rotatable bonds are varied, the fit data (fraction 0.8) and the profile
// tables (mode 1) are prepared; no map peaks.  Timed:
//   rotation_move: one random rotation about the pivot, the contact check
//     and the figure of merit (rigid phase);
//   link_rotation_move: one link move on atoms 1 and 2 tied to two targets
//     beside them (rigid phase), with its figure of merit;
//   anneal_internal: whole calls (level 3, step basis 20); the "step"
//     counter is the time of one step (a small rotation, an internal-
//     coordinate move of the eight torsions, the figure of merit).
// Not a test: run it by hand,
//   build/dspace/search/bench_annealing_moves --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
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
#include "dspace/figure_of_merit.h"
#include "dspace/fit_data.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/annealing_moves.h"
#include "dspace/search/internal_annealing.h"
#include "dspace/search/internal_description.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/search_state.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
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

constexpr int kAtoms = 17;
std::vector<std::uint8_t> store;
Configuration start;

bool make_store() {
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
  return true;
}

bool prepare() {
  static int done = 0;
  if (done != 0) return done == 1;
  done = -1;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_zmatrix.txt");
  std::vector<clustertest::Peak> peaks;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key != "atom") continue;
    int i;
    std::string sym;
    double x, y, z;
    s >> i >> sym >> x >> y >> z;
    for (char& c : sym) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    peaks.push_back({sym, x, y, z, 100.0, 1.0, 3.0, 1});
  }
  if (peaks.size() != static_cast<std::size_t>(kAtoms)) return false;

  const fs::path dir = fs::temp_directory_path() / ("pulx_bench_moves_" + std::to_string(::getpid()));
  testkit::write_scratch_store(dir, "cimetidine.bin", store);
  testkit::reset_store_blocks();
  reset_atom_model();
  reset_module_arrays();
  reset_profile_tables();
  reset_annealing_state();
  reset_search_state();
  reset_sdirsw();
  reset_fomorigin();
  reset_cluster_blocks();
  ensure_sine_table();
  filenames.work[kSlotBin] = (dir / "cimetidine.bin").string();
  runstate.gfxwanted = 0;
  testkit::open_scratch_listing(dir);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  if (open_project_store((dir / "cimetidine.bin").string(), 0, created) != 0) return false;
  if (load_cell_list() != 0 || load_symmetry_list() < 0 || load_species_list() != 0) return false;
  reset_specmet();
  setup_cell_metric();

  // The molecule, its bonds and the eight varied torsions.
  clustertest::put_peaks(peaks);
  natom() = kAtoms;
  if (Maincl(4, 0) != 0) return false;
  metric_tensor_2();
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  alloc_catena1(1);
  alloc_catena2(1);
  // The nitrile's triple bond lies below cluster recognition's C-N minimum.
  const int g5 = clusbond.group[5], g6 = clusbond.group[6];
  clusbond.lower[static_cast<std::size_t>(g5)][static_cast<std::size_t>(g6)] = 1.10f;
  clusbond.lower[static_cast<std::size_t>(g6)][static_cast<std::size_t>(g5)] = 1.10f;
  const std::vector<std::vector<std::array<int, 4>>> rotatable = {
      {{7, 3, 2, 1}, {4, 3, 2, 1}}, {{2, 3, 4, 5}},   {{2, 3, 7, 8}},    {{3, 7, 8, 9}},
      {{7, 8, 9, 10}},              {{8, 9, 10, 11}}, {{9, 10, 11, 12}}, {{10, 11, 12, 13}}};
  reset_varyic();
  for (const auto& groups : rotatable) {
    const int k = ++varyic.count[kVariedTorsion];
    varyic.groups[kVariedTorsion][static_cast<std::size_t>(k - 1)] = static_cast<int>(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (int a = 0; a < 4; ++a)
        varyic.atom(kVariedTorsion, a + 1, k, static_cast<int>(g) + 1) = groups[g][static_cast<std::size_t>(a)];
  }
  varyic.first[kVariedTorsion][0] = 1.0f;
  linkset.pivot = 1;
  list_varied_coordinates();
  build_internal_description();

  // The tables; no map peaks.
  modelcounts.nprev = 0;
  modelcounts.nbase = modelcounts.ntotal = kAtoms;
  float fraction = 0.8f;
  int status = 0;
  load_fit_data(fraction, status, false);
  if (status != 0) return false;
  alloc_calcfig(1);
  if (prepare_profile_tables(1) != 0) return false;

  // Two targets 0.3 A beside atoms 1 and 2 (entries 18 and 19), the link
  // centre at the midpoint of the two atoms.
  float c1[3], c2[3];
  matrix_times_vector(orthmat.m.data(), atomlist.coord[1].data(), c1);
  matrix_times_vector(orthmat.m.data(), atomlist.coord[2].data(), c2);
  const float shift[3] = {0.3f, 0.0f, 0.0f};
  float fs_shift[3];
  matrix_times_vector(orthmat.n.data(), shift, fs_shift);
  for (int t = 0; t < 2; ++t) {
    auto& target = atomlist.coord[static_cast<std::size_t>(kAtoms + 1 + t)];
    target = atomlist.coord[static_cast<std::size_t>(1 + t)];
    for (int k = 0; k < 3; ++k) target[static_cast<std::size_t>(k)] += fs_shift[k];
  }
  linkset.model_atom1 = 1, linkset.target1 = kAtoms + 1;
  linkset.model_atom2 = 2, linkset.target2 = kAtoms + 2;
  linkset.centre = {(c1[0] + c2[0]) / 2, (c1[1] + c2[1]) / 2, (c1[2] + c2[2]) / 2};
  configuration_from_atoms(start, kAtoms);
  done = 1;
  return true;
}

void BM_RotationMove(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("the cimetidine tables could not be prepared");
    return;
  }
  configuration_to_atoms(start, 1, kAtoms);
  set_anneal_level(1);
  icmode = 0;
  std::int32_t s1 = 67543, s2 = 67543, i1 = 67543, i2 = 67543;
  float fom = 0.0f;
  for (auto _ : state) {
    rotation_move(s1, s2, i1, i2, fom, start);
    benchmark::DoNotOptimize(fom);
  }
  state.counters["fom"] = fom;
}
BENCHMARK(BM_RotationMove)->Unit(benchmark::kMicrosecond);

void BM_LinkRotationMove(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("the cimetidine tables could not be prepared");
    return;
  }
  configuration_to_atoms(start, 1, kAtoms);
  set_anneal_level(1);
  icmode = 0;
  std::int32_t s1 = 67543, s2 = 67543, i1 = 67543, i2 = 67543;
  float fom = 0.0f;
  for (auto _ : state) {
    link_rotation_move(s1, s2, i1, i2, fom, start);
    benchmark::DoNotOptimize(fom);
  }
  state.counters["fom"] = fom;
}
BENCHMARK(BM_LinkRotationMove)->Unit(benchmark::kMicrosecond);

void BM_AnnealInternal(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("the cimetidine tables could not be prepared");
    return;
  }
  double steps = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    configuration_to_atoms(start, 1, kAtoms);
    set_anneal_level(3);
    annealpar.step_basis = 20;
    icmode = 0;
    float fom = 0.0f;
    model_fom(fom);
    Configuration best;
    int step = 0, best_step = 0;
    state.ResumeTiming();
    anneal_internal(fom, best, step, best_step);
    steps += step;
  }
  state.counters["steps"] = steps / static_cast<double>(state.iterations());
  state.counters["step"] = benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnnealInternal)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!make_store()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
