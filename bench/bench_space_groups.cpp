// Interpreting space-group symbols: all 230 standard symbols per
// iteration; the counter gives the time per symbol.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/space_group.h"
#include "store/symblock.h"

namespace {

std::vector<std::string> standard_symbols() {
  // The reference settings of the fixture: the first line of each space-group number.
  std::ifstream in(PULX_SOURCE_DIR "/store/tests/fixtures/space_groups.txt");
  std::vector<std::string> out;
  std::string line;
  int last = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto a = line.find('|'), b = line.find('|', a + 1);
    const int number = std::stoi(line.substr(a + 1, b - a - 1));
    if (number != last) out.push_back(line.substr(0, a));
    last = number;
  }
  return out;
}

void BM_Interpret230(benchmark::State& state) {
  const auto symbols = standard_symbols();
  if (symbols.size() != 230) {
    state.SkipWithError("fixture with the 230 symbols not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& s : symbols) {
      const int status = pulx::set_space_group(s);
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(pulx::symblock.n_sym);
    }
  }
  // Seconds per symbol (shown with its SI prefix, "u" for microseconds).
  state.counters["per_symbol"] = benchmark::Counter(
      static_cast<double>(symbols.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Interpret230)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
