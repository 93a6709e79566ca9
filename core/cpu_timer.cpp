/*
 * Measures process CPU time with one shared stack of start times, so each CPUTIME0 needs a
 * matching CPUTIME.
 */
#include "core/cpu_timer.h"

#include <array>
#include <cmath>
#include <ctime>

#include "core/stop_run.h"

namespace pulx {
namespace {

constexpr int kMaxDepth = 10;
// Element 0 is unused: depth is raised before the store, so ten timers fill 1 to 10.
std::array<double, kMaxDepth + 1> start_times{};
int depth = 0;
int total_seconds = 0;

}  // namespace

double cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void CPUTIME0(std::string_view) {
  double now = cpu_seconds();
  if (depth >= kMaxDepth) stop_run("CPUTIME0");
  ++depth;
  start_times[static_cast<std::size_t>(depth)] = now;
}

void CPUTIME(std::string_view) {
  double now = cpu_seconds();
  if (depth < 1) stop_run("CPUTIME");
  // Inner stops just lower the depth; 2.5 seconds on the outermost is stored as 3.
  if (depth == 1) total_seconds = static_cast<int>(std::lround(now - start_times[1]));
  --depth;
}

int run_cpu_seconds() { return total_seconds; }
int cpu_timer_depth() { return depth; }

void reset_cpu_timers() {
  depth = 0;
  total_seconds = 0;
  start_times.fill(0.0);
}

}  // namespace pulx
