// The choice of the heavy atoms among the peaks of a model, by geometry:
// a sublist of the strongest peaks, peaks too close to their own copies
// set aside, heavy-heavy and heavy-light contacts over every symmetry image
// and the eight neighbour cells, votes by the coordination number, scores
// from heights and votes, and a choice of N_L peaks that agree with each
// other and each have enough heavy neighbours among themselves.  The
// sublist grows when no such choice exists in it.
#pragma once

#include <string>
#include <vector>

#include "store/atom_model.h"

namespace pulx {

inline constexpr int kLabelCapacity = 500;  // atoms of a sublist, entries of a contact list

// What the selection leaves for the species labelling (atoms 1..ns of the
// sublist; index 0 unused).
struct LabelWork {
  int n0 = 0;      // atoms on entry
  int ns = 0;      // sublist size
  int retry = 0;
  std::vector<int> eligible;
  std::vector<std::vector<int>> hh, hl;  // heavy-heavy and heavy-light neighbours, one entry per image
  std::vector<float> votes;              // V(j, i) at j * (ns + 1) + i: the vote of atom i about j
  std::vector<int> score;
  std::vector<int> candidates;           // L(1..ns): eligible atoms by score, then zeros
  float chi0 = 0.0f;
  std::vector<int> saved_code;
  std::vector<AtomLabel> saved_label;
  std::vector<int> reverse_species;      // entry k = nspec - k + 1
  bool box_written = false;

  float& V(int j, int i) { return votes[static_cast<std::size_t>(j * (ns + 1) + i)]; }
  int& L(int k) { return candidates[static_cast<std::size_t>(k)]; }
  int n_hh(int i) const { return static_cast<int>(hh[static_cast<std::size_t>(i)].size()); }
};
extern LabelWork labelwork;
void reset_labelwork();

// The selection: m_hh the least number of heavy-heavy contacts among the
// chosen atoms, phi the sublist fraction (0.0 from the labelling routine;
// raised by 0.1 at each enlargement).  Returns 0 when L(1..N_L) hold the
// choice, -1 otherwise (with the boxes on the listing).  The atom count is
// the sublist size on return.
int select_heavy_atoms(int m_hh, float& phi);

// The pieces, for the tests: the sublist size of a pass, the boxes, the
// choice from the ranked candidates.
int sublist_size(int n0, int n_label, float phi);
void selection_box(char kind);
int choose_heavy_atoms(int m_hh, float& phi);
int resolve_candidate_conflicts(int& next, float& phi);
// Atom i's own images closer than L_HH (above 0.9 A) make it ineligible.
bool too_close_to_own_image(int i, float l_hh);

}  // namespace pulx
