// The refinement of the stored trials of an indexing run: each trial the
// sequencer hands over is refined by unit-weight least squares on the
// first lines, judged by the M-test, recorded in the plausible-cell list of
// the run, tried in higher symmetry when orthorhombic, and, when it meets
// MERIT and NIX, refined again on every line with the final verdict.
#pragma once

#include "indexing/control_cards.h"
#include "indexing/trial_refinement.h"

namespace pulx {

// Refines the trial in `kaldocom.refinement_parameters` (system
// `kaldocom.system`).  Sets `kaldocom.refine_again` to 1 when the driver
// should refine the next stored trial, 0 when a solution was reported.
void refine_stored_trial(const KaldoIntensities& intensities, const KaldoIntensities& intensities_copy);

// A form of `system` (coefficients A, B, C, D, E, F as the trials hold
// them) refined by three unit-weight cycles on every line of the run and
// judged by a silent M-test on those lines, as the final phase judges a
// cell; only the reflections the lattice (kLatP, kLatR, ... of voran.h)
// allows are calculated.  `p` comes back refined.
MTestResult refine_and_test_form(Vector6& p, int system, int lattice = kLatP);

// The monoclinic form A h^2 + B k^2 + C l^2 + D h l (p[0], p[1], p[2],
// p[3]) in the reduced setting of its lattice: the reciprocal pair a*, c*
// reduced as a plane lattice (|D| <= A <= C), which makes the direct a, c
// the reduced pair (beta at most 120 degrees).  False when it was so
// already or the form is not positive definite.
bool reduce_monoclinic_form(std::array<float, 6>& p);

// The symmetry factor of M'(20) = factor x M(20): 6 cubic, 5 tetragonal and
// hexagonal, 4 orthorhombic, 3 monoclinic, 1 triclinic.
int mprime_factor(int system);

// Adds a plausible cell to the list of the current trial T (at most 10):
// a cell already listed (same cell with permuted axes, against the listed
// cell or its unreduced copy) is replaced only by a higher M'(20).
// Returns 1 when appended as a new cell, 2 when it replaced an entry, 0
// otherwise.
struct PlausibleCell {
  int system = 0;
  int mprime20 = 0;
  int unindexed = 0;
  float volume = 0;
  int observed = 0;
  int calculated = 0;
  IndexingCell cell{};  // a, alpha, b, beta, c, gamma
};
int add_plausible_cell(const PlausibleCell& c);

}  // namespace pulx
