// The rigid-body moves of the direct-space search: a rotation applied to the
// whole model (about the pivot, about the link centre, about the link
// centre in the link frame), the link placements (two model atoms tied to
// two peaks or atoms: midpoints made to coincide, directions aligned), the
// link move that keeps the model near its alignment, and the figure of
// merit of the model together with the fixed added model.
//
// The model is atoms 1..NATOM of the atom list; the peaks of the previous
// model follow it (map peak p is entry n + p of the combined model).
// Every move starts from a saved copy (search_state.h) and writes the
// moved coordinates into the atom list.  M and N are the matrices of
// `orthmat` (Cartesian = M fractional).
#pragma once

#include <cstdint>

#include "dspace/search/search_state.h"

namespace pulx {

// Atoms the moves' work vectors hold (the model, and the added model).
inline constexpr int kMoveAtoms = kModelAtoms;
// Draws of one link move (a geometry that fails the link-angle test or the
// contact check is drawn again) and attempts of one rotation move.
inline constexpr int kMaxMoveDraws = 1000;

// atom(i) = N (R (M saved(i) - p) + p), p = M saved(pivot), for atoms
// 1..NATOM.  The pivot is `linkset.pivot`, or model atom 1 when no pivot
// was set (or it is not a model atom).
void rotate_about_pivot(const float r[9], const Configuration& saved);
// atom(i) = N (R (M saved(i) - centre) + centre), the centre of `linkset`.
void rotate_about_centre(const float r[9], const Configuration& saved);
// atom(i) = N (B R A (M saved(i) - centre) + centre), A and B of `linkframe`.
void rotate_in_link_frame(const float r[9], const Configuration& saved);

// The angle at the link centre between model link atom 2 and target 2 of
// the current atom list; 0 when either squared length is below 1e-5; the
// cosine taken as 1, 0 or -1 within 1e-6 of them.
void calcang(float& a);

// Turns atoms first..last about the link centre so that the direction to
// model link atom 2 is that to target 2: a turn about z and one about x lay
// the atom's direction on +y, the inverse turns of the target's direction
// follow.  A " LEGA" line per atom (target 1 - last, target 2 - last, model
// link atoms 1 and 2, the atom (5I4), its new x, y, z (3F9.3)); the turned
// vectors after "ORT DOPO RUOT Z" and "ORT DOPO RUOT X" at diagnostic level
// 2.  An angle is 0 for a vector along z (first turn) or along x (second).
void link_align(int first, int last);

// Places the moving model (its n atoms, slot 1 of `model_atoms`; n becomes
// the atom count) on map couple k: targets n + p1, n + p2; model couple q
// (a, b) as link atoms (a, b) for orientation 1, (b, a) for orientation 2
// (the linked pairs' model atoms are written by orientation 1 only, their
// peaks p1, p2 and the count 2 always).  The model is translated from
// `start` so that the midpoints coincide, the centre is that midpoint, and
// link_align turns it.  -1 (nothing changed) when k, q or the atoms lie
// outside the tables or the configuration.
int link_place_peaks(int k, int q, int orientation, const Configuration& start);
// The same on the link atoms and targets already in `linkset`, from the
// current atom list (atoms 1..NATOM).
void link_place_atoms();

// One link move from `saved`: the frame of model link atom 2, three draws
// (steps of divisor 15, or jumps where the omega, theta, phi switches are
// set: "gen: asse" with the axis and value), the turn axis_angle_rotation
// (pi d1, pi/4 d2, pi d3) in the link frame; a link angle above 0.8 rad is
// drawn again (the fourth such failure sets the theta switch with an
// "attenzione calcang" line); in the internal-coordinate phase an
// internal-coordinate move (internal seeds); a contact ("irej=1" with the
// count) is drawn again, the fourth in a row sets the link-move switches
// (set_jump_switches level 3).  fom: the trial's figure of merit.  After
// kMaxMoveDraws draws the saved copy comes back with its figure of merit
// and "irej=1" with the number of draws.  Without a link placement (no
// model link atom 2) the saved copy comes back with its figure of merit.
void link_rotation_move(std::int32_t& seed1, std::int32_t& seed2, std::int32_t& internal_seed1,
                        std::int32_t& internal_seed2, float& fom, const Configuration& saved);

// The figure of merit of the model (atoms 1..NATOM) with the added model
// after it: every added atom that does not lie within 0.0001 (fractional,
// each axis) of a model atom takes the next slot with its record (x, y, z,
// height, occupancy), B, |code|, height copy and scattering terms;
// model_fom of the whole; then the atom count, `nadded` and every entry
// that was overwritten (1..nbase and the added slots, codes with their
// signs, the slots' scattering terms) come back.  The "MOD. AGG." lines
// (each added atom, then each model atom) are written at the first
// evaluation of a run and at every evaluation from diagnostic level 1.
void fom_with_added_model(float& fom);

// The figure of merit of a trial: fom_with_added_model when a modp
// directive was read (`modp_mode` 1), otherwise model_fom.
void trial_figure_of_merit(float& fom);

// `addedterms` of the atoms of `addedmodel` from the profile tables (the
// species' scattering factors, the sign of the height while `fragunit` is
// 0, the lattice-centring factor, exp(-B s^2); 0 at or below 10 degrees).
void added_model_terms();

}  // namespace pulx
