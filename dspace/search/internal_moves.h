// The internal-coordinate move of the direct-space search and the
// geometry check of its result.
//
// A move draws one change for every varied distance, angle and torsion
// (the rows `icpos` names, within `icranges`), regenerates the atoms from
// the changed Z-matrices (zmatrix_to_crystal in mode 1, or rigidly for a
// principal chain of fewer than 5 rows) and checks the bonds, bond angles
// and non-bonded contacts of the result against cluster recognition's
// limits (`clusbond`), drawing again until a model passes.
#pragma once

#include <array>
#include <cstdint>

#include "store/atom_model.h"

namespace pulx {

// Attempts of one move; after the last the model before the move is kept.
inline constexpr int kMaxMoveAttempts = 1000;

// Moved-atom flags: 1 for an atom that moved in the first move after the
// last description build; the contact check looks at these atoms only.
struct IcMoved {
  std::array<int, kMaxAtoms + 1> flag{};
};
extern IcMoved icmoved;
void reset_internal_moves();

// One move from the seed pair of `random_uniform` (seed2 := the new seed,
// copied into seed1 after every draw; the signs come from `random_sign` on
// seed1).  The atom list holds the regenerated model that passed the
// check, or the model before the move after kMaxMoveAttempts failures.
void internal_coordinate_move(std::int32_t& seed1, std::int32_t& seed2);

// status 0: every bond length and bond angle of the atom list within its
// limits and no moved atom closer to a non-bonded one than their radius
// sum; -1 at the first failure (after its listing line).
void check_zmatrix_geometry(int& status);

}  // namespace pulx
