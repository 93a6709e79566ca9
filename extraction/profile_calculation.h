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

// The background of ordinary interval `entry` solved together with the
// intensities of its reflections: one weighted linear least-squares fit of
// the counts as read (weights 1 / the current calculated counts) by the
// reflections' profiles, each with a free intensity, plus the interval's
// background polynomial about its origin.  The background built from the
// minima of noisy counts lies below the true level (by 10 % and more where
// the peaks leave no gap), and the Le Bail shares put the difference into
// the intensities, most at high angle.  The solved level replaces the one
// from the minima in the interval's background column, within limits: not
// below it (without noise the minima are the level; where the profile
// leaves part of its tails in the counts the polynomial would take them),
// and at most 2.5 standard deviations of the counts above it, the noise
// being measured on the counts themselves (none for a smooth pattern).
// It is not clipped to the counts: under counting noise about half of them
// lie below the background.  The coefficients are left as they were.
// False leaves the column as it was (too few points, a singular system).
// Within the cycles (within_cycles true) and only for noisy counts, the
// solved coefficients become the current ones, which the next cycles
// refine the profile against; without noise nothing changes.
bool solve_background_with_intensities(int entry, bool within_cycles = false);

}  // namespace pulx
