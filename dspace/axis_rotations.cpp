/*
 * Builds column-ordered matrices for turns about x, about z and about a given axis through a
 * point, and multiplies and applies the 4 x 4 ones. Results go into the shared blocks rotmat and
 * hmat, so a later call overwrites the earlier matrix. A turn about an axis comes in two halves
 * that rest on the same frame: give both the same p, axis and l, multiply back by turn, then apply
 * the product to points.
 */
#include "dspace/axis_rotations.h"

#include <cmath>

namespace pulx {

RotMat rotmat;
HMat hmat;
void reset_axis_rotations() {
  rotmat = RotMat{};
  hmat = HMat{};
}

namespace {

// Axes closer to x than this have no frame by the general formula.
constexpr float kAlongX = 1e-6f;

struct Frame {
  float e1[3], e2[3];
};

// Takes l as given without recomputing it, and needs a unit axis, or e1 loses its unit length. The
// axis (0, 0, 1) with l = 1 gives e1 = (1, 0, 0) and e2 = (0, 1, 0).
Frame axis_frame(float ax, float ay, float az, float l) {
  Frame f{};
  if (std::fabs(l) < kAlongX) {
    // Along +x: e1 = y, e2 = z; along -x: e1 = z, e2 = y.  Both frames are
    // right-handed with a (e1 x e2 = a).
    const bool plus = ax >= 0.0f;
    f.e1[0] = 0.0f, f.e1[1] = plus ? 1.0f : 0.0f, f.e1[2] = plus ? 0.0f : 1.0f;
    f.e2[0] = 0.0f, f.e2[1] = plus ? 0.0f : 1.0f, f.e2[2] = plus ? 1.0f : 0.0f;
    return f;
  }
  f.e1[0] = l, f.e1[1] = -ax * ay / l, f.e1[2] = -ax * az / l;
  f.e2[0] = 0.0f, f.e2[1] = az / l, f.e2[2] = -ay / l;
  return f;
}

inline float& h(float* m, int i, int j) { return m[(i - 1) + 4 * (j - 1)]; }

}  // namespace

void rotation_about_x(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  rotmat.x = {1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c};
}

void rotation_about_z(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  rotmat.z = {c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f};
}

void axis_frame_rotation_matrix(const float p[3], float ax, float ay, float az, float l, float theta) {
  const Frame f = axis_frame(ax, ay, az, l);
  const float c = std::cos(theta), s = std::sin(theta);
  float rows[3][3];
  for (int k = 0; k < 3; ++k) {
    rows[0][k] = c * f.e1[k] - s * f.e2[k];
    rows[1][k] = s * f.e1[k] + c * f.e2[k];
  }
  rows[2][0] = ax, rows[2][1] = ay, rows[2][2] = az;
  float* m = hmat.turn.data();
  for (int i = 1; i <= 3; ++i) {
    const float* r = rows[i - 1];
    for (int j = 1; j <= 3; ++j) h(m, i, j) = r[j - 1];
    h(m, i, 4) = -(r[0] * p[0] + r[1] * p[1] + r[2] * p[2]);
  }
  h(m, 4, 1) = h(m, 4, 2) = h(m, 4, 3) = 0.0f;
  h(m, 4, 4) = 1.0f;
}

void axis_frame_back_matrix(const float p[3], float ax, float ay, float az, float l) {
  const Frame f = axis_frame(ax, ay, az, l);
  const float a[3] = {ax, ay, az};
  float* m = hmat.back.data();
  for (int i = 1; i <= 3; ++i) {
    h(m, i, 1) = f.e1[i - 1];
    h(m, i, 2) = f.e2[i - 1];
    h(m, i, 3) = a[i - 1];
    h(m, i, 4) = p[i - 1];
  }
  h(m, 4, 1) = h(m, 4, 2) = h(m, 4, 3) = 0.0f;
  h(m, 4, 4) = 1.0f;
}

// r is filled while a and b are still being read, so it must not share storage with either.
void multiply_4x4(const float a[16], const float b[16], float r[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[i + 4 * k] * b[k + 4 * j];
      r[i + 4 * j] = s;
    }
}

// The fourth row is not evaluated, so m must end in (0, 0, 0, 1). out must not overlap v.
void apply_homogeneous_4x4(const float m[16], const float v[4], float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = m[i] * v[0] + m[i + 4] * v[1] + m[i + 8] * v[2] + m[i + 12] * v[3];
}

}  // namespace pulx
