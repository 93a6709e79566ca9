// The division of the pattern into the overlapping intervals that the
// extraction fits one after another: up to 8 intervals of a target width
// (30 degrees for laboratory X-rays, 40 for neutrons, max(20, range/8) for
// synchrotron data, or the number asked for with `inte`), with limits moved
// onto low counts near reflections, an overlap of 2 degrees, ranges widened
// by 1 degree on their inner sides, and the entry of the whole range after
// them.  Entry 1 (the standard peak) comes from select_standard_peak, or is
// a copy of entry 2 with `nosi`.
#pragma once

namespace pulx {

// Fills `intervals` (count = number of intervals + 2).  When an entry
// holds no reflection the pattern is taken as one interval (with a
// warning); when even that interval or the standard-peak entry holds none,
// the subdivision stops with status -1 (reported): there is nothing to fit.
void subdivide_intervals(int& status);

}  // namespace pulx
