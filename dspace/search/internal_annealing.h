// The second annealing loop of the direct-space search: a placed model is
// refined by small rotations about the link centre and internal-coordinate
// moves, scored by model_fom and accepted by the Metropolis rule, with the
// schedule of `annealpar` (level 3 when the chi minimisation runs it).
#pragma once

#include "dspace/search/search_state.h"

namespace pulx {

// From the atom list's model (atoms 1..NATOM) and its figure of merit
// `fom`, with its own four seed words (67543 at every call): each step a
// small_euler_rotation about the link centre of the accepted model, an
// internal-coordinate move when the directives vary any coordinate, and
// model_fom.  A trial is taken when it is lower, or when exp(-(new -
// current) / T) exceeds a drawn u (so an equal figure always); at
// T <= 0.00001 the first trial that is not lower ends the run ("stop 3:
// T=0 raggiunto").  Schedule after an acceptance: rigid phase (icmode 0),
// with at least the minimum accepted count, a rate above the high rate
// cools by the rate cooling ("sw rate", counters reset), otherwise the
// internal-coordinate phase begins (icmode 1); in that phase more than
// N x efficiency fraction acceptances cool by the internal cooling ("sw
// movac"), and a rate at or below the minimum rate ends the run ("stop 1").
// After a rejection, or an acceptance that did not cool: past N tries with
// a rate below the efficiency fraction ("sw nveeff"), no acceptance or a
// rate at or below the minimum ends the run ("stop 2"), otherwise the
// counters are reset and T cools by the efficiency cooling.  The rate of
// that test is accepted / tried of the current counters whenever that is
// lower than the rate of the last acceptance (it starts at 0 each call).
//
// On return: fom = the best figure of merit, best = its model (atoms
// 1..NATOM; the start model when nothing improved), step = the step at
// which the run stopped (1000 N + 1 when it ran all its steps),
// best_step = the step of the best (0: none); the atom list holds the
// start model again.  Lines "preso" (3I7, 3F10.4) at the start and every
// acceptance; the schedule and stop lines (3I7, 4F10.4: T, rate, figure,
// best).
void anneal_internal(float& fom, Configuration& best, int& step, int& best_step);

}  // namespace pulx
