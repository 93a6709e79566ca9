// Test hooks: the one place that reads the PULX_TEST_ variables.
//
// The end-to-end tests make the program fake a full disc, stop at a
// command, fail a kernel, pause, snapshot the store or drive the interface
// from a script, each through an environment variable named PULX_TEST_...
// Those variables act only when the program was started with the test
// switch on its command line (the test kit passes it): a variable left in
// a user's environment changes nothing.
//
//   pulvixan --test-hooks job.pvx          (the switch may stand anywhere)
//
// Every reader of a PULX_TEST_ variable goes through `test_hook`.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The command-line switch that enables the hooks.
inline constexpr const char* kTestHookSwitch = "--test-hooks";

// Removes every test switch from the arguments (argument 0, the program's
// path, is never taken as one) and enables the hooks when there was one.
void take_test_switch(std::vector<std::string>& args);

// The value of the test variable `name` (a name beginning "PULX_TEST_"),
// or nullptr when the hooks are not enabled, the variable is not set, or
// the name is not a test variable's.
const char* test_hook(const char* name);

// For in-process tests: whether the hooks act, set directly.
bool test_hooks_enabled();
void set_test_hooks_enabled(bool on);

}  // namespace pulx
