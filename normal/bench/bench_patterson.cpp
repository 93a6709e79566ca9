// The map modification of one inverse Patterson cycle: the two map readers
// (statistics, origin damping, histogram, thresholds) over a map section
// file of n x n x n points, through the private map file.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "normal/patterson_blocks.h"
#include "normal/patterson_maps.h"
#include "numeric/map_blocks.h"

namespace {

using namespace pulx;

void write_map(int n) {
  const int u = iounits.seq_scratch_unit;
  io::close_unit(u, true);
  io::open_unit(u, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential);
  mapgrid.nx = mapgrid.ny = mapgrid.nz = n;
  std::vector<std::int32_t> w(static_cast<std::size_t>(n));
  unsigned x = 12345u;
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r) {
      for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        w[static_cast<std::size_t>(i)] = static_cast<int>((x >> 8) % 1200) - 200;
      }
      io::write_words(u, w);
    }
}

void BM_PattersonMapModification(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  pattwork.cell = {0.33 * n, 0.33 * n, 0.33 * n, 0.0, 0.0, 0.0};
  jobopts.print_level = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_map(n);
    fftsym.map_max = 1000.0f;
    state.ResumeTiming();
    int status = 0;
    double t1 = 0;
    patterson_map_read(0.7, t1, status);
    patterson_map_threshold(t1, status);
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations() * n * n * n);
  io::close_unit(iounits.seq_scratch_unit, true);
}
BENCHMARK(BM_PattersonMapModification)->Arg(24)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
