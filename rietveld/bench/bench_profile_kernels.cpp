// The Pearson VII kernel and its derivatives on the PbSO4 X-ray pattern:
// 5863 points (13.45-160 degrees, step 0.025, as the extraction leaves the
// measured pattern), 384 reflections, the windows adapted (three passes
// from the range factor 15), every profile word, the cell and the five
// parameters of the five atoms under refinement.
//   build/rietveld/bench_rietveld --benchmark_filter=Kernel\|Derivatives
#include <benchmark/benchmark.h>

#include <algorithm>

#include "rietveld/agreement_indices.h"
#include "rietveld/bench/pbso4_phase.h"
#include "rietveld/phase_derivatives.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/profile_windows.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/structure_factors.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

constexpr int kPoints = 5863;
// The last point falls at 13.45 + 0.025 * 5862 = 160 degrees.
constexpr float kFirst = 13.45f, kStep = 0.025f;

// Builds the state the three benchmarks start from: the one-point phase of set_up_pbso4 enlarged
// to the full pattern, with its windows adapted and its structure factor derivatives computed.
// Each benchmark calls it before its timed loop, so none of this is in the measured times.
bool set_up_pattern() {
  if (!set_up_pbso4()) return false;
  const int n = rietphase.nrefl(1);
  // The phase's tables again for the pattern's points.
  std::vector<std::array<int, 3>> hkl;
  // The indices are copied out before the allocations below set the tables up anew, and written
  // back after them.
  for (int i = 1; i <= n; ++i) hkl.push_back({phhkl(i, 1, 1), phhkl(i, 2, 1), phhkl(i, 3, 1)});
  rietphase.npts = kPoints;
  rietphase.first_tth = kFirst;
  rietphase.step = kStep;
  // There are kPoints - 1 steps between the first and the last point.
  rietphase.last_tth = kFirst + kStep * (kPoints - 1);
  alloc_rietnew(1);
  alloc_gesref(1);
  alloc_riet_conteggi(1);
  for (int i = 1; i <= n; ++i) {
    for (int c = 1; c <= 3; ++c) phhkl(i, c, 1) = hkl[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
    phhkl(i, 4, 1) = 4;
    rietwork.rn_refl5(i, 5, 1) = 15.0f;
  }
  for (int j = 1; j <= kPoints; ++j) {
    rc_tth(j) = kFirst + kStep * static_cast<float>(j - 1);
    rc_weight(j) = 1.0f;
  }
  rietglob.zero() = -0.02f;
  setup_phase_reflections();
  rietglob.profile_code(1) = kRietPearson7;
  rietphase.shape_low(1) = 0.95f;
  rietphase.shape_high(1) = 20.0f;
  const float words[8] = {1.5f, 3.0f, 150.0f, 0.0085f, 0.0005f, 0.01f, -0.05f, 5.8e-4f};
  for (int w = 1; w <= 8; ++w) rietprof.profile(w, 1) = words[w - 1];
  rietprof.po_g2(1, 1) = 1.0f;
  rietagree.phase_active(1) = 1;
  // The adaptation needs a computed profile, so the kernel runs once before it. It runs again
  // afterwards because the derivative benchmarks never call the kernel themselves and must start
  // from profiles made with the adapted windows.
  reflection_window_factors(1);
  zero_deriv_setup();
  pearson7_profile(1);
  adapt_profile_windows(1, 3);
  zero_deriv_setup();
  pearson7_profile(1);
  for (int c = kCatCell; c <= kCatAtoms; ++c) rietphase.category(c, 1) = 1;
  // Switched off after the loop, which would otherwise turn back on whichever of the two lies in
  // its range.
  rietphase.category(kCatAnisoWidth, 1) = rietphase.category(kCatAnisoShape, 1) = 0;
  // Run once here because the atom benchmark times only pearson7_atom_derivatives and computes no
  // structure factors of its own.
  structure_factor_derivatives(1, 2);
  return true;
}

// The mean window of the adapted reflections, in points.
double mean_window() {
  // Both window ends are included, so j1 = 100 and j2 = 140 count 41 points. An empty window (j2
  // below j1) counts 0 but still enters the divisor: windows of 41 and 0 points average 20.5.
  double s = 0.0;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    const StoredProfile sp = stored_profile(i, 1, 1);
    s += std::max(0, sp.j2 - sp.j1 + 1);
  }
  return s / rietphase.nrefl(1);
}

void BM_Pearson7Kernel(benchmark::State& state) {
  if (!set_up_pattern()) state.SkipWithError("no crystal");
  for (auto _ : state) {
    // This call precedes the kernel in every iteration, as in the setup, so its cost is part of
    // the reported time.
    zero_deriv_setup();
    pearson7_profile(1);
    benchmark::DoNotOptimize(rietwork.riet_phase_profile(kPoints / 2, 1));
  }
  state.counters["reflections"] = rietphase.nrefl(1);
  state.counters["points"] = rietphase.npts;
  state.counters["window"] = mean_window();
}
BENCHMARK(BM_Pearson7Kernel)->Unit(benchmark::kMicrosecond);

void BM_Pearson7ProfileDerivatives(benchmark::State& state) {
  if (!set_up_pattern()) state.SkipWithError("no crystal");
  for (auto _ : state) {
    pearson7_derivatives(1);
    // Reading one element in the middle of the pattern keeps the compiler from treating the result
    // as unused.
    benchmark::DoNotOptimize(rietwork.gr_dprof(kPoints / 2, 1, 1));
  }
  state.counters["window"] = mean_window();
}
BENCHMARK(BM_Pearson7ProfileDerivatives)->Unit(benchmark::kMicrosecond);

void BM_Pearson7AtomDerivatives(benchmark::State& state) {
  if (!set_up_pattern()) state.SkipWithError("no crystal");
  for (auto _ : state) {
    pearson7_atom_derivatives(1);
    benchmark::DoNotOptimize(rietwork.gr_patom[0](kPoints / 2, 1, 1));
  }
  state.counters["atoms"] = rietcnt.natoms(1);
}
BENCHMARK(BM_Pearson7AtomDerivatives)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulx
