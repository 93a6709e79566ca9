/*
 * Reads and writes the position and tensor words of atom records in the shared `store`, and
 * supplies the matrix, vector and metric arithmetic used on them. The accessors take the store
 * index of a record's word 0 and make no range check of their own, so the record must already be
 * reserved. The tensor and position writers mirror the readers, which lets a step read a record,
 * change it and write it back. The metric routines work on components along the cell axes and
 * build on one another, up to the orientation matrix.
 */
#include "drawing/drawing_geometry.h"

#include <cmath>

#include "drawing/drawing_blocks.h"
#include "store/workspace.h"

namespace pulx {

namespace {
std::size_t uz(int i) { return static_cast<std::size_t>(i); }
}  // namespace

// The rows lie one after another in the store, so element (2, 3) comes from word i + 5.
// `copy_viewer_scene` writes the view matrix at `drawlist.view_index` in this same layout; change
// both together.
Mat3 get_store_matrix(int i) {
  Mat3 m{};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) at(m, r, c) = store.r(uz(i + 3 * (r - 1) + (c - 1)));
  return m;
}

void get_atom_position(int record, float& x, float& y, float& z) {
  const int p = record + drawlist.position_word;
  x = store.r(uz(p));
  y = store.r(uz(p + 1));
  z = store.r(uz(p + 2));
}

Vec3 get_atom_point(int record) {
  Vec3 v{};
  get_atom_position(record, v[0], v[1], v[2]);
  return v;
}

void put_atom_position(float x, float y, float z, int record) {
  const int p = record + drawlist.position_word;
  store.r(uz(p)) = x;
  store.r(uz(p + 1)) = y;
  store.r(uz(p + 2)) = z;
}

// The off-diagonal words hold the sum of two equal terms, so a stored 0.04 in the second word
// becomes T12 = T21 = 0.02. Matrix products need this full symmetric form.
void get_atom_tensor(int record, float& s, Mat3& t) {
  s = store.r(uz(record + rec::kRadius));
  const int w = record + rec::kTensor;
  at(t, 1, 1) = store.r(uz(w));
  at(t, 2, 2) = store.r(uz(w + 3));
  at(t, 3, 3) = store.r(uz(w + 5));
  at(t, 1, 2) = at(t, 2, 1) = store.r(uz(w + 1)) / 2.0f;
  at(t, 1, 3) = at(t, 3, 1) = store.r(uz(w + 2)) / 2.0f;
  at(t, 2, 3) = at(t, 3, 2) = store.r(uz(w + 4)) / 2.0f;
}

// The lower triangle is not read, so T must be symmetric or part of it is lost. The doubling
// undoes the halving of `get_atom_tensor`.
void put_atom_tensor(float s, const Mat3& t, int record) {
  store.r(uz(record + rec::kRadius)) = s;
  const int w = record + rec::kTensor;
  store.r(uz(w)) = at(t, 1, 1);
  store.r(uz(w + 1)) = 2.0f * at(t, 1, 2);
  store.r(uz(w + 2)) = 2.0f * at(t, 1, 3);
  store.r(uz(w + 3)) = at(t, 2, 2);
  store.r(uz(w + 4)) = 2.0f * at(t, 2, 3);
  store.r(uz(w + 5)) = at(t, 3, 3);
}

Vec3 entry_triple(int e) { return {store.r(uz(e + 2)), store.r(uz(e + 3)), store.r(uz(e + 4))}; }

Vec3 entry_point_2d(int e) { return {store.r(uz(e)), store.r(uz(e + 1)), 0.0f}; }

Mat3 sign_matrix(int code) {
  const float v = code == 1 ? -1.0f : 1.0f;
  return {v, 0, 0, 0, v, 0, 0, 0, v};
}

// The two indices that follow k in the cycle 1, 2, 3: k = 2 gives {3, 1} and k = 3 gives {1, 2}. k
// is 1-based.
std::array<int, 2> cyclic_successors(int k) { return {k % 3 + 1, (k + 1) % 3 + 1}; }

void matrix_times_xyz(float x, float y, float z, const Mat3& m, float& xo, float& yo, float& zo) {
  const Vec3 r = apply_3x3(m, {x, y, z});
  xo = r[0];
  yo = r[1];
  zo = r[2];
}

Vec3 matrix_times_point(const Vec3& v, const Mat3& m) { return apply_3x3(m, v); }

void similarity_transform_3x3(const Mat3& r, Mat3& u) {
  const Mat3 s = multiply_3x3(r, u);
  Mat3 rt{};
  transpose_3x3(r, rt);
  u = multiply_3x3(s, rt);
}

Mat3 matrix_product_3x3(const Mat3& a, const Mat3& b) { return multiply_3x3(a, b); }

Vec3 metric_unit_vector(const Vec3& v, const Mat3& g) {
  const Vec3 gv = apply_3x3(g, v);
  const double q = static_cast<double>(v[0]) * gv[0] + static_cast<double>(v[1]) * gv[1] +
                   static_cast<double>(v[2]) * gv[2];
  // A zero vector stops here, before the division by its length.
  if (q <= 0.0) return {0.0f, 0.0f, 0.0f};
  const double n = std::sqrt(q);
  return {static_cast<float>(v[0] / n), static_cast<float>(v[1] / n), static_cast<float>(v[2] / n)};
}

// The cross product of cell-axis components divided by V* gives components along the reciprocal
// axes, and G* turns these back to the cell axes. V* must not be zero.
Vec3 metric_vector_product(float vstar, const Mat3&, const Mat3& gstar, const Vec3& a, const Vec3& b, Vec3& w) {
  w = {(a[1] * b[2] - a[2] * b[1]) / vstar, (a[2] * b[0] - a[0] * b[2]) / vstar,
       (a[0] * b[1] - a[1] * b[0]) / vstar};
  return apply_3x3(gstar, w);
}

Vec3 metric_vector_product(float vstar, const Mat3& g, const Mat3& gstar, const Vec3& a, const Vec3& b) {
  Vec3 w{};
  return metric_vector_product(vstar, g, gstar, a, b, w);
}

float distance_3d(const Vec3& p, const Vec3& q) {
  const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float distance_2d(const Vec3& p, const Vec3& q) {
  const double dx = q[0] - p[0], dy = q[1] - p[1];
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Taking e2 as e3 x e1 completes a right-handed set. Parallel vectors such as (1, 0, 0) and (2, 0,
// 0) have a zero normal, which leaves rows 2 and 3 zero.
Mat3 orientation_from_two_vectors(float vstar, const Mat3& g, const Mat3& gstar, const Vec3& a, const Vec3& b) {
  const Vec3 e1 = metric_unit_vector(a, g);
  const Vec3 n = metric_vector_product(vstar, g, gstar, a, b);
  const Vec3 e3 = metric_unit_vector(n, g);
  const Vec3 e2 = metric_vector_product(vstar, g, gstar, e3, e1);
  Mat3 m{};
  for (int j = 1; j <= 3; ++j) {
    at(m, 1, j) = e1[uz(j - 1)];
    at(m, 2, j) = e2[uz(j - 1)];
    at(m, 3, j) = e3[uz(j - 1)];
  }
  return m;
}

Mat3 axis_angle_rotation(const Vec3& axis, float theta) {
  // The identity metric makes this the ordinary Cartesian length. A zero axis leaves cos(theta)
  // times the identity, not a rotation.
  const Vec3 n = metric_unit_vector(axis, identity_3x3());
  const double c = std::cos(static_cast<double>(theta)), s = std::sin(static_cast<double>(theta));
  const double x = n[0], y = n[1], z = n[2], k = 1.0 - c;
  Mat3 r{};
  at(r, 1, 1) = static_cast<float>(k * x * x + c);
  at(r, 2, 2) = static_cast<float>(k * y * y + c);
  at(r, 3, 3) = static_cast<float>(k * z * z + c);
  at(r, 1, 2) = static_cast<float>(k * x * y - s * z);
  at(r, 2, 1) = static_cast<float>(k * x * y + s * z);
  at(r, 1, 3) = static_cast<float>(k * x * z + s * y);
  at(r, 3, 1) = static_cast<float>(k * x * z - s * y);
  at(r, 2, 3) = static_cast<float>(k * y * z - s * x);
  at(r, 3, 2) = static_cast<float>(k * y * z + s * x);
  return r;
}

// With a = 0 the equation is linear and both results carry its one root, or 0 when b is 0 too.
// Otherwise r1 takes the negative square root, so r1 < r2 for a > 0 and the order turns round for
// a < 0. For t^2 - 3t + 2 the discriminant is 1 and the roots are 1 and 2.
void quadratic_roots(double a, double b, double c, float& r1, float& r2) {
  if (a == 0.0) {
    r1 = r2 = b != 0.0 ? static_cast<float>(-c / b) : 0.0f;
    return;
  }
  const float d = static_cast<float>(b * b - 4.0 * a * c);
  if (d > 0.0f) {
    const double sd = std::sqrt(static_cast<double>(d));
    r1 = static_cast<float>((-sd - b) / (2.0 * a));
    r2 = static_cast<float>((sd - b) / (2.0 * a));
  } else if (d == 0.0f) {
    r1 = r2 = static_cast<float>(-b / (2.0 * a));
  } else {
    r1 = r2 = 0.0f;
  }
}

}  // namespace pulx
