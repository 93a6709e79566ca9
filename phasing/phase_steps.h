// The later steps of the %phase stage, called by the convergence map and
// the stage driver: the divergence map and starting-set listing, the
// partial-structure starting set, the multisolution procedure and the
// comparison with known phases.
#pragma once

#include "phasing/convergence_map.h"
#include "phasing/phase_directives.h"

namespace pulx {

// Each returns 0, or -1 with its message listed.
int divergence_map(PhaseDirectives& d, ConvergenceMap& cm);
int partial_structure_starting_set(PhaseDirectives& d, ConvergenceMap& cm);
int multisolution_procedure(PhaseDirectives& d, ConvergenceMap& cm);
int compare_with_known_phases();

}  // namespace pulx
