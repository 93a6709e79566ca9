/*
 * Does vector arithmetic in the current cell and maps points through the current space group.
 * Lengths and angles take the metric tensor as an argument, so a caller builds it once and passes
 * it to many calls; it must be rebuilt when the cell changes. The symmetry image chains the other
 * helpers: operator, centring translation, then a shift towards the reference point, and last a
 * comparison with the positions the caller's set has collected.
 */
#include "model/geometry_services.h"

#include <algorithm>
#include <cmath>

#include "store/cell_blocks.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {
constexpr double kDeg = 3.14159265358979323846 / 180.0;
}

std::array<double, 6> metric_tensor() {
  const double a = cellmet.a, b = cellmet.b, c = cellmet.c;
  return {a * a, b * b, c * c, a * b * std::cos(cellmet.gamma * kDeg), a * c * std::cos(cellmet.beta * kDeg),
          b * c * std::cos(cellmet.alpha * kDeg)};
}

double metric_dot(const std::array<double, 6>& g, const std::array<double, 3>& u, const std::array<double, 3>& v) {
  // The last three terms of G take both products, so with u = v = (1, 1, 0) the result is a^2 +
  // b^2 + 2ab cos gamma.
  return g[0] * u[0] * v[0] + g[1] * u[1] * v[1] + g[2] * u[2] * v[2] + g[3] * (u[0] * v[1] + u[1] * v[0]) +
         g[4] * (u[0] * v[2] + u[2] * v[0]) + g[5] * (u[1] * v[2] + u[2] * v[1]);
}

double metric_angle(const std::array<double, 6>& g, const std::array<double, 3>& a, const std::array<double, 3>& b,
                    const std::array<double, 3>& c) {
  const std::array<double, 3> u{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const std::array<double, 3> v{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const double lu = std::sqrt(std::max(0.0, metric_dot(g, u, u)));
  const double lv = std::sqrt(std::max(0.0, metric_dot(g, v, v)));
  double cs = 1.0;
  if (lu >= 1e-5 && lv >= 1e-5) cs = std::clamp(metric_dot(g, u, v) / (lu * lv), -1.0, 1.0);
  if (std::fabs(cs) < 1e-6) cs = 0.0;
  return std::acos(cs);
}

std::vector<std::array<double, 3>> lattice_centring_vectors() {
  std::vector<std::array<double, 3>> v;
  const int lattice = symblock.lattice >= 1 ? symblock.lattice : 1;
  // The count is held to 1-4, so the list has at least one entry and callers may index its first.
  const int n = std::clamp(static_cast<int>(std::lround(symblock.lattice_points)), 1, 4);
  for (int c = 1; c <= n; ++c) {
    const std::array<float, 3> t = speclib_centring(lattice, c);
    v.push_back({t[0], t[1], t[2]});
  }
  return v;
}

std::array<double, 3> apply_symop(int k, int sign, const std::array<double, 3>& p) {
  std::array<double, 3> out{};
  for (int i = 1; i <= 3; ++i) {
    double s = symblock.trn(k, i);
    // The sign turns only the rotation part; the translation is added unchanged, giving t - Rp for
    // the inverted operator.
    for (int j = 1; j <= 3; ++j) s += sign * symblock.rot(k, i, j) * p[static_cast<std::size_t>(j - 1)];
    out[static_cast<std::size_t>(i - 1)] = s;
  }
  return out;
}

std::array<double, 3> translate_point(const std::array<double, 3>& p, const std::array<double, 3>& t) {
  return {p[0] + t[0], p[1] + t[1], p[2] + t[2]};
}

bool symmetry_equivalent_point(const std::array<double, 3>& ref, const std::array<double, 3>& point, int k, int sign,
                               int centring, std::array<double, 3>& out, EquivalentSet& set) {
  const auto cv = lattice_centring_vectors();
  const std::size_t ci = static_cast<std::size_t>(std::clamp(centring, 1, static_cast<int>(cv.size())) - 1);
  return symmetry_equivalent_point(ref, point, k, sign, cv[ci], out, set);
}

bool symmetry_equivalent_point(const std::array<double, 3>& ref, const std::array<double, 3>& point, int k, int sign,
                               const std::array<double, 3>& centring, std::array<double, 3>& out, EquivalentSet& set) {
  out = translate_point(apply_symop(k, sign, point), centring);
  for (std::size_t i = 0; i < 3; ++i) {
    // The first shift that fits wins: with ref 0.1, 0.9 becomes -0.1, while 0.65 stays although
    // -0.35 is nearer. A coordinate that no shift fits is left as it was.
    for (double shift : {0.0, 1.0, -1.0, 2.0, -2.0}) {
      if (std::fabs(out[i] + shift - ref[i]) <= 0.6) {
        out[i] += shift;
        break;
      }
    }
  }
  for (const auto& q : set.seen)
    if (std::fabs(q[0] - out[0]) < 0.01 && std::fabs(q[1] - out[1]) < 0.01 && std::fabs(q[2] - out[2]) < 0.01)
      return false;
  set.seen.push_back(out);
  return true;
}

}  // namespace pulx
