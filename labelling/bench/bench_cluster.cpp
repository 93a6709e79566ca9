// The whole of cluster recognition (`Maincl` mode 4, to the written-back
// fragments and bond list): F0 (13 atoms of paracetamol methanol solvate,
// P 21/c, six of them at symmetry images) and 300 peaks: F0 as published
// and 287 random peaks in P 21/c with the F0 cell doubled along each axis
// (in the F0 cell itself 300 peaks overflow the contact lists), listing
// to a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>

#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"

namespace {

using namespace pulx;
using namespace pulx::clustertest;
namespace fs = std::filesystem;

struct Setup {
  fs::path dir;
  F0 f0;
  Setup() {
    runstate.gfxwanted = 0;
    dir = fs::temp_directory_path() / ("pulx_bench_cluster_" + std::to_string(::getpid()));
    std::string error;
    if (!read_f0(f0, error)) std::abort();
    use(false);
  }
  void use(bool doubled) {
    std::string error;
    if (!make_f0_store(dir, f0, doubled, error)) std::abort();
  }
  ~Setup() {
    close_cluster_store();
    fs::remove_all(dir);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const std::vector<Peak>& peaks) {
  Listing quiet;
  int status = 0;
  for (auto _ : state) {
    put_peaks(peaks);
    status = Maincl(4, 0);
    benchmark::DoNotOptimize(status);
  }
  state.counters["status"] = status;
  state.counters["peaks"] = static_cast<double>(peaks.size());
  state.counters["accepted_max"] = clusdir.max_accepted;
  state.counters["fragments"] = fragstat.fragment_count;
  state.counters["bonds"] = bondlist.count;
}

void BM_MainclF0(benchmark::State& state) {
  setup().use(false);
  run(state, moved_atoms(setup().f0));
}

void BM_MainclRandom300(benchmark::State& state) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const char* sym[] = {"c", "c", "c", "n", "o"};
  setup().use(true);
  std::vector<Peak> peaks = setup().f0.atoms;
  for (auto& p : peaks) {
    p.x *= 0.5, p.y *= 0.5, p.z *= 0.5;
    p.height += 10.0;
  }
  for (int k = 0; peaks.size() < 300; ++k) peaks.push_back({sym[k % 5], u(rng), u(rng), u(rng), 10.0 - 0.01 * k, 1.0});
  run(state, peaks);
}

BENCHMARK(BM_MainclF0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainclRandom300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
