// Wall time of the trial engine: one sequence cubic to monoclinic (each
// system with both volume passes, adaptive mode) on the 19 test lines of
// peaks picked from the measured PbSO4 pattern, and the triclinic main
// test on the P 1 line list of the tests.  The set-up (control cards) is
// outside the timing; the driver's refinement is replaced by taking every
// stored trial at once.
//   build/indexing/bench_trial_engine --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "indexing/control_cards.h"
#include "indexing/kaldo_input.h"
#include "indexing/kaldo_state.h"
#include "indexing/trial_engine.h"
#include "pattern/pattern_blocks.h"
#include "store/pattern_lists.h"

namespace {

using namespace pulx;

const std::string kDir = std::filesystem::temp_directory_path() / "pulx_bench_trial_engine";

// Peaks of the measured pattern: local maxima of the 5-point smoothed
// counts standing well above the lowest count within 1 degree, at the
// centroid of their five points above that background.  The first 25.
std::vector<double> measured_pbso4_peaks() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/../shared/data/real/pbso4/pbso4-xray.dat");
  if (!in) return {};
  double start = 0, step = 0, end = 0;
  std::string header;
  std::getline(in, header);
  std::istringstream(header) >> start >> step >> end;
  std::vector<double> c;
  double v = 0;
  while (in >> v) c.push_back(v);
  const int n = static_cast<int>(c.size());
  std::vector<double> s(c.size(), 0.0);
  for (int i = 2; i + 2 < n; ++i) s[i] = (c[i - 2] + c[i - 1] + c[i] + c[i + 1] + c[i + 2]) / 5.0;
  std::vector<double> out;
  const int w = static_cast<int>(1.0 / step);
  for (int i = w; i + w < n && out.size() < 25; ++i) {
    bool top = true;
    for (int k = 1; k <= 3 && top; ++k) top = s[i] >= s[i - k] && s[i] > s[i + k];
    if (!top) continue;
    double bg = c[i];
    for (int k = -w; k <= w; ++k) bg = std::min(bg, c[i + k]);
    if (s[i] - bg < 6.0 * std::sqrt(std::max(bg, 1.0)) + 30.0) continue;
    double sw = 0, sx = 0;
    for (int k = -2; k <= 2; ++k) {
      const double y = std::max(0.0, c[i + k] - bg);
      sw += y;
      sx += y * (start + step * (i + k));
    }
    if (sw > 0) out.push_back(sx / sw);
  }
  return out;
}

std::vector<double> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/" + name);
  std::vector<double> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    double t = 0;
    std::istringstream(line) >> t;
    out.push_back(t);
  }
  return out;
}

// The stage's set-up of a search from these peaks and control lines.
bool set_up(const std::vector<double>& tth, const std::vector<std::string>& cards) {
  io::close_all_units();
  std::filesystem::create_directories(kDir);
  std::filesystem::current_path(kDir);  // the stage writes nkaldo.pea in the current folder
  reset_pattern_blocks();
  reset_peaklist();
  reset_kaldocom();
  reset_kaldocard();
  reset_jobcards();
  runstate.gfxwanted = 0;
  datasets.wavelength = 1.5406f;
  filenames.work[kSlotBin] = kDir + "/struct.bin";
  peaklist.npeak = static_cast<int>(tth.size());
  for (std::size_t k = 0; k < tth.size(); ++k) {
    idxpeaks.idx_tth[k + 1] = static_cast<float>(tth[k]);
    idxpeaks.idx_rel_int[k + 1] = static_cast<float>(100.0 - static_cast<double>(k));
    peaklist.peak_tth[k + 1] = static_cast<float>(tth[k]);
  }
  jobcards.ipos = 1;
  jobcards.idir = 0;
  jobcards.ndir[1] = static_cast<int>(cards.size());
  for (std::size_t k = 0; k < cards.size(); ++k) jobcards.buffer[k + 1] = ff::pad(cards[k], 80);
  io::open_unit(kListingUnit, kDir + "/listing.out", io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  io::open_unit(kLongOutputUnit, kDir + "/nkaldo.out", io::Status::Replace, io::Form::Formatted,
                io::Access::Sequential);
  io::open_unit(kCondensedUnit, kDir + "/condens.out", io::Status::Replace, io::Form::Formatted,
                io::Access::Sequential);
  int status = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  if (status != 0) return false;
  if (io::open_unit(kKaldoInputUnit, kDir + "/struct.new", io::Status::Old, io::Form::Formatted,
                    io::Access::Sequential) != io::kOk)
    return false;
  KaldoIntensities in{}, copy{};
  read_control_cards(in, copy);
  return kaldocard.stop_switch == 0;
}

// Engine calls until the sequence ends; returns the trials handed over.
int run_sequence(int& calls, int& best_count) {
  int handed = 0;
  calls = 0;
  for (;;) {
    int go = 1, skip = 0;
    indexing_trials(go, skip);
    ++calls;
    for (int i = 1; i <= kaldocom.stored.n; ++i) best_count = std::max(best_count, kaldocom.stored.count[i]);
    int result = 0;
    for (;;) {
      next_indexing_step(result);
      if (result != 1) break;
      ++handed;
    }
    if (result == 3 || go == 0) break;
  }
  return handed;
}

void BM_SequenceMeasuredPbso4(benchmark::State& state) {
  const auto peaks = measured_pbso4_peaks();
  if (peaks.size() < 25) {
    state.SkipWithError("measured PbSO4 pattern not found beside the project");
    return;
  }
  int calls = 0, handed = 0, best = 0, use = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!set_up(peaks, {})) {
      state.SkipWithError("set-up failed");
      return;
    }
    use = kaldocom.use;
    state.ResumeTiming();
    handed = run_sequence(calls, best);
  }
  state.counters["test_lines"] = use;
  state.counters["engine_calls"] = calls;
  state.counters["trials_handed"] = handed;
  state.counters["best_count"] = best;
}
BENCHMARK(BM_SequenceMeasuredPbso4)->Unit(benchmark::kMillisecond);

void BM_TriclinicMainTest(benchmark::State& state) {
  const auto lines = fixture_lines("engine_tric.txt");
  int calls = 0, handed = 0, best = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!set_up(lines, {"tric=1,"})) {
      state.SkipWithError("set-up failed");
      return;
    }
    // The dominant-zone call first, outside the timing.
    int go = 1, skip = 0;
    indexing_trials(go, skip);
    int r = 0;
    do next_indexing_step(r);
    while (r == 1);
    state.ResumeTiming();
    handed = run_sequence(calls, best);
  }
  state.counters["engine_calls"] = calls;
  state.counters["trials_handed"] = handed;
  state.counters["best_count"] = best;
}
BENCHMARK(BM_TriclinicMainTest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
