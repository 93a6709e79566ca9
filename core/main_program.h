// The program's entry: start-up, the job loop and the closing lines.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Runs the program on its arguments (argument 0 is its own path) and
// returns the process exit status: 0 when everything went well, 1 when
// the run or any job step ended in error.
int main_program(int argc, char** argv);
int main_program(const std::vector<std::string>& args);

// Start values of the run state: mode 0 the full start-up reset, mode 1
// the job switches only (a new project begun in the interface).
void init_state(int mode);

// The CPU lines of the listing for a run of `seconds` CPU seconds.
std::vector<std::string> cpu_time_lines(int seconds);

}  // namespace pulx
