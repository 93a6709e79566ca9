// The first opening of the New Project wizard, run by hand under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/wizard/bench_wizard
// Each iteration builds the wizard anew (its seven pages and the space-
// group list read from the data base) and opens it, until its window is
// mapped and drawn; the window is destroyed between iterations.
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
#include "wizard/wizard.h"

namespace {

bool open_display() { return pulx::testkit::open_bench_display([] { pulx::install_wizard(); }); }

void BM_FirstWizardOpening(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    pulx::open_new_project();
    GtkWidget* w = pulx::wizardstate.window;
    while (!gtk_widget_get_mapped(w) || gtk_events_pending()) gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());
    state.PauseTiming();
    pulx::close_wizard(nullptr, 1);
    gtk_widget_destroy(w);
    while (gtk_events_pending()) gtk_main_iteration();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstWizardOpening)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
