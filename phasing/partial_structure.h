// Phases from a known partial structure.  Instead of the convergence map's
// origin reflections and symbols, the %phase stage then estimates every
// phasing reflection's phase and alpha from its partial-structure term and
// from the triplets that link it to the partial-structure phases of other
// reflections, takes the best-determined reflections as known phases
// (status kind 100), and chooses the symbols spread over the eight parity
// classes of (h, k, l).  The divergence map then lists the known phases
// and keeps the order built here.
#pragma once

#include <span>

namespace pulx {

// D(x) = x (x + 0.4807) / (x (x + 0.8636) + 1.3943), capped at 1.
double partial_bessel_ratio(double x);

// The error table of phase1 against phase2 over positions 1..n of the
// order list (arrays 1-based, degrees; only reflections with a positive
// weight): mean and rms errors of all, the first 50 and 100, the last 100
// and 50.  A difference above 180 degrees counts as 360 minus it.
struct PhaseErrorTable {
  double mean[5] = {}, rms[5] = {}, count[5] = {};
};
PhaseErrorTable phase_error_statistics(std::span<const float> phase1, std::span<const float> phase2,
                                       std::span<const int> order, std::span<const float> weight, int n);

// Estimates phase (phasetab.phase), alpha (S) and maximum alpha minus
// alpha (V) of every phasing reflection from the partial structure with
// the scale f; orders `iorde` by S.  Returns R = T / U.
double partial_structure_phases(double f);

// The starting set from the estimates: known phases (status kind 100),
// the enantiomorph check, and the symbols within the quotas (counts still
// to choose, decremented).  Returns the starting-set size; `iorde` holds
// the known phases, the symbols and then the other reflections.
int choose_partial_starting_set(int& restricted_quota, int& general_quota, int& free_quota);

}  // namespace pulx
