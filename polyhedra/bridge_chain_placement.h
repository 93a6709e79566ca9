// The placement of a bridge chain: a chain O1-M-O2-B-A of a new cation M
// between two located cations, written as a Z-matrix in `zmatrix` (rows
// 1..nz; distances in A, angles and torsions in degrees, each row's
// references the rows before it), turned into crystal coordinates so that
// the located atoms of the chain stay where the atom list has them.
//
// The local frame: row N-1 at the origin, row N-2 on +x at the bond length
// of row N-1, row N in the x-y plane at (d cos t, d sin t, 0) from its own
// bond length d and angle t; every row r before N-2 follows from rows
// r+1 (bond length of row r+1), r+2 (angle of row r+2 at row r+1) and r+3
// (torsion of row r+3), built from the end of the chain towards row 1.
// The torsion is the one chain_internal_coordinates measures on the atoms
// (torsion_atan2 of the differences k-(k-1), (k-1)-(k-2), (k-2)-(k-3)),
// so a chain whose values were measured on stored atoms rebuilds them.
#pragma once

#include <array>
#include <vector>

namespace pulx {

// The positions a placement returns (fractional): the new cation M and its
// two bridging anions, O1 the one at the first cation A, O2 at B; and
// where the chain put A (within 0.1 A of the stored A).
struct BridgePlacement {
  std::array<float, 3> m{}, o1{}, o2{}, a{};
};
extern BridgePlacement bridgeplaced;

// The local Cartesian coordinates (A) of rows 1..n of `zmatrix` in the
// frame above (index 0 unused).  n below 3 gives the rows it can.
std::vector<std::array<float, 3>> chain_local_coordinates(int n);

// The ring closure of place_bridge_chain: u = tan((theta - pi/2) / 2) of
// (g - f) u^2 + 2 e u + (g + f) = 0, the + root.  When |g - f| lies below
// 1e-6 times the largest of |e|, |f|, |g| the equation is linear,
// u = -(g + f) / (2 e); false when the discriminant is negative or e is
// that small too.
bool ring_closure_root(double e, double f, double g, double& u);

// place_bridge_chain (chain O1, M, O2, B, A of request i, rows 1..5): the
// translation is B's stored position, A's angle at B is solved so that
// |A - O1| is A's own distance (the distance of its tetrahedron or
// octahedron request, 1.8 A when it is in none), the chain is oriented by
// the z-x-z angles of `zmatwork` (euler_matrix; also in `eulermat`) and
// turned about the normal of the plane B, A', A through B by -phi (phi the
// angle A'-B-A), or by phi - 2 pi when the first turn leaves A' more than
// 0.1 A from A.  M, O1 and O2 go onto special positions near them and into
// `bridgeplaced`.  status := -1 when the ring cannot close or A is not
// reached, else 0.
void place_bridge_chain(int i, int& status);

// A's own distance for the ring closure: the distance of its octahedron
// request, else of its tetrahedron request, else 1.8 A.
float cation_own_distance(int cation);

}  // namespace pulx
