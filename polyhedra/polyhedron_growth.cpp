#include "polyhedra/polyhedron_growth.h"

#include "polyhedra/polyhedra_placement.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "numeric/random_uniform.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/vertex_solvers.h"
#include "store/atom_model.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

using P3 = std::array<float, 3>;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

P3 cart_of(const float x[3]) {
  P3 v{};
  matrix_times_vector(orthmat.m.data(), x, v.data());
  return v;
}
P3 frac_of(const float v[3]) {
  P3 x{};
  matrix_times_vector(orthmat.n.data(), v, x.data());
  return x;
}
P3 row_of(const VertexBuffer& b, int s) { return {b[uz(s)][0], b[uz(s)][1], b[uz(s)][2]}; }
void set_row(VertexBuffer& b, int s, const P3& x, float flag) { b[uz(s)] = {x[0], x[1], x[2], flag}; }

// Cartesian vector of slot s of the buffer from the centre.
P3 from_centre(const VertexBuffer& b, int s, const P3& centre) {
  const float d[3] = {b[uz(s)][0] - centre[0], b[uz(s)][1] - centre[1], b[uz(s)][2] - centre[2]};
  return cart_of(d);
}
P3 centre_plus(const P3& centre, const float w[3]) {
  const P3 f = frac_of(w);
  return {centre[0] + f[0], centre[1] + f[1], centre[2] + f[2]};
}

bool in_list(int kind, int c) { return request_of_cation(kind, c) != 0; }

void print_buffer(const char* title, const VertexBuffer& b, int n) {
  listing_line("");
  listing_line("");
  listing_line(ff::x(17) + title);
  listing_line("");
  listing_line(ff::x(17) + "X         Y         Z");
  listing_line("");
  for (int s = 1; s <= n; ++s)
    listing_line(ff::x(10) + ff::f(b[uz(s)][0], 10, 3) + ff::f(b[uz(s)][1], 10, 3) + ff::f(b[uz(s)][2], 10, 3));
}

// The windows of partner p from its own request; false when it is in
// neither list.
bool partner_windows(int p, float dlink, RequestWindows& w) {
  int r = request_of_cation(1, p);
  if (r != 0) {
    w = windows_of(1, polydir.tetra[uz(r)]);
  } else if ((r = request_of_cation(2, p)) != 0) {
    w = windows_of(2, polydir.octa[uz(r)]);
  } else {
    return false;
  }
  const float t1 = (w.kind == 1 ? polydir.tetra[uz(r)] : polydir.octa[uz(r)]).tol1;
  w.dmin = (1.0f - t1) * dlink;
  w.dmax = (1.0f + t1) * dlink;
  return true;
}

// The orientation of the buffer rated against the partners 3..NLINK of the
// row: ok grows by one for each partner satisfied; false at the first
// partner no vertex satisfies.
bool orientation_fits(const VertexBuffer& b, int n, int row, int& ok) {
  for (int e = 3; e <= NLINK(row); ++e) {
    const int p = LINKAT(e, row);
    RequestWindows w;
    if (!partner_windows(p, LINKD(e, row), w)) {
      ++ok;  // no request, no windows: not rated
      continue;
    }
    const float q[3] = {LINKXYZ(1, e, row), LINKXYZ(2, e, row), LINKXYZ(3, e, row)};
    // The partner's vertices moved with its image.
    std::vector<P3> around;
    for (int k = 1; k <= vcount(p) && k <= kVertexSlots; ++k) {
      P3 v = vertex_position(p, k);
      if (LINKOP(e, row) > 1 || LINKCE(e, row) > 1)
        apply_operator_and_centring(v.data(), std::max(LINKOP(e, row), 1), std::max(LINKCE(e, row), 1));
      around.push_back(v);
    }
    bool found = false;
    for (int v = 1; v <= n && !found; ++v) {
      const P3 x = row_of(b, v);
      float d = 0.0f;
      image_distance(metric.g.data(), x.data(), q, d);
      if (!(d > w.dmin && d < w.dmax)) continue;
      bool fits = true;
      for (const P3& wv : around) {
        float a = 0.0f;
        image_angle(metric.g.data(), wv.data(), q, x.data(), a);
        if (!(a <= 0.001f || w.angle_fits(a))) {
          fits = false;
          break;
        }
      }
      found = fits;
    }
    if (!found) return false;
    ++ok;
  }
  return true;
}

void share_one(int kind, float x[3], int c, int& n, VertexBuffer& b) {
  if (kind == 1)
    share_vertex_one_tetrahedron(x, c, n, b);
  else
    share_vertex_one_octahedron(x, c, n, b);
}

}  // namespace

void vertex_at_right_angle(const float u[3], float d, float, float w[3], int flag, int& status) {
  if (u[0] == 0.0f) {
    status = -1;
    return;
  }
  const float f = u[0] * u[0] + u[1] * u[1];
  const float wy = std::fabs(u[0]) * d / std::sqrt(f);
  w[1] = flag == 0 ? wy : -wy;
  w[0] = -w[1] * u[1] / u[0];
  w[2] = 0.0f;
}

void vertex_at_right_angles(const float u1[3], const float u2[3], float d, float angle, float w[3], int flag,
                            int& status) {
  constexpr float kSmall = 0.00001f;
  float v[3] = {0, 0, 0};
  auto scale_to = [&](float z_sign) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 0.0f)) return false;
    float s = d / len;
    if ((v[2] * s > 0.0f) != (z_sign > 0.0f)) s = -s;
    for (int i = 0; i < 3; ++i) w[i] = v[i] * s;
    return true;
  };
  const float side = flag == 0 ? 1.0f : -1.0f;
  if (std::fabs(u1[0]) < kSmall) {
    if (u1[1] == 0.0f || u2[0] == 0.0f) {
      status = -1;
      return;
    }
    v[2] = 1.0f;
    v[1] = -u1[2] * v[2] / u1[1];
    v[0] = -(u2[1] * v[1] + u2[2] * v[2]) / u2[0];
  } else if (std::fabs(u2[0]) < kSmall) {
    if (u2[1] == 0.0f) {
      status = -1;
      return;
    }
    v[2] = 1.0f;
    v[1] = -u2[2] * v[2] / u2[1];
    v[0] = -(u1[1] * v[1] + u1[2] * v[2]) / u1[0];
  } else {
    const float h = u1[0] * u2[1] - u2[0] * u1[1];
    if (std::fabs(h) < 1e-30f) {
      bool opposite = true;
      for (int i = 0; i < 3; ++i) opposite = opposite && std::fabs(u1[i] + u2[i]) < kSmall;
      if (!(angle >= 1.57f && angle <= 1.571f && opposite) || u1[1] == 0.0f) {
        status = -1;
        return;
      }
      v[0] = 0.0f;
      v[2] = 1.0f;
      v[1] = -(u1[2] / u1[1]) * v[2];
    } else {
      // w_z = 1 scaled: the cross product divided by its z component.
      v[2] = 1.0f;
      v[1] = (u1[2] * u2[0] - u1[0] * u2[2]) / h;
      v[0] = (u1[1] * u2[2] - u1[2] * u2[1]) / h;
    }
  }
  if (!scale_to(side)) {
    status = -1;
    return;
  }
  const float z = u2[0] * w[1] - u2[1] * w[0];
  if (std::fabs(z) < kSmall)
    for (int i = 0; i < 3; ++i) w[i] = -w[i];
}

void rotate_polyhedron(VertexBuffer& buffer, int row, int& ok, int& status, int kind, int locked) {
  const int n = kind == 1 ? 4 : 6;
  ok = 1;
  if (orientation_fits(buffer, n, row, ok)) {
    if (polydir.prin == 1) print_buffer(" Rotated Polyhedron ", buffer, n);
    return;
  }
  if (locked == 1) {
    status = -1;
    return;
  }
  const float centre[3] = {LINKXYZ(1, 1, row), LINKXYZ(2, 1, row), LINKXYZ(3, 1, row)};
  const P3 cc = cart_of(centre);
  std::array<P3, kVertexSlots + 1> kept{};
  for (int s = 1; s <= n; ++s) kept[uz(s)] = cart_of(row_of(buffer, s).data());
  float a[3] = {kept[1][0] - cc[0], kept[1][1] - cc[1], kept[1][2] - cc[2]};
  const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (!(len > 0.0f)) {
    ok = 0;
    return;
  }
  for (float& x : a) x /= len;
  const float l = std::sqrt(a[1] * a[1] + a[2] * a[2]);
  axis_frame_back_matrix(cc.data(), a[0], a[1], a[2], l);
  const auto back = hmat.back;
  for (int attempt = 1; attempt <= 200; ++attempt) {
    float u = 0.0f;
    random_uniform(polystate.seed1, polystate.seed2, u);
    polystate.seed1 = polystate.seed2;
    axis_frame_rotation_matrix(cc.data(), a[0], a[1], a[2], l, 2.0f * consts.pi * u);
    float m[16];
    multiply_4x4(back.data(), hmat.turn.data(), m);
    for (int s = 1; s <= n; ++s) {
      const float v[4] = {kept[uz(s)][0], kept[uz(s)][1], kept[uz(s)][2], 1.0f};
      float out[3];
      apply_homogeneous_4x4(m, v, out);
      const P3 x = frac_of(out);
      for (int i = 0; i < 3; ++i) buffer[uz(s)][uz(i)] = x[uz(i)];
    }
    ok = 1;
    if (orientation_fits(buffer, n, row, ok)) {
      if (polydir.prin == 1) print_buffer(" Rotated Polyhedron ", buffer, n);
      save_atom_model(natom(), 0);
      return;
    }
  }
  ok = 0;
}

void add_polyhedron_vertices(int row, float height, int code, int& status) {
  // 1.
  const int c = LINKAT(1, row);
  if (c < 1 || c > kPolyAtoms) return;
  const int kind_count = in_list(2, c) ? 6 : in_list(1, c) ? 4 : 0;
  int have = vcount(c);
  // Nothing to grow from: a centre without a vertex (its row was not
  // bridged) is left to the completion.
  if (have == kind_count || have == 0) return;
  // 2. One vertex and every partner complete: nothing to grow.
  if (have == 1) {
    bool all_complete = true;
    for (int e = 2; e <= NLINK(row); ++e) {
      const int p = LINKAT(e, row);
      if (p == c) continue;
      const int full = in_list(1, p) ? 4 : in_list(2, p) ? 6 : -1;
      if (full > 0 && vcount(p) != full) all_complete = false;
    }
    if (all_complete) return;
  }
  // 3.
  const int kind = LINKOP(1, row) == 100 ? 1 : LINKOP(1, row) == 200 ? 2 : 0;
  if (kind == 0) return;
  const int full = kind == 1 ? 4 : 6;
  const float ideal = (kind == 1 ? kTetrahedralAngle : 90.0f) * consts.deg_to_rad;
  const float dist = LINKD(1, row);
  const P3 centre = {atomlist.coord[uz(c)][0], atomlist.coord[uz(c)][1], atomlist.coord[uz(c)][2]};
  const int last_at_start = natom();
  // A failure below is this cation's polyhedron not grown; a success leaves
  // no refusal behind.
  lastrefusal = TrialRefusal{};
  lastrefusal.cation = c;
  lastrefusal.kind = kind;
  lastrefusal.reason = Refusal::kGrowth;
  struct Forget {
    int& status;
    ~Forget() {
      if (status != -1) lastrefusal = TrialRefusal{};
    }
  } forget{status};

  // 4. The vertices so far, offered to the cation's own images.
  VertexBuffer b{};
  for (auto& r : b) r = {0, 0, 0, 1.0f};
  int locked = 0;
  auto copy_vertices = [&] {
    have = std::min(vcount(c), full);
    for (int k = 1; k <= have; ++k) set_row(b, k, vertex_position(c, k), 1.0f);
  };
  copy_vertices();
  for (int k = 1; k <= have; ++k) {
    float x[3] = {b[uz(k)][0], b[uz(k)][1], b[uz(k)][2]};
    int cnt = k;
    share_one(kind, x, c, cnt, b);
    if (cnt > k) locked = 1;
  }
  if (vcount(c) >= full) return;
  copy_vertices();
  const int existing = have;

  // 5. The second vertex.
  int next = have + 1;
  if (have == 1) {
    const P3 u = from_centre(b, 1, centre);
    float w[3];
    int st = 0;
    if (kind == 1)
      vertex_at_angle(u.data(), dist, ideal, w, 0, st);
    else
      vertex_at_right_angle(u.data(), dist, ideal, w, 0, st);
    if (st == -1) {
      status = -1;
      return;
    }
    set_row(b, 2, centre_plus(centre, w), 1.0f);
    float x[3] = {b[2][0], b[2][1], b[2][2]};
    int cnt = 2;
    share_one(kind, x, c, cnt, b);
    if (cnt > 2) locked = 1;
    next = cnt + 1;
  }
  // 6. The remaining slots, each from the two before it.
  for (int n = next; n <= full;) {
    const P3 u1 = from_centre(b, n - 2, centre), u2 = from_centre(b, n - 1, centre);
    auto build = [&](int side) {
      float w[3];
      int st = 0;
      if (kind == 1)
        vertex_at_two_angles(u1.data(), u2.data(), dist, ideal, w, side, st);
      else
        vertex_at_right_angles(u1.data(), u2.data(), dist, ideal, w, side, st);
      if (st == -1) return false;
      set_row(b, n, centre_plus(centre, w), 1.0f);
      return true;
    };
    auto clashes = [&] {
      const P3 x = row_of(b, n);
      for (int s = 1; s < n; ++s) {
        const P3 y = row_of(b, s);
        float d = 0.0f;
        shortest_symmetry_distance(x.data(), y.data(), d);
        if (d < kVertexSeparation) return true;
      }
      return false;
    };
    if (!build(0)) {
      status = -1;
      return;
    }
    if (clashes() && (!build(1) || clashes())) {
      status = -1;
      return;
    }
    float x[3] = {b[uz(n)][0], b[uz(n)][1], b[uz(n)][2]};
    int cnt = n;
    share_one(kind, x, c, cnt, b);
    if (cnt > n) locked = 1;
    if (kind == 2) {
      if (cnt > 5) break;
      n = cnt + 1;
    } else {
      if (cnt > 3) break;
      n = n + 1;
    }
  }
  // 7, 8.
  if (polydir.prin == 1) print_buffer(kind == 2 ? "Octahedron to rotate" : "Polyhedron to rotate", b, full);
  int ok = 0;
  rotate_polyhedron(b, row, ok, status, kind, locked);
  if (ok == 0) {
    status = -1;
    return;
  }
  // 9. The slots built here become anions of the list and vertices of c.
  for (int s = std::max(2, existing + 1); s <= full; ++s) {
    const P3 x = row_of(b, s);
    int near = 0;
    for (int i = 1; i <= natom() && near == 0; ++i) {
      const float a[3] = {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]};
      float d = 0.0f;
      shortest_symmetry_distance(a, x.data(), d);
      if (d < kVertexSeparation) near = i;
    }
    if (near != 0) {
      if (near >= last_at_start) continue;
      status = -1;
      return;
    }
    if (vcount(c) >= full) continue;
    const PositionSite site = site_of_position(x.data(), 1);
    const float moved[3] = {site.out[0], site.out[1], site.out[2]};
    const int k = ++vcount(c);
    for (int i = 1; i <= 3; ++i) VERTXYZ(i, k, c) = moved[i - 1];
    if (b[uz(s)][3] > 0.0f) {
      const int atom = append_oxygen_anion(moved);
      if (atom == 0) {
        status = -1;
        return;
      }
      atomlist.coord[uz(atom)][3] = height;
      atomlist.code[uz(atom)] = code;
      VERTAT(c, k) = atom;
      float y[3] = {moved[0], moved[1], moved[2]};
      if (polydir.ntetra > 0) share_vertex_tetrahedra(y, c, c);
      if (polydir.nocta > 0) share_vertex_octahedra(y, c, c);
    }
  }
  // 10.
  if (polydir.prin == 1) {
    listing_line("");
    listing_line(" Adding more atoms.....");
    listing_line("");
    for (int i = 1; i <= natom(); ++i) {
      const auto& a = atomlist.coord[uz(i)];
      listing_line(ff::x(5) + ff::f(a[0], 10, 3) + ff::f(a[1], 10, 3) + ff::f(a[2], 10, 3) + ff::f(biso(i), 10, 3));
    }
  }
}

}  // namespace pulx
