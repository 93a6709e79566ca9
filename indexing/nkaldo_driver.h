// The %nkaldo stage: one call is one run of an indexing series (one
// 2-theta-zero shift).  The run reads the control cards, lets the trial
// engine and its sequencer hand over trials, refines them, lists the cells
// found and schedules the next run by putting a copy of the %nkaldo
// command, with its directive lines, behind the running command.
#pragma once

#include <functional>

#include "indexing/control_cards.h"

namespace pulx {

void nkaldo_routine(int& status);

// What follows a run (T already raised): the next run, or the solution
// table when the series has ended.
void schedule_next_run(int& status);

// Inserts "%nkaldo" and the directive lines of the job's first %nkaldo
// command behind the running command; done 1 when queued.  A refused line
// leaves the job as it was (done 0).
void requeue_indexing_command(int& done);

// The routines the driver calls for the engine, the refinement of stored
// trials and the choice of the run's cell.  Tests replace them with
// doubles; `reset_nkaldo_engine` puts the real ones back.
struct NkaldoEngine {
  std::function<void(int& go, int& skip_all)> trials;
  std::function<void(int& result)> next_step;
  std::function<void(const KaldoIntensities&, const KaldoIntensities&)> refine;
  std::function<void(int& stop, int& status)> choose;
};
extern NkaldoEngine nkaldo_engine;
void reset_nkaldo_engine();

// The GUI's cell list of the series; without a display nothing is shown.
void show_indexing_solutions();
void set_indexing_solutions_display(void (*show)());

}  // namespace pulx
