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
#include "fourier/tests/f0_pattern_fixture.h"
#include "fourier/edm_section.h"
#include "numeric/density_truncation.h"
#include <algorithm>
#include <numeric>
#include "normal/testkit/structure_fixture.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include <cmath>
#include <string>
#include <vector>

#include "fourier/diagnostic_synthesis.h"
#include "fourier/reference_comparison.h"
#include "core/io_units.h"
#include "core/listing.h"
#include <cstring>
#include "store/cell_blocks.h"
#include "store/origin_translations.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace {

namespace fs = std::filesystem;
using namespace pulx;

// Builds the F0 store in three steps: the fixture is written to a temporary store file and read
// back as bytes, a %normal job runs on those bytes, and the reference phases are added to the
// store that job leaves.
std::vector<std::uint8_t> f0_store() {
  testkit::StructureFixture fx;
  std::string error;
  testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx,
                                  error);
  const fs::path path = fs::temp_directory_path() / ("pulx_bench_f0_" + std::to_string(::getpid()) + ".bin");
  testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error);
  // The phases are collected after write_fixture_store and before the %normal job, keyed by (h, k,
  // l) so that they can be found by index, whatever the order of the reflections.
  std::map<std::tuple<int, int, int>, int> phases;
  for (const auto& r : testkit::stored_fixture_reflections()) phases[{r.h, r.k, r.l}] = r.phase;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are in memory by now, so the file can go; from here on the store travels in
  // RunOptions::binary_files. The process id in its name keeps two runs of the benchmark apart.
  fs::remove(path);
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = bytes;
  auto n = testkit::run_job("%job n\n%structure f0\n%nowindow\n%normal\n%end\n", o);
  auto store = n.file_bytes("f0.bin");
  fouriertest::add_phase_sets(store, phases, {}, error);
  return store;
}

// Runs the road from the measured pattern to phases as one job and returns the store it leaves.
// Without the pattern file the result is empty, which run_fourier turns into a skipped benchmark.
std::vector<std::uint8_t> pbso4_store() {
  const fs::path dat = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / "pbso4" / "pbso4-xray.dat";
  if (!fs::exists(dat)) return {};
  // The path is made canonical, hence absolute and free of "..", so it does not depend on the
  // folder the job runs in.
  auto r = testkit::run_job("%job p\n%structure pbso4\n%nowindow\n%data\ncell 8.482 5.398 6.959 90 90 90\n"
                            "spac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\npatt " +
                            fs::canonical(dat).string() + "\n%extraction\n%normal\n%invariants\n%phase\n%end\n");
  return r.file_bytes("pbso4.bin");
}

// Times complete %fourier jobs, start-up and store opening included; BM_EmptyJob gives that share.
// The directives go straight in front of "%end", so a non-empty string must finish with a newline.
void run_fourier(benchmark::State& state, const std::vector<std::uint8_t>& store, const std::string& name, const std::string& directives) {
  if (store.empty()) {
    state.SkipWithError("the store could not be prepared (measured data absent?)");
    return;
  }
  // The options and the job text are made once, ahead of the loop, so that copying the store into
  // them is not timed.
  testkit::RunOptions o;
  o.binary_files[name + ".bin"] = store;
  const std::string job = "%job b\n%structure " + name + "\n%nowindow\n%fourier\n" + directives + "%end\n";
  for (auto _ : state) {
    auto r = testkit::run_job(job, o);
    if (r.exit_status != 0) state.SkipWithError("the %fourier job failed");
  }
}

// The static keeps the prepared store for the whole process: the library may call this function
// several times while it settles the iteration count, and the preparation runs a job of its own.
// "recycle 0" leaves out the recycling cycles.
void BM_FirstMapF0(benchmark::State& state) {
  static const auto store = f0_store();
  run_fourier(state, store, "f0", "set 1\nrecycle 0\nprin 2\n");
}
void BM_FirstMapPbSO4(benchmark::State& state) {
  static const auto store = pbso4_store();
  run_fourier(state, store, "pbso4", "set 1\nrecycle 0\nprin 2\n");
}
// A plain %fourier (set 1): the first map, 20 recycling cycles and the
// final interpretation.
void BM_RecyclingF0(benchmark::State& state) {
  static const auto store = f0_store();
  run_fourier(state, store, "f0", "set 1\n");
}
void BM_RecyclingPbSO4(benchmark::State& state) {
  static const auto store = pbso4_store();
  run_fourier(state, store, "pbso4", "set 1\n");
}
// The kernel alone on F0 (909 reflections, 13 atoms): kind 0 (one cycle)
// and kind 3 (five least-squares cycles).
void kernel_setup() {
  // 45000 steps of 0.01 degree cover 450 degrees, a full turn and a quarter. The cosine of an
  // angle below 360 degrees is therefore also in the table, 9000 entries further on: entry 0 is
  // sin 0 = 0, entry 9000 is sin 90 = 1 = cos 0.
  consts.sine_table.resize(45000);
  for (int i = 0; i < 45000; ++i)
    consts.sine_table[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(i * 0.01 * M_PI / 180.0));
  testkit::StructureFixture fx;
  std::string error;
  testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx, error);
  testkit::set_up_fixture_crystal(fx, std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen", error);
  // The reset comes before the reflections are appended below, because BM_KernelF0 goes through
  // this setup at each call.
  reset_recycling();
  fourdir.atom_weight.fill(1.0f);
  mapgrid.peak_count = static_cast<int>(fx.atoms.size());
  // The atom arrays count from 1 and the fixture's list from 0, so atom i comes from fx.atoms[i -
  // 1].
  for (std::size_t i = 1; i <= fx.atoms.size(); ++i) {
    const auto& a = fx.atoms[i - 1];
    // An atom whose symbol matches no species keeps species 1. Codes count from 1 while symbol()
    // takes an index from 0.
    int s = 1;
    for (int k = 1; k <= species.n_species; ++k)
      if (lower_case(species.symbol(k - 1)) == a.symbol) s = k;
    atomlist.coord[i] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), 100.0f, 1.0f};
    atomlist.code[i] = s;
    set_biso(static_cast<int>(i), 3.0f);
    peakheights[i] = 100.0f;
  }
  for (const auto& r : fx.reflections) {
    RecyclingReflection x;
    x.h = r.h, x.k = r.k, x.l = r.l;
    // This is (sin(theta) / lambda) squared, from Bragg's law: d = 1 gives 0.25, d = 2 gives
    // 0.0625.
    x.s2 = static_cast<float>(1.0 / (4.0 * r.d * r.d));
    // The group intensity is the reflection's own squared amplitude, with no share from another
    // reflection.
    x.intensity = x.group_i = static_cast<float>(r.f_reference * r.f_reference);
    recycling.refl.push_back(x);
  }
  recycling.count = static_cast<int>(recycling.refl.size());
}
void BM_KernelF0(benchmark::State& state) {
  kernel_setup();
  std::vector<float> table(9);
  const int kind0 = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The kind is set anew in each pass, so a change made through the argument cannot carry over
    // to the next one.
    int kind = kind0;
    // Kind 0 runs with step 1 and one cycle; the other kind registered, 3, runs with step 2 and
    // five cycles.
    recycling.step = kind0 == 0 ? 1 : 2;
    sftryy(kind, 2, kind0 == 0 ? 1 : 5, recycling.count, table, 1);
    benchmark::DoNotOptimize(kind);
  }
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
BENCHMARK(BM_RecyclingF0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecyclingPbSO4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelF0)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyJob)->Unit(benchmark::kMillisecond);

// One phase-difference synthesis (both hands, search, statistics) of 500
// reflections: P 1 on the 128^3 grid, P 21 (b polar) on 2 x 256 x 2.
void BM_DiagnosticSynthesis(benchmark::State& state) {
  const char* group = state.range(0) == 0 ? "p 1" : "p 21";
  set_space_group(group);
  cellmet.a = 7.1f;
  cellmet.b = 9.3f;
  cellmet.c = 11.7f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  specmet.setup_flag = 0;
  setup_cell_metric();
  jobopts.reference_switch = 1;
  std::vector<int> hkl, ref, cur;
  std::vector<float> w;
  unsigned seed = 12345;
  // A linear congruential generator on unsigned wrap-around, with a fixed seed so that each call
  // times the same reflections. The shift drops the low 8 bits, which repeat with short periods in
  // such a generator.
  auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int j = 0; j < 500; ++j) {
    // The remainder 0 .. 18 becomes an index from -9 to 9; three in a row form one reflection,
    // matched by one entry each in ref, cur and w.
    hkl.insert(hkl.end(), {int(next() % 19) - 9, int(next() % 19) - 9, int(next() % 19) - 9});
    ref.push_back(int(next() % 360));
    cur.push_back(int(next() % 360));
    w.push_back(1.0f);
  }
  float area[4];
  for (auto _ : state) {
    diagnostic_fft_synthesis(1, hkl.data(), ref.data(), cur.data(), 500, 0, w.data(), area, 0);
    benchmark::DoNotOptimize(area);
  }
  // The grid is read once the loop is over and rounded to whole numbers, since the factors are not
  // integers by type.
  state.SetLabel(std::string(group) + " grid " + std::to_string(std::lround(originsh.grid_factor[0])) + "x" +
                 std::to_string(std::lround(originsh.grid_factor[1])) + "x" +
                 std::to_string(std::lround(originsh.grid_factor[2])));
}
BENCHMARK(BM_DiagnosticSynthesis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Electron density modification: the whole "edmo" job on the F0-pattern
// store (set 1), and one EDM cycle (synthesis, truncation, inverse
// transform, weights) in-process on F0's 909 reflections, grid 24 x 54 x 24.
void BM_EdmJobF0Pattern(benchmark::State& state) {
  // The store is prepared ahead of run_fourier's loop, so only the job itself is timed.
  std::vector<std::uint8_t> store;
  std::string error;
  if (!fouriertest::f0_pattern_store(store, error)) {
    state.SkipWithError("the F0-pattern store could not be prepared");
    return;
  }
  run_fourier(state, store, "f0", "edmo\nset 1\n");
}
BENCHMARK(BM_EdmJobF0Pattern)->Unit(benchmark::kMillisecond);

void BM_EdmCycleF0(benchmark::State& state) {
  testkit::StructureFixture fx;
  std::string error;
  testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx,
                                  error);
  if (!testkit::set_up_fixture_crystal(fx, std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen", error)) {
    state.SkipWithError("the F0 crystal could not be set up");
    return;
  }
  reset_edmstat();
  reset_edmrun();
  mapgrid.nx = 24;
  mapgrid.ny = 54;
  mapgrid.nz = 24;
  const int n = static_cast<int>(fx.reflections.size());
  EdmArrays a;
  a.allocate(n);
  double sum2 = 0.0;
  for (const auto& r : fx.reflections) sum2 += r.f_reference * r.f_reference;
  for (int i = 0; i < n; ++i) {
    const auto& r = fx.reflections[static_cast<std::size_t>(i)];
    a.hkl[3 * static_cast<std::size_t>(i)] = r.h;
    a.hkl[3 * static_cast<std::size_t>(i) + 1] = r.k;
    a.hkl[3 * static_cast<std::size_t>(i) + 2] = r.l;
    // Dividing by the root mean square of F makes the mean square of e_obs equal to 1: amplitudes
    // 3 and 4 have mean square 12.5, so they become about 0.85 and 1.13.
    a.e_obs[static_cast<std::size_t>(i)] = static_cast<float>(r.f_reference / std::sqrt(sum2 / n));
    // The remainder is taken after rounding, so 359.7 becomes 360 and then 0.
    a.phase[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(r.phase_reference)) % 360;
    a.weight[static_cast<std::size_t>(i)] = 1.0f;
    a.phase_code[static_cast<std::size_t>(i)] = 13;
  }
  edmrun.n0 = 200;
  for (auto _ : state) {
    int count = n;
    // Integer division: F0's 909 reflections leave 709 beyond the first 200, and 709 / 6 gives
    // 118.
    edm_cycle(1, 1, 1, (n - 200) / 6, count, a);
    benchmark::DoNotOptimize(a.weight.data());
  }
}
BENCHMARK(BM_EdmCycleF0)->Unit(benchmark::kMillisecond);
// One comparison with a reference structure (summary only): P 21/c with
// 40 reference atoms and 60 peaks (8 origins, 4 operators), and P 1 with
// 200 reference atoms and 200 peaks (every peak an anchor, both hands).
// The reference file is written once to a temporary folder; the listing
// goes to a scratch file.
void BM_CompareWithReference(benchmark::State& state) {
  const bool triclinic = state.range(0) == 1;
  const int nref = triclinic ? 200 : 40, npeaks = triclinic ? 200 : 60;
  set_space_group(triclinic ? "p 1" : "p 21/c");
  cellmet.a = 10.1f;
  cellmet.b = 12.3f;
  cellmet.c = 14.7f;
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = triclinic ? 90.0f : 104.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  jobopts.reference_switch = 1;
  jobopts.print_level = 0;
  species.n_species = 1;
  // Copies exactly four characters, the symbol padded with blanks and no terminating null.
  std::memcpy(species.species_symbol[0], "c   ", 4);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pulx_bench_reference_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Only the name is set here; the reference file written below shares its folder and stem, with
  // the ending .fra.
  filenames.work[kSlotBin] = (dir / "bench.bin").string();
  unsigned seed = 4711;
  // Keeps 16 bits of the state and divides by 65536, giving values from 0 up to but not including
  // 1, exact in a float.
  auto next = [&seed]() { return static_cast<float>((seed = seed * 1103515245u + 12345u) >> 8 & 0xffff) / 65536.0f; };
  {
    // The enclosing block closes the stream, so the reference file is complete on disk before the
    // first comparison.
    std::ofstream out(dir / "bench.fra");
    for (int i = 0; i < nref; ++i) {
      const float x = next(), y = next(), z = next();
      out << "C" << i + 1 << " " << x << " " << y << " " << z << "\n";
      if (i < npeaks) {
        // Each peak a little off its atom; the triclinic list moved by an
        // arbitrary origin.
        const float t = triclinic ? 0.37f : 0.0f;
        // The offset of 0.004 along a is about 0.04 Å in this cell. In P 1 the list is also moved
        // by 0.37 along a and b but not c, without wrapping: x = 0.9 is stored as 1.274.
        atomlist.coord[static_cast<std::size_t>(i + 1)] = {x + t + 0.004f, y + t, z, 100.0f, 1.0f};
        atomlist.code[static_cast<std::size_t>(i + 1)] = 100;
      }
    }
  }
  // Adds peaks that belong to no reference atom: 20 of them in P 21/c, at half the height of the
  // others, and none in P 1, where both counts are 200.
  for (int i = nref; i < npeaks; ++i) {
    atomlist.coord[static_cast<std::size_t>(i + 1)] = {next(), next(), next(), 50.0f, 1.0f};
    atomlist.code[static_cast<std::size_t>(i + 1)] = 100;
  }
  mapgrid.peak_count = npeaks;
  mapgrid.nwant = npeaks;
  io::open_unit(kListingUnit, (dir / "listing.out").string(), io::Status::Replace, io::Form::Formatted,
                io::Access::Sequential);
  for (auto _ : state) compare_with_reference(0);
  // The unit is closed before the listing is read back for the label.
  io::close_unit(kListingUnit);
  // The label carries the count of atoms found by the last summary of the
  // first hand.
  std::string found = "?";
  {
    std::ifstream in(dir / "listing.out");
    std::string line;
    // Later matches overwrite earlier ones, so the last summary counts; lines with " (E) " are
    // passed over. The searched text is 6 characters long, so p + 6 is where the three-character
    // count begins. Without a match the label shows "?".
    while (std::getline(in, line))
      if (const std::size_t p = line.find(" VEL, "); p != std::string::npos && line.find(" (E) ") == std::string::npos)
        found = line.substr(p + 6, 3);
  }
  std::filesystem::remove_all(dir);
  state.SetLabel(std::string(triclinic ? "p 1" : "p 21/c") + ", " + std::to_string(nref) + " reference atoms, " +
                 std::to_string(npeaks) + " peaks, found " + std::string(trimmed(found)));
}
// Argument 0 is P 21/c and 1 is P 1, whereas BM_DiagnosticSynthesis has P 1 at 0.
BENCHMARK(BM_CompareWithReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
