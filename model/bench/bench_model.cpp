// Benchmark of the viewer's bond table: build_bond_table in mode 3 (no
// progress display) on a full display model of 9800 points, as after a
// symmetry expansion: carbon atoms at random in a 50 A cube (about 9
// neighbours within 3 A each), every pair tested.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/view_blocks.h"
#include "model/display_model.h"
#include "store/scattering_factors.h"

namespace {

void set_up_points(int n) {
  using namespace pulx;
  reset_display_model();
  reset_species();
  species.n_species = 1;
  std::memcpy(species.species_symbol[0], "c   ", 4);
  species.species_radius[0] = 0.77f;
  species.pair_range[0][0][0] = 1.2f;
  species.pair_range[0][0][1] = 1.7f;
  std::mt19937 rng(9800);
  std::uniform_real_distribution<float> u(0.0f, 50.0f);
  dispmodel.ndisp = n;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    dispmodel.xyz[k] = {u(rng), u(rng), u(rng)};
    dispmodel.species[k] = 1;
    dispmodel.radius[k] = 0.77f / 3.0f;
    dispmodel.bondrad[k] = 1.54f;
    dispmodel.colour[k] = 1;
  }
}

void BM_BondTableMode3(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_up_points(n);
  for (auto _ : state) {
    pulx::build_bond_table(3);
    benchmark::DoNotOptimize(pulx::drawbonds.nbond);
  }
  state.counters["bonds"] = pulx::drawbonds.nbond;
  state.counters["pairs"] = static_cast<double>(n) * (n - 1) / 2;
}
BENCHMARK(BM_BondTableMode3)->Arg(2500)->Arg(9800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
