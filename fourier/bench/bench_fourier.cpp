// The first map of a %fourier command, run by the built program on a
// prepared store: coefficients, transform, peak search with READPLANES,
// cluster recognition and the listing, the map file.  F0 (exact data,
// list 16 from the reference phases) and the measured PbSO4 road (store
// left by %data .. %phase, prepared once).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/testkit/job_run.h"
#include "fourier/tests/phase_sets_fixture.h"
#include "normal/testkit/structure_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace pulx;

std::vector<std::uint8_t> f0_store() {
  testkit::StructureFixture fx;
  std::string error;
  testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx,
                                  error);
  const fs::path path = fs::temp_directory_path() / ("pulx_bench_f0_" + std::to_string(::getpid()) + ".bin");
  testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error);
  std::map<std::tuple<int, int, int>, int> phases;
  for (const auto& r : testkit::stored_fixture_reflections()) phases[{r.h, r.k, r.l}] = r.phase;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = bytes;
  auto n = testkit::run_job("%job n\n%structure f0\n%nowindow\n%normal\n%end\n", o);
  auto store = n.file_bytes("f0.bin");
  fouriertest::add_phase_sets(store, phases, {}, error);
  return store;
}

std::vector<std::uint8_t> pbso4_store() {
  const fs::path dat = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / "pbso4" / "pbso4-xray.dat";
  if (!fs::exists(dat)) return {};
  auto r = testkit::run_job("%job p\n%structure pbso4\n%nowindow\n%data\ncell 8.482 5.398 6.959 90 90 90\n"
                            "spac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\npatt " +
                            fs::canonical(dat).string() + "\n%extraction\n%normal\n%invariants\n%phase\n%end\n");
  return r.file_bytes("pbso4.bin");
}

void run_fourier(benchmark::State& state, const std::vector<std::uint8_t>& store, const std::string& name) {
  if (store.empty()) {
    state.SkipWithError("the store could not be prepared (measured data absent?)");
    return;
  }
  testkit::RunOptions o;
  o.binary_files[name + ".bin"] = store;
  const std::string job = "%job b\n%structure " + name + "\n%nowindow\n%fourier\nset 1\nrecycle 0\nprin 2\n%end\n";
  for (auto _ : state) {
    auto r = testkit::run_job(job, o);
    if (r.exit_status != 0) state.SkipWithError("the %fourier job failed");
  }
}

void BM_FirstMapF0(benchmark::State& state) {
  static const auto store = f0_store();
  run_fourier(state, store, "f0");
}
void BM_FirstMapPbSO4(benchmark::State& state) {
  static const auto store = pbso4_store();
  run_fourier(state, store, "pbso4");
}
// The same job with "%end" only: the start-up and store opening that the
// two figures above include.
void BM_EmptyJob(benchmark::State& state) {
  static const auto store = f0_store();
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store;
  for (auto _ : state) testkit::run_job("%job b\n%structure f0\n%nowindow\n%end\n", o);
}

BENCHMARK(BM_FirstMapF0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstMapPbSO4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyJob)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
