#include "model/display_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/structure_model.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

DispModel dispmodel;
ScreenPts screenpts;
DrawBonds drawbonds;
CellAxes cellaxes;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr float kPi = 3.1415927f;

AtomLabel blank_label() {
  AtomLabel l;
  l.fill(' ');
  return l;
}

int total_points() { return std::min(kMaxDisplay, dispmodel.ndisp + dispmodel.nboxpt); }

// The box bonds, built from the end of the bond array downward, copied
// after the first n (model) bonds.
void append_box_bonds_after(int n) {
  DrawBonds& db = drawbonds;
  for (int k = 0; k < db.nboxb && n + k + 1 <= db.maxbond; ++k) db.bond[ux(n + k + 1)] = db.bond[ux(db.maxbond - k)];
}

float covalent_radius(int s) {
  if (s == 0 || s == 9) s = 1;
  if (s < 1 || s > kMaxSpecies || s > species.n_species) return 0.0f;
  return species.species_radius[s - 1];
}

}  // namespace

void reset_display_model() {
  dispmodel = DispModel{};
  dispmodel.label.fill(blank_label());
  screenpts = ScreenPts{};
  drawbonds = DrawBonds{};
  cellaxes = CellAxes{};
}

// --- 3 x 3 matrices -------------------------------------------------------

Mat3 identity_3x3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Mat3 multiply_3x3(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += static_cast<double>(at(a, i, k)) * at(b, k, j);
      at(c, i, j) = static_cast<float>(s);
    }
  return c;
}

std::array<float, 3> apply_3x3(const Mat3& m, const std::array<float, 3>& v) {
  std::array<float, 3> r{};
  for (int i = 1; i <= 3; ++i)
    r[ux(i - 1)] = static_cast<float>(static_cast<double>(at(m, i, 1)) * v[0] + static_cast<double>(at(m, i, 2)) * v[1] +
                                      static_cast<double>(at(m, i, 3)) * v[2]);
  return r;
}

namespace {
// minor(i, j): determinant of m without row i and column j.
double minor_of(const Mat3& m, int i, int j) {
  int r[2], c[2];
  for (int k = 1, n = 0; k <= 3; ++k)
    if (k != i) r[n++] = k;
  for (int k = 1, n = 0; k <= 3; ++k)
    if (k != j) c[n++] = k;
  return static_cast<double>(at(m, r[0], c[0])) * at(m, r[1], c[1]) -
         static_cast<double>(at(m, r[0], c[1])) * at(m, r[1], c[0]);
}
bool cofactor_inverse(const Mat3& m, Mat3& minv, bool check) {
  double det = 0.0;
  for (int j = 1; j <= 3; ++j) det += (j % 2 == 1 ? 1.0 : -1.0) * at(m, 1, j) * minor_of(m, 1, j);
  if (check && std::fabs(det) < 1e-7) return false;
  if (det == 0.0) return false;
  Mat3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) at(r, i, j) = static_cast<float>(((i + j) % 2 == 0 ? 1.0 : -1.0) * minor_of(m, j, i) / det);
  minv = r;
  return true;
}
}  // namespace

bool invert_3x3(const Mat3& m, Mat3& minv) { return cofactor_inverse(m, minv, true); }

void transpose_3x3(const Mat3& m, Mat3& t) {
  Mat3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) at(r, i, j) = at(m, j, i);
  t = r;
}

void invert_viewer_matrix() { cofactor_inverse(cellaxes.mo, cellaxes.moinv, false); }

bool jacobi_eigen_3x3(Mat3& a, std::array<float, 3>& values, Mat3& vectors) {
  // Double precision inside; the tolerances are those of the sweeps.
  DMat3 A{}, V{};
  for (std::size_t k = 0; k < 9; ++k) A[k] = a[k];
  V = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto e = [](DMat3& m, int i, int j) -> double& { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; };
  double prev = e(A, 1, 1) * e(A, 1, 1) + e(A, 2, 2) * e(A, 2, 2) + e(A, 3, 3) * e(A, 3, 3);
  bool ok = false;
  for (int sweep = 1; sweep <= 50; ++sweep) {
    static const int pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    for (const auto& pq : pairs) {
      const int p = pq[0], q = pq[1];
      const double d = e(A, p, p) - e(A, q, q);
      double c = 0.0, s = 0.0;
      bool rotate = false;
      if (std::fabs(d) <= 1e-11) {
        c = s = 0.7071067811865475;
        rotate = true;
      } else if (std::fabs(e(A, p, q)) > 1e-11) {
        const double y = 2.0 * e(A, p, q) * (d < 0 ? -1.0 : 1.0);
        const double r = std::sqrt(d * d + y * y);
        c = std::sqrt((std::fabs(d) / r + 1.0) * 0.5);
        s = y / (2.0 * r * c);
        rotate = true;
      }
      if (rotate) {
        // A := J^T A J with J the rotation in the (p, q) plane.
        for (int k = 1; k <= 3; ++k) {
          const double akp = e(A, k, p), akq = e(A, k, q);
          e(A, k, p) = c * akp + s * akq;
          e(A, k, q) = -s * akp + c * akq;
        }
        for (int k = 1; k <= 3; ++k) {
          const double apk = e(A, p, k), aqk = e(A, q, k);
          e(A, p, k) = c * apk + s * aqk;
          e(A, q, k) = -s * apk + c * aqk;
        }
        for (int k = 1; k <= 3; ++k) {
          const double vkp = e(V, k, p), vkq = e(V, k, q);
          e(V, k, p) = c * vkp + s * vkq;
          e(V, k, q) = -s * vkp + c * vkq;
        }
      }
      e(A, p, q) = 0.0;
      e(A, q, p) = 0.0;
    }
    const double n = e(A, 1, 1) * e(A, 1, 1) + e(A, 2, 2) * e(A, 2, 2) + e(A, 3, 3) * e(A, 3, 3);
    for (int k = 1; k <= 3; ++k) values[ux(k - 1)] = static_cast<float>(e(A, k, k));
    if (n <= 1e-7) {
      ok = false;
      break;
    }
    if (1.0 - prev / n < 1e-10) {
      ok = true;
      break;
    }
    prev = n;
  }
  for (std::size_t k = 0; k < 9; ++k) {
    a[k] = static_cast<float>(A[k]);
    vectors[k] = static_cast<float>(V[k]);
  }
  return ok;
}

// --- display model --------------------------------------------------------

void viewer_cell_matrices() {
  const double d = kPi / 180.0;
  const CellMet& m = cellmet;
  const double ca = std::cos(m.alpha * d), sa = std::sin(m.alpha * d);
  const double cb = std::cos(m.beta * d), sb = std::sin(m.beta * d);
  const double cg = std::cos(m.gamma * d);
  const double cgs = std::clamp((ca * cb - cg) / (sa * sb), -1.0, 1.0);
  const double sgs = std::sqrt(1.0 - cgs * cgs);
  Mat3& mo = cellaxes.mo;
  mo = {static_cast<float>(m.a * sb), 0.0f, static_cast<float>(m.a * cb),
        static_cast<float>(-m.b * sa * cgs), static_cast<float>(m.b * sa * sgs), static_cast<float>(m.b * ca),
        0.0f, 0.0f, m.c};
  invert_viewer_matrix();
}

float ellipsoid_scale(float p) {
  const float poly = ((((23.326f * p - 55.693f) * p + 51.552f) * p - 22.75f) * p + 6.447f) * p + 0.296f;
  if (p > 0.975f) return std::max(2.960f, 141.072f * p - 136.496f);
  return poly;
}

void make_display_point(int i) {
  if (i < 1 || i > kMaxDisplay || i > kMaxAtoms) return;
  DispModel& d = dispmodel;
  const std::size_t u = ux(i);
  d.ndisp = i;
  const int s = std::abs(atomlist.code[u]) / 100;
  d.species[u] = s;
  const auto& c = atomlist.coord[u];
  d.xyz[u] = apply_3x3(cellaxes.mo, {c[0], c[1], c[2]});
  d.label[u] = atomlabels[u];
  d.order[u] = i;
  d.source[u] = i;
  d.symop[u] = 1;
  d.colour[u] = (s == 0 || s == 9 || s > 8) ? viewopt.peak_colour : viewopt.species_colours[ux(s)];
  const float r = covalent_radius(s);
  d.radius[u] = r / 3.0f;
  d.bondrad[u] = 2.0f * r;
}

namespace {

bool append_box_point(const std::array<float, 3>& cart) {
  DispModel& d = dispmodel;
  if (d.ndisp + d.nboxpt + 1 > kMaxDisplay) return false;
  ++d.nboxpt;
  const std::size_t u = ux(d.ndisp + d.nboxpt);
  d.xyz[u] = cart;
  d.label[u] = blank_label();
  d.order[u] = d.ndisp + d.nboxpt;
  d.colour[u] = viewopt.cell_colour;
  d.radius[u] = 0.01f;
  d.species[u] = 0;
  d.source[u] = 0;
  d.symop[u] = 0;
  return true;
}

bool append_box_bond(int a, int b, int type) {
  DrawBonds& db = drawbonds;
  if (db.nboxb >= db.maxbond) return false;
  db.bond[ux(db.maxbond - db.nboxb)] = {a, b, type};
  ++db.nboxb;
  return true;
}

// One cell box with its corners shifted by `shift` cells.
void one_box(const std::array<float, 3>& shift) {
  static const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  static const int edges[12][2] = {{1, 4}, {1, 5}, {1, 6}, {2, 4}, {2, 5}, {2, 7}, {3, 4}, {3, 6}, {3, 7}, {8, 5}, {8, 6}, {8, 7}};
  // The corners are stored in the order a, b, c, origin, a+b, a+c, b+c,
  // a+b+c: in that order the twelve pairs of `edges` are the cell edges.
  static const int stored[8] = {1, 2, 3, 0, 4, 5, 6, 7};
  const int base = dispmodel.ndisp + dispmodel.nboxpt;
  std::array<std::array<float, 3>, 8> cart{};
  for (int k = 0; k < 8; ++k) {
    const float* f = corners[stored[k]];
    cart[ux(k)] = apply_3x3(cellaxes.mo, {f[0] + shift[0], f[1] + shift[1], f[2] + shift[2]});
    if (!append_box_point(cart[ux(k)])) return;
  }
  for (const auto& e : edges) {
    const int a = base + e[0], b = base + e[1];
    const auto& p = cart[ux(e[0] - 1)];
    const auto& q = cart[ux(e[1] - 1)];
    const float len = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    int prev = a;
    if (len > 0.0f) {
      const float dt = 2.5f / len;
      for (int k = 1; k * dt < 1.0f - 1e-6f; ++k) {
        const float t = k * dt;
        if (!append_box_point({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])})) return;
        const int now = dispmodel.ndisp + dispmodel.nboxpt;
        if (!append_box_bond(prev, now, 0)) return;
        prev = now;
      }
    }
    if (!append_box_bond(prev, b, 0)) return;
  }
}

}  // namespace

void add_cell_box() {
  dispmodel.nboxpt = 0;
  drawbonds.nboxb = 0;
  one_box({0, 0, 0});
  if (viewopt.packing == 1) {
    for (int axis = 0; axis < 3; ++axis) {
      const int rep = viewopt.repeat[ux(axis)];
      if (rep < 2) continue;
      std::array<float, 3> up{0, 0, 0};
      up[ux(axis)] = 1.0f;
      one_box(up);
      if (rep >= 3) {
        up[ux(axis)] = -1.0f;
        one_box(up);
      }
    }
  }
}

void reset_to_asym_unit(int n) {
  DispModel& d = dispmodel;
  n = std::clamp(n, 0, std::min(kMaxDisplay, kMaxAtoms));
  for (int j = n + 1; j <= d.ndisp; ++j) {
    const int src = d.source[ux(j)];
    if (d.radius[ux(j)] > 0.0f && src >= 1 && src <= n) d.radius[ux(src)] = std::fabs(d.radius[ux(j)]);
  }
  d.ndisp = n;
  for (int i = 1; i <= n; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    d.xyz[ux(i)] = apply_3x3(cellaxes.mo, {c[0], c[1], c[2]});
    d.source[ux(i)] = i;
    d.symop[ux(i)] = 1;
  }
  add_cell_box();
  apply_view_and_fit();
  DrawBonds& db = drawbonds;
  const int keep = std::min(db.saved_count, db.maxbond);
  for (int k = 1; k <= keep; ++k) db.bond[ux(k)] = db.saved[ux(k)];
  // The box bonds follow the model bonds; NBOND counts the model bonds.
  append_box_bonds_after(keep);
  db.nbond = keep;
  build_draw_bonds(2);
}

// --- bonds ----------------------------------------------------------------

namespace {

void display_defaults() {
  DispModel& d = dispmodel;
  for (int i = 1; i <= total_points(); ++i) {
    d.order[ux(i)] = i;
    if (d.colour[ux(i)] == 0) d.colour[ux(i)] = 4;
    if (std::fabs(d.radius[ux(i)]) < 1e-5f) d.radius[ux(i)] = 0.22f;
  }
}

// The rotation that turns the least-squares plane's normal onto the
// viewing direction (prepared, not applied).
void plane_rotation_parameters() {
  const int n = principal_axes_3x3(2);
  if (n <= 0) return;
  const float vx = at(cellaxes.eigvec, 1, 1), vy = at(cellaxes.eigvec, 2, 1), vz = at(cellaxes.eigvec, 3, 1);
  const float len = std::sqrt(vx * vx + vy * vy + vz * vz);
  if (len <= 0.0f) return;
  float angle = std::fabs(std::asin(std::clamp(std::sqrt(vx * vx + vy * vy) / len, -1.0f, 1.0f))) * 180.0f / kPi;
  if (vz < 0.0f) angle = -angle;
  viewxform.angle_step = angle;
  viewxform.axis_code = 4.0f;
  viewxform.user_vectors[1] = vy;
  viewxform.user_vectors[11] = -vx;
  viewxform.user_vectors[21] = 0.0f;
}

}  // namespace

void build_draw_bonds(int mode) {
  plane_rotation_parameters();
  display_defaults();
  if (mode == 2) return;
  DrawBonds& db = drawbonds;
  int n = 0;
  const int cap = db.maxbond - db.nboxb;
  for (int b = 0; b < bondlist.count && static_cast<std::size_t>(b) < bondlist.bonds.size() && n < cap; ++b) {
    auto& t = bondlist.bonds[ux(b)];
    if (t[2] == -1) continue;
    if (t[2] == 0) t[2] = 1;
    const int i = t[0], j = t[1];
    if (i > 0 && j > 0 && i <= kMaxAtoms && j <= kMaxAtoms && atomlist.code[ux(i)] != 0 && atomlist.code[ux(j)] > 0)
      db.bond[ux(++n)] = {i, j, t[2]};
  }
  // The box bonds must be moved out of the way before the model bonds can
  // overwrite them: they live at the end of the array until here.
  append_box_bonds_after(n);
  for (int k = 1; k <= n; ++k) db.saved[ux(k)] = db.bond[ux(k)];
  db.saved_count = n;
  db.nbond = n;
}

void build_bond_table(int mode) {
  if (mode != 99) plane_rotation_parameters();
  display_defaults();
  const DispModel& d = dispmodel;
  const int nd = d.ndisp;
  if (mode != 3) show_progress("Building bond table", 0, 0);
  DrawBonds& db = drawbonds;
  db.nbond = 0;
  const int cap = db.maxbond - db.nboxb;
  const long total = static_cast<long>(nd) * (nd - 1) / 2;
  long done = 0;
  for (int i = 1; i < nd && db.nbond < cap; ++i) {
    const int si = d.species[ux(i)];
    if (si == 0 || si == 9) {
      done += nd - i;
      continue;
    }
    const auto& p = d.xyz[ux(i)];
    const bool has_radius = d.bondrad[ux(i)] >= 1e-5f;
    for (int j = i + 1; j <= nd; ++j) {
      const int sj = d.species[ux(j)];
      if (sj == 0 || sj == 9) continue;
      const float L = has_radius ? 3.0f * (d.radius[ux(i)] + d.radius[ux(j)]) : 2.05f;
      const auto& q = d.xyz[ux(j)];
      const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      bool bonded = dist >= L - 0.35f && dist <= L + 0.41f;
      if (!bonded && si <= kMaxSpecies && sj <= kMaxSpecies) {
        const float* r = species.pair_range[si - 1][sj - 1];
        bonded = dist >= r[0] - 0.01f && dist <= r[1] + 0.01f;
      }
      if (bonded) {
        db.bond[ux(++db.nbond)] = {i, j, 1};
        if (db.nbond >= cap) break;
      }
    }
    done += nd - i;
    if (mode != 3) show_progress("", static_cast<int>(std::min<long>(done, 2147483647L)), static_cast<int>(std::min<long>(total, 2147483647L)));
  }
  append_box_bonds_after(db.nbond);
  if (mode == 1) {
    for (int k = 1; k <= db.nbond; ++k) db.saved[ux(k)] = db.bond[ux(k)];
    db.saved_count = db.nbond;
  }
  if (mode != 3) show_progress("", 0, 1);
}

// --- view -----------------------------------------------------------------

namespace {

// The scatter matrix (column order) into `scatter`, its eigenvalues in
// increasing order and their unit vectors, one per column.
void axes_of_scatter(const double s[9], Mat3& scatter, std::array<float, 3>& values, Mat3& vectors) {
  Mat3 S{};
  for (std::size_t k = 0; k < 9; ++k) S[k] = static_cast<float>(s[k]);
  scatter = S;
  std::array<float, 3> val{};
  Mat3 vec{};
  jacobi_eigen_3x3(S, val, vec);
  for (int i = 1; i <= 2; ++i)
    for (int j = i + 1; j <= 3; ++j)
      if (val[ux(j - 1)] < val[ux(i - 1)]) {
        std::swap(val[ux(i - 1)], val[ux(j - 1)]);
        for (int r = 1; r <= 3; ++r) std::swap(at(vec, r, i), at(vec, r, j));
      }
  values = val;
  vectors = vec;
}

}  // namespace

int principal_axes_3x3(int mode) {
  DispModel& d = dispmodel;
  int count = 0;
  double c[3] = {0, 0, 0};
  auto point = [&](int i) -> std::array<float, 3> {
    if (mode == 1) return d.xyz[ux(i)];
    const auto& a = atomlist.coord[ux(i)];
    return {a[0], a[1], a[2]};
  };
  const int n = std::min(d.ndisp, kMaxAtoms);
  for (int i = 1; i <= (mode == 1 ? d.ndisp : n); ++i) {
    if (d.radius[ux(i)] <= 0.0f) continue;
    const auto p = point(i);
    for (int k = 0; k < 3; ++k) c[k] += p[ux(k)];
    ++count;
  }
  if (count == 0) return 0;
  for (double& v : c) v /= count;
  for (int k = 0; k < 3; ++k) cellaxes.centroid[ux(k)] = static_cast<float>(c[k]);
  // Mode 1 moves the picture's middle to the origin.  The atoms of the
  // atom list are never moved: a shift by their centroid is no symmetry
  // operation of the crystal, so the scatter is taken about the centroid
  // without touching them.
  if (mode == 1)
    for (int i = 1; i <= total_points(); ++i)
      for (int k = 0; k < 3; ++k) d.xyz[ux(i)][ux(k)] -= static_cast<float>(c[k]);
  double s[9] = {0};
  for (int i = 1; i <= (mode == 1 ? d.ndisp : n); ++i) {
    if (d.radius[ux(i)] <= 0.0f) continue;
    const auto p = point(i);
    double q[3];
    for (int k = 0; k < 3; ++k) q[k] = mode == 1 ? p[ux(k)] : p[ux(k)] - c[k];
    for (int r = 0; r < 3; ++r)
      for (int t = 0; t < 3; ++t) s[r + 3 * t] += q[r] * q[t];
  }
  axes_of_scatter(s, cellaxes.scatter, cellaxes.eigval, cellaxes.eigvec);
  return count;
}

bool principal_axes_of_points(const std::array<float, 3>* points, int n, PrincipalAxes& out) {
  if (n < 1) return false;
  double c[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += points[i][ux(k)];
  for (double& v : c) v /= n;
  for (int k = 0; k < 3; ++k) out.centroid[ux(k)] = static_cast<float>(c[k]);
  double s[9] = {0};
  for (int i = 0; i < n; ++i) {
    double q[3];
    for (int k = 0; k < 3; ++k) q[k] = points[i][ux(k)] - c[k];
    for (int r = 0; r < 3; ++r)
      for (int t = 0; t < 3; ++t) s[r + 3 * t] += q[r] * q[t];
  }
  axes_of_scatter(s, out.scatter, out.eigval, out.eigvec);
  return true;
}

void axis_rotation_matrix(Mat3& m) {
  const int k = static_cast<int>(std::lround(viewxform.axis_code));
  if (k == 0) return;
  const float th = viewxform.angle_step * 0.017453294f;
  const float c = std::cos(th), s = std::sin(th);
  Mat3 r = identity_3x3();
  if (k == 1) {
    at(r, 2, 2) = c, at(r, 2, 3) = -s, at(r, 3, 2) = s, at(r, 3, 3) = c;
  } else if (k == 2) {
    at(r, 1, 1) = c, at(r, 1, 3) = s, at(r, 3, 1) = -s, at(r, 3, 3) = c;
  } else if (k == 3) {
    at(r, 1, 1) = c, at(r, 1, 2) = -s, at(r, 2, 1) = s, at(r, 2, 2) = c;
  } else if (k == 4) {
    const int u = std::clamp(static_cast<int>(std::lround(viewxform.user_index)), 0, 9);
    float v[3] = {viewxform.user_vectors[ux(u)], viewxform.user_vectors[ux(10 + u)], viewxform.user_vectors[ux(20 + u)]};
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len <= 0.0f) return;
    for (float& x : v) x /= len;
    const float cross[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        at(r, i, j) = (i == j ? c : 0.0f) + (1.0f - c) * v[i - 1] * v[j - 1] + s * cross[i - 1][j - 1];
  } else {
    return;
  }
  m = multiply_3x3(r, m);
}

void premultiply_view(const Mat3& a) { viewxform.matrix = multiply_3x3(a, viewxform.matrix); }

void reset_view_box() { viewxform.view_box = {99999.0f, 99999.0f, -99999.0f, -99999.0f}; }

void hold_turning_sphere() {
  DispModel& d = dispmodel;
  if (viewopt.polyhedra != 0 || viewopt.cell != 1 || d.nboxpt == 0) return;
  float reach = 0.0f;
  for (int i = 1; i <= total_points(); ++i) {
    if (d.radius[ux(i)] < 0.0f) continue;
    if (i <= d.ndisp && viewopt.ghosts != 1 && d.species[ux(i)] == 0) continue;
    const auto& p = d.xyz[ux(i)];
    reach = std::max(reach, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + d.radius[ux(i)]);
  }
  // In perspective the nearest a point comes is `reach` in front.
  const float dist = viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance;
  const float s = reach < 0.5f * dist ? reach / (1.0f - reach / dist) : reach;
  const auto& w = viewxform.plot_window;
  if (w[0] <= -s && w[1] <= -s && w[2] >= s && w[3] >= s) return;
  viewxform.view_box = {std::min(w[0], -s), std::min(w[1], -s), std::max(w[2], s), std::max(w[3], s)};
  view_mapping(1);
}

bool cell_box_leaves_window() {
  const DispModel& d = dispmodel;
  if (viewopt.polyhedra != 0 || viewopt.cell != 1 || d.nboxpt == 0) return false;
  const float dist = viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance;
  const auto& w = viewxform.plot_window;
  for (int i = d.ndisp + 1; i <= total_points(); ++i) {
    if (d.radius[ux(i)] < 0.0f) continue;
    const auto& p = d.xyz[ux(i)];
    const float f = 1.0f - p[2] / dist;
    const float x = p[0] / f, y = p[1] / f;
    if (x < w[0] || x > w[2] || y < w[1] || y > w[3]) return true;
  }
  return false;
}

void rotate_view(float angle, int axis, Mat3& m) {
  viewxform.angle_step = angle;
  viewxform.axis_code = static_cast<float>(std::abs(axis));
  if (axis > 0) m = identity_3x3();
  axis_rotation_matrix(m);
  viewxform.matrix = multiply_3x3(m, viewxform.matrix);
  reset_view_box();
  transform_display_coords(m, 1);
  if (viewopt.refit) fit_view();
}

namespace {
void grow_box(float x0, float x1, float y0, float y1) {
  auto& b = viewxform.view_box;
  b[0] = std::min(b[0], x0);
  b[2] = std::max(b[2], x1);
  b[1] = std::min(b[1], y0);
  b[3] = std::max(b[3], y1);
}
}  // namespace

void transform_display_coords(const Mat3& m, int mode) {
  DispModel& d = dispmodel;
  const int n = total_points();
  for (int i = 1; i <= n; ++i) {
    const auto p = apply_3x3(m, d.xyz[ux(i)]);
    if (mode == 1) {
      d.xyz[ux(i)] = p;
    } else {
      const float r = d.radius[ux(i)];
      if (r >= 0.0f && (viewopt.cell > 0 || i <= d.ndisp)) grow_box(p[0] - r, p[0] + r, p[1] - r, p[1] + r);
    }
  }
  if (mode != 1) return;
  // Drawing order by depth: visible slots from the far side to the near side.
  for (int i = 1; i < n; ++i) {
    if (d.radius[ux(i)] < 0.0f) continue;
    for (int j = i + 1; j <= n; ++j) {
      if (d.radius[ux(j)] < 0.0f) continue;
      if (d.xyz[ux(d.order[ux(j)])][2] < d.xyz[ux(d.order[ux(i)])][2]) std::swap(d.order[ux(i)], d.order[ux(j)]);
    }
  }
}

void fit_view() {
  DispModel& d = dispmodel;
  auto counted = [&](int i) { return d.radius[ux(i)] >= 0.0f && (viewopt.ghosts == 1 || d.species[ux(i)] != 0); };
  float x0 = 99999.0f, x1 = -99999.0f, y0 = 99999.0f, y1 = -99999.0f;
  for (int i = 1; i <= d.ndisp; ++i) {
    if (!counted(i)) continue;
    x0 = std::min(x0, d.xyz[ux(i)][0]);
    x1 = std::max(x1, d.xyz[ux(i)][0]);
    y0 = std::min(y0, d.xyz[ux(i)][1]);
    y1 = std::max(y1, d.xyz[ux(i)][1]);
  }
  if (x1 < x0) return;
  const float mx = 0.5f * (x0 + x1), my = 0.5f * (y0 + y1);
  for (int i = 1; i <= total_points(); ++i) {
    d.xyz[ux(i)][0] -= mx;
    d.xyz[ux(i)][1] -= my;
  }
  const int n = (viewopt.polyhedra == 0 && viewopt.cell == 1) ? total_points() : d.ndisp;
  const float dist = viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance;
  for (int i = 1; i <= n; ++i) {
    if (i <= d.ndisp && !counted(i)) continue;
    if (i > d.ndisp && d.radius[ux(i)] < 0.0f) continue;
    const auto& p = d.xyz[ux(i)];
    const float r = d.radius[ux(i)];
    const float f = 1.0f - p[2] / dist;
    grow_box((p[0] - r) / f, (p[0] + r) / f, (p[1] - r) / f, (p[1] + r) / f);
  }
}

void apply_view_and_fit() {
  reset_view_box();
  // A view that was never set (101.0 everywhere, or nothing at all) leaves
  // the points as they are until the viewer chooses its first orientation.
  const Mat3& v = viewxform.matrix;
  const bool unset = std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }) ||
                     std::any_of(v.begin(), v.end(), [](float x) { return std::fabs(x) > 100.0f; });
  transform_display_coords(unset ? identity_3x3() : v, 1);
  fit_view();
}

void set_world_mapping(float xmin, float ymin, float xmax, float ymax, float aspect) {
  if (aspect <= 0.0f) aspect = 1.0f;
  if (std::fabs(xmax - xmin) < 1.0f) {
    const float mx = 0.5f * (xmin + xmax), my = 0.5f * (ymin + ymax);
    xmin = mx - 0.5f, xmax = mx + 0.5f;
    ymin = my - 0.5f / aspect, ymax = my + 0.5f / aspect;
  }
  if (std::fabs(ymax - ymin) < 1.0f) {
    const float mx = 0.5f * (xmin + xmax), my = 0.5f * (ymin + ymax);
    ymin = my - 0.5f, ymax = my + 0.5f;
    xmin = mx - 0.5f * aspect, xmax = mx + 0.5f * aspect;
  }
  const auto& w = viewxform.window;
  viewxform.plot_window = {xmin, ymin, xmax, ymax};
  plotwin.scale_x = static_cast<float>(w[2] - w[0]) / (xmax - xmin);
  plotwin.scale_y = static_cast<float>(w[3] - w[1]) / (ymax - ymin);
  plotwin.shift_x = -xmin;
  plotwin.shift_y = -ymin;
}

void view_mapping(int mode) {
  const auto& w = viewxform.window;
  const float width = static_cast<float>(w[2] - w[0]), height = static_cast<float>(w[3] - w[1]);
  viewxform.width = w[2] - w[0];
  viewxform.height = w[3] - w[1];
  const float aspect = height > 0.0f ? width / height : 1.0f;
  if (mode != 0) {
    auto& b = viewxform.view_box;
    if (mode != 2) {
      const float div = mode == 5 ? 4.0f : 20.0f;
      const float gx = (b[2] - b[0]) / div, gy = (b[3] - b[1]) / div;
      b[0] -= gx, b[2] += gx, b[1] -= gy, b[3] += gy;
    }
    const float bw = b[2] - b[0], bh = b[3] - b[1];
    if (bh > 0.0f && bw / bh < aspect) {
      const float extra = 0.5f * (aspect * bh - bw);
      b[0] -= extra, b[2] += extra;
    } else if (bw > 0.0f && aspect > 0.0f) {
      const float extra = 0.5f * (bw / aspect - bh);
      b[1] -= extra, b[3] += extra;
    }
    if (mode == 4) return;
    viewxform.plot_window = b;
  }
  const auto& p = viewxform.plot_window;
  set_world_mapping(p[0], p[1], p[2], p[3], aspect);
  const auto& q = viewxform.plot_window;
  viewxform.pixel_size = {width > 0 ? (q[2] - q[0]) / width : 0.0f, height > 0 ? (q[3] - q[1]) / height : 0.0f};
}

void project_points() {
  DispModel& d = dispmodel;
  const float dist = viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance;
  const auto& pw = viewxform.plot_window;
  double sum = 0.0;
  int used = 0;
  for (int i = 1; i <= total_points(); ++i) {
    const auto& p = d.xyz[ux(i)];
    const float f = 1.0f - p[2] / dist;
    const float px = (p[0] / f - pw[0]) * plotwin.scale_x;
    const float py = (p[1] / f - pw[1]) * plotwin.scale_y;
    const float pr = d.radius[ux(i)] / f * plotwin.scale_x;
    screenpts.screen[ux(i)] = {static_cast<std::int32_t>(std::lround(px)),
                               viewxform.window[3] - static_cast<std::int32_t>(std::lround(py)),
                               static_cast<std::int32_t>(std::lround(pr))};
    if (i <= d.ndisp && pr > 0.0f) {
      sum += pr;
      ++used;
    }
  }
  plotwin.mean_pixel_radius = used > 0 ? static_cast<float>(sum / used) : 0.0f;
}

// --- structure summary ----------------------------------------------------

void display_operators() {
  static const char kLetters[] = "pabcifr";
  const int l = symblock.lattice;
  dispmodel.lattice_letter = l >= 1 && l <= 7 ? kLetters[l - 1] : 'p';
  const int n = std::clamp(static_cast<int>(symblock.n_sym), 0, kMaxStoredOps);
  dispmodel.n_display_ops = n;
  if (symblock.centric == 1) {
    for (int k = 1; k <= n; ++k) {
      for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) symblock.rot(n + k, i, j) = -symblock.rot(k, i, j);
        symblock.trn(n + k, i) = symblock.trn(k, i);
      }
    }
    dispmodel.n_display_ops = 2 * n;
  }
}

std::pair<std::string, std::string> species_legend_texts() {
  std::string names, symbols;
  const int n = std::clamp(species.n_species, 0, kMaxSpecies);
  for (int s = 0; s < n; ++s) {
    std::string sym(species.species_symbol[s], 2);
    std::string name(species.species_name[s], 12);
    for (std::string* t : {&sym, &name}) {
      for (char& c : *t)
        if (c == '\0') c = ' ';
      (*t)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*t)[0])));
    }
    names += (s > 0 ? "@" : "") + name;
    // One-letter symbols stand without their blank: "C@N@O".
    symbols += (s > 0 ? "@" : "") + sym.substr(0, sym[1] == ' ' ? 1 : 2);
  }
  names.resize(105, ' ');
  symbols.resize(26, ' ');
  return {names, symbols};
}

void structure_summary_strings() {
  viewer_cell_matrices();
  display_operators();
  // With "Draw Hydrogens" off only the hydrogen labels are hidden: the
  // label rule needs to know whether species 1 is hydrogen.
  viewopt.hydrogen_flag = species.n_species >= 1 && species.atomic_number[0] == 1 ? 1 : 0;
  if (runstate.guiactive != 1) return;
  const int n = std::clamp(species.n_species, 0, kMaxSpecies);
  dispmodel.n_species = n;
  const auto [names, symbols] = species_legend_texts();
  for (int s = 0; s < n; ++s) {
    dispmodel.species_symbols[ux(s)] = {static_cast<char>(std::toupper(static_cast<unsigned char>(species.species_symbol[s][0]))),
                                         species.species_symbol[s][1] == '\0' ? ' ' : species.species_symbol[s][1]};
  }
  gfx_set_legend(names, 0, n);
  gfx_set_legend(symbols, 1, n);
  runstate.guiactive = 2;
}

}  // namespace pulx
