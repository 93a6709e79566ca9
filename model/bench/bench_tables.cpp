// Benchmark of the geometry tables: `CreateTables` with the bond lengths
// and the bond angles on a 200-atom P 21/c model (random carbon atoms in a
// 20 x 22 x 24 A cell, beta 105), dmin 1.0, dmax 1.8 A.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "model/geometry_tables.h"
#include "model/testkit/model_fixture.h"

namespace {

void BM_CreateTables200AtomsP21c(benchmark::State& state) {
  using namespace pulx;
  testkit::ModelFixture fx;
  fx.cell = {20, 22, 24, 90, 105, 90};
  fx.symbol = "p 21/c";
  fx.content = {{"c", 800}};
  std::mt19937 rng(200);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 200; ++i) fx.atoms.push_back({1, u(rng), u(rng), u(rng), 1.0, 4.0, 0});
  std::string error;
  if (!testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    CreateTables({0, 1, 1, 0, 1.0f, 1.8f});
    lines = tablesview.lines.size();
  }
  state.counters["table_lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_CreateTables200AtomsP21c)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
