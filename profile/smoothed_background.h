// Background as a smoothed running minimum of the counts: the background
// of the extraction's `smoo` keyword, and the background estimate of the
// peak search (which calls it `estimate_background`).
#pragma once

namespace pulx {

// Works on the n counts counts[0 .. n-1] of a pattern of equal steps
// `step` (degrees 2-theta) and writes background[0 .. n-1].  The counts
// are capped at mean + 2 (mean - min); then, 25 times over the points in
// increasing order, each value is replaced by the mean of the values
// within +-INT(hw/step) points when that mean is lower (updated values
// count at once).  The background of every point becomes the lower of its
// count and the smoothed value.  hw is the half window in degrees
// 2-theta; below one step the capped counts are used as they are.
// Returns the lowest count; with n < 1 nothing is written and 0 returned.
float smoothed_minimum_background(const float* counts, float* background, int n, float step, float hw);

}  // namespace pulx
