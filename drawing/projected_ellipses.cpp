/*
 * Works out, for atoms of the walked list whose status is not negative, the silhouette and the
 * three principal sections, and packs them into equal-length records in `store`. `SAE1` drives the
 * work: it fetches an atom's tensor, has `ellipsoid_axes` find semi-axes and directions, stores
 * the tensor back and picks the section routine by the returned case code. Records are appended at
 * `listptr.list_index`, and `drawptr` keeps their start, end and length, so the record count and
 * index depend on an earlier `SAE1`. `unpack_ellipse_record` reverses the packing; both must agree
 * on word order, the doubled cross term and the zero words that mark special sections.
 */
#include "drawing/projected_ellipses.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "numeric/linear_algebra.h"
#include "store/workspace.h"

namespace pulx {

// Each direction has a z component well above kZeroComponent, so `sphere_section` can divide by vz
// squared and a sphere's principal circles are not seen edge-on.
const std::array<Vec3, 3> kFixedTriad = {Vec3{0.8365f, 0.2241f, 0.5f}, Vec3{-0.4656f, 0.7718f, 0.4331f},
                                         Vec3{-0.2889f, -0.5951f, 0.75f}};

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
constexpr float kZeroComponent = 0.0001f;
constexpr double kTwoPi = 6.283185307179586;

double E(const Mat3& m, int i, int j) { return static_cast<double>(at(m, i, j)); }

// Angles are folded into 0 to 2 pi: atan2 gives -pi/2 for (0, -1), which becomes 3 pi/2.
float angle_of(double x, double y) {
  double t = std::atan2(y, x);
  if (t < 0.0) t += kTwoPi;
  return static_cast<float>(t);
}

Vec3 unit(double x, double y, double z) {
  const double n = std::sqrt(x * x + y * y + z * z);
  // The negated test sends a NaN length to the zero vector too, not just a zero length.
  if (!(n > 0.0)) return {0.0f, 0.0f, 0.0f};
  return {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)};
}

// Eight words of a section record.
using SectionWords = std::array<float, 8>;

SectionWords ellipse_words(const Ellipse2& c, float major, float minor, float angle, float t1, float t2) {
  return {c[0], 2.0f * c[1], c[3], major, minor, angle, t1, t2};
}

// The section perpendicular to v seen edge-on (|vz| <= 0.0001): the segment
// from P1 to -P1 along the plane's trace, as far as the ellipsoid reaches
// there (z chosen freely).
SectionWords edge_on_words(const Mat3& e, const Vec3& v) {
  const double e11 = E(e, 1, 1), e12 = E(e, 1, 2), e13 = E(e, 1, 3), e22 = E(e, 2, 2), e23 = E(e, 2, 3),
               e33 = E(e, 3, 3);
  double x1 = 0.0, y1 = 0.0;
  // A normal along y leaves y = 0 on the trace, so P1 is at -1/sqrt(A) on the x axis, with A = E11
  // - E13^2/E33 as in the outline.
  if (std::fabs(v[0]) <= kZeroComponent) {
    x1 = -std::sqrt(e33 / (e11 * e33 - e13 * e13));
  } else if (std::fabs(v[1]) <= kZeroComponent) {
    y1 = -std::sqrt(e33 / (e22 * e33 - e23 * e23));
  } else {
    // On the trace x = k y, which turns the outline's conic into (A k^2 + 2B k + C) y^2 = 1. For a
    // unit sphere and v = (0.6, 0.8, 0), k = -1.333, w = 0.6 and P1 = (0.8, -0.6), at right angles
    // to v.
    const double k = -static_cast<double>(v[1]) / v[0];
    const double w = std::sqrt(e33 / ((e11 * e33 - e13 * e13) * k * k + 2.0 * (e12 * e33 - e13 * e23) * k +
                                      (e22 * e33 - e23 * e23)));
    x1 = -w * k;
    y1 = -w;
  }
  return {0.0f, static_cast<float>(2.0 * x1), static_cast<float>(y1), static_cast<float>(-x1),
          static_cast<float>(-y1), 0.0f, 0.0f, 0.0f};
}

// A section by `section_conic` with its tangent points, or the segment
// when the plane is seen edge-on.
SectionWords general_section(const Mat3& e, const Vec3& v, const Ellipse2& outline) {
  // This test has to come first, because `section_conic` divides by vz squared.
  if (std::fabs(v[2]) <= kZeroComponent) return edge_on_words(e, v);
  Ellipse2 c{};
  float major = 0.0f, minor = 0.0f, angle = 0.0f, t1 = 0.0f, t2 = 0.0f;
  section_conic(e, v, c, major, minor, angle);
  tangent_angles(outline, c, v, t1, t2);
  return ellipse_words(c, major, minor, angle, t1, t2);
}

// Case 3: the section of a plane that holds the y axis touches the outline
// at (0, f) and (0, -f); t1, t2 from the arc between them facing (ux, uy).
SectionWords y_axis_section(const Mat3& e, const Vec3& v) {
  if (std::fabs(v[2]) <= kZeroComponent) return edge_on_words(e, v);
  Ellipse2 c{};
  float major = 0.0f, minor = 0.0f, angle = 0.0f, t1 = 0.0f, t2 = 0.0f;
  section_conic(e, v, c, major, minor, angle);
  // With vy = 0 and E23 = 0 the section and the outline share C = E22, so `tangent_angles` would
  // find no slope. The touching points are known instead: the outline meets the y axis at
  // 1/sqrt(E22).
  const float f = 1.0f / std::sqrt(at(e, 2, 2));
  arc1({0.0f, f}, {0.0f, -f}, {v[0], v[1]}, t1, t2);
  return ellipse_words(c, major, minor, angle, t1, t2);
}

}  // namespace

void conic_axes_2x2(double m11, double m12, double m21, double m22, float& major, float& minor, float& angle) {
  // Without a cross term the axes are x and y, and the division by m12 below must not be reached.
  // With m11 = 4 and m22 = 1 the ellipse reaches 0.5 along x and 1 along y, so the angle is pi/2.
  if (m21 == 0.0) {
    const double lmin = std::min(m11, m22), lmax = std::max(m11, m22);
    major = static_cast<float>(1.0 / std::sqrt(lmin));
    minor = static_cast<float>(1.0 / std::sqrt(lmax));
    angle = m11 > m22 ? static_cast<float>(kTwoPi / 4.0) : 0.0f;
    return;
  }
  float r1 = 0.0f, r2 = 0.0f;
  quadratic_roots(1.0, -(m11 + m22), m11 * m22 - m21 * m12, r1, r2);
  const double lmin = std::min(r1, r2), lmax = std::max(r1, r2);
  major = static_cast<float>(1.0 / std::sqrt(std::fabs(lmin)));
  minor = static_cast<float>(1.0 / std::sqrt(std::fabs(lmax)));
  // (-1, t) solves the first row, (m11 - lmin) x + m12 y = 0. For [[2, 1], [1, 2]], lmin = 1 and t
  // = 1, so major is 1, minor 0.577 and the angle 3 pi/4.
  const double t = (m11 - lmin) / m12;
  const double n = std::sqrt(t * t + 1.0);
  angle = angle_of(-1.0 / n, t / n);
}

void projected_outline(const Mat3& e, Ellipse2& conic, float& major, float& minor, float& angle) {
  // For fixed x and y the form is least at z = -(E13 x + E23 y)/E33; putting that in removes z and
  // leaves the silhouette. With E11 = E33 = 2, E13 = 1 and no other coupling, A is 1.5: the
  // outline reaches 0.816 along x, where the cut at z = 0 reaches only 0.707.
  const double e33 = E(e, 3, 3);
  const double a = E(e, 1, 1) - E(e, 1, 3) * E(e, 1, 3) / e33;
  const double b = E(e, 1, 2) - E(e, 1, 3) * E(e, 2, 3) / e33;
  const double c = E(e, 2, 2) - E(e, 2, 3) * E(e, 2, 3) / e33;
  conic = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(b), static_cast<float>(c)};
  conic_axes_2x2(a, b, b, c, major, minor, angle);
}

void section_conic(const Mat3& e, const Vec3& v, Ellipse2& conic, float& major, float& minor, float& angle) {
  // The coefficients come from putting z = -(vx x + vy y)/vz into the ellipsoid's equation, so vz
  // must not be zero.
  const double vx = v[0], vy = v[1], vz = v[2], vz2 = vz * vz;
  const double a = (vx * vx * E(e, 3, 3) + vz2 * E(e, 1, 1) - 2.0 * vz * vx * E(e, 1, 3)) / vz2;
  const double c = (vy * vy * E(e, 3, 3) + vz2 * E(e, 2, 2) - 2.0 * vz * vy * E(e, 2, 3)) / vz2;
  const double b = (vz2 * E(e, 1, 2) + vx * vy * E(e, 3, 3) - vz * vy * E(e, 1, 3) - vz * vx * E(e, 2, 3)) / vz2;
  conic = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(b), static_cast<float>(c)};
  conic_axes_2x2(a, b, b, c, major, minor, angle);
}

void tangent_angles(const Ellipse2& outline, const Ellipse2& section, const Vec3& v, float& t1, float& t2) {
  const double a1 = outline[0], b1 = outline[1], c1 = outline[3];
  const double b2 = section[1], c2 = section[3];
  // Both conics agree along one line through the centre, the line of the touching points. Equal C
  // terms leave its slope undefined, and both angles are then returned as 0.
  if (std::fabs(c2 - c1) < 0.000001) {
    t1 = t2 = 0.0f;
    return;
  }
  // The difference of the conics is a perfect square, so m is its double root; x then scales (1,
  // m) onto the outline.
  const double m = -(b2 - b1) / (c2 - c1);
  const double x = 1.0 / std::sqrt(a1 + 2.0 * b1 * m + c1 * m * m);
  const float ap = angle_of(x, m * x), am = angle_of(-x, -m * x);
  // For a normal with positive z the plane falls away from the viewer on the side the normal leans
  // to, and the arc t2 to t1 must cover that side. With m = 0 and v = (0, -0.6, 0.8), t1 = 0 and
  // t2 = pi; the arc from pi to 2 pi holds y < 0, where z = 0.75 y is negative.
  if (v[1] <= m * v[0]) {
    t1 = ap;
    t2 = am;
  } else {
    t1 = am;
    t2 = ap;
  }
}

void sphere_section(const Mat3& e, const Vec3& v, const Ellipse2& outline, Ellipse2& conic, float& major,
                    float& minor, float& angle, float& t1, float& t2) {
  const double e11 = E(e, 1, 1), vx = v[0], vy = v[1], vz2 = static_cast<double>(v[2]) * v[2];
  const double a = e11 * (1.0 + vx * vx / vz2), c = e11 * (1.0 + vy * vy / vz2);
  const double b = (vx == 0.0 || vy == 0.0) ? 0.0 : vx * vy * E(e, 3, 3) / vz2;
  conic = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(b), static_cast<float>(c)};
  conic_axes_2x2(a, b, b, c, major, minor, angle);
  const double co = outline[3];
  if (std::fabs(c - co) < 0.000001) {
    t1 = t2 = 0.0f;
    return;
  }
  // The outline is a circle without a cross term, so b alone is the difference. For the first
  // direction of kFixedTriad and E11 = 1, b = 0.75, c - co = 0.20 and m = -3.73. The touching
  // points lie at 285 and 105 degrees, and t2 = 285, t1 = 105 centres the back half on 15 degrees,
  // where the normal leans.
  const double m = -b / (c - co);
  const double x = 1.0 / std::sqrt(outline[0] + co * m * m);
  const float ap = angle_of(x, m * x), am = angle_of(-x, -m * x);
  if (vy <= m * vx) {
    t1 = ap;
    t2 = am;
  } else {
    t1 = am;
    t2 = ap;
  }
}

std::array<float, 3> eigenvalues_3x3(const Mat3& e) {
  Mat3 copy = e;
  float det = 0.0f, none[3] = {0.0f, 0.0f, 0.0f};
  gauss_jordan_invert(copy.data(), 3, none, 0, det);
  const double trace = E(e, 1, 1) + E(e, 2, 2) + E(e, 3, 3);
  const double minors = E(e, 1, 1) * E(e, 2, 2) - E(e, 1, 2) * E(e, 2, 1) + E(e, 1, 1) * E(e, 3, 3) -
                        E(e, 1, 3) * E(e, 3, 1) + E(e, 2, 2) * E(e, 3, 3) - E(e, 2, 3) * E(e, 3, 2);
  std::array<double, 3> re{}, im{};
  int status = 0;
  // The cubic is x^3 - trace x^2 + minors x - det, so eigenvalues 1, 2 and 3 give the coefficients
  // -6, 11, -6. A symmetric tensor has real eigenvalues, so the imaginary parts are dropped.
  solve_cubic(-trace, minors, -static_cast<double>(det), re, im, status);
  return {static_cast<float>(re[0]), static_cast<float>(re[1]), static_cast<float>(re[2])};
}

std::array<Vec3, 3> eigenvectors_3x3(const Mat3& e, const std::array<float, 3>& lambda) {
  std::array<Vec3, 3> u{};
  std::array<bool, 3> found{};
  for (int i = 0; i < 3; ++i) {
    double b[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) b[r][c] = E(e, r + 1, c + 1) - (r == c ? lambda[uz(i)] : 0.0);
    // The diagonal element of smallest size (ties: 3 before 2 before 1).
    int p = 3;
    if (std::fabs(b[1][1]) < std::fabs(b[p - 1][p - 1])) p = 2;
    if (std::fabs(b[0][0]) < std::fabs(b[p - 1][p - 1])) p = 1;
    auto cross_rows = [&](int q, int r, double out[3]) {
      const double* x = b[q - 1];
      const double* y = b[r - 1];
      out[0] = x[1] * y[2] - x[2] * y[1];
      out[1] = x[2] * y[0] - x[0] * y[2];
      out[2] = x[0] * y[1] - x[1] * y[0];
      const double nx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      const double ny = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
      // The returned value is the sine of the angle between the rows; the floor of 1e-300 makes a
      // zero row yield 0 instead of 0/0.
      return std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]) / std::max(nx * ny, 1e-300);
    };
    const auto qr = cyclic_successors(p);
    double w[3];
    double quality = cross_rows(qr[0], qr[1], w);
    // Two rows that are (nearly) parallel give no direction: the best of
    // the other pairs instead; none for a repeated eigenvalue.
    if (quality < 1e-4) {
      for (int k = 1; k <= 3; ++k) {
        const auto pair = cyclic_successors(k);
        double w2[3];
        const double q2 = cross_rows(pair[0], pair[1], w2);
        if (q2 > quality) {
          quality = q2;
          std::copy(w2, w2 + 3, w);
        }
      }
    }
    if (quality < 1e-4) continue;
    Vec3 v = unit(w[0], w[1], w[2]);
    // The t1, t2 choice in `tangent_angles` depends on this sign.
    if (v[2] <= 0.0f) v = {-v[0], -v[1], -v[2]};
    u[uz(i)] = v;
    found[uz(i)] = true;
  }
  // A repeated eigenvalue: its directions complete the found ones to an
  // orthonormal set.
  std::vector<Vec3> have;
  for (int i = 0; i < 3; ++i)
    if (found[uz(i)]) have.push_back(u[uz(i)]);
  if (have.size() < 3) {
    if (have.empty()) have.push_back({0.0f, 0.0f, 1.0f});
    if (have.size() == 1) {
      const Vec3& a = have[0];
      // A seed nearly parallel to a would give a poor normal, so y replaces x once |ax| reaches
      // 0.9.
      const Vec3 seed = std::fabs(a[0]) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
      have.push_back(unit_normal(a, seed));
    }
    have.push_back(unit_normal(have[0], have[1]));
    // Entries of `have` before `next` belong to found vectors; empty slots take the ones after.
    // With one found they get have[1] and have[2]; with none, all three entries are used.
    std::size_t next = static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
    for (int i = 0; i < 3; ++i) {
      if (found[uz(i)]) continue;
      Vec3 v = have[std::min<std::size_t>(next++, 2)];
      if (v[2] < 0.0f) v = {-v[0], -v[1], -v[2]};
      u[uz(i)] = v;
    }
  }
  return u;
}

void block_eigen_2x2(double m11, double m12, double m21, double m22, std::array<double, 2>& lambda,
                     std::array<std::array<double, 2>, 2>& vec) {
  float r1 = 0.0f, r2 = 0.0f;
  quadratic_roots(1.0, -(m11 + m22), m11 * m22 - m12 * m21, r1, r2);
  lambda = {std::min(r1, r2), std::max(r1, r2)};
  // vec[0] solves the first row and vec[1] the second, both dividing by m12. For [[2, 1], [1, 2]]
  // the eigenvalues 1 and 3 give (-0.707, 0.707) and (-0.707, -0.707).
  const double t = (m11 - lambda[0]) / m12;
  const double n = std::sqrt(t * t + 1.0);
  vec[0] = {-1.0 / n, t / n};
  const double t2 = (m22 - lambda[1]) / m12;
  const double n2 = std::sqrt(t2 * t2 + 1.0);
  vec[1] = {t2 / n2, -1.0 / n2};
}

int ellipsoid_axes(int style, Mat3& e, float aniso, std::array<float, 3>& semi, std::array<Vec3, 3>& axis) {
  semi = {0.0f, 0.0f, 0.0f};
  axis = {};
  // Only E11 counts for a sphere. The caller's tensor is changed here, and `SAE1` writes that
  // change back to the atom.
  if (style == 2 || aniso == 0.0f) {
    const float r = 1.0f / std::sqrt(at(e, 1, 1));
    semi = {r, r, r};
    axis = kFixedTriad;
    at(e, 2, 2) = at(e, 3, 3) = at(e, 1, 1);
    return 1;
  }
  int code = 1;
  for (int k = 1; k <= 3; ++k) {
    const auto jm = cyclic_successors(k);
    // Only exact zeros count as decoupled. Two decoupled axes imply the third, so a diagonal
    // tensor ends with code 4, and codes 2 and 3 mean a single decoupled axis.
    if (at(e, k, jm[0]) == 0.0f && at(e, k, jm[1]) == 0.0f) code = k + 1;
  }
  if (code == 1) {
    const auto lambda = eigenvalues_3x3(e);
    for (int i = 0; i < 3; ++i) semi[uz(i)] = 1.0f / std::sqrt(lambda[uz(i)]);
    axis = eigenvectors_3x3(e, lambda);
    return 1;
  }
  const int k = code - 1;
  const bool diagonal = at(e, 1, 2) == 0.0f && at(e, 1, 3) == 0.0f && at(e, 2, 3) == 0.0f;
  if (diagonal) {
    // The axes of the drawing, in their own order.
    for (int i = 1; i <= 3; ++i) {
      semi[uz(i - 1)] = 1.0f / std::sqrt(at(e, i, i));
      Vec3 v{0.0f, 0.0f, 0.0f};
      v[uz(i - 1)] = 1.0f;
      axis[uz(i - 1)] = v;
    }
    return 4;
  }
  Vec3 vk{0.0f, 0.0f, 0.0f};
  vk[uz(k - 1)] = 1.0f;
  axis[uz(k - 1)] = vk;
  semi[uz(k - 1)] = 1.0f / std::sqrt(at(e, k, k));
  // p and q are the two coordinates still coupled. Diagonal tensors have returned already, so E(p,
  // q) is not zero and `block_eigen_2x2` can divide by it.
  const int p = k == 1 ? 2 : 1, q = k == 3 ? 2 : 3;
  std::array<double, 2> lambda{};
  std::array<std::array<double, 2>, 2> vec{};
  block_eigen_2x2(E(e, p, p), E(e, p, q), E(e, q, p), E(e, q, q), lambda, vec);
  const int longer = k == 1 ? 2 : 1;           // the lower-numbered free slot
  const int shorter = 6 - k - longer;          // the remaining one
  // lambda[0] is the smaller eigenvalue and so gives the longer semi-axis. For k = 2 the block is
  // x and z, and slots 1 and 3 are filled.
  for (int s = 0; s < 2; ++s) {
    const int slot = s == 0 ? longer : shorter;
    Vec3 v{0.0f, 0.0f, 0.0f};
    v[uz(p - 1)] = static_cast<float>(vec[uz(s)][0]);
    v[uz(q - 1)] = static_cast<float>(vec[uz(s)][1]);
    axis[uz(slot - 1)] = v;
    semi[uz(slot - 1)] = static_cast<float>(1.0 / std::sqrt(lambda[uz(s)]));
  }
  return code;
}

int ellipse_record_count() {
  // The guard avoids dividing by zero before a list exists. An empty list has its end one below
  // its start and counts 0.
  if (drawptr.ellipse_length <= 0) return 0;
  return (drawptr.ellipse_end - drawptr.ellipse_start + 1) / drawptr.ellipse_length;
}

// With start 1000 and 43 words a record, record 3 begins at 1086.
int ellipse_record_index(int k) { return drawptr.ellipse_start + (k - 1) * drawptr.ellipse_length; }

int SAE1(int style) {
  drawptr.ellipse_start = listptr.list_index;
  drawptr.ellipse_length = style == 2 ? kBallRecord : kEllipsoidRecord;
  int record = listwalk.first;
  for (int n = 1; n <= listwalk.count; ++n, record += listwalk.length) {
    if (store.r(uz(record + rec::kStatus)) < 0.0f) continue;
    const int words = style == 2 ? kBallRecord : kEllipsoidRecord;
    const int at_word = listptr.list_index;
    // Room for the whole record is checked before a word is written. On failure the end marks the
    // last complete record, and list_index has not moved.
    if (!store_has_room(at_word, words)) {
      report_store_full();
      drawptr.ellipse_end = at_word - 1;
      return -1;
    }
    float radius = 0.0f;
    Mat3 e{};
    get_atom_tensor(record, radius, e);
    const float aniso = store.r(uz(record + rec::kAniso));
    std::array<float, 3> semi{};
    std::array<Vec3, 3> axis{};
    const int code = ellipsoid_axes(style, e, aniso, semi, axis);
    put_atom_tensor(radius, e, record);

    std::vector<float> w;
    w.reserve(uz(words));
    // n also counts the atoms skipped above, so this stays a position in the walked list.
    w.push_back(static_cast<float>(n));
    for (float s : semi) w.push_back(s);
    for (const Vec3& a : axis) w.insert(w.end(), a.begin(), a.end());
    Ellipse2 outline{};
    float major = 0.0f, minor = 0.0f, angle = 0.0f;
    if (style == 2) {
      outline = {at(e, 1, 1), 0.0f, 0.0f, at(e, 2, 2)};
      major = minor = 1.0f / std::sqrt(at(e, 1, 1));
    } else {
      projected_outline(e, outline, major, minor, angle);
    }
    w.insert(w.end(), {outline[0], 2.0f * outline[1], outline[3], major, minor, angle});
    if (style != 2) {
      std::array<SectionWords, 3> sec{};
      // Spheres also come back with code 1, so the anisotropy flag has to be tested before the
      // code.
      if (aniso == 0.0f) {
        for (int i = 0; i < 3; ++i) {
          Ellipse2 c{};
          float ma = 0.0f, mi = 0.0f, an = 0.0f, t1 = 0.0f, t2 = 0.0f;
          sphere_section(e, axis[uz(i)], outline, c, ma, mi, an, t1, t2);
          sec[uz(i)] = ellipse_words(c, ma, mi, an, t1, t2);
        }
      } else if (code == 1 || code == 2) {
        // Case 2: u1 lies along x and its section is edge-on.
        for (int i = 0; i < 3; ++i) sec[uz(i)] = general_section(e, axis[uz(i)], outline);
      } else if (code == 3) {
        sec[0] = y_axis_section(e, axis[0]);
        sec[1] = edge_on_words(e, axis[1]);
        sec[2] = y_axis_section(e, axis[2]);
      } else {
        // Case 4: u3 is the viewing direction; sections 1 and 2 are
        // segments along the traces of their planes, section 3 is the outline.
        for (int i = 0; i < 2; ++i) {
          const Vec3& u = axis[uz(i)];
          // f^2 is the outline's form in the direction (u[1], -u[0]) along the trace, so dividing
          // by f puts the end point on the outline. With E11 = 1, E22 = 4 and E12 = 0, the first
          // segment starts at (0, -0.5) and the second at (-1, 0).
          const double f = std::sqrt(E(e, 2, 2) * u[0] * u[0] + E(e, 1, 1) * u[1] * u[1] - 2.0 * E(e, 1, 2) * u[0] * u[1]);
          const double sign = i == 0 ? 1.0 : -1.0;
          const double x1 = sign * u[1] / f, y1 = -sign * u[0] / f;
          sec[uz(i)] = {0.0f, static_cast<float>(2.0 * x1), static_cast<float>(y1), static_cast<float>(-x1),
                        static_cast<float>(-y1), 0.0f, 0.0f, 0.0f};
        }
        sec[2] = {};
      }
      for (const auto& s : sec) w.insert(w.end(), s.begin(), s.end());
    }
    for (std::size_t k = 0; k < w.size(); ++k) store.r(uz(at_word + static_cast<long long>(k))) = w[k];
    listptr.list_index = at_word + static_cast<int>(w.size());
    drawptr.ellipse_length = static_cast<int>(w.size());
  }
  drawptr.ellipse_end = listptr.list_index - 1;
  return 0;
}

EllipseRecord unpack_ellipse_record(int index, int style) {
  auto w = [&](int k) { return store.r(uz(index + k)); };
  EllipseRecord r;
  r.atom = static_cast<int>(w(0));
  for (int i = 0; i < 3; ++i) {
    r.semi[uz(i)] = w(1 + i);
    r.axis[uz(i)] = {w(4 + 3 * i), w(5 + 3 * i), w(6 + 3 * i)};
  }
  r.outline = {w(13), w(14) / 2.0f, w(14) / 2.0f, w(15)};
  r.major = w(16);
  r.minor = w(17);
  r.angle = w(18);
  // A ball's record ends here; reading on would take words that belong to the next record.
  if (style != 3) return r;
  for (int i = 0; i < 3; ++i) {
    const int b = 19 + 8 * i;
    SectionRecord& s = r.section[uz(i)];
    bool zero = true;
    for (int k = 0; k < 8; ++k) zero = zero && w(b + k) == 0.0f;
    // The all-zero test must precede the test of word 0, because a segment has 0 there as well.
    if (zero) {
      s.kind = SectionRecord::kOutline;
    } else if (w(b) == 0.0f) {
      s.kind = SectionRecord::kSegment;
      s.p1 = {w(b + 1) / 2.0f, w(b + 2)};
      s.p2 = {w(b + 3), w(b + 4)};
    } else {
      s.kind = SectionRecord::kEllipse;
      s.conic = {w(b), w(b + 1) / 2.0f, w(b + 1) / 2.0f, w(b + 2)};
      s.major = w(b + 3);
      s.minor = w(b + 4);
      s.angle = w(b + 5);
      s.t1 = w(b + 6);
      s.t2 = w(b + 7);
    }
  }
  return r;
}

}  // namespace pulx
