// The convergence test of a least-squares cycle and the clearing of the
// refinement flags.
//
// The shifts of the last normal equations are rietwork.rm_shift(1..nref),
// each parameter's identifier rietwork.rm_slot(1..nref): for the first
// refine_background x n_background_coeff + refine_zero parameters the
// global identifier (1-39, the e.s.d. in rietphase.global_esd), for the
// others (p - 1) x 2056 + slot (the e.s.d. in paresd(slot, p)).
#pragma once

namespace pulx {

// When every shift is at most conv_eps x its e.s.d., every refinement flag
// is cleared (the next count of refined parameters is then 0).
void convergence_test(int nref);
// The background and zero switches, the two spare switches and every
// refinement flag of every phase := 0.
void clear_refinement_flags();

}  // namespace pulx
