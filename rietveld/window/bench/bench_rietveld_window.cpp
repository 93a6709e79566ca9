// "Modify atomic parameters" for 400 atoms (the flag table's limit), from
// the click of "Select by List" until the dialog is first drawn; run by
// hand under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/rietveld/window/bench_rietveld_window
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/testkit/bench_display.h"
#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "gui/install_gtk.h"
#include "gui/main_window.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace {

bool open_display() { return pulx::testkit::open_bench_display(); }

void BM_AtomicParametersDialog(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  pulx::reset_rietveld_blocks();
  pulx::rietveld_defaults();
  pulx::rietpar.crystal_system = 3;
  std::string labels;
  for (int a = 1; a <= n; ++a) {
    labels += "C" + std::to_string(a) + "@";
    for (int m = 1; m <= 5; ++m) pulx::rietpar.prof.atom_par(m, a, 1) = 0.001f * float(a + m);
    // Free, tied and fixed coordinates, as the stage marks them.
    for (int c = 1; c <= 3; ++c) pulx::rietpar.opts.coord_colour(c, a) = c == 1 ? 240 : c == 2 ? 250 : 253;
  }
  labels += "P 1@";
  pulx::rietwin_hooks().end_session = [] {};
  pulx::open_rietveld_window_shell(pulx::mainwin.window, &pulx::rietpar, labels, n);
  while (gtk_events_pending()) gtk_main_iteration();
  for (auto _ : state) {
    pulx::select_action_clicked(nullptr, GINT_TO_POINTER(0));
    GtkWidget* d = pulx::atomic_parameters_dialog;
    while (!gtk_widget_get_mapped(d) || gtk_events_pending()) gtk_main_iteration();
    state.PauseTiming();
    pulx::atomic_parameters_close(nullptr, 2);
    while (gtk_events_pending()) gtk_main_iteration();
    state.ResumeTiming();
  }
  pulx::rietveld_window_cancel();
}
BENCHMARK(BM_AtomicParametersDialog)->Arg(13)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
