// The moves of the direct-space annealing besides the link move: ONLYTRA
// (a translation), MONTE1 (a random orientation about the pivot and a
// translation) and rotation_move (a moderate random rotation about the
// pivot, with an internal-coordinate move in the internal-coordinate
// phase).  Each starts from the saved copy (the accepted model), writes the
// trial into atoms 1..NATOM and returns its figure of merit
// (trial_figure_of_merit: with the added model once a modp directive was
// read).
//
// Translations are (u1 s1, u2 s2, u3 s3), s the edges of the Cheshire
// cell's translation domain (`cheshire.delta`); when all three are 0 they
// become 1.0 (the whole cell) and stay so until the Cheshire cell is set up
// again.
#pragma once

#include <cstdint>

#include "dspace/search/search_state.h"

namespace pulx {

// Three draws, the translation of the saved copy.  "SONO IN ONLYTRA" at
// diagnostic level 2, "COORD. TRASL." with every atom at level 1.
void ONLYTRA(std::int32_t& seed1, std::int32_t& seed2, const Configuration& saved, float& fom);

// Six draws: the rotation euler_rotation(u4 pi, u5 2 pi, u6 2 pi) about
// the pivot from the saved copy, then the translation (u1 s1, u2 s2,
// u3 s3) of every atom.  "SONO IN MONTE1" and "XINIZ IN MONTE1" with the
// saved atoms at diagnostic level 2, "COORD. TRASL." at level 1.
void MONTE1(std::int32_t& seed1, std::int32_t& seed2, const Configuration& saved, float& fom);

// A random_quaternion_rotation (seed pair A) about the pivot; in the
// internal-coordinate phase with varied coordinates an internal-coordinate
// move (seed pair B); a trial that check_contacts rejects is drawn again
// ("rej " and the count, I4), and the fourth rejection in a row redraws
// the quaternion switches (set_jump_switches level 2).  After
// kMaxMoveDraws attempts the saved copy comes back with its figure of
// merit.
void rotation_move(std::int32_t& seed1, std::int32_t& seed2, std::int32_t& internal_seed1,
                   std::int32_t& internal_seed2, float& fom, const Configuration& saved);

}  // namespace pulx
