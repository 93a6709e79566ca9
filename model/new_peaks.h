// The new-peaks step of the map stage as the viewer serves it: every new
// peak moved to its symmetry copy nearest to the accepted atoms with its
// selection-list line, and the final results (unlabelled peaks dropped,
// the list ordered by height, the FINAL RESULTS table, cluster recognition
// and the new codes).
#pragma once

#include "core/gui_text.h"

#include <array>
#include <string>

namespace pulx {

// `newpeaks_words`: set by the map stage's new-peaks step before it calls
// the two routines below.
struct NewPeaksWords {
  int n_old = 0;     // accepted atoms before the new peaks
  int n_new = 0;     // new peaks, atoms n_old + 1 .. n_old + n_new
  int map_mode = 0;  // -3: rescale the heights of the kept peaks
};
extern NewPeaksWords newpeaks_words;
void reset_newpeaks_words();


// The selection-list line of peak j (60 characters; "@" or a NUL in
// column 37).
std::string new_peak_line(int j, float height, const std::string& label8, double dmin, bool last);

void show_new_peaks_model();
// n = 0: returns the number of unlabelled new peaks (species 9) and stops
// when there are any; otherwise (or with n != 0 on entry) drops them and
// closes the step with n = 0.  Returns 0, or -1 when cluster recognition
// is not available or failed (the table is printed, the codes stay).
int print_final_results(int& n);

}  // namespace pulx
