// Benchmarks of the viewer's picking on a full display of 9800 points (as
// after a symmetry expansion), spread over a 1000 x 800 pixel area with
// balls of 6 pixels: one pick under the pointer (the whole drawing order is
// scanned) and one polygon selection (hide) of a 12-vertex star around the
// centre, the hidden points shown again between iterations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "core/run_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/viewer_picking.h"

namespace {

constexpr int kPoints = 9800;

void set_up_points() {
  using namespace pulx;
  reset_display_model();
  reset_pick_state();
  runstate.gfxwanted = 0;
  std::mt19937 rng(9800);
  std::uniform_int_distribution<int> ux(0, 999), uy(0, 799);
  dispmodel.ndisp = dispmodel.nmodel = kPoints;
  for (int i = 1; i <= kPoints; ++i) {
    const auto k = static_cast<std::size_t>(i);
    dispmodel.radius[k] = 0.3f;
    dispmodel.order[k] = i;
    dispmodel.source[k] = i;
    screenpts.screen[k] = {ux(rng), uy(rng), 6};
  }
}

void BM_PickNearestAtom(benchmark::State& state) {
  set_up_points();
  const auto& target = pulx::screenpts.screen[4321];
  for (auto _ : state) {
    pulx::pickstate.npick = 0;
    int x = target[0] + 2, y = target[1] + 1;
    benchmark::DoNotOptimize(pulx::pick_nearest_atom(x, y));
  }
}
BENCHMARK(BM_PickNearestAtom);

void BM_PolygonHide(benchmark::State& state) {
  set_up_points();
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 12; ++k) {
      const double a = k * 3.14159265 / 6, r = (k % 2) ? 150.0 : 350.0;
      pulx::pickstate.xpoly[static_cast<std::size_t>(k + 1)] = static_cast<int>(500 + r * std::cos(a));
      pulx::pickstate.ypoly[static_cast<std::size_t>(k + 1)] = static_cast<int>(400 + r * std::sin(a));
    }
    pulx::pickstate.xpoly[13] = pulx::pickstate.xpoly[1];
    pulx::pickstate.ypoly[13] = pulx::pickstate.ypoly[1];
    pulx::pickstate.xpoly[14] = -1;
    int show = 4;
    pulx::select_hide_show_colour(show);
    state.ResumeTiming();
    int cmd = 2;
    pulx::select_hide_show_colour(cmd);
    benchmark::DoNotOptimize(cmd);
  }
}
BENCHMARK(BM_PolygonHide);

}  // namespace

BENCHMARK_MAIN();
