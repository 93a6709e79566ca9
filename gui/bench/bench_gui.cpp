// Drawing speed of the server, run by hand under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/gui/bench_gui
// A 60,000-point pattern drawn with draw_polyline_range and shown with
// gfx_flush, and 10,000 request-3 lines.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "gui/gfx_server.h"
#include "gui/install_gtk.h"
#include "gui/main_window.h"
#include "gui/science_services.h"

namespace {

bool open_display() {
  static int status = [] {
    char dir[] = "/tmp/pulx_bench_XXXXXX";
    if (!mkdtemp(dir)) return -1;
    setenv("PULXCFGDIR", dir, 1);
    pulx::install_gtk_interface();
    pulx::runstate.gfxwanted = 1;
    pulx::gfx_pass_argument(1, std::string(PULX_BINARY_DIR) + "/pulvixan");
    int s = 0;
    pulx::gfx_open_display("  Pulvixan: bench", s);
    if (s < 0) return s;
    pulx::gfx_realloc_colours();
    pulx::runstate.guiactive = 1;
    while (gtk_events_pending()) gtk_main_iteration();
    return 0;
  }();
  return status == 0;
}

void BM_PatternPolylineAndFlush(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  const int n = 60000;
  const int w = pulx::mainwin.last_width, h = pulx::mainwin.last_height;
  std::vector<float> x(n), y(n);
  for (int k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / n;
    x[static_cast<std::size_t>(k)] = static_cast<float>(10 + t * (w - 20));
    const double peaks = std::exp(-std::pow(std::fmod(t * 40, 1.0) - 0.5, 2) / 0.002);
    y[static_cast<std::size_t>(k)] = static_cast<float>(h - 20 - (h - 60) * (0.1 + 0.9 * peaks));
  }
  for (auto _ : state) {
    pulx::draw_polyline_gui(1, n, 13, x, y);
    pulx::gfx_flush();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PatternPolylineAndFlush)->Unit(benchmark::kMillisecond);

void BM_TenThousandLines(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    for (int k = 0; k < 10000; ++k) pulx::gfx_line(k % 700, (k * 7) % 500, (k * 13) % 700, (k * 3) % 500, k % 16);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TenThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
