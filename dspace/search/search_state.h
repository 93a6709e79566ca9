// State of the direct-space search that its moves, the model import and
// the annealing drivers share beyond the blocks of dspace/annealing_state.h:
// the configurations the moves start from, the diagnostic level of the
// annealing, the link frame of the link move, the couple tables of the
// automatic searches and the scattering terms of the added model.
#pragma once

#include <array>
#include <vector>

#include "dspace/annealing_state.h"

namespace pulx {

// Fractional positions of atom-list entries: entry i (1-based; entry 0 is
// not used) for atom i.  The saved copy of the annealing (the accepted
// model), its bests and the start configuration are of this type.
using Configuration = std::vector<std::array<float, 3>>;
// c := x, y, z of atoms 1..n (c gets n + 1 entries).
void configuration_from_atoms(Configuration& c, int n);
// x, y, z of atoms first..last := c (entries beyond c are left alone).
void configuration_to_atoms(const Configuration& c, int first, int last);

// The annealing's diagnostic level (set to 0 by every annealing call;
// level 1 adds "COORD. TRASL." and the "MOD. AGG." lines of every
// evaluation, level 2 "SONO IN ...", "XINIZ IN MONTE1", "ORT DOPO RUOT Z/X")
// and whether the "MOD. AGG." lines of the current run have been written:
// an annealing run clears it at its start, the first evaluation with the
// added model writes them and sets it.
struct AnnealDiag {
  int level = 0;
  int added_listed = 0;
};
extern AnnealDiag annealdiag;

// `linkframe`: the link frame A (rows e1, e2, e3) and B = A^T, 3 x 3 by
// columns; the identity until link_frame builds one.
struct LinkFrame {
  std::array<float, 9> a{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<float, 9> b{1, 0, 0, 0, 1, 0, 0, 0, 1};
};
extern LinkFrame linkframe;

// `couples`: pairs of map atom numbers (peaks p: atom-list entry n + p) and
// pairs of model atom numbers (1..n), entries 1..100; the automatic couple
// search fills them, link_place_peaks reads them.
inline constexpr int kMaxCouples = 100;
struct Couples {
  int map_count = 0;
  std::array<std::array<int, 2>, kMaxCouples + 1> map{};
  int model_count = 0;
  std::array<std::array<int, 2>, kMaxCouples + 1> model{};
};
extern Couples couples;

// The scattering term of every added-model atom (1..atoms) at every
// reflection (1..nref) of the fit, as the atom-list terms of the profile
// tables are made (species, B, the lattice-centring factor; 0 at or below
// two-theta 10 degrees): fom_with_added_model puts them into the slots it
// gives the added atoms.  Made by added_model_terms.
struct AddedTerms {
  int atoms = 0;
  int nref = 0;
  std::vector<float> term;  // (atoms + 1) x (nref + 1), reflection fastest
  float& at(int j, int r) { return term[static_cast<std::size_t>(j) * static_cast<std::size_t>(nref + 1) + static_cast<std::size_t>(r)]; }
};
extern AddedTerms addedterms;

// Every block of this header back to its start (tests).
void reset_search_state();

}  // namespace pulx
