/*
 * Geometry in fractional coordinates: distances, angles and torsions through the metric tensor,
 * conversion matrices to and from Cartesian axes, and the shortest distance between symmetry
 * images. The tensor G is passed in by the caller, while the reciprocal tensor is computed from
 * cellmet on demand, so both must describe the same cell. metric_tensor_2 fills the shared metric,
 * and the two matrix builders fill the halves of orthmat. Matrices are stored by columns, and
 * angles between bonds are returned in radians.
 */
#include "dspace/crystal_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/run_blocks.h"
#include "model/geometry_services.h"
#include "store/cell_blocks.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

Metric metric;
// m and n are written by separate routines and neither refreshes the other, so a change of cell
// needs both calls.
OrthMat orthmat;
void reset_metric() { metric = Metric{}; }
void reset_orthmat() { orthmat = OrthMat{}; }

namespace {

// Element (i, j), 1-based, of a column-ordered 3 x 3 matrix.
inline float at(const float m[9], int i, int j) { return m[(i - 1) + 3 * (j - 1)]; }

// u^T G v.
float quad(const float g[9], const float u[3], const float v[3]) {
  float s = 0.0f;
  metric_dot(g, u, v, s);
  return s;
}

// Degrees to radians as the conversion matrices take them.
constexpr float kMatrixDeg = 0.017453292f;

// The cosines of the cell angles and cos omega (clamped) of a cell.
struct FrameTrig {
  float ca, sa, cg, sg, so, co, omega;
};
// omega is the angle between the planes that meet along b. With alpha = gamma = 90 it equals beta:
// for beta = 106.44, co is about -0.283.
FrameTrig frame_trig(float alpha, float beta, float gamma) {
  FrameTrig t{};
  const float al = alpha * kMatrixDeg, be = beta * kMatrixDeg, ga = gamma * kMatrixDeg;
  t.ca = std::cos(al);
  t.sa = std::sin(al);
  t.cg = std::cos(ga);
  t.sg = std::sin(ga);
  float co = (std::cos(be) - t.cg * t.ca) / (t.sg * t.sa);
  // Rounding can push the quotient just past 1, where acos would return NaN.
  co = std::clamp(co, -1.0f, 1.0f);
  t.omega = std::acos(co);
  t.co = std::cos(t.omega);
  t.so = std::sin(t.omega);
  return t;
}

// The sine of a bond angle from its cosine, by the rule of the atan2
// torsion: 0 beyond +-0.99999, 1 within 1e-5 of 0, otherwise the length of
// the plane normal (reciprocal components `normal`) over the two lengths.
float bond_sine(float c, const float gr[9], const float normal[3], float la, float lb) {
  if (c > 0.99999f) return 0.0f;
  if (c > -1e-5f && c < 1e-5f) return 1.0f;
  if (c < -0.99999f) return 0.0f;
  return std::sqrt(std::max(quad(gr, normal, normal), 0.0f)) / (la * lb);
}

}  // namespace

void metric_dot(const float g[9], const float u[3], const float v[3], float& s) {
  float p[3];
  for (int k = 1; k <= 3; ++k) p[k - 1] = at(g, 1, k) * u[0] + at(g, 2, k) * u[1] + at(g, 3, k) * u[2];
  s = p[0] * v[0] + p[1] * v[1] + p[2] * v[2];
}

// Takes the difference as it stands, without lattice translations or symmetry. In an orthogonal
// cell with a = 10, points 0.1 apart in x are sqrt(100 * 0.01) = 1 apart.
void metric_distance(const float g[9], const float x1[3], const float x2[3], float& d) {
  const float u[3] = {x1[0] - x2[0], x1[1] - x2[1], x1[2] - x2[2]};
  d = std::sqrt(std::max(quad(g, u, u), 0.0f));
}

void metric_angle(const float g[9], const float p1[3], const float p0[3], const float p2[3], float& theta) {
  const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const float v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const float uv = quad(g, u, v), uu = quad(g, u, u), vv = quad(g, v, v);
  // A leg whose squared length is under 1e-5 has no usable direction; the cosine stays 1 and the
  // angle comes out 0.
  float c = 1.0f;
  if (std::fabs(uu) >= 1e-5f && std::fabs(vv) >= 1e-5f) c = uv / (std::sqrt(vv) * std::sqrt(uu));
  // Snapping near 1, 0 and -1 gives exact straight and right angles and keeps acos within its
  // domain.
  if (c > 0.999999f) c = 1.0f;
  if (c > -1e-6f && c < 1e-6f) c = 0.0f;
  if (c < -0.999999f) c = -1.0f;
  theta = std::acos(c);
}

// Works in double from the cell edges and angles in degrees, and returns the cell volume as well.
// A cell of 10, 20, 30 with right angles has volume 6000 and reciprocal edges 0.1, 0.05 and
// 0.0333, so the diagonal of gr is 0.01, 0.0025 and 0.00111.
void reciprocal_metric_tensor(float gr[9], float& v) {
  const double k = static_cast<double>(consts.pi) / 180.0;
  const double al = cellmet.alpha * k, be = cellmet.beta * k, ga = cellmet.gamma * k;
  const double a = cellmet.a, b = cellmet.b, c = cellmet.c;
  const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
  const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  const double vol = a * b * c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  const double r[3] = {b * c * sa / vol, a * c * sb / vol, a * b * sg / vol};
  const double star_alpha = std::acos((cb * cg - ca) / (sb * sg));
  const double star_beta = std::acos((ca * cg - cb) / (sa * sg));
  const double star_gamma = std::acos((ca * cb - cg) / (sa * sb));
  // angle(i, j): gamma* between 1 and 2, beta* between 1 and 3, alpha*
  // between 2 and 3.
  const double angle[3][3] = {{0.0, star_gamma, star_beta}, {star_gamma, 0.0, star_alpha},
                              {star_beta, star_alpha, 0.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      gr[i + 3 * j] = static_cast<float>(i == j ? r[i] * r[j] : r[i] * r[j] * std::cos(angle[i][j]));
  v = static_cast<float>(vol);
}

void metric_tensor_2() {
  // One computation of G: model/'s, laid out as the 3 x 3 matrix.
  const std::array<double, 6> t = metric_tensor();
  // Each off-diagonal value is written to both places: the tensor must be symmetric, because
  // metric_dot reads all nine elements.
  float* g = metric.g.data();
  g[0] = static_cast<float>(t[0]);
  g[4] = static_cast<float>(t[1]);
  g[8] = static_cast<float>(t[2]);
  g[1] = g[3] = static_cast<float>(t[3]);  // a b cos gamma
  g[2] = g[6] = static_cast<float>(t[4]);  // a c cos beta
  g[5] = g[7] = static_cast<float>(t[5]);  // b c cos alpha
}

// The scale s carries the change of basis. Two direct vectors with s = V give their product in
// reciprocal components; two reciprocal vectors with s = 1 / V give it in direct components. The
// torsion routines rely on both.
void cross_product_scaled(float s, const float u[3], const float v[3], float w[3]) {
  w[0] = s * (u[1] * v[2] - u[2] * v[1]);
  w[1] = s * (u[2] * v[0] - u[0] * v[2]);
  w[2] = s * (u[0] * v[1] - u[1] * v[0]);
}

// Gets the size of the torsion from its cosine and the sign from the triple product of the bonds.
// Unlike torsion_atan2 it does not return 0 for a straight chain, because its cosines are clamped
// instead.
void torsion_acos(const float g[9], const float e1[3], const float e2[3], const float e3[3], float& tau) {
  constexpr float kLimit = 0.999999f;
  const float l3 = std::sqrt(std::max(quad(g, e3, e3), 0.0f));
  const float l2 = std::sqrt(std::max(quad(g, e2, e2), 0.0f));
  const float l1 = std::sqrt(std::max(quad(g, e1, e1), 0.0f));
  // The formula divides by every length: a bond of zero length has no
  // torsion.
  if (l1 == 0.0f || l2 == 0.0f || l3 == 0.0f) {
    tau = 0.0f;
    return;
  }
  const float d32 = quad(g, e3, e2), d21 = quad(g, e2, e1), d31 = quad(g, e3, e1);
  // Clamping keeps the sine at about 0.0014 or more, so the divisions by s12 and s23 below stay
  // finite for collinear bonds.
  const float c23 = std::clamp(d32 / (l3 * l2), -kLimit, kLimit);
  const float s23 = std::sin(std::acos(c23));
  const float c12 = std::clamp(d21 / (l2 * l1), -kLimit, kLimit);
  const float s12 = std::sin(std::acos(c12));
  float gr[9], v = 0.0f;
  reciprocal_metric_tensor(gr, v);
  float n[3];
  cross_product_scaled(v, e2, e1, n);
  // n holds reciprocal components and e3 direct ones, so the plain sum of products is already the
  // scalar product, with no metric needed.
  float t = n[0] * e3[0] + n[1] * e3[1] + n[2] * e3[2];
  // A nearly planar chain has a triple product of rounding noise; setting it to 0 makes the sign
  // positive.
  if (std::fabs(t) < 1e-5f) t = 0.0f;
  const float sign = t / (l1 * l3 * l2 * s12 * s23) < 0.0f ? -1.0f : 1.0f;
  // The clamp also bounds the result: a cis arrangement gives about 0.0014 rad rather than exactly
  // 0, and a trans one falls short of pi by as much.
  const float k = std::clamp((d32 * d21 - d31 * l2 * l2) / (s23 * s12 * l2 * l3 * l2 * l1), -kLimit, kLimit);
  tau = sign * std::acos(k);
}

// gr and v are outputs too, filled even when the torsion is set to 0.
void torsion_atan2(const float g[9], float gr[9], const float e1[3], const float e2[3], const float e3[3], float& tau,
                   float& v) {
  const float q1 = quad(g, e1, e1), q2 = quad(g, e2, e2), d12 = quad(g, e1, e2);
  reciprocal_metric_tensor(gr, v);
  const float l1 = std::sqrt(std::max(q1, 0.0f)), l2 = std::sqrt(std::max(q2, 0.0f));
  // A bond of (nearly) zero length makes its bond angle undefined: cosine 1,
  // as for the second angle.  (Testing the scalar product here instead of
  // the first length would give a right bond angle the cosine 1 and the
  // torsion 0.)
  const float c12 = (std::fabs(l2) < 1e-10f || std::fabs(l1) < 1e-10f) ? 1.0f : d12 / (l1 * l2);
  float a[3];
  cross_product_scaled(v, e1, e2, a);
  const float s12 = bond_sine(c12, gr, a, l1, l2);
  const float q3 = quad(g, e3, e3), d23 = quad(g, e2, e3);
  const float l3 = std::sqrt(std::max(q3, 0.0f));
  const float c23 = (std::fabs(l2) < 1e-10f || std::fabs(l3) < 1e-10f) ? 1.0f : d23 / (l3 * l2);
  float b[3];
  cross_product_scaled(v, e2, e3, b);
  const float s23 = bond_sine(c23, gr, b, l3, l2);
  // If three successive atoms lie on a line, one plane normal vanishes and the quotients below
  // would divide by zero.
  if (s23 == 0.0f || s12 == 0.0f) {
    tau = 0.0f;
    return;
  }
  // a and b are the normals of the two bond planes. Their cross product lies along e2, so its
  // projection on e2 yields the sine with its sign.
  float q[3];
  cross_product_scaled(1.0f / v, a, b, q);
  const float y = quad(g, q, e2) / (l2 * l2 * l2 * l1 * l3 * s23 * s12);
  float x = quad(gr, a, b) / (l1 * l2 * l2 * l3 * s23 * s12);
  if (x > 0.99999f)
    x = 1.0f;
  else if (x < -0.99999f)
    x = -1.0f;
  else if (x > -1e-5f && x < 1e-5f)
    x = 0.0f;
  // The minus sign gives the same sense of rotation as torsion_acos.
  tau = -std::atan2(y, x);
}

// The columns are the Cartesian images of the cell edges: b lies along y and c in the yz plane.
// With right angles the matrix is practically diagonal, with a, b and c on it.
void orthogonalisation_matrix(float a, float b, float c, float alpha, float beta, float gamma) {
  const FrameTrig t = frame_trig(alpha, beta, gamma);
  float* m = orthmat.m.data();
  m[0] = a * t.sg * t.so;
  m[1] = a * t.cg;
  m[2] = a * t.sg * t.co;
  m[3] = 0.0f;
  m[4] = b;
  m[5] = 0.0f;
  m[6] = 0.0f;
  m[7] = c * t.ca;
  m[8] = c * t.sa;
}

// Written out as the inverse of the orthogonalisation matrix. At right angles the float cosines
// are tiny but not zero, so the tangents are huge yet finite and the terms divided by them nearly
// vanish.
void deorthogonalisation_matrix(float a, float b, float c, float alpha, float beta, float gamma) {
  const FrameTrig t = frame_trig(alpha, beta, gamma);
  const float ta = t.sa / t.ca, to = t.so / t.co, tg = t.sg / t.cg;
  float* n = orthmat.n.data();
  n[0] = 1.0f / (a * t.sg * t.so);
  n[1] = 1.0f / (b * ta * to) - 1.0f / (b * tg * t.so);
  n[2] = -1.0f / (c * t.sa * to);
  n[3] = 0.0f;
  n[4] = 1.0f / b;
  n[5] = 0.0f;
  n[6] = 0.0f;
  n[7] = -1.0f / (b * ta);
  n[8] = 1.0f / (c * t.sa);
}

// w is written while v is still being read, so the two must not be the same array.
void matrix_times_vector(const float m[9], const float v[3], float w[3]) {
  for (int i = 1; i <= 3; ++i) w[i - 1] = at(m, i, 1) * v[0] + at(m, i, 2) * v[1] + at(m, i, 3) * v[2];
}

void matrix_times_vector_2(const float m[9], const float v[3], float w[3]) { matrix_times_vector(m, v, w); }

void transpose_times_vector(const float m[9], const float v[3], float w[3]) {
  for (int k = 1; k <= 3; ++k) w[k - 1] = at(m, 1, k) * v[0] + at(m, 2, k) * v[1] + at(m, 3, k) * v[2];
}

// p must be separate from a and b, whose elements are read until the last product.
void multiply_3x3(const float a[9], const float b[9], float p[9]) {
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k)
      p[(i - 1) + 3 * (k - 1)] = at(a, i, 1) * at(b, 1, k) + at(a, i, 2) * at(b, 2, k) + at(a, i, 3) * at(b, 3, k);
}

// Moves x1 through every combination of operator, sign and centring and compares each image with
// the fixed x2. Four operators in a centric group with one centring vector make 4 * 2 * 1 = 8
// images. No combination is skipped, so an operator that brings x1 onto x2 counts as well. With no
// operators loaded, the start value 9999999 is returned.
void shortest_symmetry_distance(const float x1[3], const float x2[3], float& d) {
  float best = 9999999.0f;
  const int nops = symblock.n_sym;
  // At least one pass is made even when the centring count is 0.
  const int ncentring = std::max(specmet.n_centring, 1);
  const int nsigns = symblock.centric == 1 ? 2 : 1;
  for (int c = 1; c <= ncentring; ++c)
    for (int s = 0; s < nsigns; ++s)
      for (int k = 1; k <= nops; ++k) {
        float image[3], diff[3];
        apply_symmetry_op(x1, k, s == 0 ? 1 : -1, image, c);
        best = std::min(best, reduced_difference(image, x2, diff));
      }
  d = best;
}

}  // namespace pulx
