// VORAN's numerical core: direct cell <-> coefficients of the quadratic
// form, the weighted normal equations and their solution, the residual
// sums, and the propagation of the inverse normal matrix into standard
// deviations of the cell.
#include <cmath>

#include "indexing/cell_solvers.h"
#include "indexing/kaldo_state.h"
#include "indexing/trial_refinement.h"
#include "indexing/voran.h"

namespace pulx {

namespace {
constexpr float kDeg = 57.2958f;
constexpr float kRad = 0.0174533f;
}  // namespace

// The count is the order of the normal matrix and the number of slots index_products fills, so
// both switches must change together.
int voran_parameter_count(int system) {
  switch (system) {
    case kCubic: return 1;
    case kTetragonal: return 2;
    case kOrthorhombic: return 3;
    case kHexagonal: return 2;
    case kMonoclinic: return 4;
    default: return 6;
  }
}

// Q is linear in the coefficients, and t receives the multiplier of each. The slot order is shared
// with both cell conversions: triclinic slots 3, 4 and 5 are hl, hk and kl. Hexagonal (1 1 0)
// gives t[0] = 3; unused slots stay zero.
void index_products(int h, int k, int l, int system, std::array<float, 6>& t) {
  t.fill(0.0f);
  const float H = static_cast<float>(h), K = static_cast<float>(k), L = static_cast<float>(l);
  switch (system) {
    case kCubic: t[0] = H * H + K * K + L * L; break;
    case kTetragonal: t[0] = H * H + K * K; t[1] = L * L; break;
    case kHexagonal: t[0] = H * H + H * K + K * K; t[1] = L * L; break;
    case kOrthorhombic: t[0] = H * H; t[1] = K * K; t[2] = L * L; break;
    case kMonoclinic: t[0] = H * H; t[1] = K * K; t[2] = L * L; t[3] = H * L; break;
    default:
      t[0] = H * H; t[1] = K * K; t[2] = L * L; t[3] = H * L; t[4] = H * K; t[5] = K * L;
      break;
  }
}

float coefficient_q(const Vector6& p, int system, int h, int k, int l) {
  std::array<float, 6> t{};
  index_products(h, k, l, system, t);
  float q = 0.0f;
  for (int i = 0; i < 6; ++i) q += p[static_cast<std::size_t>(i)] * t[static_cast<std::size_t>(i)];
  return q;
}

// q is sin^2(theta), so the quotient is tan(theta): 0.25 gives theta = 30 and returns 60. Outside
// 0 to 1 a square root turns the result into NaN.
float q_to_two_theta(float q) {
  return 2.0f * std::atan(std::sqrt(q) / std::sqrt(1.0f - q)) * kDeg;
}

// Replaces the cell in p, lengths first and angles in degrees, by its coefficients. Since
// sin^2(theta) = lambda^2 / (4 d^2), lambda = 2 and a cubic a = 4 give p[0] = 1/16 = 0.0625. A
// second call would read coefficients as lengths, so the driver guards it with st.convert.
void cell_to_coefficients(Vector6& p, int system, float lambda) {
  const float f = lambda * lambda / 4.0f;
  const float rad = 0.017453292f;
  Vector6 out{};
  switch (system) {
    case kCubic: out[0] = f / (p[0] * p[0]); break;
    case kTetragonal:
      out[0] = f / (p[0] * p[0]);
      out[1] = f / (p[1] * p[1]);
      break;
    case kOrthorhombic:
      out[0] = f / (p[0] * p[0]);
      out[1] = f / (p[1] * p[1]);
      out[2] = f / (p[2] * p[2]);
      break;
    case kHexagonal: {
      const float x = 2.0f / (p[0] * std::sqrt(3.0f));
      out[0] = f * x * x;
      out[1] = f / (p[1] * p[1]);
      break;
    }
    case kMonoclinic: {
      const float a = p[0], b = p[1], c = p[2], beta = p[3] * rad;
      const float s = std::sin(beta);
      out[0] = f / ((a * s) * (a * s));
      out[1] = f / (b * b);
      out[2] = f / ((c * s) * (c * s));
      // cos(beta*) is -cos(beta), hence the minus sign: an obtuse beta gives a positive hl
      // coefficient. With beta = 120 it is +f / (a c s^2).
      out[3] = -2.0f * f * std::cos(beta) / (a * c * s * s);
      break;
    }
    default: {
      const float a = p[0], b = p[1], c = p[2];
      const float ca = std::cos(p[3] * rad), cb = std::cos(p[4] * rad), cg = std::cos(p[5] * rad);
      const float sa = std::sin(p[3] * rad), sb = std::sin(p[4] * rad), sg = std::sin(p[5] * rad);
      const float v = a * b * c * std::sqrt(std::max(0.0f, 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg));
      const float as = b * c * sa / v, bs = a * c * sb / v, cs = a * b * sg / v;
      const float cas = (cb * cg - ca) / (sb * sg);
      const float cbs = (ca * cg - cb) / (sa * sg);
      const float cgs = (ca * cb - cg) / (sa * sb);
      out[0] = f * as * as;
      out[1] = f * bs * bs;
      out[2] = f * cs * cs;
      // Each cross term needs the reciprocal angle between its own two axes: hl takes beta*, hk
      // takes gamma*, kl takes alpha*. The order must match slots 3 to 5 of index_products.
      out[3] = 2.0f * f * as * cs * cbs;
      out[4] = 2.0f * f * as * bs * cgs;
      out[5] = 2.0f * f * bs * cs * cas;
      break;
    }
  }
  p = out;
}

// Sums w t t' and w t Q over the lines with use equal to 1. lines.q must hold observed values, so
// the table has to come from a pass with register_observed set.
void build_normal_equations(const VoranLines& lines, int system, Matrix6& n, Vector6& v, int& count) {
  n.fill(0.0f);
  v.fill(0.0f);
  count = 0;
  const int np = voran_parameter_count(system);
  std::array<float, 6> t{};
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (lines.use[ur] != 1) continue;
    index_products(lines.h[ur], lines.k[ur], lines.l[ur], system, t);
    const float w = lines.w[ur];
    for (int i = 1; i <= np; ++i) {
      for (int j = i; j <= np; ++j)
        m6(n, i, j) += w * t[static_cast<std::size_t>(i - 1)] * t[static_cast<std::size_t>(j - 1)];
      v[static_cast<std::size_t>(i - 1)] += w * t[static_cast<std::size_t>(i - 1)] * lines.q[ur];
    }
    ++count;
  }
  for (int i = 1; i <= np; ++i)
    for (int j = i + 1; j <= np; ++j) m6(n, j, i) = m6(n, i, j);
  // At least one line more than there are parameters is required: a monoclinic cell with 4
  // unknowns needs 5 lines. A count of zero is the signal on which the driver stops.
  if (count < np + 1) count = 0;
}

// Works in place: afterwards v holds the new coefficients and n the inverse matrix, which
// cell_esds needs later.
void solve_normal_equations(Matrix6& n, int order, Vector6& v, int& ok) {
  invert_matrix(n, order, v, ok);
}

// s is the weighted sum in Q that later scales the standard deviations, s2 the unweighted sum in
// two-theta. Lines carrying calculated values would bring both to about zero.
void coefficient_residuals(const VoranLines& lines, int system, const Vector6& p, float& s, float& s2, int& n) {
  s = 0.0f;
  s2 = 0.0f;
  n = 0;
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (lines.use[ur] != 1) continue;
    const float qc = coefficient_q(p, system, lines.h[ur], lines.k[ur], lines.l[ur]);
    const float d = lines.q[ur] - qc;
    s += lines.w[ur] * d * d;
    const float dt = lines.tth[ur] - q_to_two_theta(qc);
    s2 += dt * dt;
    ++n;
  }
}

// Inverts cell_to_coefficients but leaves angles in radians and symmetry-fixed entries at zero;
// cell_esds_scaled completes them. With lambda = 2, a cubic p[0] = 0.0625 gives back a = 4.
void coefficients_to_cell(const Vector6& p, float lambda, int system, std::array<float, 6>& cell) {
  cell.fill(0.0f);
  const float half_pi = 1.5707964f, pi = 3.1415927f;
  switch (system) {
    case kCubic: cell[0] = lambda / (2.0f * std::sqrt(p[0])); break;
    case kTetragonal:
      cell[0] = lambda / (2.0f * std::sqrt(p[0]));
      cell[2] = lambda / (2.0f * std::sqrt(p[1]));
      break;
    case kOrthorhombic:
      cell[0] = lambda / (2.0f * std::sqrt(p[0]));
      cell[1] = lambda / (2.0f * std::sqrt(p[1]));
      cell[2] = lambda / (2.0f * std::sqrt(p[2]));
      break;
    case kHexagonal:
      cell[0] = lambda / std::sqrt(3.0f * p[0]);
      cell[2] = lambda / (2.0f * std::sqrt(p[1]));
      break;
    case kMonoclinic: {
      // A negative cos(beta*) belongs to the acute-beta setting of the same
      // lattice; its obtuse cell (h -> -h) has cos(beta*) = |x|.
      float x = p[3] / (2.0f * std::sqrt(p[0] * p[2]));
      if (x <= -0.0005f) x = -x;
      const float s = std::sqrt(1.0f - x * x);
      // beta is 180 degrees less beta*: x = 0.5 gives atan(1.732) = 60 and so beta = 120. Below
      // 0.0005 the angle is taken as 90, which also avoids dividing by a vanishing x.
      cell[4] = x >= 0.0005f ? pi - std::atan(s / x) : half_pi;
      cell[0] = lambda / (2.0f * s * std::sqrt(p[0]));
      cell[1] = lambda / (2.0f * std::sqrt(p[1]));
      cell[2] = lambda / (2.0f * s * std::sqrt(p[2]));
      break;
    }
    default: {
      const float cas = p[5] / (2.0f * std::sqrt(p[1] * p[2]));
      const float cbs = p[3] / (2.0f * std::sqrt(p[0] * p[2]));
      const float cgs = p[4] / (2.0f * std::sqrt(p[0] * p[1]));
      const float sas = std::sqrt(1.0f - cas * cas), sbs = std::sqrt(1.0f - cbs * cbs),
                  sgs = std::sqrt(1.0f - cgs * cgs);
      const float ca = (cbs * cgs - cas) / (sbs * sgs);
      const float cb = (cas * cgs - cbs) / (sas * sgs);
      const float cg = (cas * cbs - cgs) / (sas * sbs);
      // For a negative cosine atan returns a negative angle, -60 degrees for c = -0.5;
      // cell_esds_scaled adds 180 after the change to degrees and arrives at 120.
      auto angle = [&](float c) { return std::fabs(c) < 0.0005f ? half_pi : std::atan(std::sqrt(1.0f - c * c) / c); };
      cell[3] = angle(ca);
      cell[4] = angle(cb);
      cell[5] = angle(cg);
      // Reciprocal lengths (lambda/2 = 1 per unit of sqrt(P)) and volume.
      const float as = std::sqrt(p[0]), bs = std::sqrt(p[1]), cs = std::sqrt(p[2]);
      const float vs = as * bs * cs *
                       std::sqrt(std::max(0.0f, 1.0f - cas * cas - cbs * cbs - cgs * cgs + 2.0f * cas * cbs * cgs));
      const float half = lambda / 2.0f;
      // The direct axis is b* c* sin(alpha*) / V*. The square roots are reciprocal lengths times
      // lambda/2, and these factors cancel down to the single half in front.
      cell[0] = half * bs * cs * sas / vs;
      cell[1] = half * as * cs * sbs / vs;
      cell[2] = half * as * bs * sgs / vs;
      break;
    }
  }
}

// Rows are cell parameters, columns coefficients, and beta is in radians. The coefficients are
// taken without their lambda^2 / 4 factor, which cell_esds makes up for. For a cubic cell a =
// A^(-1/2), so da/dA = -a^3 / 2, or -32 at a = 4. The driver uses triclinic_derivatives for
// triclinic cells.
void cell_derivatives(float a, float b, float c, float beta, Matrix6& d, int system, float alpha) {
  (void)alpha;
  d.fill(0.0f);
  switch (system) {
    case kCubic: m6(d, 1, 1) = -a * a * a / 2.0f; break;
    case kTetragonal:
      m6(d, 1, 1) = -a * a * a / 2.0f;
      m6(d, 2, 2) = -c * c * c / 2.0f;
      break;
    case kOrthorhombic:
      m6(d, 1, 1) = -a * a * a / 2.0f;
      m6(d, 2, 2) = -b * b * b / 2.0f;
      m6(d, 3, 3) = -c * c * c / 2.0f;
      break;
    case kHexagonal:
      m6(d, 1, 1) = -3.0f * a * a * a / 8.0f;
      m6(d, 2, 2) = -c * c * c / 2.0f;
      break;
    case kMonoclinic: {
      const float cb = std::cos(beta), sb = std::sin(beta), s2b = std::sin(2.0f * beta);
      m6(d, 1, 1) = -a * a * a / 2.0f;
      // With the hl coefficient held fixed, a change in one axis coefficient also turns beta*, so
      // a, c and beta each depend on three coefficients. At beta = 90 this term vanishes with
      // cos(beta).
      m6(d, 1, 3) = -a * c * c * cb * cb / 2.0f;
      m6(d, 1, 4) = -a * a * c * cb / 2.0f;
      m6(d, 2, 2) = -b * b * b / 2.0f;
      m6(d, 3, 1) = -a * a * c * cb * cb / 2.0f;
      m6(d, 3, 3) = -c * c * c / 2.0f;
      m6(d, 3, 4) = -a * c * c * cb / 2.0f;
      m6(d, 4, 1) = a * a * s2b / 4.0f;
      m6(d, 4, 3) = c * c * s2b / 4.0f;
      m6(d, 4, 4) = a * c * sb / 2.0f;
      break;
    }
    default: break;
  }
}

// The root is the standard deviation of an observation of unit weight, and 4 / lambda^2 takes it
// from Q to 1/d^2, the scale of the derivatives. With s = 0.0002, n = 6, np = 4 and lambda = 2 the
// scale is 0.01. A scale of zero still lets the cell and volume be completed.
void cell_esds(int np, int n, int system, float s, float lambda, const Matrix6& inverse, const Matrix6& d,
               std::array<float, 6>& cell, std::array<float, 6>& sigma, float& volume) {
  // No more lines than parameters: no variance can be formed.
  const float scale = n > np ? (4.0f / (lambda * lambda)) * std::sqrt(std::max(0.0f, s / static_cast<float>(n - np)))
                             : 0.0f;
  cell_esds_scaled(np, system, scale, inverse, d, cell, sigma, volume);
}

// Also finishes the cell left by coefficients_to_cell: angles go from radians to degrees and
// symmetry-fixed values are set. It must therefore run once per cell, after the derivatives have
// been taken.
void cell_esds_scaled(int np, int system, float scale, const Matrix6& inverse, const Matrix6& d,
                      std::array<float, 6>& cell, std::array<float, 6>& sigma, float& volume) {
  sigma.fill(0.0f);
  std::array<float, 6> sj{};
  for (int j = 1; j <= np; ++j) {
    float q = 0.0f;
    for (int k = 1; k <= np; ++k)
      for (int l = 1; l <= np; ++l) q += m6(d, j, k) * m6(inverse, l, k) * m6(d, j, l);
    sj[static_cast<std::size_t>(j - 1)] = q > 0.0f ? scale * std::sqrt(q) : 0.0f;
  }
  float& a = cell[0];
  float& b = cell[1];
  float& c = cell[2];
  switch (system) {
    case kCubic:
      b = c = a;
      sigma[0] = sigma[1] = sigma[2] = sj[0];
      cell[3] = cell[4] = cell[5] = 90.0f;
      volume = a * b * c;
      break;
    case kTetragonal:
      b = a;
      sigma[0] = sigma[1] = sj[0];
      sigma[2] = sj[1];
      cell[3] = cell[4] = cell[5] = 90.0f;
      volume = a * b * c;
      break;
    case kOrthorhombic:
      sigma[0] = sj[0];
      sigma[1] = sj[1];
      sigma[2] = sj[2];
      cell[3] = cell[4] = cell[5] = 90.0f;
      volume = a * b * c;
      break;
    case kHexagonal:
      b = a;
      sigma[0] = sigma[1] = sj[0];
      sigma[2] = sj[1];
      cell[3] = cell[4] = 90.0f;
      cell[5] = 120.0f;
      volume = a * a * c * 0.8660254f;
      break;
    case kMonoclinic:
      sigma[0] = sj[0];
      sigma[1] = sj[1];
      sigma[2] = sj[2];
      cell[4] *= kDeg;
      sigma[4] = sj[3] * kDeg;
      cell[3] = cell[5] = 90.0f;
      volume = a * b * c * std::sin(cell[4] * kRad);
      break;
    default: {
      sigma[0] = sj[0];
      sigma[1] = sj[1];
      sigma[2] = sj[2];
      for (int i = 3; i < 6; ++i) {
        cell[static_cast<std::size_t>(i)] *= kDeg;
        if (cell[static_cast<std::size_t>(i)] < 0.0f) cell[static_cast<std::size_t>(i)] += 180.0f;
        sigma[static_cast<std::size_t>(i)] = sj[static_cast<std::size_t>(i)] * kDeg;
      }
      const float ca = std::cos(cell[3] * kRad), cb = std::cos(cell[4] * kRad), cg = std::cos(cell[5] * kRad);
      volume = a * b * c * std::sqrt(std::max(0.0f, 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg));
      break;
    }
  }
}

}  // namespace pulx
