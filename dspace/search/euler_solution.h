// The orientation of a placed group as three Eulerian angles: the rotation
// that carries the local coordinates of the group's Z-matrix (`zmatrix`:
// rows 1..nz, atom iz(k)) onto the atoms in the cell.
//
// Local frame: row nz-1 at the origin, nz-2 on +x, nz in the x-y plane
// (zmatrix_local_frame).  The translation (slot 1 of `zmatwork`) is the
// fractional position of row nz-1's atom; the observed vector of row k
// (`zmatwork.crystal(k)`) is its Cartesian offset from there, components
// below 1e-4 set to 0.  Angles: theta, phi, psi (radians) of the z-x-z
// rotation in `eulermat` (euler_rotation_zxz); `zmatwork` keeps them as the
// current and the saved angles.
//
// The metric tensor `metric` and both matrices of `orthmat` must hold the
// current cell.
#pragma once

namespace pulx {

// What the last solve_euler_angles did (tests and the listing): the case
// (0 general, 1 x, 2 y, 3 z: that local component is 0 for rows 1-3) and,
// in the general case, the rows a and b solved beside row 1.
struct EulerSolve {
  int flat_case = 0;
  int row_a = 0, row_b = 0;
};
extern EulerSolve eulersolve;

// Rewrites the internal coordinates of every row from the atoms' positions
// (distance to row k-1, angle at row k-1, torsion of rows k-3..k, as the
// Z-matrix code stores it: minus the IUPAC angle), each row described on
// the three rows before it, one list-directed line per row on the listing;
// then solve_euler_angles.  status 0, or -1 as that one returns.
void euler_angles_from_model(int& status);

// Solves the rotation M with M L(k) = O(k):
// - flat frames: when the local x (y, z) components of rows 1, 2 and 3 are
//   all below 1e-4, the two other columns of M come from rows 1 and 2 (a
//   6 x 6 system) and the third is their vector product;
// - otherwise rows a and b beside row 1 by the 0.001 rules (running sums of
//   the components, rows 2..nz without the origin row), the first pair
//   whose three local vectors span space (normalised triple product 0.05,
//   else the best pair above 0.001), and a 9 x 9 system.
// Angles: theta = atan2(s, M33), phi = atan2(M31, -M32), psi = atan2(M13,
// M23) with s = sqrt(1 - M33^2); an axial M (theta 0 or 180 degrees) gives
// phi = atan2(M12, M11), psi = 0.  Then euler_rotation_matrix.
// status -1: no suitable rows ("  Warning: difficulties in finding an
// unique" / " solution for the Eulerian angles" on the listing), a singular
// system or fewer than three rows (no message), an atom beyond the local
// coordinates of `zmatwork` (a message).  Angles and atoms are then left
// as they are.
void solve_euler_angles(int& status);

// flag := 1; `eulermat` from the current angles; every atom 1..atom count
// that is the atom of a Z-matrix row goes to N (eulermat L) + translation.
void euler_rotation_matrix(int& flag);

// The angles of a rotation matrix (column order) by the rule above.
void euler_angles_of_matrix(const float m[9], double& theta, double& phi, double& psi);

}  // namespace pulx
