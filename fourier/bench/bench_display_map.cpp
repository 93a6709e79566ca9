// MAKEMAP of an Fo - Fc map on the PbSO4 model without O3 (the store
// written from the structure fixture, opened in this process): loading
// the reflections, the model's amplitudes, the synthesis, the peak search
// and the matching of the new peaks (no display: none is kept, so every
// map starts from the same model).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "fourier/display_map.h"
#include "fourier/tests/display_map_store.h"

namespace {

using namespace pulx;

void BM_MakemapDifferencePbSO4(benchmark::State& state) {
  testkit::StructureFixture fx;
  const auto dir = std::filesystem::temp_directory_path() / ("pulx_bench_makemap_" + std::to_string(::getpid()));
  const std::string error =
      fouriertest::open_fixture_store("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4", dir, fx);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  fouriertest::set_fixture_model(fx, {2});
  makemap_setup();
  for (auto _ : state) {
    int type = 3, peaks = 3, weights = 0, selection = 0;
    float percent = 100.0f;
    benchmark::DoNotOptimize(MAKEMAP(type, peaks, weights, selection, percent));
  }
  state.counters["offered"] = static_cast<double>(displaymap.offered.size());
  fouriertest::close_fixture_store();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MakemapDifferencePbSO4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
