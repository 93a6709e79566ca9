// Z-matrices of chains and their conversion back to crystal coordinates.
//
// A chain (the list `iz` of `zmatrix`, far end first) and each of its
// secondary chains become linear Z-matrices: Z-atom k defined by its
// distance to k-1, the angle at k-1 between k-2 and k, and the torsion
// k-3, k-2, k-1, k (as `torsion_acos` measures it: minus the IUPAC angle).
// They are stored in `zchains` (the chain in slot h, its secondary chain s
// in slot h + s).  The atoms are rebuilt from them: local Cartesian
// coordinates in a frame on the last three Z-atoms (Z-atom nz-1 at the
// origin, nz-2 on +x, nz in the x-y plane), turned by the Eulerian angles
// of `zmatwork` (z-x-z), deorthogonalised and shifted by the translation of
// slot h (the fractional position of Z-atom nz-1).  A conversion from the
// current positions finds the angles and translation that reproduce them.
//
// The metric tensor `metric` and both matrices of `orthmat` must hold the
// current cell.  Status: 0 done, -1 no orientation found or a limit
// exceeded (reported in the listing); the atoms are then not rebuilt.
#pragma once

#include <array>

#include "dspace/zmatrix_blocks.h"

namespace pulx {

// Modes of zmatrix_to_crystal.
inline constexpr int kZmatFromModel = 0;     // build and store, orient the chain (keep 0)
inline constexpr int kZmatFromStore = 1;     // rebuild the atoms from the stored Z-matrices (keep 1)
inline constexpr int kZmatBuildAndConvert = 2;  // build, store, orient and rebuild
inline constexpr int kZmatBuildOnly = 3;     // build and store only

// The chain of `zmatrix` (iz, chain length) and the secondary chains of
// the secondary-chain table, in slots h .. h + secchains.count.  Modes 0,
// 2 and 3 first place the reference atoms m + 1 (mean of the atom list) and
// m + 2 (weighted mean: weight 2 for atoms i < m/2); a chain of fewer than
// 4 entries is left alone.  `chain` numbers the chain in the listings.
void zmatrix_to_crystal(int h, int chain, int& status, int mode);

// Mode 2 for the Z-matrix stage: no reference atoms (its chains end with
// real atoms), the listing covers every Z-atom but the last.
void zmatrix_to_crystal_stage(int h, int chain, int& status);

// The whole atom list as one rigid body: angles 0, origin (translation of
// slot h) on the first atom of the largest species number, local
// coordinates M (x - origin), every atom placed.  Returns -1 (with a
// message, nothing changed) for more atoms than `zmatwork` holds.
int rigid_to_crystal(int h);

// The local Cartesian coordinates (A) of Z-atoms 1..nz of `zmatrix`
// (entry k for Z-atom k) from its internal coordinates alone: Z-atom nz-1
// at the origin, nz-2 on +x at the distance of nz-1, nz in the x-y plane
// at its distance and angle, every earlier Z-atom built backwards from
// them; the points reproduce every stored distance, angle and torsion
// (the torsion as stored: minus the IUPAC angle).  Entries past nz are
// left alone.
using LocalFrame = std::array<std::array<double, 3>, kZmatAtoms + 1>;
void zmatrix_local_frame(LocalFrame& l);

// Local coordinates of the Z-matrix in `zmatrix`; with keep 0 also the
// translation of slot h and the Eulerian angles that carry the local frame
// onto the atoms' current positions (status -1 when none can be found).
void place_zmatrix_atoms(int h, int keep, int print, int& status);

// The two candidate local positions of an atom that lies on a circle about
// the local axis from `origin` to `x_axis`: `current` (the local
// coordinates of its present position) and its mirror image across the
// plane that holds the axis and the local y direction.
void place_three_atom_chain(const float x_axis[3], const float origin[3], const float current[3], float first[3],
                            float second[3]);

// x(i) = N (A L(i)) + translation of slot h for every placed atom, A the
// rotation of the angles of `zmatwork`.
void euler_to_crystal(int h);

// w(k) = sum over j of m(j, k) v(j): the transpose of a column-ordered
// 3 x 3 matrix times v (the geometry library's transpose_times_vector).
void rotate_by_transpose(const float m[9], const float v[3], float w[3]);

// The z-x-z rotation of `euler_to_crystal` (column order): rows
// (cps cph - cth sph sps, cps sph + cth cph sps, sps sth),
// (-sps cph - cth sph cps, -sps sph + cth cph cps, cps sth),
// (sth sph, -sth cph, cth).
void euler_rotation_zxz(double theta, double phi, double psi, float a[9]);

// Two further Z-atoms i and j beside Z-atom 1 (local coordinates of
// `zmatwork`, nz Z-atoms, the last but one never taken): i passes the 0.001
// rules against Z-atom 1, j against Z-atoms 1 and i, and the three vectors
// from the local origin span space (three collinear atoms, a nitrile say,
// give a singular system).  The first pair whose normalised triple product
// reaches 0.05 is taken, else the pair with the largest one above 0.001.
// False, i and j 0, when no pair qualifies.
bool spanning_zatoms(int nz, int& i, int& j);

}  // namespace pulx
