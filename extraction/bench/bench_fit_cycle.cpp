// One least-squares cycle of the extraction fit on the simulated P b c a
// pattern (4501 points, 734 reflections): the per-cycle set-up, the
// profile calculation with the Le Bail update, the agreement test, the
// derivatives and the diagonal least-squares step, for an ordinary
// interval and for the full pattern.
//   build/extraction/bench_extraction --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "extraction/interval_background.h"
#include "extraction/profile_agreement.h"
#include "extraction/profile_calculation.h"
#include "extraction/profile_derivatives.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/synthetic_pbca.h"
#include "pattern/peak_refinement.h"

namespace {

using pulx::testing::PbcaPattern;

void fit_cycle(benchmark::State& state) {
  using namespace pulx;
  const int entry = static_cast<int>(state.range(0));
  reset_extraction_blocks();
  reset_fit_blocks();
  reset_peakfit();
  PbcaPattern sim(false);
  sim.prepare_fit(kGaussian);
  extrlink.print_level = 0;
  int status = 0;
  interval_backgrounds(sim.halfwidth(), status);
  for (std::size_t r = 0; r < sim.refl.size(); ++r) sim.pat.carried[r] = static_cast<float>(sim.refl[r].intensity);
  profpar.p = {0.0f, 0.004f, 0.002f, 0.003f, 0.0f, 0.0f, 0.0f};
  profsaved.width = {0.0f, 0.004f, 0.002f, 0.003f};
  for (std::size_t r = 0; r < sim.refl.size(); ++r) sim.pat.intensity[r] = static_cast<float>(sim.refl[r].intensity);
  extrbgpoly.current = extrbgpoly.coef[entry == intervals.count ? 2 : entry];
  extrlink.origin() = extrbgpoly.origin[entry == intervals.count ? 2 : entry];
  for (int pt = 1; pt <= sim.pat.n; ++pt) sim.pat.bkg_extr[pt - 1] = static_cast<float>(pulx::testing::true_background(sim.pat.x(pt)));
  extrfit.interval = entry;
  peakfit.max_cycles = 60;
  int cycle = 2;  // the cycles after the first (which sets the starting values)
  for (auto _ : state) {
    int cs = 0;
    prepare_interval_profiles(cycle, entry, cs);
    calculate_interval_profile(cycle, cs, status);
    float rp = 0.0f;
    profile_agreement(cycle, entry, cs, 1, rp);
    accumulate_profile_derivatives(entry);
    lsq_parameter_step(cycle, entry, extrfit.start, extrfit.sigma);
    benchmark::DoNotOptimize(rp);
    cycle = cycle == 40 ? 2 : cycle + 1;  // odd and even cycles alike, never the first again
  }
  state.counters["points"] = intervals.wide_last_point[entry] - intervals.wide_first_point[entry] + 1;
  state.counters["reflections"] = intervals.wide_last_refl[entry] - intervals.wide_first_refl[entry] + 1;
}
// Entry 3: the second interval (about 39-71 degrees); entry 5: the full pattern.
BENCHMARK(fit_cycle)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
