// The profile calculations of the extraction that read its bound data
// (cell, radiation and pattern range in extrlink) and the per-cycle
// profile set-up of an interval.  The shapes and laws themselves are in
// profile/profile_functions.h.
#pragma once

#include "profile/profile_functions.h"

namespace pulx {

// 2-theta (degrees) of reflection h, k, l from the bound quarter metric and
// wavelength: 2 asin(min(1, lambda sqrt(Q))).  `beyond` is set when
// lambda sqrt(Q) > 1 or Q is not positive (no real Bragg angle).
double reflection_two_theta(int h, int k, int l, bool* beyond = nullptr);
// Lorentz-polarisation factor at 2-theta (degrees) for the bound radiation;
// 1.0 where |sin theta sin 2theta| is at most `tiny` (the per-cycle set-up
// uses 1e-7, the reflection set-up 1e-9).
double lorentz_polarisation(double tth, double tiny = 1e-7);

// Pattern points of the profile window of a reflection at 2-theta tth
// (degrees) with half range c4, within the point range first..last of an
// interval: low = max(tth - c4, first angle), high = min(tth + c4, last
// angle); q1 = INT((low - first angle)/step) + 2 when a remainder is left,
// else + 1; q2 = INT((high - first angle)/step) + 1; q1 is clipped into the
// range, q2 to its end, and the window holds at least q1.  Uses the
// pattern range bound in extrlink.
void profile_window(double tth, double c4, int first, int last, int& q1, int& q2);

// Per-cycle set-up of entry `interval` of the interval table before the
// profile calculation: Bragg angles from the current cell, width, shape and
// cell guards, zero shift and width hand-over, background of the widened
// point range, starting intensities in cycle 1, Lorentz-polarisation
// factors and the profile-constant rows of the widened reflection range.
// A negative state (a restored fit) is turned into its absolute value.
void prepare_interval_profiles(int cycle, int interval, int& state);

}  // namespace pulx
