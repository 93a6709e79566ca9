// Nearest-image distances and angles between fractional points, the rigid
// turn of a range of atoms by Euler angles, and the image of a point under
// the inverse of a space-group operation: the small routines the
// placement, completion and bridge code of the polyhedra procedure share.
// Lengths in the units of G (A), angles in radians; 3 x 3 matrices by
// columns (element (i, j) at (i-1) + 3 (j-1)).
#pragma once

namespace pulx {

// d = the length of P - Q reduced axis by axis to the nearest image (the
// reduction of nearest_image_distance, dspace/symmetry_images.h).
void image_distance(const float g[9], const float p[3], const float q[3], float& d);

// The angle at B between A and E, both differences reduced as above, in
// [0, pi]: 0 when A or E coincides with B (a squared length below 1e-5);
// the cosine becomes 1 above 0.999999, 0 within 1e-6 of 0 and -1 below
// -0.999999, so collinear points give pi and right angles pi/2.
void image_angle(const float g[9], const float a[3], const float b[3], const float e[3], float& angle);

// The z-x-z Euler rotation: M(1,1) = cpsi cphi - spsi cth sphi,
// M(1,2) = cpsi sphi + spsi cth cphi, M(1,3) = spsi sth,
// M(2,1) = -cpsi cth sphi - spsi cphi, M(2,2) = cpsi cth cphi - spsi sphi,
// M(2,3) = cpsi sth, M(3,1) = sth sphi, M(3,2) = -sth cphi, M(3,3) = cth
// (the transpose of the intrinsic Z-X-Z rotation Rz(phi) Rx(theta) Rz(psi)).
void euler_matrix(float m[9], float phi, float theta, float psi);

// Atoms first..last of the atom list turned about the pivot atom by the
// Euler rotation of the three angles (phi, theta, psi), through `orthmat`:
// x := N (M (F x - F p) + F p).  Occupancy, displacement and code stay.
void rotate_atom_range(const float angles[3], int pivot, int first, int last);

// P := the image of P under the inverse of operation (k, t):
// R_k^-1 (P - t_k - c_t), R_k the integer rotation of operator k, t_k its
// translation, c_t the t-th centring vector.  The inverse of
// apply_operator_and_centring with the same k and t.
void inverse_operator_image(float p[3], int k, int t);

}  // namespace pulx
