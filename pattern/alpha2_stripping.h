// Alpha2 stripping: removes the K-alpha2 share of a laboratory pattern.
// The alpha2 line is modelled as a histogram of 3, 5 or 7 bars, each a
// wavelength ratio to alpha1 with a (negative) weight; the counts of every
// point are taken as alpha1 intensity and their alpha2 share is taken off
// the two points that bracket each bar's angle.
#pragma once

namespace pulx {

// Strips `obs` of the pattern in place (points 1..npoints) and writes one
// listing line.  hist_bars is 3, 5 or 7.
void strip_alpha2(int hist_bars);

// The same on plain arrays (two-theta in degrees, counts), n points.
void strip_alpha2(int hist_bars, const float* tth, float* obs, int n);

}  // namespace pulx
