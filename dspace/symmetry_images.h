// Images of fractional points under the space-group operators and the
// small distance routines of the polyhedra procedure and the bridge
// placements: an operator with a lattice centring, the image nearest a
// point found axis by axis, the plain metric distance, and the inverse of
// an integer rotation matrix.
//
// Operators are numbered 1..symblock.n_ops(): the stored half first, then
// (centric groups) the same operators with the inversion, x' = -R x + t,
// the numbering of apply_symmetry_op's sign -1.  Centring c is the c-th
// centring vector of speclib's table for the lattice of the group.
#pragma once

namespace pulx {

// x := R_k x + t_k + L_c.
void apply_operator_and_centring(float x[3], int k, int c);

// Per axis the difference x1 - x2 is replaced by the first of x1 - x2,
// x1 + 1 - x2, x1 - 1 - x2, x1 + 2 - x2, x1 - 2 - x2 whose magnitude is at
// most 0.5 (the last one when none is: 0.5 itself is kept); x2 is moved to
// x1 minus that difference and d = sqrt(diff^T G diff).  Unlike the
// three-argument form of dspace/figure_of_merit.h, the axes are reduced
// one by one and not searched for the shortest vector of an oblique cell.
void nearest_image_distance(const float g[9], const float x1[3], float x2[3], float& d);

// d = sqrt((x1 - x2)^T G (x1 - x2)), no lattice reduction.
void metric_distance_2(const float g[9], const float x1[3], const float x2[3], float& d);

// det := the determinant of the integer matrix m (m[i][j]: row i, column
// j) by cofactors; minv := the transposed cofactor matrix divided by det
// in integer arithmetic (exact for symmetry rotations, det = +-1).  A
// singular matrix is printed on the listing, then its cofactor matrix, one
// row a line (5X,3I8), and minv is set to zero.
void integer_matrix_inverse(const int m[3][3], int& det, int minv[3][3]);

}  // namespace pulx
