// Phases of the structure-factor sums in steps of a hundredth of a degree,
// looked up in the run's sine table (`consts`, 0.01-degree steps; a cosine
// is 9000 entries on).
#pragma once

namespace pulx {

inline constexpr int kTrigEntries = 36000;

// Entry (1 .. 36000) of a phase given as a fraction of a cycle: the
// nearest hundredth of a degree, 36000 wrapping to entry 1.  Any real
// phase is reduced into [0, 1) first, so atoms far outside the cell are
// handled as well.
int trig_entry(double cycles);
// cos and sin of the angle of entry j: 2 pi (j - 1) / 36000.
void trig_values(int entry, double& cos_value, double& sin_value);

}  // namespace pulx
