// The parameter vector of the Rietveld stage: every refinable quantity has
// a slot (the global values 1-39: background coefficients 1-36, the zero
// 37; per phase the 2056 slots of the flag layout), its value, its value
// before the last shift, the last shift and its e.s.d.s in `parval`,
// `parold`, `parshift`, `paresd`, `paroldesd`, `parshownesd` (and
// rietphase.global_* for the global values).  Here the solution of the
// normal equations goes back into the slots and the blocks, a cycle is
// undone, the window's changes are found and the parameters counted.
//
// A slot is identified across phases by (phase - 1) x 2056 + slot.
#pragma once

namespace pulx {

// Background and zero switches + the coupled-coordinate count + the sum of
// the flag values of every slot of every phase (-1 flags subtract); the
// controller tests it against 0.
void count_flagged_parameters(int& count);
// The atom flags made consistent with the phases (Le Bail phases none; a
// two-atom site refines its occupancies through its first atom, coupled
// +1 / -1; a slot whose site code is 0 none), then the special-position
// ties and equal-B groups of phase 1; count = atom flags equal to 1 + the
// constraint parameters.
void count_atom_parameters(int& count);
// The values in force, the weighting scheme and the per-phase switches
// into the saved copies and `parold`, for the next apply_user_changes.
void save_previous_parameters();
// The values of before the cycle into `parold`/`parval`, the e.s.d.s
// shown into `paroldesd`/`paresd` (the first step of a cycle).
void save_cycle_parameters();
// The solution of the last normal equations into the slots and the
// blocks, with the damping factors, e.s.d.s, ties, limit checks and the
// recomputation of what the phases' tables depend on.  n = the number of
// parameters; the first two arguments carry nothing.
void apply_shifts(int unused1, int unused2, int n);
// The values of before the last shift back, and the pattern recomputed.
void restore_previous_parameters(int nref);
// The changes made in the window since save_previous_parameters: count
// of changed quantities; status -1 when a changed P.O. plane matches no
// reflection (the box shown).
void apply_user_changes(int& count, int& status);
// The crystal-system equalities of the anisotropic terms refined in this
// cycle, in `parval` and `parshownesd`.
void aniso_symmetry(int p);
// The equalities of the crystal system on the new cell (`parval`, shifts)
// and the difference to the phase cell.
void cell_shift(int p, float difference[6]);
// The new cell in force: values and e.s.d.s, the phase cell, `cellpar`,
// the reciprocal cell and every reflection's position.
void update_cell_and_positions(int p);
// (h a*)^2, (k b*)^2, (l c*)^2, 2hk a*b*, 2hl a*c*, 2kl b*c* of reflection
// i with the current cell (`cellpar`).
void direction_products(int p, int i, float out[6]);

}  // namespace pulx
