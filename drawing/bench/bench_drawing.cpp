// Benchmarks of the stick export (File > Export > Postscript of the
// viewer's scene, listing and file on disc): F0 paracetamol (13 atoms, the
// viewer's bonds), and 2,000 display points with about 2,200 bonds (a
// random chain through a 60 A cell with a branch at every tenth atom),
// without and with labels.  Every bond is tested against every other, so
// the time grows with the square of the bond count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/view_blocks.h"
#include "drawing/drawing_service.h"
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

void run_export(benchmark::State& state, const testkit::SceneSpec& spec) {
  Folder folder;
  install_drawing_service();
  std::string error;
  if (!testkit::build_scene(spec, folder.path.string(), "bench", error)) {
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
  testkit::SceneSpec spec;
  std::string error;
  if (!testkit::f0_scene(spec, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  spec.labels = static_cast<int>(state.range(0));
  run_export(state, spec);
}
BENCHMARK(BM_StickExportF0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StickExport2000Points(benchmark::State& state) {
  testkit::SceneSpec spec;
  spec.cell = {60, 60, 60, 90, 90, 90};
  std::mt19937 rng(2000);
  std::normal_distribution<double> step(0.0, 1.5 / 60.0 / std::sqrt(3.0));
  double p[3] = {0.5, 0.5, 0.5};
  for (int i = 0; i < 2000; ++i) {
    for (double& v : p) v = std::clamp(v + step(rng), 0.02, 0.98);
    spec.atoms.push_back({"c", p[0], p[1], p[2], 3.0});
  }
  for (int i = 1; i < 2000; ++i) spec.bonds.push_back({i, i + 1});
  for (int i = 1; i + 5 <= 2000; i += 10) spec.bonds.push_back({i, i + 5});
  spec.labels = static_cast<int>(state.range(0));
  run_export(state, spec);
}
BENCHMARK(BM_StickExport2000Points)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
