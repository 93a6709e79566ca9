#include "core/stage_table.h"

#include <map>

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
  it->second(args, status);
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
