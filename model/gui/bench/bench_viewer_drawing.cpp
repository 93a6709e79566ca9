// The viewer's frame time, run by hand under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/model/gui/bench_viewer_drawing
// A 500-atom model (a 10 x 10 x 5 grid of C and O, bonded by distance)
// turned by 5 degrees about y per frame: rotate_view and draw_structure
// into the main drawing area, in Sticks, Simple and Shading (argument).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/testkit/bench_display.h"
#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "gui/install_gtk.h"
#include "model/display_model.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"

namespace {

bool open_display() { return pulx::testkit::open_bench_display(); }

bool load_model() {
  static bool ok = [] {
    pulx::testkit::ModelFixture fx;
    fx.cell = {30, 30, 20, 90, 90, 90};
    fx.symbol = "p 1";
    fx.content = {{"c", 300}, {"o", 200}};
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j)
        for (int k = 0; k < 5; ++k)
          fx.atoms.push_back({(i + j + k) % 5 < 3 ? 1 : 2, 0.2 + 0.048 * i + 0.004 * k, 0.2 + 0.048 * j, 0.25 + 0.07 * k});
    std::string error;
    if (!pulx::testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    pulx::reset_display_model();
    pulx::reset_atom_extras();
    pulx::bondlist = pulx::BondList{};
    if (pulx::save_atom_model(pulx::natom(), 0) != 0) return false;
    pulx::show_structure_in_viewer(pulx::kStyleSimple);
    return pulx::dispmodel.ndisp == 500;
  }();
  return ok;
}

void BM_TurnAndDraw(benchmark::State& state) {
  if (!open_display() || !load_model()) {
    state.SkipWithError("no display or no model");
    return;
  }
  pulx::viewopt.plot_style = static_cast<int>(state.range(0));
  pulx::viewopt.refit = 0;
  pulx::Mat3 m{};
  for (auto _ : state) {
    pulx::rotate_view(5.0f, 2, m);
    pulx::draw_structure(0);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  state.counters["bonds"] = pulx::drawbonds.nbond;
}
BENCHMARK(BM_TurnAndDraw)->Arg(pulx::kStyleSticks)->Arg(pulx::kStyleSimple)->Arg(pulx::kStyleShading)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
