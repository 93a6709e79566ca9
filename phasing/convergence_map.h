// The convergence map: the first step of the %phase stage.  It loads the
// phase reflection table and the directives, puts the phases known before
// phasing into the starting set, assembles the relation store, estimates
// the alpha of every reflection, removes the weakly connected ones, finds
// the origin-fixing reflections and the number of symbols, and hands all
// of it to the divergence map.
#pragma once

#include <array>

#include "phasing/phase_directives.h"

namespace pulx {

// What the convergence map hands on (beside the phase blocks).
struct ConvergenceMap {
  int store_length = 0;          // words in the relation store
  int n_relations = 0;           // relations in the store
  int symbols_reduced = 0;       // every active reflection became a symbol
  int known_size = 0;            // one-phase seminvariants and known phases in `iorde`
  std::array<int, 3> origin{};   // origin-fixing reflections
  int nsym = 0;                  // number of symbols
  int nsemi = 0;                 // origin-fixing count in force
  int general_at_search = 0;     // general count when the origin search started
  float sum_alpha = 0.0f;        // sum of A after the last alpha pass
  float cut_threshold = 0.0f;    // alpha limit of the initial cut
};

// Steps up to the choice of symbols and origin reflections.  Returns 0, or
// -1 (message listed): no triplets, a directive error, a known phase for a
// reflection beyond the phasing reflections, too few "orig" reflections, a
// table capacity exceeded, a corrupt relation store.
int prepare_convergence_map(PhaseDirectives& d, ConvergenceMap& cm);

// prepare_convergence_map, then the divergence map.
int compute_convergence_map(PhaseDirectives& d, ConvergenceMap& cm);

// Alpha passes and the initial cut on a loaded table and relation store:
// one unweighted pass, two weighted ones, the known phases of the fixed
// reflections, the elimination of the active reflections whose alpha is
// at most sum(A) / (4 NR).  Returns false when the relation store is
// corrupt.
bool estimate_alphas_and_cut(const PhaseDirectives& d, ConvergenceMap& cm);

// Chooses the number of symbols and searches the origin-fixing reflections,
// raising the general count until a set is found; when none can be, the
// origin is not fixed and two more symbols are taken.
void choose_symbols_and_origin(const PhaseDirectives& d, ConvergenceMap& cm);

}  // namespace pulx
