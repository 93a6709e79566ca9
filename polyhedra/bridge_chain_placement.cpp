#include "polyhedra/bridge_chain_placement.h"

#include <algorithm>
#include <cmath>

#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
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

constexpr float kFreeCationDistance = 1.8f;
constexpr float kAlignTolerance = 0.1f;

D3 sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 unit(const D3& a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0.0 ? D3{a[0] / l, a[1] / l, a[2] / l} : D3{0, 0, 0};
}

// The point x with |x - b| = d, the angle x-b-c = theta and the torsion
// phi about b-c with d as the far reference (radians).
D3 place_from(const D3& b, const D3& c, const D3& dref, double d, double theta, double phi) {
  const D3 bc = unit(sub(b, c));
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
  const float zero[3] = {0, 0, 0};
  axis_frame_back_matrix(zero, ax, ay, az, l);
  axis_frame_rotation_matrix(zero, ax, ay, az, l, theta);
  float prod[16];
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

P3 on_site(const P3& x) {
  const PositionSite s = site_of_position(x.data(), 1);
  return {s.out[0], s.out[1], s.out[2]};
}

}  // namespace

float cation_own_distance(int cation) {
  if (const int r = request_of_cation(2, cation); r > 0) return polydir.octa[static_cast<std::size_t>(r)].distance;
  if (const int r = request_of_cation(1, cation); r > 0) return polydir.tetra[static_cast<std::size_t>(r)].distance;
  return kFreeCationDistance;
}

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

bool ring_closure_root(double e, double f, double g, double& u) {
  const double scale = std::max({std::fabs(e), std::fabs(f), std::fabs(g)});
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
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 1, kBridgeRequests))];
  const P3 b = atom_xyz(q.second), a = atom_xyz(q.first);
  const double dab = zmatrix.zint(1, 5);
  const double ra = cation_own_distance(q.first);

  // Rows 1..4 with A's half-plane fixed (+y); A's angle does not move them.
  zmatrix.zint(2, 5) = 90.0f;
  std::vector<P3> local = chain_local_coordinates(5);
  const P3& o1 = local[1];
  const double x = o1[0], y = o1[1], zz = o1[2];
  const double e = 2.0 * x * dab, f = -2.0 * y * dab, g = x * x + y * y + zz * zz + dab * dab - ra * ra;
  double u = 0.0;
  if (!ring_closure_root(e, f, g, u)) {
    status = -1;
    return;
  }
  const double theta = 0.5 * consts.pi + 2.0 * std::atan(u);
  zmatrix.zint(2, 5) = static_cast<float>(theta / consts.deg_to_rad);
  local[5] = {static_cast<float>(dab * std::cos(theta)), static_cast<float>(dab * std::sin(theta)), 0.0f};

  float r[9];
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
}

}  // namespace pulx
