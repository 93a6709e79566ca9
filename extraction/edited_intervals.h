// The checks after the user edited the interval limits in the pattern
// window, and the refit of an edited interval background.
#pragma once

#include <array>

#include "extraction/extraction_blocks.h"

namespace pulx {

// The point limits of every entry before the edit (kept by the pattern
// window's interval edit before it writes the edited ones).
struct IntervalsBefore {
  template <class T>
  using Entries = std::array<T, kIntervalEntries + 1>;
  Entries<int> first_point{}, last_point{}, wide_first_point{}, wide_last_point{};
};
extern IntervalsBefore intervalsbefore;
// The state the checks carry between calls: the half-height positions of
// the last standard-peak analysis and the replacement weight of the last
// refit.
struct EditCheckState {
  float half_left = 0.0f, half_right = 0.0f;
  float replacement_weight = 0.0f;
};
extern EditCheckState editcheck;
void reset_edited_intervals();

// Copies the point limits of every entry into `intervalsbefore`.
void keep_interval_limits();

// Checks the edited intervals: 0 accepted, -1 refused (a warning shown,
// the refused limits back in `intervals` and in guirun's edit limits).
void check_user_intervals(int& status);
// Reflections and widened ranges of entries 1 .. count-1, entry count
// rebuilt; error 1 and entry the number (entry - 1) of the last entry
// without reflections.
void assign_interval_reflections(int& error, int& entry);
// Analyses entry 1 (zero shift, profile parameters, range factor); the
// width at half maximum, or -1 when the maximum lies on an edge of the
// range (nothing changed then).
float analyse_standard_peak();
// Refits the background of the entry shown (plotstate.interval_view):
// code 0 from its points as stored, 1 from the cleaned points.
void recompute_background(int code);
void fit_edited_background(int code, int& status);

}  // namespace pulx
