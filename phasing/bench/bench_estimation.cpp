// The probabilistic |E| estimation on the 40-atom P 21/c exact fixture
// (2776 reflections): the triplet search over every pair of reflections,
// and the estimates with histogram matching back to intensities.
#include <benchmark/benchmark.h>

#include "pattern/reflection_generation.h"
#include "phasing/e_estimation.h"
#include "phasing/tests/invariant_fixture.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace {

using namespace pulx;

// The all-reflection table of the fixture, one record per reflection.
EstimationData& table() {
  static EstimationData d;
  static bool made = false;
  if (made) return d;
  static pulx::testing::InvFixture fx;
  if (!pulx::testing::load_inv_fixture("p21c_40atoms.txt", fx)) std::abort();
  const int n = fx.input.head.n;
  d.r.assign(static_cast<std::size_t>(n) + 1, EstimationReflection{});
  d.rec.assign(static_cast<std::size_t>(n) + 1, EstimationRecord{});
  for (int i = 1; i <= n; ++i) {
    const ListReflection& x = fx.input.refl[static_cast<std::size_t>(i)];
    EstimationReflection& r = d.r[static_cast<std::size_t>(i)];
    r.h = x.h, r.k = x.k, r.l = x.l, r.e = x.e, r.record = i;
    const int hkl[3] = {r.h, r.k, r.l};
    float eps = 1;
    reflection_multiplicity(hkl, eps, r.m);
    r.eps = eps;
    EstimationRecord& c = d.rec[static_cast<std::size_t>(i)];
    c.h = r.h, c.k = r.k, c.l = r.l, c.intensity = r.e * r.e, c.width = 0.1, c.position = 0.02 * i, c.reflection = i;
  }
  d.x = fx.input.head.x;
  d.centric = true;
  d.power.cell.fill(1.0);
  for (float& v : cellmet.metric) v = 0.0f;
  set_super_index_limits(fx.input);
  made = true;
  return d;
}

void BM_EstimationSearch(benchmark::State& state) {
  for (auto _ : state) {
    EstimationData d = table();
    estimate_e_moduli(d);
    state.counters["partners"] = d.average_count;
  }
}
BENCHMARK(BM_EstimationSearch)->Unit(benchmark::kMillisecond);

void BM_EstimationIntensities(benchmark::State& state) {
  EstimationData searched = table();
  estimate_e_moduli(searched);
  for (auto _ : state) {
    EstimationData d = searched;
    estimate_intensities(d, 0.5);
    benchmark::DoNotOptimize(d.intensity.data());
  }
}
BENCHMARK(BM_EstimationIntensities)->Unit(benchmark::kMillisecond);

}  // namespace
