// One least-squares cycle on the simulated PbSO4 store (5501 points, the
// tests' fixture): the three parts of building and solving the normal
// equations timed apart, with every parameter of the Pearson VII model, six
// background coefficients, the shape words m1, m2 and the occupancies
// but one refined.
//   build/rietveld/bench_rietveld --benchmark_filter=Cycle
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rietveld/cycle_blocks.h"
#include "rietveld/least_squares_cycle.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/phase_derivatives.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

// The store opened, the flags set, one build done (the tables filled).
struct Cycle {
  rtest::Pbso4Cycles pc;
  int nref = 0;
  bool ok = false;
  Cycle() {
    std::string error;
    if (!pc.open("bench_cycle", error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    rietglob.n_background_coeff = 6;
    rietprof.profile(kM1, 1) = 0.01f;
    pc.recompute();
    rietref.flag(profile_slot(kM1), 1) = 1;
    rietref.flag(profile_slot(kM2), 1) = 1;
    nref = pc.flag_pearson_model();
    // The occupancies but the first: all of them with the scale are dependent.
    for (int a = 2; a <= rietcnt.natoms(1); ++a) rietref.flag(atom_slot(a, kAtomOcc), 1) = 1;
    rietref.flag(profile_slot(kM1), 1) = 1;
    rietref.flag(profile_slot(kM2), 1) = 1;
    nref = pc.prepare_cycles();
    int status = 0;
    build_normal_matrix(nref, status);
    ok = status == 0;
    if (!ok) std::fprintf(stderr, "the normal equations were not built (%d parameters)\n", nref);
  }
  ~Cycle() { pc.close(); }
};

void BM_CycleDerivatives(benchmark::State& state) {
  Cycle c;
  if (!c.ok) state.SkipWithError("no cycle");
  for (auto _ : state) {
    prepare_phase_derivatives(1);
    phase_profile_derivatives(1);
    phase_atom_derivatives(1);
    benchmark::DoNotOptimize(rietwork.gr_dprof(rietphase.npts / 2, 1, 1));
  }
  state.counters["points"] = rietphase.npts;
  state.counters["parameters"] = c.nref;
}
BENCHMARK(BM_CycleDerivatives)->Unit(benchmark::kMillisecond);

void BM_CycleNormalMatrix(benchmark::State& state) {
  Cycle c;
  if (!c.ok) state.SkipWithError("no cycle");
  const std::vector<LsParameter> params = rietcycle.params;
  for (auto _ : state) {
    accumulate_normal_equations(params);
    benchmark::DoNotOptimize(rietwork.rm_a(1, 1));
  }
  const double n = c.nref;
  state.counters["multiply_adds"] = rietphase.npts * n * (n + 1) / 2;
  state.counters["parameters"] = c.nref;
}
BENCHMARK(BM_CycleNormalMatrix)->Unit(benchmark::kMillisecond);

void BM_CycleSolution(benchmark::State& state) {
  Cycle c;
  if (!c.ok) state.SkipWithError("no cycle");
  const int n = c.nref;
  std::vector<double> A(static_cast<std::size_t>(n * n)), b(static_cast<std::size_t>(n));
  for (int j = 1; j <= n; ++j) {
    b[std::size_t(j - 1)] = rietwork.rm_b(j);
    for (int k = 1; k <= n; ++k) A[std::size_t((j - 1) * n + k - 1)] = rietwork.rm_a(j, k);
  }
  int status = 0;
  for (auto _ : state) {
    for (int j = 1; j <= n; ++j) {
      rietwork.rm_b(j) = b[std::size_t(j - 1)];
      for (int k = 1; k <= n; ++k) rietwork.rm_a(j, k) = A[std::size_t((j - 1) * n + k - 1)];
    }
    solve_normal_equations(n, status);
    benchmark::DoNotOptimize(rietwork.rm_shift(1));
  }
  if (status != 0) state.SkipWithError("singular");
  state.counters["parameters"] = n;
}
BENCHMARK(BM_CycleSolution)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulx
