// The cost of a split against one loop, over ranges of a few indices to a
// few thousand, with a per-index work of about the size of a profile-table
// entry (a few tens of nanoseconds) or of a derivative point (a few
// hundred): the range below which parallel_chunks should keep a call on the
// caller's thread.  Run by hand: build/core/bench_parallel_chunks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/parallel_chunks.h"

namespace {

// Work per index: `terms` rounds of a small recurrence, written to out[i].
void work(std::vector<double>& out, int a, int b, int terms) {
  for (int i = a; i <= b; ++i) {
    double x = 1.0 + 1e-3 * i, s = 0.0;
    for (int k = 0; k < terms; ++k) {
      s += std::exp(-x * k * 1e-3) / (x + k);
    }
    out[static_cast<std::size_t>(i)] = s;
  }
}

void one_loop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), terms = static_cast<int>(state.range(1));
  std::vector<double> out(static_cast<std::size_t>(n));
  for (auto _ : state) {
    work(out, 0, n - 1, terms);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void split(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), terms = static_cast<int>(state.range(1));
  std::vector<double> out(static_cast<std::size_t>(n));
  for (auto _ : state) {
    pulx::parallel_chunks(0, n - 1, 1, [&](int a, int b) { work(out, a, b, terms); });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void ranges(benchmark::internal::Benchmark* b) {
  for (int terms : {4, 32})
    for (int n : {16, 64, 128, 256, 512, 1024, 2048, 4096}) b->Args({n, terms});
}

}  // namespace

BENCHMARK(one_loop)->Apply(ranges)->UseRealTime();
BENCHMARK(split)->Apply(ranges)->UseRealTime();

BENCHMARK_MAIN();
