// Benchmarks of the picture export (File > Export > Postscript of the
// viewer's scene, listing and file on disc).  Sticks: F0 paracetamol (13
// atoms, the viewer's bonds), and 2,000 display points with about 2,200
// bonds (a random chain through a 60 A cell with a branch at every tenth
// atom), without and with labels.  Every bond is tested against every
// other, so the time grows with the square of the bond count.  Sticks &
// Balls: F0, and 300 atoms with 350 bonds (a random chain through a 20 A
// cell with a branch at every sixth atom), and the bonds-behind-bonds
// stage `intrs` of that scene on its own (every band line against every
// strip of every other band).  Ellipsoids: F0 with every atom anisotropic
// and labels on, with the shares of the nine principal-ellipse steps and of
// the octant shading in the export's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/view_blocks.h"
#include "drawing/bond_hiding.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_service.h"
#include "store/workspace.h"
#include "drawing/testkit/scene_fixture.h"
#include "model/display_model.h"
#include "model/export_structure.h"

namespace {

namespace fs = std::filesystem;
using namespace pulx;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("pulx_bench_drawing_" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(path);
    io::open_unit(kListingUnit, (path / "listing.out").string(), io::Status::Replace, io::Form::Formatted,
                  io::Access::Sequential);
  }
  ~Folder() {
    testkit::close_scene();
    io::close_unit(kListingUnit);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void run_export(benchmark::State& state, const testkit::SceneSpec& desc) {
  Folder folder;
  install_drawing_service();
  std::string error;
  if (!testkit::build_scene(desc, folder.path.string(), "bench", error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    if (export_structure(7, 20) != 0) {
      state.SkipWithError("the export failed");
      return;
    }
  }
  state.counters["points"] = dispmodel.ndisp;
  state.counters["bonds"] = drawbonds.nbond;
  state.counters["file_kB"] = static_cast<double>(fs::file_size(folder.path / "bench.ps")) / 1024.0;
}

void BM_StickExportF0(benchmark::State& state) {
  testkit::SceneSpec desc;
  std::string error;
  if (!testkit::f0_scene(desc, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  desc.labels = static_cast<int>(state.range(0));
  run_export(state, desc);
}
BENCHMARK(BM_StickExportF0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StickExport2000Points(benchmark::State& state) {
  testkit::SceneSpec desc;
  desc.cell = {60, 60, 60, 90, 90, 90};
  std::mt19937 rng(2000);
  std::normal_distribution<double> step(0.0, 1.5 / 60.0 / std::sqrt(3.0));
  double p[3] = {0.5, 0.5, 0.5};
  for (int i = 0; i < 2000; ++i) {
    for (double& v : p) v = std::clamp(v + step(rng), 0.02, 0.98);
    desc.atoms.push_back({"c", p[0], p[1], p[2], 3.0});
  }
  for (int i = 1; i < 2000; ++i) desc.bonds.push_back({i, i + 1});
  for (int i = 1; i + 5 <= 2000; i += 10) desc.bonds.push_back({i, i + 5});
  desc.labels = static_cast<int>(state.range(0));
  run_export(state, desc);
}
BENCHMARK(BM_StickExport2000Points)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BallExportF0(benchmark::State& state) {
  testkit::SceneSpec desc;
  std::string error;
  if (!testkit::f0_scene(desc, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  desc.plot_style = 4;
  run_export(state, desc);
}
BENCHMARK(BM_BallExportF0)->Unit(benchmark::kMillisecond);

void BM_EllipsoidExportF0(benchmark::State& state) {
  testkit::SceneSpec desc;
  std::string error;
  if (!testkit::f0_scene(desc, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double u0 = 3.0 / (8.0 * 3.141592653589793 * 3.141592653589793);
  for (auto& a : desc.atoms) a.u = {1.4 * u0, 0.8 * u0, 0.8 * u0, 0.0, 0.0, 0.0};
  desc.plot_style = 8;
  desc.labels = 1;
  drawstate.section_seconds = drawstate.shading_seconds = 0.0;
  const auto t0 = std::chrono::steady_clock::now();
  run_export(state, desc);
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (total > 0.0) {
    state.counters["sections_pct"] = 100.0 * drawstate.section_seconds / total;
    state.counters["shading_pct"] = 100.0 * drawstate.shading_seconds / total;
  }
}
BENCHMARK(BM_EllipsoidExportF0)->Unit(benchmark::kMillisecond);

testkit::SceneSpec ball_scene_300() {
  testkit::SceneSpec desc;
  desc.cell = {20, 20, 20, 90, 90, 90};
  desc.plot_style = 4;
  std::mt19937 rng(300);
  std::normal_distribution<double> step(0.0, 1.5 / 20.0 / std::sqrt(3.0));
  double p[3] = {0.5, 0.5, 0.5};
  for (int i = 0; i < 300; ++i) {
    for (double& v : p) v = std::clamp(v + step(rng), 0.05, 0.95);
    desc.atoms.push_back({i % 7 == 0 ? "o" : "c", p[0], p[1], p[2], 3.0});
  }
  for (int i = 1; i < 300; ++i) desc.bonds.push_back({i, i + 1});
  for (int i = 1; i + 3 <= 300 && desc.bonds.size() < 350; i += 6) desc.bonds.push_back({i, i + 3});
  return desc;
}

void BM_BallExport300Atoms(benchmark::State& state) { run_export(state, ball_scene_300()); }
BENCHMARK(BM_BallExport300Atoms)->Unit(benchmark::kMillisecond);

// `intrs` alone, on the bond band list the export of the same scene left
// in `store`.
void BM_BallIntrs300Atoms(benchmark::State& state) {
  Folder folder;
  install_drawing_service();
  std::string error;
  if (!testkit::build_scene(ball_scene_300(), folder.path.string(), "bench", error) || export_structure(7, 20) != 0) {
    state.SkipWithError("the export failed");
    return;
  }
  const int start = drawptr.interval_start;
  long long records = 0;
  for (auto _ : state) {
    listptr.list_index = start;
    listptr.limit = kStoreArrayWords;
    if (intrs() != 0) {
      state.SkipWithError("intrs failed");
      return;
    }
    records = (listptr.list_index - start) / 5;
  }
  state.counters["bands"] = drawptr.band_count;
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_BallIntrs300Atoms)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
