// The short steps of %data around the peak search: the supplied peaks
// file (peak positions given by the user instead of a search), the cut of
// the pattern to the range left displayed, the alpha2 correction with its
// display, and the peak-list step after a requested search (listing, the
// optional added-peak search with its review, the final collection).
//
// The %data step calls them in this order: apply_displayed_range,
// alpha2_correction_step (when asked for), peak_search_step
// (peak_search.h, which reads the supplied file when one is given), then
// peak_list_step for a requested search.
#pragma once

#include "pattern/peak_search.h"

namespace pulx {

// Reads the supplied peaks file (the %data directive "exte"): one d
// spacing (or, after "2-th", one two-theta) per line, at most 200, into
// the hand-over to indexing `idx_tth`; `npeak` the number handed over.
// status -1 (with the error box) when the file cannot be opened.
void read_supplied_peaks(int& status);

// Cuts the pattern to view_first..view_last of `pksearch` (nothing when
// that is the whole pattern) and resizes the pattern arrays.
void apply_displayed_range(int& status);

// Strips alpha2 from the counts and shows the result.
void alpha2_correction_step();

// After a requested search and the user's "continue": the unrefined
// listing, the added-peak search and its review when asked for ("more"),
// then the final collection of the peaks.
void peak_list_step(int& status);

// The space-group determination asked for by "finds": the section the
// space-group library installs with `install_space_group_section`; without
// it the step says it is not in this build (status -1).
void space_group_determination(int& status);
void install_space_group_section(void (*section)(int& status));

}  // namespace pulx
