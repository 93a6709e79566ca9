// The %data stage: the data routine (directives, pattern or reflection
// input, reflection generation), the alpha2 step, the peak steps, the
// space-group determination when asked for, and the reflection set-up
// that hands cell, symmetry, reflections and counts to the later stages.
#pragma once

#include <functional>

namespace pulx {

// The stage: new_store is 1 when the project store was created empty by
// this run; caller_mode 0.  status negative on failure.
void data_step(int new_store, int caller_mode, int& status);

// The first half of the stage; caller_mode 1 is the indexing stage's
// reduced entry (no directives, the pattern re-read with the last count).
void data_routine(int& new_store, int caller_mode, int& status);

// The pause between the steps of the stage.  Without graphics it returns
// at once; the interface installs the wait on its "continue" toolbar.
extern std::function<void()> data_wait_for_continue;

// Puts the %data stage into the executor's stage table.
void register_data_stage();

}  // namespace pulx
