// Structure factors of the PbSO4 phase (P n m a, 5 atoms, 8 operators) for
// every reflection of 2-theta 10-160 degrees at 1.5406 A: |F| alone
// (phase_structure_factors) and with every derivative of |F|^2
// (structure_factor_derivatives, the five atom tables written).
//   build/rietveld/bench_rietveld --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "rietveld/bench/pbso4_phase.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/structure_factors.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/symmetry_tables.h"

namespace pulx {
namespace {

void BM_PhaseStructureFactors(benchmark::State& state) {
  if (!set_up_pbso4()) state.SkipWithError("no crystal");
  for (auto _ : state) {
    phase_structure_factors(1, 0);
    benchmark::DoNotOptimize(phrefl(1, 1, 1));
  }
  state.counters["reflections"] = rietphase.nrefl(1);
}
BENCHMARK(BM_PhaseStructureFactors)->Unit(benchmark::kMicrosecond);

void BM_StructureFactorDerivatives(benchmark::State& state) {
  if (!set_up_pbso4()) state.SkipWithError("no crystal");
  for (auto _ : state) {
    structure_factor_derivatives(1, 3);
    benchmark::DoNotOptimize(rietwork.gr_fatom[0](1, 1, 1));
  }
  state.counters["reflections"] = rietphase.nrefl(1);
}
BENCHMARK(BM_StructureFactorDerivatives)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulx

BENCHMARK_MAIN();
