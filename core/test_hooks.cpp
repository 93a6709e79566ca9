/*
 * Keeps one process-wide flag, set from the command line or directly, that decides whether test
 * variables are looked up.
 */
#include "core/test_hooks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pulx {

namespace {
bool enabled = false;
}

void take_test_switch(std::vector<std::string>& args) {
  if (args.size() < 2) return;
  const auto first = args.begin() + 1;
  const auto end = std::remove(first, args.end(), std::string(kTestHookSwitch));
  if (end != args.end()) {
    enabled = true;
    args.erase(end, args.end());
  }
}

const char* test_hook(const char* name) {
  // The prefix is 10 characters long, so PULX_STAGE_TIMES gives nullptr even with the hooks
  // enabled.
  if (!enabled || name == nullptr || std::strncmp(name, "PULX_TEST_", 10) != 0) return nullptr;
  return std::getenv(name);
}

bool test_hooks_enabled() { return enabled; }
void set_test_hooks_enabled(bool on) { enabled = on; }

}  // namespace pulx
