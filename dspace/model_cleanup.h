// Tidying the model before it is scored or shown: atoms that take part in
// no bond are brought to the lattice image nearest the centre of the
// bonded ones, so that a model spread over several cells becomes compact.
#pragma once

namespace pulx {

// x becomes ref + the shortest lattice-equivalent difference x - ref; d is
// its length (A).
void nearest_image_of_point(float x[3], const float ref[3], float& d);

// Atoms 1..natom() that are in no bond of `bondlist` (or sit within 1e-5 A
// of a bonded position already taken) move to their image nearest the
// mean of the bonded positions.  moved is set to 1 when some atom moved by
// more than 0.001 A, never cleared.  Without bonds nothing moves.
void pull_isolated_atoms_to_centroid(int& moved);

}  // namespace pulx
