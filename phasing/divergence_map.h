// The divergence map: the second half of the convergence procedure of the
// %phase stage.  It eliminates the remaining active reflections one by
// one (weakest first), keeping the origin-fixing reflections it cannot do
// without, chooses the symbols, lists the starting set, sets the status
// word of every reflection, has the enantiomorph fixed, and then places
// the reflections one at a time, always the one most strongly connected
// to those already placed: `iorde` then gives the order in which the
// trials extend the phases, and W the starting weights.
#pragma once

#include <string>
#include <vector>

#include "phasing/convergence_map.h"
#include "phasing/phase_directives.h"

namespace pulx {

// Status words of the starting set (phasetab.status_word):
//   phase x 1000 + 200        a phase fixed in the starting set (origin)
//   phase x 1000 + weight x 100  a phase known before phasing
//   -1                        a symbol
//   -100                      outside the starting set
inline constexpr int kStatusSymbol = -1;
inline constexpr int kStatusOutside = -100;

// What the divergence map leaves for the trials beside the phase blocks.
struct StartingSet {
  int nstart = 0;        // starting-set size (iorde positions 1..nstart)
  int nsym = 0;          // symbols used
  int nfixed = 0;        // one-phase seminvariants and known phases at the head of iorde
  int norig = 0;         // origin-fixing count in force
  int n_relations = 0;   // end of the relation range of reflection NR
  std::vector<int> random_start;  // random-start list (random mode)
};
extern StartingSet startset;
void reset_startset();

// The phase a reflection fixed without a given phase takes: 15 (c - 1),
// 360 when c - 1 is a multiple of 12.
int default_phase(int code);

// Runs the divergence map after the convergence map.  Returns 0, or -1
// with its message listed: a "perm" reflection that the origin needs, an
// enantiomorph that cannot be fixed, a corrupt relation store.
int divergence_map(PhaseDirectives& d, ConvergenceMap& cm);

}  // namespace pulx
