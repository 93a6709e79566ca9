// Cluster recognition up to the accepted contacts and bond angles: F0
// (13 atoms of paracetamol methanol solvate, P 21/c) and 300 random peaks
// in the same cell, mode 4, no listing.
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
    if (!read_f0(f0, error) || !make_cluster_store(dir, f0.cell, "p 21/c", f0_content(), 0, error)) std::abort();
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
  Listing quiet;  // the error line of the unfinished pass goes to a file
  for (auto _ : state) {
    put_peaks(peaks);
    benchmark::DoNotOptimize(Maincl(4, 0));
  }
  state.counters["peaks"] = static_cast<double>(peaks.size());
  state.counters["accepted_max"] = clusdir.max_accepted;
}

void BM_MainclF0(benchmark::State& state) { run(state, setup().f0.atoms); }

void BM_MainclRandom300(benchmark::State& state) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const char* sym[] = {"c", "c", "c", "n", "o"};
  std::vector<Peak> peaks;
  for (int k = 0; k < 300; ++k) peaks.push_back({sym[k % 5], u(rng), u(rng), u(rng), 10.0 - 0.01 * k, 1.0});
  (void)setup();
  run(state, peaks);
}

BENCHMARK(BM_MainclF0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainclRandom300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
