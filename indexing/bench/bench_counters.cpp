// Time per call of the indexed-line counters on the 19 PbSO4 test lines
// (gemmi fixture), with the true cell and with a cell 2 % off (the common
// case of the trial engine: most trials fail).
//   build/indexing/bench_indexing --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "indexing/line_counters.h"

namespace {

// The lines sit at indexes 1 to 19 of t; t[0] stays zero because the counter is raised before it
// is used.
struct Lines {
  std::array<float, 31> t{};
  int qmax = 0;
  Lines() {
    std::ifstream in(std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/pbso4_lines.txt");
    std::string line;
    int n = 0;
    while (std::getline(in, line) && n < 19) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      double tth = 0, s2 = 0;
      // The first column is read only to reach the second, which is the value kept.
      s >> tth >> s2;
      t[static_cast<std::size_t>(++n)] = static_cast<float>(s2);
    }
    // The last line in units of 1e-5 plus a margin of 60: a value of 0.2 gives 20060.
    qmax = static_cast<int>(std::lround(t[19] * 1e5)) + 60;
  }
};

// The file is read once, at the first call, and shared by the three benchmarks.
const Lines& lines() {
  static Lines l;
  return l;
}

// By Bragg's law this is the factor of h squared in the squared sine of theta, for an axis at
// right angles to the others. An edge of 8.4798 gives about 0.00825.
float coef(double edge) { return static_cast<float>(1.5405981 * 1.5405981 / (4.0 * edge * edge)); }

void BM_Orthorhombic(benchmark::State& state) {
  // The factor acts on the coefficient, which goes with the inverse square of the edge, so 1.02
  // shortens an edge of 8.4798 to about 8.396.
  const float f = state.range(0) ? 1.02f : 1.0f;
  int count = 0;
  for (auto _ : state) {
    pulx::count_lines_orthorhombic(coef(8.4798) * f, coef(5.3979), coef(6.9596), 19, lines().qmax, count,
                                   lines().t.data(), 20, 40, 5000);
    benchmark::DoNotOptimize(count);
  }
  // The count of the last iteration, reported so that a change in speed can be checked against an
  // unchanged result.
  state.counters["count"] = count;
}
BENCHMARK(BM_Orthorhombic)->Arg(0)->Arg(1);

void BM_Monoclinic(benchmark::State& state) {
  const float f = state.range(0) ? 1.02f : 1.0f;
  int count = 0;
  for (auto _ : state) {
    // The same edges as the orthorhombic case with the fourth coefficient zero, so the two timings
    // describe the same cell.
    pulx::count_lines_monoclinic(coef(8.4798) * f, coef(5.3979), coef(6.9596), 0.0f, 19, lines().qmax, count,
                                 lines().t.data(), 20, 40, 5000);
    benchmark::DoNotOptimize(count);
  }
  state.counters["count"] = count;
}
BENCHMARK(BM_Monoclinic)->Arg(0)->Arg(1);

void BM_Triclinic(benchmark::State& state) {
  const float f = state.range(0) ? 1.02f : 1.0f;
  int count = 0;
  // Built before the loop so that its cost stays out of the timing.
  const std::array<float, 6> c{coef(8.4798) * f, coef(5.3979), coef(6.9596), 0.0f, 0.0f, 0.0f};
  for (auto _ : state) {
    pulx::count_lines_triclinic(c, 19, 16, count, lines().t.data(), 20, 40, 5000);
    benchmark::DoNotOptimize(count);
  }
  state.counters["count"] = count;
}
BENCHMARK(BM_Triclinic)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
