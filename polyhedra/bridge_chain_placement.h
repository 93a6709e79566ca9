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
// `rows` holds every row of the placed chain (index 0 unused).
struct BridgePlacement {
  std::array<float, 3> m{}, o1{}, o2{}, a{};
  std::vector<std::array<float, 3>> rows;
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

// The twins, for chains that run through further located atoms; the
// orientation R (in `eulermat`) is solved column by column from the
// targets T(r) = F (stored - origin) of the located rows (components below
// 1e-4 set to 0), and the chain goes to F^-1 (R L) + origin.  Then a
// closure search on the cation Y at the chain's free end: the free-end
// anion (row 1) inside Y's distance window ((1 -+ t1) d of its request,
// 1.4 .. 1.9 A for a Y in no request) and, when Y has vertices, the angle
// at Y between its last vertex and that anion inside Y's angle window.
// status -1 when a system is singular, a column is not of unit length, or
// no position passes.
//
// place_bridge_chain_vertex: x = 1 (chain O2, M, O1, A, O_A, B of a
// single vertex on A), 2 (O1, M, O2, B, O_B, A: on B) or 3 (O1, M, O2, B,
// O_B, O_A, A: both); the origin is the last vertex of X (of A for both),
// c1 from row N-2, c2 from row N, c3 from row N-3 for both (when its local
// z exceeds 1e-4), else c1 x c2; a failing chain has rows 1-3 turned about
// rows 4-5 by k 18 degrees, k = 0..19.
void place_bridge_chain_vertex(int i, int x, int& status);
// place_bridge_chain_polyhedron: chain O_a, M, O_b, X, V, Y with O_b on p
// and V at v (X = 1 for A, 2 for B); origin V; c1 from X, c2 from Y, c3
// from O_b (|L.z| below 1e-6: -1); rows 1-2 turned about rows 3-4.
void place_bridge_chain_polyhedron(int i, int x, const float p[3], const float v[3], int& status);
// place_bridge_chain_polyhedron_vertex: chain O_a, M, O_b, X, V, O_Y, Y;
// origin O_Y (Y's last vertex); c2 and c3 from X and O_b as one 6 x 6
// system (gauss_jordan_solve, leading dimension 9), c1 from Y.
void place_bridge_chain_polyhedron_vertex(int i, int x, const float p[3], const float v[3], int& status);
// place_bridge_chain_repeat: chain O2, M, O1, A, O1_k, M_k, O2_k, B of a
// second bridge on the pair of request k; origin O2_k (atom o2k); c1 and
// c2 from B and A as one 6 x 6 system, c3 from O1_k (|L.z| below 1e-7:
// -1); closure: the free end 1.4 .. 2.0 A from B, inside B's windows for
// a requested B (kind_b 1 or 2) with the angle at B between it and O2_k;
// a failing chain has rows 1-3 turned about O1_k-A by random angles, up
// to 40 turns, accumulating.
void place_bridge_chain_repeat(int i, int o2k, int kind_b, int& status);

// The 6 x 6 solution of the two twins above, for a test of its singular
// case: a(r) c2 + b(r) c3 = rhs(r) per component, equations 1-3 from the
// first row, 4-6 from the second; false when singular.
bool solve_two_columns(const float a[2], const float b[2], const float rhs[2][3], float c2[3], float c3[3]);

// A's own distance for the ring closure: the distance of its octahedron
// request, else of its tetrahedron request, else 1.8 A.
float cation_own_distance(int cation);

}  // namespace pulx
