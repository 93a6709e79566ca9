// Nested CPU timers of the run (user plus system time of the process).
#pragma once

#include <string_view>

namespace pulx {

// Process CPU time in seconds.
double cpu_seconds();

// Starts a timer; up to 10 may be nested.  An eleventh start stops the
// program with the message "CPUTIME0".  The name is not used.
void CPUTIME0(std::string_view name = {});
// Stops the innermost timer.  Stopping the outermost one stores its
// elapsed time, to the nearest second, as the run's CPU time.  A stop
// without a start stops the program with the message "CPUTIME".
void CPUTIME(std::string_view name = {});

// The run's CPU time in whole seconds (set by the outermost CPUTIME).
int run_cpu_seconds();
// Nesting depth (0 when no timer runs).
int cpu_timer_depth();
// Clears the timer stack (tests, and a new run in one process).
void reset_cpu_timers();

}  // namespace pulx
