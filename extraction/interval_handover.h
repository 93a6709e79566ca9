// What passes from one fitted interval to the next, and the starting values
// of the full-pattern fit built from all intervals.
#pragma once

namespace pulx {

// Finishes the interval before extrfit.interval (entry i - 1, for i >= 3;
// nothing for entries 1 and 2): keeps its final parameters (the saved fit
// of the driver) as the parameter record of entry i, records the FWHM and
// shape value of each of its reflections, with the width curve shifted to
// join the width recorded for the reflection before its first one (only
// when such a width was recorded by an earlier interval), and moves its
// intensities into the carried column, averaging those shared with the
// interval before.  n is the number of intensities of the saved fit.
void close_interval(int n);

// Starting values of the full-pattern fit: the means of the zero shift,
// asymmetry, reciprocal cell and metric over the ordinary intervals, the
// Bragg angles from the mean metric, and a width law fitted by weighted
// least squares to the recorded widths (the mean squared width as a
// constant when the law misfits the first interval by more than 10 per
// cent or gives a negative width, and always with the trial strategy 3).
// status becomes -1 when the width-law system is singular.
void full_pattern_start(int& status);

}  // namespace pulx
