// The order of the extraction's reflection list: ascending 2-theta.
//
// The list is re-sorted while the fit runs (the overlap clumps of the
// random decomposition) and at the end of the stage, after the refined
// cell has moved the Bragg angles.  A reflection's values are spread over
// many arrays: the columns of `xrefl`, the extraction's columns of
// `xdata` (carried, extracted, source and copied intensities and the two
// difference-mode values), its row of profile constants, the widths and
// shapes recorded for the interval hand-over, the dif1 estimates, its
// overlap-group size and its independence fraction.  The sort moves every
// one of them with its reflection, so that nothing read later belongs to
// another reflection.
#pragma once

#include <vector>

namespace pulx {

// Columns of `xdata` that belong to the extraction's reflections and move
// with them: 2 (carried intensity), 3 (F: the extracted intensity at the
// end of the stage), 12 (starting-intensity source), 13 (intensity copy),
// 26 and 27 (the prior E and w of a difference-mode fsquared file), 28
// (the copy of the carried intensity).
inline constexpr int kExtrDataColumns[] = {2, 3, 12, 13, 26, 27, 28};

// The stable order of reflections 1..n by the 2-theta column: order[i - 1]
// is the old number of the reflection that comes i-th.  Equal angles keep
// their order.
std::vector<int> two_theta_order(int n);

// Moves every per-reflection value of reflections 1..n to its new place
// (order as from two_theta_order).
void apply_reflection_order(const std::vector<int>& order);

// Sorts reflections 1..n by ascending 2-theta as above.  True when the
// order changed.
bool sort_reflections_by_two_theta(int n);

}  // namespace pulx
