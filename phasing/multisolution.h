// The multisolution procedure: the second half of the %phase stage.  From
// the starting set of the divergence map it generates trials (general
// symbols from a magic-integer sequence, restricted symbols through both
// of their values, enantiomorph-sensitive words flipped; in random mode
// random starting phases), refines and scores every trial and stores the
// best sets of phases in list 16.
#pragma once

#include "phasing/convergence_map.h"
#include "phasing/phase_directives.h"

namespace pulx {

// The seed of random trials and of the "test" directive.
inline constexpr int kFixedSeed = 67543;

// Sets trial.t and trial.w for the next trial from the status words; x is
// the abscissa of the magic-integer sweep.  Returns 1 when a trial was
// produced (more), 0 when the combinations are used up.
int next_trial_phases(float& x);

// multisolution_procedure (phasing/phase_steps.h) runs the trials and
// ranks the sets.

}  // namespace pulx
