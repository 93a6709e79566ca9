// Benchmark of the automatic build: `automatic_build` on a 500-atom
// P 21/c model (50 zig-zag chains of ten carbons, C-C 1.54 A, at random
// places and directions in a 26 x 28 x 30 A cell, beta 100), the model
// committed, expanded with margins 0.5, grown along the bonds and drawn
// (nothing to draw without the interface).  Reports the atoms added and
// the display points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "core/message_box.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "model/whole_molecules.h"
#include "store/atom_model.h"

namespace {

void BM_AutomaticBuild500AtomsP21c(benchmark::State& state) {
  using namespace pulx;
  testkit::ModelFixture fx;
  fx.cell = {26, 28, 30, 90, 100, 90};
  fx.symbol = "p 21/c";
  fx.content = {{"c", 2000}};
  std::mt19937 rng(500);
  std::uniform_real_distribution<double> u(0.0, 1.0), n(-1.0, 1.0);
  const double cb = std::cos(100.0 * M_PI / 180), sb = std::sin(100.0 * M_PI / 180);
  for (int m = 0; m < 50; ++m) {
    double x = u(rng) * 26, y = u(rng) * 28, z = u(rng) * 30;  // Cartesian start
    double dx = n(rng), dy = n(rng), dz = n(rng);
    const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= l, dy /= l, dz /= l;
    for (int k = 0; k < 10; ++k) {
      const double s = 1.54 * k, w = (k % 2) * 0.9;  // zig-zag off the line
      const double cx = x + s * dx + w * dy, cy = y + s * dy - w * dx, cz = z + s * dz;
      // a along x, c in the x-z plane at beta.
      const double fz = cz / (30 * sb), fx_ = (cx - fz * 30 * cb) / 26, fy = cy / 28;
      fx.atoms.push_back({1, fx_, fy, fz, 1.0, 4.0, 0});
    }
    for (int k = 1; k < 10; ++k) fx.bonds.push_back({10 * m + k, 10 * m + k + 1, 1});
  }
  std::string error;
  if (!testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (save_atom_model(natom(), 1) != 0) {
    state.SkipWithError("no store");
    return;
  }
  load_structure_model(0);
  build_draw_bonds(1);
  int added = 0;
  for (auto _ : state) {
    added = automatic_build();
    reset_build();
  }
  state.counters["added"] = added;
  state.counters["atoms"] = static_cast<double>(natom());
}
BENCHMARK(BM_AutomaticBuild500AtomsP21c)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
