// The normalisation pass that the space-group determination runs during
// %data: the normalisation of the extracted intensities without
// directives, then the per-reflection columns of the extinction analysis
// (`fobsig`: E^2, the reliability of the intensity from the reflection's
// overlap with its neighbours, the overlap-group size) and the
// reflection-class statistics.
#pragma once

namespace pulx {

// The pass; status -1 on the errors of the normalisation (reported).  The
// extinction analysis runs only when the normalisation succeeded.
void normalization_for_spacegroup(int& status);

// Fills `fobsig` from the extraction information list and the E values
// the normalisation left in `xdata` (column 1 the packed indices, column
// 2 E); the list's indices, intensity, peak width and position go to the
// extraction-information columns of `xdata`.  Returns -1 when list 6 is
// absent or too long.
int fill_fobsig_columns();

// Reliability factor of a member of an overlap group: exp(-2 (1 - r^2) P)
// with P = 1 - x^2 e^-x - (1 + x)^2 e^-2x, x the sum of E^2 over the
// group and r the member's separation ratio.
double overlap_reliability(double x, double r);

}  // namespace pulx
