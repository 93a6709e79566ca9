// Ending the program on a condition the run cannot go on from.
#pragma once

#include <string_view>

namespace pulx {

// Exit statuses of the program.  Anything that failed gives a non-zero
// status, so that a script never mistakes a failure for success.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;    // the run or a job step ended in error
inline constexpr int kExitStopped = 2;  // the program was stopped (see stop_run)

// Writes `text` to the console (standard error) and the listing, then the
// run's closing lines (through stop_closing_routine, which the main
// program sets), closes every unit and ends the process with
// kExitStopped.  The project store's buffers are not written back: a list
// the stop interrupted is never completed with what happened to be
// buffered (its "being written" mark stays on the file).
[[noreturn]] void stop_run(std::string_view text);
extern void (*stop_closing_routine)();

}  // namespace pulx
