// The stage table: the top routine of each stage, by command code.
//
// The stages live in libraries above job control, so job control keeps a
// table that the program fills at start (app/stages.cpp).  A command whose
// stage is not in the table answers with a clear error ("The %normal stage
// is not available in this build") and status -1: it never succeeds
// silently.
//
// A stage routine gets the run's arguments and sets `status`: 0 done,
// negative an error (reported by the stage itself in the listing), 99 to
// have the job loop call the executor again (it goes on with the next
// command), another positive value a warning (the executor says so and
// goes on with the next command).
#pragma once

#include <functional>
#include <string>

namespace pulx {

inline constexpr int kRunAgain = 99;

struct StageArgs {
  int code = 0;           // the command code being run
  int store_created = 0;  // 1 when the card reader created a new store
  std::string name;       // the coordinate-file name (work-file slot 3) for %fourier and %menu
};
using StageRoutine = std::function<void(StageArgs& args, int& status)>;

// Puts a stage's top routine in the table (replacing any earlier one).
// Codes: 4 %data, 5 %extraction, 6 %normal, 8 %invariants, 9 %phase,
// 10 %fourier, 11 %menu, 15 %sdirect, 16 %polyedra, 17 %recycle,
// 18 %changelabel, 20 %zmatrix, 22 %patterson, 23 %nkaldo, 24 %rietveld.
void register_stage(int code, StageRoutine routine);
bool stage_available(int code);
void clear_stage_table();
// Runs the stage of `code`, or reports that it is not available (-1).
// With PULX_STAGE_TIMES=<file> in the environment each stage run appends
// "%<command> <wall seconds> <CPU seconds>" to that file (bench/road.sh).
void run_stage(int code, StageArgs& args, int& status);

// Releases the executor calls after some stages (the pattern plot arrays
// after %data, %extraction, %normal and %nkaldo; the Fourier work array
// after %fourier).  Without a registered routine nothing is held, so
// nothing happens.
void register_pattern_plot_release(std::function<void()> release);
void register_fourier_work_release(std::function<void()> release);
void release_pattern_plot();
void release_fourier_work();

}  // namespace pulx
