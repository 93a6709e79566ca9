// FOMLINK on one interpreted set: F0 (paracetamol methanol solvate,
// P 21/c, 13 atoms, six at symmetry images) and 300 peaks (F0 and 287
// random peaks in the F0 cell doubled along each axis), each interpreted
// once by cluster recognition; the figure itself is what is timed, with
// its listing sent to a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>

#include "core/run_blocks.h"
#include "fourier/fomlink.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "numeric/map_blocks.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"

namespace {

using namespace pulx;
using namespace pulx::clustertest;
namespace fs = std::filesystem;

struct Setup {
  fs::path dir;
  F0 f0;
  Setup() {
    runstate.gfxwanted = 0;
    dir = fs::temp_directory_path() / ("pulx_bench_fomlink_" + std::to_string(::getpid()));
    std::string error;
    if (!read_f0(f0, error)) std::abort();
  }
  void use(bool doubled) {
    std::string error;
    if (!make_f0_store(dir, f0, doubled, error)) std::abort();
    if (load_symmetry_list() < 0 || load_species_list() < 0) std::abort();
  }
  // The store is closed by each benchmark: the unit table may be gone by
  // the time this static is destroyed.
  ~Setup() { fs::remove_all(dir); }
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const std::vector<Peak>& peaks) {
  Listing quiet;
  put_peaks(peaks);
  if (Maincl(4, 0) != 0) std::abort();
  mapgrid.peak_count = static_cast<int>(peaks.size());
  save_fomlink_model();
  int nau = 0;
  const float fomcal = fomcal_value(nau);
  FomLinkResult r;
  for (auto _ : state) {
    r = FOMLINK(3, fomcal, nau);
    benchmark::DoNotOptimize(r);
  }
  state.counters["peaks"] = static_cast<double>(peaks.size());
  state.counters["fragments"] = fragstat.fragment_count;
  state.counters["counted"] = r.q;
  state.counters["F1/FOMCAL"] = fomcal > 0.0f ? r.a / fomcal : 0.0;
  close_cluster_store();
}

void BM_FomlinkF0(benchmark::State& state) {
  setup().use(false);
  run(state, moved_atoms(setup().f0));
}

void BM_FomlinkRandom300(benchmark::State& state) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const char* sym[] = {"c", "c", "c", "n", "o"};
  setup().use(true);
  std::vector<Peak> peaks = setup().f0.atoms;
  for (auto& p : peaks) {
    p.x *= 0.5, p.y *= 0.5, p.z *= 0.5;
    p.height += 10.0;
  }
  while (peaks.size() < 300) {
    Peak p;
    p.symbol = sym[peaks.size() % 5];
    p.x = u(rng), p.y = u(rng), p.z = u(rng);
    p.height = 5.0 + u(rng);
    peaks.push_back(p);
  }
  run(state, peaks);
}

BENCHMARK(BM_FomlinkF0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FomlinkRandom300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
