// The number of independent observations of an extracted pattern.
//
// For every reflection the share of its integrated profile that no
// overlapping neighbour dominates (its independence fraction, 0 to 1); the
// sum of the fractions is the number of independent observations.  The
// end of the stage runs it once, after the fit of the full pattern.
#pragma once

#include <array>

#include "extraction/extraction_blocks.h"

namespace pulx {

// Per reflection [r]: neighbour count n (1 + reflections whose windows
// overlap its own), window angles and points, integrated profile S and
// independence fraction f; N = sum of f.
struct IndepObs {
  std::array<int, kExtrReflections + 1> neighbours{};
  std::array<float, kExtrReflections + 1> low{}, high{};
  std::array<int, kExtrReflections + 1> first{}, last{};
  std::array<float, kExtrReflections + 1> area{};
  std::array<float, kExtrReflections + 1> fraction{};
  double total = 0.0;
};
extern IndepObs indepobs;
void reset_indepobs();

// Reads, per reflection, the extracted intensity I (the F column of
// `xdata`), the multiplicity m, the Lorentz-polarisation factor Lp, 2-theta
// and the profile constants; writes I/m into the work column and I/(m Lp)
// into the intensity column of `xrefl`, and the fractions and N above.
// Without pseudo-translational or probabilistic prior information the
// result is listed.
//
// Windows: half width C4 of the profile constants, at most 2 degrees, from
// the point before the low angle to the point after the high angle.  A
// window that would start before the first point starts at the first
// point.  The work arrays take the window's length, however fine the step.
void count_independent_observations();

}  // namespace pulx
