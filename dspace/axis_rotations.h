// Rotations of the direct-space search and of the polyhedra procedure:
// the turns about the Cartesian x and z axes (`rotmat`, the annealing's
// rotation moves) and the 4 x 4 homogeneous matrices of a turn about an
// axis through a point (`hmat`, the Z-matrix placement and the bridges).
//
// Matrices are reals by columns: a 3 x 3 element (i, j) at
// (i-1) + 3 (j-1), a 4 x 4 element at (i-1) + 4 (j-1), indices 1-based.
// Angles in radians.
#pragma once

#include <array>

namespace pulx {

// `rotmat`: the rotation about x, then the rotation about z.
struct RotMat {
  std::array<float, 9> x{};
  std::array<float, 9> z{};
};
extern RotMat rotmat;

// `hmat`: the turn about an axis through a point, then the back-transform
// from the axis frame.
struct HMat {
  std::array<float, 16> turn{};
  std::array<float, 16> back{};
};
extern HMat hmat;
void reset_axis_rotations();  // both blocks back to zero

// rotmat.x: R(1,1) = 1, R(2,2) = R(3,3) = cos, R(3,2) = sin, R(2,3) = -sin.
void rotation_about_x(float angle);
// rotmat.z: R(1,1) = R(2,2) = cos, R(2,1) = sin, R(1,2) = -sin, R(3,3) = 1.
void rotation_about_z(float angle);

// The axis frame of a unit axis a: e1 = (L, -ax ay / L, -ax az / L),
// e2 = (0, az / L, -ay / L), L = sqrt(ay^2 + az^2).  For an axis along x
// (L below 1e-6) the formula would divide by zero: along +x e1 = (0, 1, 0),
// e2 = (0, 0, 1); along -x e1 = (0, 0, 1), e2 = (0, 1, 0).  (e1, e2, a) is
// right-handed in every case, so back x turn is the same rotation.
//
// hmat.turn: rows cos(theta) e1 - sin(theta) e2, sin(theta) e1 +
// cos(theta) e2 and a, each with fourth element minus its dot product with
// p, last row (0, 0, 0, 1): p to the origin, into the axis frame, turned
// by theta about a.
void axis_frame_rotation_matrix(const float p[3], float ax, float ay, float az, float l, float theta);
// hmat.back: columns e1, e2, a and (p, 1): the axis frame back to world
// coordinates.  back x turn is the rotation by +theta about a through p.
void axis_frame_back_matrix(const float p[3], float ax, float ay, float az, float l);
// r = a b (4 x 4).
void multiply_4x4(const float a[16], const float b[16], float r[16]);
// out(i) = sum over j of m(i, j) v(j), i = 1..3; v = (x, y, z, 1).
void apply_homogeneous_4x4(const float m[16], const float v[4], float out[3]);

}  // namespace pulx
