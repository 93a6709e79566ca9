#include "dspace/search/rigid_body_rotations.h"

#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "dspace/annealing_state.h"
#include "dspace/figure_of_merit.h"
#include "dspace/search/search_state.h"
#include "dspace/zmatrix_conversion.h"
#include "numeric/random_uniform.h"

namespace pulx {

namespace {

constexpr float kMoveDivisor = 15.0f;   // the link and quaternion moves
constexpr float kSmallDivisor = 60.0f;  // the small Euler rotation
constexpr float kQuarterTurn = 0.7854f;

float& el(float r[9], int i, int j) { return r[(i - 1) + 3 * (j - 1)]; }

// ln of a uniform number; u is never 0 from random_uniform, and a 0 would
// give an infinite step.
float log_of(float u) { return std::log(u > 0.0f ? u : 1.0e-30f); }

void gen_quat(int j, float q) { listing_line("gen: quat" + ff::i(j, 4) + ff::f(q, 10, 4)); }

}  // namespace

float uniform_draw(std::int32_t& seed1, std::int32_t& seed2) {
  float u = 0.0f;
  random_uniform(seed1, seed2, u);
  seed1 = seed2;
  return u;
}

float laplace_step(std::int32_t& seed1, std::int32_t& seed2, float divisor) {
  const float u = uniform_draw(seed1, seed2);
  const int s = random_sign(seed1);
  return -log_of(u) * static_cast<float>(s) / divisor;
}

float jump_draw(std::int32_t& seed1, std::int32_t& seed2) {
  const float u = uniform_draw(seed1, seed2);
  const int s = random_sign(seed1);
  return static_cast<float>(s) * u;
}

void axis_angle_rotation(float r[9], float omega, float theta, float phi) {
  const float nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta), nz = std::sin(theta) * std::sin(phi);
  const float c = std::cos(omega), s = std::sin(omega), t = 1.0f - c;
  el(r, 1, 1) = c + t * nx * nx;
  el(r, 1, 2) = t * nx * ny - s * nz;
  el(r, 1, 3) = -t * nx * nz - s * ny;
  el(r, 2, 1) = t * nx * ny + s * nz;
  el(r, 2, 2) = c + t * ny * ny;
  el(r, 2, 3) = s * nx - t * ny * nz;
  el(r, 3, 1) = s * ny - t * nx * nz;
  el(r, 3, 2) = -s * nx - t * ny * nz;
  el(r, 3, 3) = c + t * nz * nz;
}

void euler_rotation(float r[9], float phi, float theta, float psi) { euler_rotation_zxz(theta, phi, psi, r); }

void euler_rotation_canonical(float r[9], float& phi, float& theta, float& psi) {
  fold_euler_angles(phi, theta, psi);
  euler_rotation(r, phi, theta, psi);
}

void random_quaternion_rotation(float r[9], std::int32_t& seed1, std::int32_t& seed2) {
  float q[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  auto sw = [](int j) -> int& { return jumpsw.sw[static_cast<std::size_t>(kJumpQ0 + j)]; };
  float s1 = 0.0f;
  do {
    s1 = 0.0f;
    for (int j = 0; j <= 1; ++j) {
      if (sw(j) != 0) {
        q[j] = jump_draw(seed1, seed2);  // the switch stays set while the pair is drawn again
      } else if (j == 0) {
        q[0] = 1.0f + log_of(uniform_draw(seed1, seed2)) / kMoveDivisor;
      } else {
        q[1] = laplace_step(seed1, seed2, kMoveDivisor);
      }
      s1 += q[j] * q[j];
    }
  } while (!(s1 < 1.0f));
  for (int j = 0; j <= 1; ++j)
    if (sw(j) != 0) {
      sw(j) = 0;
      gen_quat(j, q[j]);
    }
  // The second pair needs a length to be scaled by: 0 is drawn again.
  float s2 = 0.0f;
  do {
    s2 = 0.0f;
    for (int j = 2; j <= 3; ++j) {
      if (sw(j) != 0) {
        q[j] = jump_draw(seed1, seed2);
        sw(j) = 0;
        gen_quat(j, q[j]);
      } else {
        q[j] = laplace_step(seed1, seed2, kMoveDivisor);
      }
      s2 += q[j] * q[j];
    }
  } while (!(s2 < 1.0f && s2 > 0.0f));
  const float f = std::sqrt((1.0f - s1) / s2);
  q[2] *= f;
  q[3] *= f;
  const float q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  el(r, 1, 1) = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
  el(r, 1, 2) = 2.0f * (q0 * q3 + q1 * q2);
  el(r, 1, 3) = 2.0f * (q1 * q3 - q0 * q2);
  el(r, 2, 1) = 2.0f * (q1 * q2 - q0 * q3);
  el(r, 2, 2) = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
  el(r, 2, 3) = 2.0f * (q0 * q1 + q2 * q3);
  el(r, 3, 1) = 2.0f * (q0 * q2 + q1 * q3);
  el(r, 3, 2) = 2.0f * (q2 * q3 - q0 * q1);
  el(r, 3, 3) = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
}

void small_euler_rotation(float r[9], std::int32_t& seed1, std::int32_t& seed2) {
  const float phi = kQuarterTurn * laplace_step(seed1, seed2, kSmallDivisor);
  const float theta = kQuarterTurn * laplace_step(seed1, seed2, kSmallDivisor);
  const float psi = kQuarterTurn * laplace_step(seed1, seed2, kSmallDivisor);
  euler_rotation(r, phi, theta, psi);
}

void link_frame(const float u[3]) {
  const float x = u[0], y = u[1], z = u[2];
  const float rho = std::sqrt(x * x + z * z);
  if (rho < 1.0e-6f) return;
  const float len = std::sqrt(x * x + y * y + z * z);
  const float rows[3][3] = {{-z / rho, 0.0f, x / rho},
                            {x / len, y / len, z / len},
                            {x * y / (rho * len), -rho * rho / (rho * len), y * z / (rho * len)}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      linkframe.a[static_cast<std::size_t>(i + 3 * j)] = rows[i][j];
      linkframe.b[static_cast<std::size_t>(j + 3 * i)] = rows[i][j];
    }
}

}  // namespace pulx
