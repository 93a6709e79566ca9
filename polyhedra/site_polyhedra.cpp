#include "polyhedra/site_polyhedra.h"

#include <algorithm>
#include <cmath>

#include "dspace/crystal_geometry.h"
#include "model/geometry_services.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

constexpr double kSame = 1e-3;  // unit vectors (and cosines) that agree

SiteVec mul(const SiteMat& m, const SiteVec& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
SiteMat mul(const SiteMat& a, const SiteMat& b) {
  SiteMat c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}
double dot(const SiteVec& a, const SiteVec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
SiteVec cross(const SiteVec& a, const SiteVec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const SiteVec& a) { return std::sqrt(dot(a, a)); }
SiteVec unit(const SiteVec& a) {
  const double n = norm(a);
  return n > 0.0 ? SiteVec{a[0] / n, a[1] / n, a[2] / n} : a;
}
bool same(const SiteVec& a, const SiteVec& b) { return norm({a[0] - b[0], a[1] - b[1], a[2] - b[2]}) < kSame; }

// The right-handed frame (columns) of a and the part of b normal to it.
SiteMat frame(const SiteVec& a, const SiteVec& b) {
  const SiteVec e1 = unit(a);
  const double p = dot(b, e1);
  const SiteVec e2 = unit({b[0] - p * e1[0], b[1] - p * e1[1], b[2] - p * e1[2]});
  const SiteVec e3 = cross(e1, e2);
  return {e1[0], e2[0], e3[0], e1[1], e2[1], e3[1], e1[2], e2[2], e3[2]};
}
SiteMat transpose(const SiteMat& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// Rotation by phi about the unit axis u (Rodrigues).
SiteMat turn(const SiteVec& u, double phi) {
  const double c = std::cos(phi), s = std::sin(phi), t = 1.0 - c;
  return {t * u[0] * u[0] + c,        t * u[0] * u[1] - s * u[2], t * u[0] * u[2] + s * u[1],
          t * u[0] * u[1] + s * u[2], t * u[1] * u[1] + c,        t * u[1] * u[2] - s * u[0],
          t * u[0] * u[2] - s * u[1], t * u[1] * u[2] + s * u[0], t * u[2] * u[2] + c};
}

// A unit vector normal to u.
SiteVec normal_to(const SiteVec& u) {
  const SiteVec t = std::fabs(u[0]) < 0.9 ? SiteVec{1, 0, 0} : SiteVec{0, 1, 0};
  return unit(cross(u, t));
}

// The axis of a site operator: of the rotation itself, or of the rotation
// part of an improper one (a mirror's normal, a rotoinversion's axis); none
// (false) for the identity and the inversion.
bool operator_axis(const SiteMat& g, SiteVec& axis) {
  const double det = g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
                     g[2] * (g[3] * g[7] - g[4] * g[6]);
  SiteMat p = g;
  if (det < 0.0)
    for (double& x : p) x = -x;
  const double tr = p[0] + p[4] + p[8];
  if (tr > 3.0 - 1e-6) return false;
  // p + p^T - (tr - 1) I = 2 (1 - cos) u u^T.
  SiteMat s{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s[3 * i + j] = p[3 * i + j] + p[3 * j + i] - (i == j ? tr - 1.0 : 0.0);
  int best = 0;
  double len = -1.0;
  for (int j = 0; j < 3; ++j) {
    const double l = norm({s[j], s[3 + j], s[6 + j]});
    if (l > len) len = l, best = j;
  }
  if (len < 1e-9) return false;
  axis = unit({s[best], s[3 + best], s[6 + best]});
  return true;
}

// The 26 directions of the cube frame: the ideal polyhedra's symmetry axes
// and mirror normals are among them.
std::vector<SiteVec> cube_directions() {
  std::vector<SiteVec> out;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int c = -1; c <= 1; ++c)
        if (a != 0 || b != 0 || c != 0) out.push_back(unit({double(a), double(b), double(c)}));
  return out;
}

bool same_set(const std::vector<SiteVec>& a, const std::vector<SiteVec>& b) {
  for (const SiteVec& x : a)
    if (std::none_of(b.begin(), b.end(), [&](const SiteVec& y) { return same(x, y); })) return false;
  return true;
}

// The heights of the vertices along the axis, sorted: two turn families
// with the same heights are one family.
std::vector<double> heights(const std::vector<SiteVec>& v, const SiteVec& axis) {
  std::vector<double> h;
  for (const SiteVec& x : v) h.push_back(std::round(dot(x, axis) / kSame) * kSame);
  std::sort(h.begin(), h.end());
  return h;
}

}  // namespace

std::vector<SiteVec> ideal_vertices(int kind) {
  if (kind == 1) {
    const double s = 1.0 / std::sqrt(3.0);
    return {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
  }
  return {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
}

std::vector<SiteVec> family_vertices(int kind, const SiteFamily& f, const double u[3]) {
  SiteMat q = f.q;
  if (f.freedom == 1) q = mul(turn(f.axis, 2.0 * M_PI * u[0]), f.q);
  if (f.freedom == 3) {
    // A uniformly distributed rotation from three uniform numbers in [0, 1)
    // (the unit quaternion of Shoemake's construction).
    const double u1 = u[0], u2 = 2.0 * M_PI * u[1], u3 = 2.0 * M_PI * u[2];
    const double w = std::sqrt(1.0 - u1) * std::sin(u2), x = std::sqrt(1.0 - u1) * std::cos(u2),
                 y = std::sqrt(u1) * std::sin(u3), z = std::sqrt(u1) * std::cos(u3);
    q = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  }
  std::vector<SiteVec> v;
  for (const SiteVec& x : ideal_vertices(kind)) v.push_back(mul(q, x));
  return v;
}

bool vertices_fit_site(const SiteFrame& s, const std::vector<SiteVec>& v) {
  for (const SiteMat& g : s.ops)
    for (const SiteVec& x : v) {
      const SiteVec y = mul(g, x);
      if (std::none_of(v.begin(), v.end(), [&](const SiteVec& z) { return same(y, z); })) return false;
    }
  return true;
}

std::vector<int> independent_vertices(const SiteFrame& s, const std::vector<SiteVec>& v, std::vector<int>& owner) {
  std::vector<int> reps;
  owner.assign(v.size(), -1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (owner[i] >= 0) continue;
    reps.push_back(static_cast<int>(i));
    for (const SiteMat& g : s.ops) {
      const SiteVec y = mul(g, v[i]);
      for (std::size_t j = 0; j < v.size(); ++j)
        if (owner[j] < 0 && same(y, v[j])) owner[j] = static_cast<int>(i);
    }
    owner[i] = static_cast<int>(i);
  }
  return reps;
}

SiteFrame site_frame(int kind, const float xyz[3]) {
  SiteFrame s;
  const PositionSite site = site_of_position(xyz, 1);
  s.order = site.order();
  // The Cartesian matrix of each site operator: M R N.
  const std::array<double, 3> zero{0.0, 0.0, 0.0};
  for (int i = 0; i < std::max(site.ops.count, 1) && i < 48; ++i) {
    const int op = site.ops.count > 0 ? site.ops.op[i] : 1;
    const int k = std::abs(op), sign = op < 0 ? -1 : 1;
    const std::array<double, 3> t = apply_symop(k, sign, zero);
    SiteMat g{};
    for (int j = 0; j < 3; ++j) {
      float e[3] = {0.0f, 0.0f, 0.0f}, f[3], c[3];
      e[j] = 1.0f;
      matrix_times_vector(orthmat.n.data(), e, f);
      const std::array<double, 3> r = apply_symop(k, sign, {f[0], f[1], f[2]});
      const float rf[3] = {float(r[0] - t[0]), float(r[1] - t[1]), float(r[2] - t[2])};
      matrix_times_vector(orthmat.m.data(), rf, c);
      for (int a = 0; a < 3; ++a) g[3 * a + j] = c[a];
    }
    s.ops.push_back(g);
  }
  s.symbol = "order " + std::to_string(s.order);

  // The distinct axes of the site's operators.
  std::vector<SiteVec> axes;
  for (const SiteMat& g : s.ops) {
    SiteVec a{};
    if (!operator_axis(g, a)) continue;
    if (std::none_of(axes.begin(), axes.end(), [&](const SiteVec& b) { return std::fabs(dot(a, b)) > 1.0 - kSame; }))
      axes.push_back(a);
  }
  const std::vector<SiteVec> dirs = cube_directions(), ideal = ideal_vertices(kind);
  auto add = [&](SiteFamily f) {
    const double none[3] = {0.0, 0.0, 0.0};
    const std::vector<SiteVec> v = family_vertices(kind, f, none);
    if (!vertices_fit_site(s, v)) return;
    for (const SiteFamily& g : s.families) {
      const std::vector<SiteVec> w = family_vertices(kind, g, none);
      if (f.freedom == 0 && same_set(v, w)) return;
      if (f.freedom == 1 && heights(v, f.axis) == heights(w, f.axis)) return;
    }
    std::vector<int> owner;
    f.independent = static_cast<int>(independent_vertices(s, v, owner).size());
    s.families.push_back(f);
  };
  if (axes.empty()) {
    // General position, or a centre of symmetry alone: any orientation of
    // a polyhedron the operators map onto itself (not a tetrahedron about a
    // centre of symmetry).
    SiteFamily f;
    f.q = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    f.freedom = 3;
    const double none[3] = {0.0, 0.0, 0.0};
    if (vertices_fit_site(s, family_vertices(kind, f, none))) {
      std::vector<int> owner;
      f.independent = static_cast<int>(independent_vertices(s, ideal, owner).size());
      s.families.push_back(f);
    }
    return s;
  }
  if (axes.size() == 1) {
    for (const SiteVec& h : dirs) {
      SiteFamily f;
      f.q = mul(frame(axes[0], normal_to(axes[0])), transpose(frame(h, normal_to(h))));
      f.freedom = 1;
      f.axis = axes[0];
      add(f);
    }
    return s;
  }
  // Two distinct axes fix the orientation: each pair of cube directions at
  // their angle gives one candidate.
  const SiteVec a1 = axes[0], a2 = axes[1];
  const double c12 = dot(a1, a2);
  for (const SiteVec& h1 : dirs)
    for (const SiteVec& h2 : dirs) {
      if (std::fabs(dot(h1, h2) - c12) > kSame) continue;
      SiteFamily f;
      f.q = mul(frame(a1, a2), transpose(frame(h1, h2)));
      add(f);
    }
  return s;
}

}  // namespace pulx
