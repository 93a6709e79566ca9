// Graphics start, the job-step panel and the progress lines.  Everything
// here goes through the graphics gateway and does nothing while graphics
// is not wanted, apart from the console notice of a missing display.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

// Opens the display and the main window; without a display turns graphics
// off and writes the framed notice to the console.  The arguments are not
// used.
void start_graphics(int width = 0, int height = 0);

// Status line and progress bar: done = 0 and total = 0 resets and shows
// the bar, done = 0 otherwise hides it, done != 0 sets it to done/total; a
// non-blank text becomes the status text.
void show_progress(std::string_view text, int done, int total);

// Redraws the job-step panel with the current command marked.
void set_job_step();
void draw_job_steps();

// Shows a job-end or run-end message with the time of day in the status
// line and, where the area shows the job-step panel (no picture), beside
// the current command.
void show_final_message(std::string_view text);
// Seconds elapsed since the previous stamp (midnight counted forward).
int elapsed_since_stamp(int now_seconds);

// A notice "Warning" that closes itself after 6000 ms.
void timed_warning(std::string_view text);

// Phasing trials beside the current command.
void trial_progress_line(int set, int sets, int trial, int trials, float cfom, float max_cfom);
void trial_progress_line(int trial, int trials, float cfom, float max_cfom);

// What the Fourier and least-squares recycling report per cycle.
struct CycleProgress {
  enum Kind {
    kLeastSquares,       // "  Final R =" ... " Cycle # " n
    kLeastSquaresSet,    // "Set#" set "  Final R =" ...
    kFourier,            // " Fourier cycle #" n "   R(F)=" ...
    kEmap,               // " E-map   R(F)=" ...
    kSetCycleMinimum,    // "Set #" ... "(A) R =" ... "%   ( minimum =" ...
    kSetCyclePrevious,   // ... "%   (previous =" ...
    kSetCycle            // without a comparison
  };
  Kind kind = kFourier;
  int set = 0;
  int cycle = 0;
  char branch = 'A';
  float r = 0.0f;          // R in percent
  float compared = 0.0f;   // the minimum or previous R in percent
};
// The status text of a recycling cycle (values above 9999 are capped).
std::string cycle_progress_text(const CycleProgress& p);
// Redraws the model with plot style `mode`, then with graphics shows the
// cycle's text in the status line and beside the current command.
void cycle_progress_line(const CycleProgress& p, int mode);

// The current R value in percent after cluster recognition of the model
// (with graphics only); -1 when there is none.
void groups_parameters_line(float& r);

}  // namespace pulx
