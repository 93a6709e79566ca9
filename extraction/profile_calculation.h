// The calculated profile of the interval being fitted and the Le Bail
// update of the reflection intensities, once per least-squares cycle.
#pragma once

namespace pulx {

// For the entry extrfit.interval: builds the calculated profile sum
// Yc = sum over the widened reflection range of I P A (without the scale)
// over the widened point range, and the point marks; in odd cycles (cycle
// 1 of the full pattern counts as even) with the state 0, or in a
// difference mode, shares the net counts among the reflections:
//   I_new = step * sum over the window of I_old P A (y - b) / Yc
// and rebuilds Yc from the new intensities.  In cycle 1 it also sets the
// starting intensities (net counts at each reflection over a unit-intensity
// profile when no starting-intensity source is configured), applies the
// pseudo-translation factor and, in the difference modes, turns the
// pattern into a difference pattern.  state is the driver's cycle_state
// (read only).  A work array that cannot be obtained is reported and sets
// status to -1; the counts are then left as they were at the call.
void calculate_interval_profile(int cycle, int state, int& status);

}  // namespace pulx
