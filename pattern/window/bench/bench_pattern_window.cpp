// The pattern picture of a 60,000-point pattern with every curve and mark,
// and the application of 100 pending background picks against 10,000
// background points.  The gateway counts requests and draws nothing: the
// figures are the program's own work, not the toolkit's.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_picks.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/pattern_window_install.h"
#include "store/pattern_lists.h"

namespace {

long requests = 0;

void set_up(int n) {
  using namespace pulx;
  runstate.gfxwanted = 1, runstate.guiactive = 1;
  interface_services().gfx_dispatch = [](int&, int, int, int, const char*) {
    ++requests;
    return 0;
  };
  interface_services().draw_polyline_range = [](int, int, int, std::span<const float>, std::span<const float>) {
    ++requests;
  };
  reset_module_arrays();
  npoints = n;
  alloc_conteggi(1);
  patrange.first_tth() = 5.0f, patrange.step() = 0.0025f;
  patrange.last_tth() = 5.0f + 0.0025f * (n - 1);
  for (int i = 1; i <= n; ++i) {
    const double t = 5.0 + 0.0025 * (i - 1);
    tth(i) = tth_corr(i) = static_cast<float>(t);
    calc(i) = static_cast<float>(1000.0 * std::pow(std::sin(t * 3.0), 8));
    bkg(i) = 200.0f;
    obs(i) = calc(i) + bkg(i) + static_cast<float>(i % 7);
  }
  intervals.count = 10;
  for (int k = 1; k <= 10; ++k) {
    intervals.first_point[k] = k == 1 ? 1 : (k == 10 ? 1 : (k - 2) * n / 8 + 1);
    intervals.last_point[k] = k == 1 ? 200 : (k == 10 ? n : (k - 1) * n / 8);
    extrfit.interval_scale[k] = 1.0f;
  }
  reflcnt.nref = 3000;
  for (int r = 1; r <= 3000; ++r) xrefl.r(r, kRflTth) = 5.0f + 0.05f * r;
  peaklist.npeak = 200;
  for (int k = 1; k <= 200; ++k) peaklist.peak_tth[k] = 5.0f + 0.7f * k, peaklist.peak_flag[k] = 1, peaklist.peak_height[k] = 900.0f;
  extrbgpts.number = 10000;
  for (int b = 1; b <= 10000; ++b) extrbgpts.tth[b] = 5.0f + 0.015f * b, extrbgpts.count[b] = 200.0f, extrbgpts.entry[b] = 200;
  PlotState& p = plotstate;
  p.show_observed = p.show_computed = p.show_background = p.show_difference = 1;
  p.show_axis = p.show_reflections = p.show_bkg_points = p.show_intervals = 1;
  p.interval_view = 200, p.shown_first_point = 1, p.shown_last_point = n;
  p.tth_first = tth_corr(1), p.tth_last = tth_corr(n);
  dataopts.peak_marks = 1;
  dispflags.flags = {3, 3, 2, 0};
  install_pattern_window();
}

void BM_DrawPatternPicture(benchmark::State& state) {
  set_up(60000);
  for (auto _ : state) pulx::draw_pattern_picture();
  state.counters["requests/call"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrawPatternPicture)->Unit(benchmark::kMillisecond);

void BM_ApplyHundredBackgroundPicks(benchmark::State& state) {
  set_up(60000);
  pulx::draw_pattern_picture();
  for (auto _ : state) {
    state.PauseTiming();
    pulx::patpicks.number = 100;
    for (int k = 1; k <= 100; ++k) pulx::patpicks.column[k] = 5 + 7 * k, pulx::patpicks.row[k] = 300;
    pulx::extrbgpts.number = 10000;
    state.ResumeTiming();
    pulx::edit_peak_list_report(pulx::kPickDeleteBackground);
  }
}
BENCHMARK(BM_ApplyHundredBackgroundPicks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
