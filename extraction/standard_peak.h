// The standard peak of the extraction: one well-resolved peak of the
// pattern, chosen among the first 20 peaks of the peak search (narrow,
// early, isolated, falling to the background on both sides), whose width
// at half height measured on the pattern gives the starting profile, whose
// offset from its reflection gives the zero-shift estimate, and whose range
// becomes entry 1 of the interval table.
#pragma once

namespace pulx {

// Reads the peak list (the store's list 39), the reflection list (sorted),
// the pattern and the switches `zero_given`, `zero`, `nosi`, the profile
// code and the neutron switch.  Writes p1..p6 of `profpar`, the saved
// profile values, `zero` (degrees theta) and `profile_range` of the
// extraction settings, the chosen peak's FWHM in the peak list and entry 1
// of `intervals`.  Hands back the FWHM of the standard peak, the initial
// peak width (profile range in units of the FWHM, 2 to 15, or
// peak_width_given when positive) and a warning flag (1: the top of the
// peak lies within 4 points of an end of its range).
//
// With `nosi` only the default profile is set (FWHM 10 steps, range 7;
// the initial peak width is left as it was).  Without `nosi` an empty peak
// list is an error (status -1, reported): there is no peak to start from.
void select_standard_peak(float peak_width_given, float& fwhm, float& initial_width, int& warning, int& status);

}  // namespace pulx
