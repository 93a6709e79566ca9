// Benchmarks of the viewer's polyhedra: `build_polyhedra_display` for rock
// salt given as two cells along each axis (a = 11.28 A, P 1, 32 Na and 32
// Cl), an octahedron around every Na (copies over the box, triangles,
// edges, the display replaced); and `draw_polyhedra` of 4000 triangle
// records (depth order and the drawing loop; graphics off, so the
// requests return at once).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/polyhedra_view.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"

namespace {

using namespace pulx;

bool set_up_rock_salt() {
  testkit::ModelFixture fx;
  fx.cell = {11.28, 11.28, 11.28, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"na", 32}, {"cl", 32}};
  for (int parity : {0, 1})
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
          if ((i + j + k) % 2 == parity) fx.atoms.push_back({parity + 1, i / 4.0, j / 4.0, k / 4.0});
  std::string error;
  if (!testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) return false;
  reset_view_blocks();
  reset_display_model();
  reset_polyhedra();
  reset_pick_state();
  runstate.gfxwanted = 0;
  viewer_cell_matrices();
  display_operators();
  for (int i = 1; i <= static_cast<int>(natom()); ++i) make_display_point(i);
  dispmodel.nmodel = dispmodel.ndisp;
  add_cell_box();
  bondlist.bonds.clear();
  bondlist.count = 0;
  build_draw_bonds(1);
  viewxform.matrix = identity_3x3();
  viewxform.window = {0, 0, 800, 600};
  apply_view_and_fit();
  viewopt.default_margins = {0.1f, 0.1f, 0.1f};
  // The vertex choice answered OK with the six Cl ticked.
  polyhedra_hooks().choose_atoms = [](const std::string&, const std::string&, const std::vector<std::string>& rows,
                                      std::vector<int>& ticked, int) {
    ticked.clear();
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (rows[r].rfind("Cl", 0) == 0) ticked.push_back(static_cast<int>(r) + 1);
    return 1;
  };
  enter_polyhedra_mode(0, 3);
  for (int na = 1; na <= 32; ++na) {
    pickstate.npick = 1;
    pickstate.pick[1] = na;
    add_polyhedron_at_pick();
  }
  return polytable.npoly == 32;
}

void BM_BuildPolyhedraDisplay(benchmark::State& state) {
  if (!set_up_rock_salt()) {
    state.SkipWithError("rock salt set-up failed");
    return;
  }
  for (auto _ : state) build_polyhedra_display();
  state.counters["records"] = polyset.nrecords;
  state.counters["copies"] = static_cast<double>(polygeom.centres.size());
}
BENCHMARK(BM_BuildPolyhedraDisplay)->Unit(benchmark::kMillisecond);

void BM_DrawPolyhedra4000(benchmark::State& state) {
  reset_display_model();
  reset_polyhedra();
  runstate.gfxwanted = 0;
  std::mt19937 rng(4000);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  std::uniform_int_distribution<int> px(0, 799);
  const int n = 2500;
  dispmodel.ndisp = n;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    dispmodel.xyz[k] = {u(rng), u(rng), u(rng)};
    dispmodel.radius[k] = 0.3f;
    screenpts.screen[k] = {px(rng), px(rng), 5};
  }
  PolySet& s = polyset;
  // Strips of triangles (i, i+1, i+2): about two new edges per triangle.
  for (int r = 1; r <= 4000; ++r) {
    const int a = 1 + (r * 7) % (n - 2), b = a + 1, c = a + 2;
    const int e1 = add_unique_edge(a, b), e2 = add_unique_edge(b, c), e3 = add_unique_edge(a, c);
    s.record[static_cast<std::size_t>(r)] = {e1, e2, e3, 1000 + r / 8};
    s.colour[static_cast<std::size_t>(r)] = 1 + r % 10;
  }
  s.nrecords = 4000;
  viewopt.perspective_distance = static_cast<float>(state.range(0));
  for (auto _ : state) draw_polyhedra(1);
}
BENCHMARK(BM_DrawPolyhedra4000)->Arg(2e7)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
