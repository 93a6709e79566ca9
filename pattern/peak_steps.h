// The steps of the %data stage around the peak search: the cut of the
// pattern to the range left displayed, the alpha2 correction with its
// display, and the calls into the peak search, the supplied peaks file,
// the peak-list step and the space-group determination.
#pragma once

namespace pulx {

// Cuts the pattern to view_first..view_last of `pksearch` (nothing when
// that is the whole pattern) and resizes the pattern arrays.
void apply_displayed_range(int& status);

// Strips alpha2 from the counts and shows the result.
void alpha2_correction_step();

// The peak search of the pattern.  A search asked for by the directives
// (a peak search or a supplied peaks file) is not in this build and fails
// with a clear message; the automatic search of a plain run is left out
// with a listing note.
void peak_search_step(int& status);

// The peak-list step after a requested search (not in this build).
void peak_list_step(int& status);

// The space-group determination asked for by "finds" (not in this build).
void space_group_determination(int& status);

}  // namespace pulx
