// The simulated annealing of the direct-space search: a model imported
// beside the map peaks is placed by the link directives, by automatic
// couple searches (a model atom on a map peak, or a model couple on a map
// couple) or by the chi minimisation over multiplets, and each placement is
// refined by Metropolis annealing runs scored by the figure of merit
// (model_fom, with the added model of a modp file).  The best model is left
// in the atom list.
#pragma once

#include <cstdint>
#include <functional>

#include "dspace/search/search_state.h"

namespace pulx {

// One annealing run's result: its best figure of merit, the move that
// reached it (0: none improved on the start), the move counter at its end
// (1000 N when it ran all its moves) and its best model (atoms 1..n).
struct AnnealRunResult {
  float best = 0.0f;
  int best_move = 0;
  int moves = 0;
  Configuration best_model;
  // Trials made, and whether any gave a figure other than the start's.
  int trials = 0;
  bool figure_varied = false;
};

// The trial of one move: writes the moved model into atoms 1..n and its
// figure of merit; seeds are the run's pairs A and B.
using AnnealMove = std::function<void(std::int32_t& a1, std::int32_t& a2, std::int32_t& b1, std::int32_t& b2,
                                      const Configuration& saved, float& fom)>;

// The moves a run makes with the current directives: ONLYTRA when noro is
// set, the link move with the roas flag, rotation_move with notr, MONTE1
// when none of the three runs (the last one's trial counts).
AnnealMove directive_moves();

// One run from the model of atoms 1..n and its figure of merit `start`:
// seeds 67543, T0 of `annealpar`, up to 1000 N moves; a trial is taken when
// it is lower or exp(-(new - current) / T) exceeds a drawn u; at
// T <= 0.00001 the first trial that is not lower ends the run ("stop 3:
// T=0 raggiunto"); the schedule of AnnealSchedule with its trace lines
// ("preso" 3I7 3F12.6, "sw rate", "sw movac", "sw nveeff", "stop 1",
// "stop 2" 3I7 4F10.4).  The atom list holds the last trial on return.
AnnealRunResult annealing_run(int n, float start, const AnnealMove& move);

// "  Selected Fragment (%) = " (F5.3): the share of the cell's scattering
// that the atoms of the list represent, at the last reflection.
void fragment_fraction();

// The annealing of one %sdirect call.  status in: -1 when an earlier step
// failed (the call ends after the model import); out: -1 when the import
// is refused, a roat, roas or link number matches no atom, roas has no
// link placement, or an automatic search has nothing to try.
void anneal(int& status);

}  // namespace pulx
