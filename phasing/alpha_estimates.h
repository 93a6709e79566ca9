// Alpha estimates: the expected reliability of a reflection's phase from
// the relations it takes part in, and their updates while reflections are
// eliminated or placed.
#pragma once

namespace pulx {

// Modes of update_alpha_estimates.
enum AlphaMode {
  kAlphaUnweighted = 1,  // every relation, unit weights: total and `sum`
  kAlphaRemoveTrace = 2,  // take r out of its partners' alphas (with a debug table)
  kAlphaPlace = 3,        // r placed: contributions to the one unplaced partner
  kAlphaRemove = 4,       // take r out of its partners' alphas
  kAlphaWeighted = 5,     // weighted by the partners' W: total and `sum`
};

// Walks the relations of reflection r (unpacked relative to r) and, by
// mode, accumulates phasestate.alpha_total, `sum` (triplets and quartets
// only) and V(r), or changes the partners' alphas, or fills the
// contributor tables.  Returns false when the relation store is corrupt
// (the error has been listed).
bool update_alpha_estimates(int mode, int r, float& sum);

// Writes the removal debug table of mode 2, four entries a line.
void list_removal_debug_table();

}  // namespace pulx
