// Background as a smoothed running minimum of the counts: the background
// of the `smoo` keyword of the extraction, and the background estimate of
// the peak search (which calls it `estimate_background`).
#pragma once

namespace pulx {

// Works on the pattern bound in extrlink (counts, background, patrange).
// The counts are capped at mean + 2 (mean - min); then, 25 times over the
// points in increasing order, each value is replaced by the mean of the
// values within +-INT(hw/step) points when that mean is lower (updated
// values count at once).  The background of every point becomes the lower
// of its count and the smoothed value, the origin word of patrange
// receives the lowest count, and the background is marked as frozen
// (extrswitch.noba = 1).  hw is the half window in degrees 2-theta; below
// one step the capped counts are used as they are.
void smoothed_minimum_background(float hw);

// The peak search's name for the same routine.
inline void estimate_background(float hw) { smoothed_minimum_background(hw); }

}  // namespace pulx
