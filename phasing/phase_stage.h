// The %phase stage: its driver and the one-phase seminvariant list that the
// driver builds for the multisolution procedure.
#pragma once

namespace pulx {

// The stage entry (command %phase): banner, coordinates list removed,
// convergence map, one-phase seminvariant list, multisolution procedure and,
// with a reference structure, the comparison with its phases.  status 0
// done, -1 error.
void phase_routine(int& status);

// Fills phaseopts.one_phase_seminvariants with the phasing reflections
// 1..nr whose h, k, l is a one-phase structure seminvariant.
void collect_seminvariant_reflections(int nr);

// 0 when h, k, l is a one-phase structure seminvariant of the current space
// group (its seminvariant matrix, in units of 1/192, gives three sums that
// are all multiples of 192), 1 otherwise.
int is_one_phase_seminvariant(int h, int k, int l);

}  // namespace pulx
