// Agreement of the calculated profile with the counts of an interval: the
// scale, the clipping of counts standing far above the calculated profile,
// the indices R-prof, R-profw and Rp', the convergence state, R-effe
// against a reference structure and the status line.
#pragma once

#include <string>

namespace pulx {

// interval: entry of the interval table; state: the driver's cycle_state
// (in/out); mode 1 does everything, mode 2 only R-effe and the status line
// (showing the Rp' held in rp).  In mode 1, over the interval's plain point
// range with y the counts, b the background and Yc the calculated profile:
//   scale S = sum(y - b) / sum(Yc) in odd cycles (not in state 3);
//   Rp' = 100 sum|y - b - S Yc| / sum|y - b|,
//   R-prof = 100 sum|y - b - S Yc| / sum|y|,
//   R-profw = 100 sqrt(sum (y - b - S Yc)^2/|y| / sum|y|);
// from the middle cycle of the interval on, counts more than an allowed
// fraction above the scaled profile, away from every reflection and below
// the start of the next entry, are lowered to that limit.  The state goes
// to 1 on a first rise of R-prof above 2 per cent of the previous value, to
// 2 on a second one (or on any rise after the first third of the cycles of
// an ordinary interval), back to 0 otherwise; state 3 is left alone.
void profile_agreement(int cycle, int interval, int& state, int mode, float& rp);

// R-profile and weighted R-profile of the entry's fit against the counts
// as the stage read them (`extrlink.obs_read`; the working counts when it
// is not bound), not against the working counts that clipping and gap
// smoothing have edited: rp = 100 sum|y - b - S Yc| / sum|y|,
// rwp = 100 sqrt(sum (y - b - S Yc)^2/|y| / sum|y|) over the entry's
// points.
void observed_pattern_agreement(int interval, float& rp, float& rwp);

// The status-line text of a cycle (80 characters) for the entry, with the
// given Rp'.
std::string agreement_status_text(int cycle, int interval, float rp);

}  // namespace pulx
