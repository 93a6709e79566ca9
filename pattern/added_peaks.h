// Added peaks for cluster refinement (the %data directive "more"): after
// a requested search, weaker peaks hidden in the shoulders and tails of
// every overlap group are looked for on the residual left when the
// group's peaks are subtracted.  Peaks found are appended with flag 2:
// they take part in the profile refinement of their group but are not
// handed to indexing.
#pragma once

namespace pulx {

// The whole step (with graphics, not during a pattern-window rerun):
// every group searched while the list has room, the new peaks checked,
// the list cleaned and stored, the user told how many were added.
// `added_state` becomes 2 when peaks were added, 0 otherwise.
void search_added_peaks();

// Up to three new candidates inside the point window s..e of group g
// (the group whose first peak is g); accepted ones are appended with
// flag 2.  lowest receives the lowest count of the window.
void find_added_peaks_in_group(int s, int e, int g, float& lowest);

// Valley test of added peak k at two-theta t with height h: rejected
// (flag 0) when no count between its neighbours lies below it, or when it
// does not stand 1.3 times above the mean count of its valley-to-valley
// span.
void check_added_peak(float t, float h, int k);

}  // namespace pulx
