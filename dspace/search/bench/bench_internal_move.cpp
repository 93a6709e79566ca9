// The internal-coordinate move and the Z-matrix conversion per call on
// cimetidine: the 17 non-H atoms of the numpy oracle
// (dspace/search/tests/fixtures/cimetidine_zmatrix.txt) in the cimetidine
// cell, bonds and limits from cluster recognition (Maincl, mode 4), the
// eight rotatable bonds varied (vart, the whole circle), the description
// built once; then timed:
//   internal_coordinate_move: mode 0 from the atoms, the draws, mode 1, the
//     geometry check (the listing goes to a scratch file);
//   zmatrix_to_crystal in mode 1: the atoms from the stored Z-matrices;
//   zmatrix_to_crystal in mode 0 and check_zmatrix_geometry alone (the
//   rest of a move's time is its listing lines, "tors" per group);
//   build_zmatrix_chains: paths, chains and the mode-2 conversion.
// Not a test: run it by hand,
//   build/dspace/search/bench_internal_move --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/internal_description.h"
#include "dspace/search/internal_moves.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_chains.h"
#include "dspace/zmatrix_conversion.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/later_module_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"

namespace fs = std::filesystem;
using namespace pulx;

namespace {

std::vector<std::array<float, 3>> start_positions;

bool prepare() {
  static bool done = false;
  if (done) return true;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_zmatrix.txt");
  std::array<double, 6> cell{};
  std::vector<clustertest::Peak> peaks;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "cell") {
      for (double& v : cell) s >> v;
    } else if (key == "atom") {
      int i;
      std::string sym;
      double x, y, z;
      s >> i >> sym >> x >> y >> z;
      for (char& c : sym) c = static_cast<char>(std::tolower(c));
      peaks.push_back({sym, x, y, z, 100.0, 1.0, 3.0, 1});
    }
  }
  if (peaks.size() != 17) return false;
  const fs::path dir = fs::temp_directory_path() / ("pulx_bench_zm_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  testkit::open_scratch_listing(dir);
  std::string error;
  if (!clustertest::make_cluster_store(dir, cell, "p 1 21/a 1", {{"c", 40}, {"h", 64}, {"n", 24}, {"s", 4}}, 0,
                                       error))
    return false;
  clustertest::put_peaks(peaks);
  natom() = 17;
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
      {{7, 3, 2, 1}, {4, 3, 2, 1}}, {{2, 3, 4, 5}},  {{2, 3, 7, 8}},   {{3, 7, 8, 9}},
      {{7, 8, 9, 10}},              {{8, 9, 10, 11}}, {{9, 10, 11, 12}}, {{10, 11, 12, 13}}};
  reset_varyic();
  for (const auto& groups : rotatable) {
    const int k = ++varyic.count[kVariedTorsion];
    varyic.groups[kVariedTorsion][static_cast<std::size_t>(k - 1)] = static_cast<int>(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (int a = 0; a < 4; ++a) varyic.atom(kVariedTorsion, a + 1, k, static_cast<int>(g) + 1) = groups[g][static_cast<std::size_t>(a)];
  }
  varyic.first[kVariedTorsion][0] = 1.0f;
  reset_annealing_state();
  linkset.pivot = 1;
  list_varied_coordinates();
  build_internal_description();
  icmode = 1;
  for (int i = 1; i <= 17; ++i)
    start_positions.push_back({atomlist.coord[static_cast<std::size_t>(i)][0], atomlist.coord[static_cast<std::size_t>(i)][1],
                               atomlist.coord[static_cast<std::size_t>(i)][2]});
  done = true;
  return true;
}

void restore_start() {
  for (int i = 1; i <= 17; ++i)
    for (int c = 0; c < 3; ++c)
      atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] =
          start_positions[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c)];
}

void BM_InternalCoordinateMove(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("cimetidine set-up failed");
    return;
  }
  std::int32_t s1 = 67543, s2 = 67543;
  int moves = 0;
  for (auto _ : state) {
    internal_coordinate_move(s1, s2);
    if (++moves % 200 == 0) {
      state.PauseTiming();
      restore_start();  // keep the model near its start
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_InternalCoordinateMove)->Unit(benchmark::kMicrosecond);

void BM_ConversionFromStore(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("cimetidine set-up failed");
    return;
  }
  secchains.count = zchains.chain_count - 1;
  int status = 0;
  for (auto _ : state) {
    zmatrix_to_crystal(1, 1, status, kZmatFromStore);
    benchmark::DoNotOptimize(atomlist.coord[1][0]);
  }
  if (status != 0) state.SkipWithError("conversion failed");
}
BENCHMARK(BM_ConversionFromStore)->Unit(benchmark::kMicrosecond);

// Mode 0 as a move begins: the Z-matrices from the atoms and the orientation.
void BM_ConversionFromModel(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("cimetidine set-up failed");
    return;
  }
  const int rows = zchains.nz(1), m = natom();
  secchains.count = zchains.chain_count - 1;
  int status = 0;
  for (auto _ : state) {
    zmatrix.chain_length = rows;
    for (int k = 1; k <= rows - 2; ++k) zmatrix.iz(k) = zchains.atom(1, k);
    zmatrix.iz(rows - 1) = m + 1;
    zmatrix.iz(rows) = m + 2;
    zmatrix_to_crystal(1, 1, status, kZmatFromModel);
  }
  if (status != 0) state.SkipWithError("conversion failed");
}
BENCHMARK(BM_ConversionFromModel)->Unit(benchmark::kMicrosecond);

// The geometry check of a regenerated model.
void BM_GeometryCheck(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("cimetidine set-up failed");
    return;
  }
  restore_start();
  int status = 0;
  for (auto _ : state) check_zmatrix_geometry(status);
  if (status != 0) state.SkipWithError("check failed");
}
BENCHMARK(BM_GeometryCheck)->Unit(benchmark::kMicrosecond);

void BM_BuildChains(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("cimetidine set-up failed");
    return;
  }
  int status = 0;
  for (auto _ : state) {
    zmatrix.start_atom = 1;
    build_zmatrix_chains(status);
  }
  if (status != 0) state.SkipWithError("chains failed");
}
BENCHMARK(BM_BuildChains)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
