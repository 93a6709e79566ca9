// The PbSO4 phase of the Rietveld benchmarks: P n m a, the five sites of
// COD entry 1528837 in the sample cell, every reflection of 2-theta 10-160
// degrees at 1.5406 A (384), RIETNEW and GESREF allocated for one point.
#pragma once

namespace pulx {

bool set_up_pbso4();

}  // namespace pulx
