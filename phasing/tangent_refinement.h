// Tangent refinement of one trial: from the starting phases the weighted
// tangent formula over the relation store extends the phases to every
// phasing reflection and refines them in cycles until the sum of the
// alphas stops growing (at most kMaxTangentCycles cycles).  Then the final
// alphas and their statistics, the phases of the psi-e reflections and the
// figures of merit of the trial.
#pragma once

#include "phasing/phase_directives.h"
#include "phasing/trial_blocks.h"

namespace pulx {

// Refines trial `trial_no` (trial.t and trial.w hold its starting phases
// and weights) and scores it; with `skip` the phases are scored as they
// are.  Returns the trial's cfom (0 when it is not scored); status -1 only
// when the relation store is corrupt.
float tangent_refinement(const PhaseDirectives& d, int trial_no, bool skip, int& status);

// The cycles alone (no scoring); the number of cycles run is returned.
int tangent_cycles(int trial_no);

// The final alphas of the trial's phases and the alpha statistics.
TrialFigures final_alphas_and_statistics(int trial_no);

// Phases and weights of the psi-e reflections from the trial's phases;
// returns the number phased.
int psie_phase_extension();

// The unrefined reference trial against the pseudo-translation classes.
void list_reference_trial_phases();

}  // namespace pulx
