#include "core/stage_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/cpu_timer.h"
#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/text_utils.h"

namespace pulx {
namespace {

std::map<int, StageRoutine>& table() {
  static std::map<int, StageRoutine> t;
  return t;
}
std::function<void()>& pattern_release() {
  static std::function<void()> f;
  return f;
}
std::function<void()>& fourier_release() {
  static std::function<void()> f;
  return f;
}

// The stage times of a benchmark (PULX_STAGE_TIMES=<file>): one line
// "<command> <wall seconds> <CPU seconds>" appended per stage run.  The
// file is the benchmark's, not the run's: it is written with stdio, never
// through the run's units, so that it cannot change the run or its outcome.
void append_stage_time(int code, double wall, double cpu) {
  const char* path = std::getenv("PULX_STAGE_TIMES");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%%%s %.6f %.6f\n", std::string(trimmed(command_name(code))).c_str(), wall, cpu);
    std::fclose(f);
  }
}

}  // namespace

void register_stage(int code, StageRoutine routine) { table()[code] = std::move(routine); }
bool stage_available(int code) {
  auto it = table().find(code);
  return it != table().end() && it->second;
}
void clear_stage_table() {
  table().clear();
  pattern_release() = nullptr;
  fourier_release() = nullptr;
}

void run_stage(int code, StageArgs& args, int& status) {
  args.code = code;
  auto it = table().find(code);
  if (it == table().end() || !it->second) {
    report_error("The %" + std::string(trimmed(command_name(code))) +
                 " stage is not available in this build");
    status = -1;
    return;
  }
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = cpu_seconds();
  it->second(args, status);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall0;
  append_stage_time(code, wall.count(), cpu_seconds() - cpu0);
}

void register_pattern_plot_release(std::function<void()> release) { pattern_release() = std::move(release); }
void register_fourier_work_release(std::function<void()> release) { fourier_release() = std::move(release); }
void release_pattern_plot() {
  if (pattern_release()) pattern_release()();
}
void release_fourier_work() {
  if (fourier_release()) fourier_release()();
}

}  // namespace pulx
