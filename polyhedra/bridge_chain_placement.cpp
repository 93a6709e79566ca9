/*
 * Carries a bridge chain, described by the shared z-matrix, into the cell so that chosen rows land
 * on stored atoms or vertices. Each placement routine turns the z-matrix into local Cartesian
 * rows, finds the matrix that takes them to the known positions, and converts the result to
 * fractional coordinates. All but the first routine then turn the free end about a chain bond
 * until it closes on the other cation. The z-matrix must be filled beforehand. Results go to
 * bridgeplaced, which a call ending with status -1 leaves untouched, so status has to be checked
 * first.
 */
#include "polyhedra/bridge_chain_placement.h"

#include <algorithm>
#include <cmath>

#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
#include "numeric/linear_algebra.h"
#include "numeric/random_uniform.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/vertex_sharing.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/special_positions.h"

namespace pulx {

BridgePlacement bridgeplaced;

namespace {

using P3 = std::array<float, 3>;
using D3 = std::array<double, 3>;

// Used for a cation that has neither an octahedral nor a tetrahedral request.
constexpr float kFreeCationDistance = 1.8f;
// Largest distance left between the turned and the stored position of the first cation in
// place_bridge_chain.
constexpr float kAlignTolerance = 0.1f;

D3 sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector comes back as zero instead of NaN; place_bridge_chain relies on this to recognise
// parallel directions.
D3 unit(const D3& a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0.0 ? D3{a[0] / l, a[1] / l, a[2] / l} : D3{0, 0, 0};
}

// The point x with |x - b| = d, the angle x-b-c = theta and the torsion
// phi about b-c with d as the far reference (radians).
D3 place_from(const D3& b, const D3& c, const D3& dref, double d, double theta, double phi) {
  // bc points from c to b, so theta = 180 degrees gives x = +d, straight on beyond b, and theta =
  // 0 folds back toward c.
  const D3 bc = unit(sub(b, c));
  // Normal of the plane through dref, c and b. m then points to the side of dref, so phi = 0 puts
  // the new point on that side (cis). With the three points on one line, n and m are zero and only
  // the part along bc remains.
  const D3 n = unit(cross(sub(c, dref), bc));
  const D3 m = cross(n, bc);
  const double x = -d * std::cos(theta), y = d * std::sin(theta) * std::cos(phi), z = d * std::sin(theta) * std::sin(phi);
  return {b[0] + x * bc[0] + y * m[0] + z * n[0], b[1] + x * bc[1] + y * m[1] + z * n[1],
          b[2] + x * bc[2] + y * m[2] + z * n[2]};
}

P3 atom_xyz(int i) {
  const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
  return {a[0], a[1], a[2]};
}

// Applies r (stored column after column) in Cartesian space, goes back through orthmat.n and adds
// the fractional origin. orthmat must already belong to the current cell.
P3 to_fractional(const float r[9], const D3& local, const P3& origin) {
  const float l[3] = {static_cast<float>(local[0]), static_cast<float>(local[1]), static_cast<float>(local[2])};
  float c[3], f[3];
  matrix_times_vector(r, l, c);
  matrix_times_vector(orthmat.n.data(), c, f);
  return {f[0] + origin[0], f[1] + origin[1], f[2] + origin[2]};
}

P3 to_cartesian(const P3& x) {
  float c[3];
  matrix_times_vector(orthmat.m.data(), x.data(), c);
  return {c[0], c[1], c[2]};
}

// Points turned about the unit axis through the pivot (fractional) by
// theta (radians), through the homogeneous turn of `hmat`.
std::vector<P3> turned(const std::vector<P3>& pts, const P3& pivot, const D3& axis, float theta) {
  const float ax = static_cast<float>(axis[0]), ay = static_cast<float>(axis[1]), az = static_cast<float>(axis[2]);
  const float l = std::sqrt(ay * ay + az * az);
  // The pivot is subtracted from each point below, so the matrices are built for an axis through
  // the origin.
  const float zero[3] = {0, 0, 0};
  axis_frame_back_matrix(zero, ax, ay, az, l);
  axis_frame_rotation_matrix(zero, ax, ay, az, l, theta);
  float prod[16];
  // One product serves all the points. hmat is shared and overwritten by each call, so the product
  // is taken right after the two matrices are set.
  multiply_4x4(hmat.back.data(), hmat.turn.data(), prod);
  const P3 pc = to_cartesian(pivot);
  std::vector<P3> out;
  for (const P3& x : pts) {
    const P3 c = to_cartesian(x);
    const float v[4] = {c[0] - pc[0], c[1] - pc[1], c[2] - pc[2], 1.0f};
    float r[3], f[3];
    apply_homogeneous_4x4(prod, v, r);
    matrix_times_vector(orthmat.n.data(), r, f);
    out.push_back({pivot[0] + f[0], pivot[1] + f[1], pivot[2] + f[2]});
  }
  return out;
}

// Applied to the reported m, o1 and o2 only; bridgeplaced.rows keeps the positions as computed.
P3 on_site(const P3& x) {
  const PositionSite s = site_of_position(x.data(), 1);
  return {s.out[0], s.out[1], s.out[2]};
}

// Every conversion between fractional and Cartesian coordinates here reads orthmat, so the
// placement routines refresh it from cellmet before using it.
void rebuild_orthmat() {
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
}

// T = F (x - origin), components below 1e-4 set to 0.
D3 target(const P3& x, const P3& origin) {
  // No lattice translation is applied to the difference, so both points must already be the images
  // the chain is meant to join.
  const P3 d{x[0] - origin[0], x[1] - origin[1], x[2] - origin[2]};
  const P3 c = to_cartesian(d);
  D3 t{c[0], c[1], c[2]};
  for (double& v : t)
    if (std::fabs(v) < 1.0e-4) v = 0.0;
  return t;
}

D3 loc(const std::vector<P3>& l, int r) {
  const P3& p = l[static_cast<std::size_t>(r)];
  return {p[0], p[1], p[2]};
}

// Every row to fractional coordinates through the columns c1, c2, c3.
std::vector<P3> place_rows(const std::vector<P3>& local, const D3& c1, const D3& c2, const D3& c3, const P3& origin) {
  float r[9];
  for (int i = 0; i < 3; ++i) {
    r[i] = static_cast<float>(c1[static_cast<std::size_t>(i)]);
    r[3 + i] = static_cast<float>(c2[static_cast<std::size_t>(i)]);
    r[6 + i] = static_cast<float>(c3[static_cast<std::size_t>(i)]);
  }
  // The matrix and the origin are also left in the shared blocks, as place_bridge_chain does with
  // its Euler matrix.
  std::copy(r, r + 9, eulermat.m.begin());
  std::vector<P3> out(local.size());
  // Starts at 1 because element 0 is an unused filler that keeps row numbers equal to z-matrix
  // rows. Row N-1 is the local zero and so lands on the origin.
  for (std::size_t k = 1; k < local.size(); ++k) out[k] = to_fractional(r, {local[k][0], local[k][1], local[k][2]}, origin);
  for (int k = 0; k < 3; ++k) zmatwork.translation(1)[k] = origin[static_cast<std::size_t>(k)];
  return out;
}

// The test is on the squared length: 0.9 to 1.1 admits lengths of about 0.95 to 1.05. A column
// outside this means that the stored distances do not match those of the chain.
bool unit_length(const D3& c) { return std::fabs(dot(c, c) - 1.0) <= 0.1; }

// The closure windows of the cation y at the chain's free end.
bool closure_fits(const P3& anion, int y, float dmin_free, float dmax_free) {
  float d = 0.0f;
  const P3 py = atom_xyz(y);
  metric_distance(metric.g.data(), py.data(), anion.data(), d);
  // An octahedral request takes precedence over a tetrahedral one. With either, the request's own
  // windows replace the free limits entirely; without one, only the distance between dmin_free and
  // dmax_free, ends included, is tested.
  int kind = 0;
  const PolyRequest* req = nullptr;
  if (const int r = request_of_cation(2, y); r > 0) {
    kind = 2, req = &polydir.octa[static_cast<std::size_t>(r)];
  } else if (const int r1 = request_of_cation(1, y); r1 > 0) {
    kind = 1, req = &polydir.tetra[static_cast<std::size_t>(r1)];
  }
  if (req == nullptr) return d >= dmin_free && d <= dmax_free;
  const RequestWindows w = windows_of(kind, *req);
  if (!w.distance_fits(d)) return false;
  // The angle is tested against the last vertex of y only, and not at all when y has no vertex
  // yet.
  if (vcount(y) > 0) {
    const P3 v = vertex_position(y, vcount(y));
    float ang = 0.0f;
    metric_angle(metric.g.data(), v.data(), py.data(), anion.data(), ang);
    if (!w.angle_fits(ang)) return false;
  }
  return true;
}

D3 axis_between(const P3& from, const P3& to) {
  const P3 a = to_cartesian(from), b = to_cartesian(to);
  return unit(D3{b[0] - a[0], b[1] - a[1], b[2] - a[2]});
}

// Rows 1..last turned about the axis from row `from` to row `to` by k 18
// degrees until the free end closes on y; false when none of 20 does.
bool stepped_closure(std::vector<P3>& rows, int last, int from, int to, int y) {
  // Both axis rows lie above last in the calls here, so they stay fixed and one axis serves all
  // steps.
  const D3 axis = axis_between(rows[static_cast<std::size_t>(from)], rows[static_cast<std::size_t>(to)]);
  // Each step turns this starting copy by the full k * 18 degrees, up to 342 for k = 19, so
  // rounding does not build up from step to step.
  const std::vector<P3> start(rows.begin() + 1, rows.begin() + 1 + last);
  for (int k = 0; k < 20; ++k) {
    const std::vector<P3> t =
        k == 0 ? start : turned(start, rows[static_cast<std::size_t>(from)], axis, static_cast<float>(k) * 18.0f * consts.deg_to_rad);
    // Row 1, the free end, is element 0 of the copy. The rows are written back only on success; a
    // failure leaves them as they came.
    if (closure_fits(t[0], y, 1.4f, 1.9f)) {
      for (int r = 1; r <= last; ++r) rows[static_cast<std::size_t>(r)] = t[static_cast<std::size_t>(r - 1)];
      return true;
    }
  }
  return false;
}

// Row 2 is the middle atom of the bridge in each of the chains; which of rows 1 and 3 is o1
// depends on the direction in which the chain was built.
void output(const std::vector<P3>& rows, int o1_row, int o2_row) {
  bridgeplaced.rows = rows;
  bridgeplaced.m = on_site(rows[2]);
  bridgeplaced.o1 = on_site(rows[static_cast<std::size_t>(o1_row)]);
  bridgeplaced.o2 = on_site(rows[static_cast<std::size_t>(o2_row)]);
}

float draw_uniform() {
  float u = 0.0f;
  random_uniform(polystate.seed1, polystate.seed2, u);
  // Moves the sequence on; the next draw would otherwise be given the same first seed again.
  polystate.seed1 = polystate.seed2;
  return u;
}

// The 6 x 6 system of two rows r and s: for each component j,
// a[0] u_j + b[0] w_j = rhs[0][j] and a[1] u_j + b[1] w_j = rhs[1][j];
// unknowns (u_x, w_x, u_y, w_y, u_z, w_z), equations 1-3 of the first row.
bool solve_six(const float a[2], const float b[2], const float rhs[2][3], float u[3], float w[3]) {
  float m[9 * 6] = {};
  float v[9] = {};
  // One-based access to a matrix stored by columns with 9 rows reserved, of which 6 are used; the
  // solver is given the same 9 below.
  auto el = [&m](int row, int col) -> float& { return m[(row - 1) + 9 * (col - 1)]; };
  for (int e = 0; e < 2; ++e)
    for (int j = 0; j < 3; ++j) {
      // Second row, y component (e = 1, j = 1): equation 5, with its coefficients in columns 3 and
      // 4. The components do not mix, so all three pairs hinge on the same determinant a[0] b[1] -
      // a[1] b[0].
      const int row = 3 * e + j + 1;
      el(row, 2 * j + 1) = a[e];
      el(row, 2 * j + 2) = b[e];
      v[row - 1] = rhs[e][j];
    }
  int st = 0;
  // v enters as the right-hand side and comes back as the solution. Non-finite values are refused
  // as well as a negative status.
  gauss_jordan_solve(m, 6, 9, v, 1, 9, st);
  if (st < 0) return false;
  for (int j = 0; j < 3; ++j) {
    u[j] = v[2 * j];
    w[j] = v[2 * j + 1];
    if (!std::isfinite(u[j]) || !std::isfinite(w[j])) return false;
  }
  return true;
}

}  // namespace

// Same precedence as closure_fits: octahedral request, then tetrahedral, then the default.
float cation_own_distance(int cation) {
  if (const int r = request_of_cation(2, cation); r > 0) return polydir.octa[static_cast<std::size_t>(r)].distance;
  if (const int r = request_of_cation(1, cation); r > 0) return polydir.tetra[static_cast<std::size_t>(r)].distance;
  return kFreeCationDistance;
}

// Builds the chain from its far end: row n-1 at zero, row n-2 on +x, row n in the xy plane, and
// the rest downward from n-3 by place_from. Distance, angle and torsion of row r stand in rows
// r+1, r+2 and r+3 of the z-matrix; for n = 5, row 2 uses zint(1,3), zint(2,4) and zint(3,5).
// Element 0 is a filler, and angles are stored in degrees.
std::vector<std::array<float, 3>> chain_local_coordinates(int n) {
  std::vector<D3> l(static_cast<std::size_t>(std::max(n, 0)) + 1, D3{0, 0, 0});
  const double rad = consts.deg_to_rad;
  auto z = [](int c, int k) { return static_cast<double>(zmatrix.zint(c, k)); };
  if (n >= 2) l[static_cast<std::size_t>(n - 2)] = {z(1, n - 1), 0, 0};
  if (n >= 3) {
    const double d = z(1, n), t = z(2, n) * rad;
    l[static_cast<std::size_t>(n)] = {d * std::cos(t), d * std::sin(t), 0};
  }
  for (int r = n - 3; r >= 1; --r) {
    const auto u = static_cast<std::size_t>(r);
    l[u] = place_from(l[u + 1], l[u + 2], l[u + 3], z(1, r + 1), z(2, r + 2) * rad, z(3, r + 3) * rad);
  }
  std::vector<P3> out;
  for (const D3& p : l) out.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  return out;
}

// Solves (g - f) u^2 + 2 e u + (g + f) = 0, which is e sin t + f cos t + g = 0 with u = tan(t /
// 2). Only the root with the plus sign is returned: e = 2, f = 1, g = 2 gives a discriminant of 1
// and u = -1. A negative discriminant means the ring cannot close.
bool ring_closure_root(double e, double f, double g, double& u) {
  const double scale = std::max({std::fabs(e), std::fabs(f), std::fabs(g)});
  // With g nearly equal to f the square term vanishes and the division below would blow up, so the
  // linear equation is solved instead.
  if (std::fabs(g - f) < 1.0e-6 * scale) {
    if (std::fabs(e) < 1.0e-6 * scale || scale == 0.0) return false;
    u = -(g + f) / (2.0 * e);
    return true;
  }
  const double disc = e * e - (g - f) * (g + f);
  if (disc < 0.0) return false;
  u = (-e + std::sqrt(disc)) / (g - f);
  return true;
}

void place_bridge_chain(int i, int& status) {
  status = 0;
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  // An index outside the table is moved to the nearest slot rather than refused.
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 1, kBridgeRequests))];
  const P3 b = atom_xyz(q.second), a = atom_xyz(q.first);
  const double dab = zmatrix.zint(1, 5);
  const double ra = cation_own_distance(q.first);

  // Rows 1..4 with A's half-plane fixed (+y); A's angle does not move them.
  zmatrix.zint(2, 5) = 90.0f;
  std::vector<P3> local = chain_local_coordinates(5);
  const P3& o1 = local[1];
  const double x = o1[0], y = o1[1], zz = o1[2];
  // Condition that O1 lies at ra from A, with B at zero and A at dab (cos theta, sin theta, 0).
  // Writing theta = 90 degrees + t turns |O1 - A|^2 = ra^2 into e sin t + f cos t + g = 0.
  const double e = 2.0 * x * dab, f = -2.0 * y * dab, g = x * x + y * y + zz * zz + dab * dab - ra * ra;
  double u = 0.0;
  if (!ring_closure_root(e, f, g, u)) {
    status = -1;
    return;
  }
  // t is measured from +y: u = 0 leaves A at 90 degrees, and u = -1 brings it to 0, on the x axis.
  const double theta = 0.5 * consts.pi + 2.0 * std::atan(u);
  // Replaces the provisional 90 so that the z-matrix agrees with the placed chain. When the ring
  // does not close, the 90 stays.
  zmatrix.zint(2, 5) = static_cast<float>(theta / consts.deg_to_rad);
  local[5] = {static_cast<float>(dab * std::cos(theta)), static_cast<float>(dab * std::sin(theta)), 0.0f};

  float r[9];
  // The Euler angles give the chain a first orientation about B; the turn that follows only has to
  // bring A into place.
  euler_matrix(r, static_cast<float>(zmatwork.phi), static_cast<float>(zmatwork.theta), static_cast<float>(zmatwork.psi));
  std::copy(r, r + 9, eulermat.m.begin());
  std::vector<P3> placed;
  for (int k = 1; k <= 5; ++k) {
    const D3 l{local[static_cast<std::size_t>(k)][0], local[static_cast<std::size_t>(k)][1],
               local[static_cast<std::size_t>(k)][2]};
    placed.push_back(to_fractional(r, l, b));
  }
  for (int k = 0; k < 3; ++k) zmatwork.translation(1)[k] = b[static_cast<std::size_t>(k)];

  // Onto the stored A: about the normal of B, A', A through B.
  const P3 a1 = placed[4];
  const P3 cb = to_cartesian(b), ca1 = to_cartesian(a1), ca = to_cartesian(a);
  const D3 va1{ca1[0] - cb[0], ca1[1] - cb[1], ca1[2] - cb[2]}, va{ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]};
  D3 axis = unit(cross(va1, va));
  if (dot(axis, axis) == 0.0) {
    // A' on the line B-A: any axis perpendicular to it.
    axis = unit(cross(va1, std::fabs(va1[0]) < std::fabs(va1[1]) ? D3{1, 0, 0} : D3{0, 1, 0}));
  }
  float phi = 0.0f;
  metric_angle(metric.g.data(), a1.data(), b.data(), a.data(), phi);
  auto reaches = [&](const std::vector<P3>& pts) {
    float d = 0.0f;
    metric_distance(metric.g.data(), pts[4].data(), a.data(), d);
    return d <= kAlignTolerance;
  };
  // The angle carries no sign, so both senses are tried: for phi = 1.0 first -1.0, then about
  // -5.28, which is the same as +1.0. The turn cannot change the A-B distance, so both fail when
  // the z-matrix distance is off by more than the tolerance.
  std::vector<P3> pts = turned(placed, b, axis, -phi);
  if (!reaches(pts)) pts = turned(placed, b, axis, phi - consts.twopi);
  if (!reaches(pts)) {
    status = -1;
    return;
  }
  bridgeplaced.o1 = on_site(pts[0]);
  bridgeplaced.m = on_site(pts[1]);
  bridgeplaced.o2 = on_site(pts[2]);
  bridgeplaced.a = pts[4];
  // The filler in front makes rows count from 1, as output does for the other routines.
  bridgeplaced.rows.assign(1, P3{});
  bridgeplaced.rows.insert(bridgeplaced.rows.end(), pts.begin(), pts.end());
}

// Makes solve_six available outside this file. c2 and c3 are meaningful only when it returns true.
bool solve_two_columns(const float a[2], const float b[2], const float rhs[2][3], float c2[3], float c3[3]) {
  return solve_six(a, b, rhs, c2, c3);
}

void place_bridge_chain_vertex(int i, int x, int& status) {
  status = 0;
  rebuild_orthmat();
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 1, kBridgeRequests))];
  const int n = zmatrix.nz;
  const int xc = x == 2 ? q.second : q.first;  // the cation whose last vertex is the origin
  // With x = 3 the first cation gives both the origin vertex and the closure target, while the
  // second one's last vertex fixes row N-2.
  const int y = x == 1 ? q.second : q.first;
  if (n < 6 || vcount(xc) < 1) {
    status = -1;
    return;
  }
  const P3 origin = vertex_position(xc, vcount(xc));
  const std::vector<P3> local = chain_local_coordinates(n);
  // The stored position of a row: a vertex row (N-1, and N-2 for both)
  // from the vertex list, the others from the atom list.
  auto stored = [&](int r) -> P3 {
    if (r == n - 1) return origin;
    if (x == 3 && r == n - 2) return vertex_position(q.second, vcount(q.second));
    return atom_xyz(zmatrix.iz(r));
  };
  const D3 ln2 = loc(local, n - 2), ln = loc(local, n);
  // Both values are divisors below: row N-2 lies on the x axis and fixes c1, and row N lies in the
  // xy plane and fixes c2.
  if (std::fabs(ln2[0]) < 1.0e-4 || std::fabs(ln[1]) < 1.0e-4) {
    status = -1;
    return;
  }
  const D3 t2 = target(stored(n - 2), origin), tn = target(stored(n), origin);
  D3 c1{t2[0] / ln2[0], t2[1] / ln2[0], t2[2] / ln2[0]};
  if (!unit_length(c1)) {
    status = -1;
    return;
  }
  D3 c2{(tn[0] - c1[0] * ln[0]) / ln[1], (tn[1] - c1[1] * ln[0]) / ln[1], (tn[2] - c1[2] * ln[0]) / ln[1]};
  if (!unit_length(c2)) {
    status = -1;
    return;
  }
  D3 c3 = cross(c1, c2);
  const D3 l3 = loc(local, n - 3);
  // With x = 3 a further row is known, so c3 is fitted to bring row N-3 onto its stored position
  // instead of being taken as the normal of c1 and c2. This needs a row out of the xy plane.
  if (x == 3 && std::fabs(l3[2]) > 1.0e-4) {
    const D3 t3 = target(stored(n - 3), origin);
    for (int k = 0; k < 3; ++k) {
      const auto u = static_cast<std::size_t>(k);
      c3[u] = (t3[u] - c1[u] * l3[0] - c2[u] * l3[1]) / l3[2];
    }
  }
  std::vector<P3> rows = place_rows(local, c1, c2, c3, origin);
  if (!stepped_closure(rows, 3, 4, 5, y)) {
    status = -1;
    return;
  }
  // Row 1 is the free end that closed on y. For x = 1 that is the second cation, so row 1 is o2;
  // otherwise it is o1.
  if (x == 1)
    output(rows, 3, 1);
  else
    output(rows, 1, 3);
}

namespace {

// The polyhedron twins' common end: rows 1-2 turned about rows 3-4 until
// the free end closes on Y.
void finish_polyhedron(int i, int x, std::vector<P3>& rows, int& status) {
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 1, kBridgeRequests))];
  const int y = x == 1 ? q.second : q.first;
  // Row 3 is on the axis and does not move; rows 1 and 2 swing round it.
  if (!stepped_closure(rows, 2, 3, 4, y)) {
    status = -1;
    return;
  }
  if (x == 1)
    output(rows, 3, 1);
  else
    output(rows, 1, 3);
}

}  // namespace

void place_bridge_chain_polyhedron(int i, int x, const float p[3], const float v[3], int& status) {
  status = 0;
  rebuild_orthmat();
  if (zmatrix.nz != 6) {
    status = -1;
    return;
  }
  const P3 origin{v[0], v[1], v[2]}, pb{p[0], p[1], p[2]};
  const std::vector<P3> local = chain_local_coordinates(6);
  const D3 l3 = loc(local, 3), l4 = loc(local, 4), l6 = loc(local, 6);
  // Each of the three is a divisor in the loop below. Row 3 in particular must lie out of the xy
  // plane, or c3 would be undetermined.
  if (std::fabs(l4[0]) < 1.0e-6 || std::fabs(l6[1]) < 1.0e-6 || (l3[2] > -1.0e-6 && l3[2] < 1.0e-6)) {
    status = -1;
    return;
  }
  const D3 t3 = target(pb, origin), t4 = target(atom_xyz(zmatrix.iz(4)), origin), t6 = target(atom_xyz(zmatrix.iz(6)), origin);
  D3 c1{}, c2{}, c3{};
  // Solved in turn: row 4 has only an x part and gives c1, row 6 adds y and gives c2, row 3 adds z
  // and gives c3. The columns are not tested for unit length here.
  for (std::size_t k = 0; k < 3; ++k) {
    c1[k] = t4[k] / l4[0];
    c2[k] = (t6[k] - c1[k] * l6[0]) / l6[1];
    c3[k] = (t3[k] - c1[k] * l3[0] - c2[k] * l3[1]) / l3[2];
  }
  std::vector<P3> rows = place_rows(local, c1, c2, c3, origin);
  finish_polyhedron(i, x, rows, status);
}

void place_bridge_chain_polyhedron_vertex(int i, int x, const float p[3], const float v[3], int& status) {
  status = 0;
  rebuild_orthmat();
  const int n = zmatrix.nz;
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 1, kBridgeRequests))];
  const int y = x == 1 ? q.second : q.first;
  if (n != 7 || vcount(y) < 1) {
    status = -1;
    return;
  }
  const P3 origin = vertex_position(y, vcount(y)), pb{p[0], p[1], p[2]}, pv{v[0], v[1], v[2]};
  (void)pv;
  const std::vector<P3> local = chain_local_coordinates(n);
  const D3 ln = loc(local, n);
  if (std::fabs(ln[0]) < 1.0e-6) {
    status = -1;
    return;
  }
  const D3 tn = target(atom_xyz(zmatrix.iz(n)), origin);
  const D3 tr[2] = {target(atom_xyz(zmatrix.iz(n - 3)), origin), target(pb, origin)};
  const D3 lr[2] = {loc(local, n - 3), loc(local, n - 4)};
  float a[2], b[2], rhs[2][3];
  for (int e = 0; e < 2; ++e) {
    // Row N gives c1 = (tn - c2 ln[1]) / ln[0]. Putting this into the equations of rows N-3 and
    // N-4 leaves two vector equations in c2 and c3, which solve_six takes; c1 follows afterwards.
    // Hence ln[0] must not vanish.
    a[e] = static_cast<float>(lr[e][1] - ln[1] * lr[e][0] / ln[0]);
    b[e] = static_cast<float>(lr[e][2]);
    for (std::size_t j = 0; j < 3; ++j) rhs[e][j] = static_cast<float>(tr[e][j] - lr[e][0] * tn[j] / ln[0]);
  }
  float c2f[3], c3f[3];
  if (!solve_six(a, b, rhs, c2f, c3f)) {
    status = -1;
    return;
  }
  D3 c1{}, c2{c2f[0], c2f[1], c2f[2]}, c3{c3f[0], c3f[1], c3f[2]};
  for (std::size_t j = 0; j < 3; ++j) c1[j] = (tn[j] - c2[j] * ln[1]) / ln[0];
  std::vector<P3> rows = place_rows(local, c1, c2, c3, origin);
  finish_polyhedron(i, x, rows, status);
}

void place_bridge_chain_repeat(int i, int o2k, int kind_b, int& status) {
  status = 0;
  rebuild_orthmat();
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 1, kBridgeRequests))];
  const int n = zmatrix.nz;
  if (n != 8) {
    status = -1;
    return;
  }
  const P3 origin = atom_xyz(o2k);
  const std::vector<P3> local = chain_local_coordinates(n);
  const D3 l5 = loc(local, n - 3), l4 = loc(local, n - 4), ln = loc(local, n);
  if (std::fabs(l5[2]) < 1.0e-7) {
    status = -1;
    return;
  }
  const D3 t5 = target(atom_xyz(zmatrix.iz(n - 3)), origin), t4 = target(atom_xyz(zmatrix.iz(n - 4)), origin),
           tn = target(atom_xyz(zmatrix.iz(n)), origin);
  // Row N lies in the xy plane and involves c1 and c2 only. Row N-3 gives c3 = (t5 - c1 l5[0] - c2
  // l5[1]) / l5[2], and inserting it into row N-4 yields the second equation.
  float a[2] = {static_cast<float>(ln[0]), static_cast<float>(l4[0] - l4[2] * l5[0] / l5[2])};
  float b[2] = {static_cast<float>(ln[1]), static_cast<float>(l4[1] - l4[2] * l5[1] / l5[2])};
  float rhs[2][3];
  for (std::size_t j = 0; j < 3; ++j) {
    rhs[0][j] = static_cast<float>(tn[j]);
    rhs[1][j] = static_cast<float>(t4[j] - l4[2] * t5[j] / l5[2]);
  }
  float c1f[3], c2f[3];
  if (!solve_six(a, b, rhs, c1f, c2f)) {
    status = -1;
    return;
  }
  D3 c1{c1f[0], c1f[1], c1f[2]}, c2{c2f[0], c2f[1], c2f[2]}, c3{};
  for (std::size_t j = 0; j < 3; ++j) c3[j] = (t5[j] - c1[j] * l5[0] - c2[j] * l5[1]) / l5[2];
  std::vector<P3> rows = place_rows(local, c1, c2, c3, origin);

  // The free end on B: 1.4 .. 2.0 A, and B's windows when it is requested.
  const int bc = q.second;
  auto closes = [&](const P3& anion) {
    float d = 0.0f;
    const P3 pbc = atom_xyz(bc);
    metric_distance(metric.g.data(), pbc.data(), anion.data(), d);
    // This range holds even when B has a request; the request's windows can only narrow it
    // further.
    if (d < 1.4f || d > 2.0f) return false;
    if (kind_b != 1 && kind_b != 2) return true;
    const int r = request_of_cation(kind_b, bc);
    if (r == 0) return true;
    const RequestWindows w = windows_of(kind_b, kind_b == 1 ? polydir.tetra[static_cast<std::size_t>(r)]
                                                            : polydir.octa[static_cast<std::size_t>(r)]);
    if (!w.distance_fits(d)) return false;
    float ang = 0.0f;
    metric_angle(metric.g.data(), anion.data(), pbc.data(), origin.data(), ang);
    return w.angle_fits(ang);
  };
  bool ok = closes(rows[1]);
  // The position as built is tried first and uses no random number; after that come up to 40
  // random turns, so the seeds advance by a varying amount. Each turn starts from the rows the
  // last one left.
  for (int t = 0; t < 40 && !ok; ++t) {
    // Rows N-3 = 5 and N-4 = 4 span the axis. Only rows 1 to 3 are turned, so the fitted rows keep
    // their places.
    const D3 axis = axis_between(rows[static_cast<std::size_t>(n - 3)], rows[static_cast<std::size_t>(n - 4)]);
    const std::vector<P3> part(rows.begin() + 1, rows.begin() + 4);
    const std::vector<P3> turned_part = turned(part, rows[static_cast<std::size_t>(n - 3)], axis, consts.twopi * draw_uniform());
    for (int r = 1; r <= 3; ++r) rows[static_cast<std::size_t>(r)] = turned_part[static_cast<std::size_t>(r - 1)];
    ok = closes(rows[1]);
  }
  if (!ok) {
    status = -1;
    return;
  }
  output(rows, 3, 1);
}

}  // namespace pulx
