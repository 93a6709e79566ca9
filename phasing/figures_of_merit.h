// Figures of merit of the trials, the table of stored sets and the sets of
// phases list (list 16).
//
// Every refined trial is scored by its alpha figures (how the alphas its
// phases give compare with the expected ones), its negative-invariant
// figures (negative triplets and quartets should have phases near 180),
// its psi-zero figures and, in a group without a centre of symmetry, its
// enantiomorph-sensitive figures; the combined figure cfom ranks the
// sets.  The best trials are kept (a trial that repeats a stored set keeps
// only the better of the two) and written to list 16, whose head records
// the ranking for the Fourier stage.
#pragma once

#include <vector>

#include "phasing/phase_directives.h"
#include "phasing/trial_blocks.h"

namespace pulx {

// The transforms of the raw combined figures (1 is best, 0 worst).
float alcomb_transform(float raw);
float pscomb_transform(float raw, bool psizero_groups);
// raw unchanged without negative invariants or with |raw| below 0.00001.
float cphase_transform(float raw, bool negative_invariants);
// (alcomb + wn cphase) / (1 + wn), at most 0.999: the figure printed and
// recorded in list 16.
float combined_figure(float alcomb, float wn, float cphase);
// The same without the cap, which ranks the sets.
float uncapped_combined_figure(float alcomb, float wn, float cphase);

// Whether set a ranks before set b.  Many good sets of exact or nearly
// exact data reach the cap of 0.999 together, so the sets are ranked by
// the combined figure before the cap; equal values by alcomb, then cphase
// (both higher first), then the raw alcomb (lower first: smaller alpha
// deviations), then the raw cphase (higher first), and last by the trial
// number (earlier first), so that the order never depends on where a set
// was stored.  The same order picks the set a full table gives up and the
// better of two equivalent sets.
bool ranks_before(const SetRankKey& a, const SetRankKey& b);

// Whether two sets repeat each other on the one-phase seminvariant
// reflections (1-based reflection numbers): they differ when for some such
// reflection with both weights above 0.01 the phases differ by more than 3
// degrees from each other and from each other's mirror image (360 - T).
// Differences are taken round the circle, so 1 and 359 are 2 degrees apart.
bool equivalent_sets(const std::vector<int>& t1, const std::vector<float>& w1, const std::vector<int>& t2,
                     const std::vector<float>& w2, const std::vector<int>& seminvariants);

// Scores trial `trial_no` (its phases in `trial`), keeps it in the table
// of stored sets when it is good enough, writes it to list 16 and shows the
// trial progress line.  Returns its cfom (0 when not scored); the capacity
// of the table is fomstate's.
float trial_figures_of_merit(const PhaseDirectives& d, int trial_no, const TrialFigures& fig);

// The capacity of the table of stored sets (the maximum number of sets).
void set_stored_sets_capacity(int capacity);
int stored_sets_capacity();
// Slots of the table that hold a set (the reference sets not counted).
int stored_sets_filled();

// Ranks the first n stored sets by cfom, prints the summary, records the
// ranking in list 16.  status -1 when every set has too many undetermined
// phases or no trial was scored (lists 15 and 16 are then deleted, unless
// a random-normalisation round is left).
void rank_and_store_phase_sets(const PhaseDirectives& d, int n, int& status);

}  // namespace pulx
