// The %rietveld stage: its entry, the starting values, the controller that
// runs the automatic strategies or the user cycles, the window's Go and
// the end of the stage.
//
// Batch: entry, starting values, the profile strategy then the structure
// strategy with the line-search least squares, and the stage ends as a
// saving end of the window does: list 13 of every phase with the
// parameters-saved word 1, the refined atoms into the model snapshot and
// list 15, the restraints (when any), the cells (list 1), the refined
// reflections (list 6) and the final report; then every work array is
// freed, so that a later %rietveld of the job allocates afresh and starts
// from the saved values.  This end also runs when the refinement returned
// a negative status (the last accepted values are kept and reported); the
// status then goes to the executor.
//
// With the GUI the stage hands over to the Rietveld window (the service of
// rietveld/window_service.h) and returns once it is closed; a build
// without the window runs as in batch and says so.
#pragma once

namespace pulx {

void rietveld_routine(int& status);
void rietveld_starting_values(int& status);
void rietveld_controller(int& status);
void rietveld_go();
void end_rietveld_session();

// The saving end (list 13, atoms, restraints, cells, reflections, final
// report), without a question and without user changes.
void store_rietveld_results(int& status);
// Every work array of the stage freed and the Rietveld-mode word back to 0.
void release_rietveld_arrays();

// The window's answer to "Do you want to save parameters?" when no display
// asks (tests set it): 1 Yes, 2 No.
struct RietSession {
  int save_answer = 2;
  // The atom count of the user-mode parameter count, kept between calls
  // of the controller (0 at program start).
  int n_user_atoms = 0;
};
extern RietSession rietsession;
void reset_rietsession();

// Registers rietveld_routine for %rietveld (command code 24).
void register_rietveld_stage();

}  // namespace pulx
