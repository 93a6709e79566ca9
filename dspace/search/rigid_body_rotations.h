// The rotations of the direct-space search's rigid-body moves and the random
// draws they rest on.
//
// Draws: every draw takes a uniform u in [0, 1) from random_uniform on a
// pair of seed words (seed1 := seed2 after the draw) and, where a sign is
// needed, the sign from random_sign on seed1, always after u.  A step of
// divisor D is -ln(u) s / D (Laplace-distributed, mean size 1/D); a jump is
// s u, uniform in (-1, 1).
//
// Matrices are 3 x 3 by columns, element (i, j) at (i-1) + 3 (j-1); they
// act on Cartesian column vectors (A), angles in radians.
#pragma once

#include <cstdint>

namespace pulx {

// One uniform number; seed1 := seed2 afterwards.
float uniform_draw(std::int32_t& seed1, std::int32_t& seed2);
// -ln(u) s / divisor.
float laplace_step(std::int32_t& seed1, std::int32_t& seed2, float divisor);
// s u.
float jump_draw(std::int32_t& seed1, std::int32_t& seed2);

// The rotation of the link move: axis n = (sin theta cos phi, cos theta,
// sin theta sin phi), c = cos omega, s = sin omega, t = 1 - c:
//   (c + t nx^2,       t nx ny - s nz,  -t nx nz - s ny)
//   (t nx ny + s nz,   c + t ny^2,      s nx - t ny nz)
//   (s ny - t nx nz,   -s nx - t ny nz, c + t nz^2)
// by rows: the rotation by -omega about (nx, ny, -nz).
void axis_angle_rotation(float r[9], float omega, float theta, float phi);

// The z-x-z rotation (rows):
//   (cps cph - cth sph sps,  cps sph + cth cph sps,  sps sth)
//   (-sps cph - cth sph cps, -sps sph + cth cph cps, cps sth)
//   (sth sph,                -sth cph,               cth)
// (the Z-matrix code's euler_rotation_zxz).
void euler_rotation(float r[9], float phi, float theta, float psi);
// The three angles folded by fold_euler_angles (each into [0, 2 pi), then
// (phi + pi, -theta, psi + pi) when phi >= pi: the same rotation), written
// back, and their euler_rotation.
void euler_rotation_canonical(float r[9], float& phi, float& theta, float& psi);

// A random unit quaternion q0..q3 and its rotation.  First pair, drawn
// again until q0^2 + q1^2 < 1: q0 = 1 + ln(u) / 15 (no sign), q1 a step of
// divisor 15, or a jump where the quaternion switch of `jumpsw` is set
// (cleared after the pair, with a "gen: quat" line: component, value).
// Second pair, drawn again until 0 < q2^2 + q3^2 < 1: steps of divisor 15,
// or a jump (switch cleared and "gen: quat" at once); then q2, q3 scaled so
// that the quaternion has length 1.
void random_quaternion_rotation(float r[9], std::int32_t& seed1, std::int32_t& seed2);

// euler_rotation of three steps of divisor 60 times 0.7854 (phi, theta,
// psi, each u then s).  No switches.
void small_euler_rotation(float r[9], std::int32_t& seed1, std::int32_t& seed2);

// `linkframe` from the Cartesian direction u = (x, y, z): rows
// e1 = (-z, 0, x) / rho, e2 = u / |u|, e3 = (x y, -rho^2, y z) / (rho |u|),
// rho = sqrt(x^2 + z^2); B = A^T.  A carries u onto (0, |u|, 0); it has
// determinant -1 and B R A is a proper rotation.  The frame is kept as it
// was for rho below 1e-6.
void link_frame(const float u[3]);

}  // namespace pulx
