#include "polyhedra/image_geometry.h"

#include <cmath>

#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "store/atom_model.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

// u := P - Q with each axis reduced as nearest_image_distance does.
void reduced(const float g[9], const float p[3], const float q[3], float u[3]) {
  float moved[3] = {q[0], q[1], q[2]}, d = 0.0f;
  nearest_image_distance(g, p, moved, d);
  for (int i = 0; i < 3; ++i) u[i] = p[i] - moved[i];
}

}  // namespace

void image_distance(const float g[9], const float p[3], const float q[3], float& d) {
  float moved[3] = {q[0], q[1], q[2]};
  nearest_image_distance(g, p, moved, d);
}

void image_angle(const float g[9], const float a[3], const float b[3], const float e[3], float& angle) {
  float u[3], v[3];
  reduced(g, a, b, u);
  reduced(g, e, b, v);
  float uu = 0.0f, vv = 0.0f, uv = 0.0f;
  metric_dot(g, u, u, uu);
  metric_dot(g, v, v, vv);
  metric_dot(g, u, v, uv);
  float c = 1.0f;
  if (!(std::fabs(uu) < 1e-5f || std::fabs(vv) < 1e-5f)) c = uv / (std::sqrt(vv) * std::sqrt(uu));
  if (c > 0.999999f) c = 1.0f;
  if (c > -0.000001f && c < 0.000001f) c = 0.0f;
  if (c < -0.999999f) c = -1.0f;
  angle = std::acos(c);
}

void euler_matrix(float m[9], float phi, float theta, float psi) {
  const float cf = std::cos(phi), sf = std::sin(phi);
  const float ct = std::cos(theta), st = std::sin(theta);
  const float cp = std::cos(psi), sp = std::sin(psi);
  auto at = [m](int i, int j) -> float& { return m[(i - 1) + 3 * (j - 1)]; };
  at(1, 1) = cp * cf - sp * ct * sf;
  at(1, 2) = cp * sf + sp * ct * cf;
  at(1, 3) = sp * st;
  at(2, 1) = -cp * ct * sf - sp * cf;
  at(2, 2) = cp * ct * cf - sp * sf;
  at(2, 3) = cp * st;
  at(3, 1) = st * sf;
  at(3, 2) = -st * cf;
  at(3, 3) = ct;
}

void rotate_atom_range(const float angles[3], int pivot, int first, int last) {
  auto frac = [](int i) {
    const auto& c = atomlist.coord[static_cast<std::size_t>(i)];
    return std::array<float, 3>{c[0], c[1], c[2]};
  };
  const auto p = frac(pivot);
  float centre[3];
  matrix_times_vector(orthmat.m.data(), p.data(), centre);
  float m[9];
  euler_matrix(m, angles[0], angles[1], angles[2]);
  for (int i = first; i <= last; ++i) {
    const auto x = frac(i);
    float cart[3], v[3], turned[3], back[3];
    matrix_times_vector(orthmat.m.data(), x.data(), cart);
    for (int k = 0; k < 3; ++k) v[k] = cart[k] - centre[k];
    matrix_times_vector(m, v, turned);
    for (int k = 0; k < 3; ++k) turned[k] += centre[k];
    matrix_times_vector(orthmat.n.data(), turned, back);
    auto& c = atomlist.coord[static_cast<std::size_t>(i)];
    c[0] = back[0], c[1] = back[1], c[2] = back[2];
  }
}

void inverse_operator_image(float p[3], int k, int t) {
  int r[3][3], inv[3][3], det = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = symblock.rot(k, i + 1, j + 1);
  integer_matrix_inverse(r, det, inv);
  const auto cv = speclib_centring(symblock.lattice, t);
  float q[3];
  for (int i = 0; i < 3; ++i) q[i] = p[i] - symblock.trn(k, i + 1) - cv[static_cast<std::size_t>(i)];
  for (int i = 0; i < 3; ++i)
    p[i] = static_cast<float>(inv[i][0]) * q[0] + static_cast<float>(inv[i][1]) * q[1] +
           static_cast<float>(inv[i][2]) * q[2];
}

}  // namespace pulx
