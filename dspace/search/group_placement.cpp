#include "dspace/search/group_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "dspace/solution_store.h"
#include "dspace/search/euler_solution.h"
#include "dspace/search/zmatrix_directives.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_conversion.h"
#include "fourier/reference_comparison.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "numeric/random_uniform.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx {

ZmTrials zmtrials;

void reset_zmtrials() { zmtrials = ZmTrials{}; }

float zmatrix_draw() {
  float u = 0.0f;
  random_uniform(zmtrials.seed1, zmtrials.seed2, u);
  zmtrials.seed1 = zmtrials.seed2;
  return u;
}

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kRadToDeg = 57.295776f;
constexpr int kGroupSlot = 1;             // the `zmatwork` translation slot of a group
constexpr float kAnchorTolerance = 0.1f;  // |u|^2, |v|^2 against 1; rebuilt elements
constexpr float kSecondAnchor = 0.1f;     // A, the turned second anchor against the observed one
constexpr int kClosureTurns = 20;         // steps of 18 degrees of the closure search
constexpr float kNotGivenLow = -1e-5f, kNotGivenHigh = 1e-4f;  // closure values not given
constexpr float kFreeLimit = 1e-5f;       // |v| below it: a free value

float* xyz(int atom) { return atomlist.coord[static_cast<std::size_t>(atom)].data(); }
inline float& el(float m[9], int i, int j) { return m[(i - 1) + 3 * (j - 1)]; }

bool located(int atom) { return atom >= 1 && atom <= natom(); }
bool refinement_pass() { return zmatgroups.mont == 1; }

void set_count(int n) {
  natom() = n;
  mapgrid.peak_count = n;
}

// The local frame of the current Z-matrix into zmatwork (by atom number).
void local_coordinates() {
  static LocalFrame l;
  zmatrix_local_frame(l);
  for (int k = 1; k <= zmatrix.nz; ++k)
    for (int c = 0; c < 3; ++c)
      zmatwork.local(zmatrix.iz(k))[c] = static_cast<float>(l[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]);
}

// Steps 2-4 of every placement: the translation (row R-1), the observed
// vectors of the located rows, the local coordinates.
void prepare_frame() {
  const int r = zmatrix.nz;
  float* t = zmatwork.translation(kGroupSlot);
  for (int c = 0; c < 3; ++c) t[c] = xyz(zmatrix.iz(r - 1))[c];
  for (int k = 1; k <= r; ++k) {
    float* o = zmatwork.crystal(k);
    o[0] = o[1] = o[2] = 0.0f;
    const int a = zmatrix.iz(k);
    if (!located(a)) continue;
    float d[3];
    for (int c = 0; c < 3; ++c) d[c] = xyz(a)[c] - t[c];
    matrix_times_vector(orthmat.m.data(), d, o);
    for (int c = 0; c < 3; ++c)
      if (std::fabs(o[c]) < 1e-4f) o[c] = 0.0f;
  }
  local_coordinates();
}

// Step 6: the rows whose atom is not located, from the rotation q.
void write_new_atoms(const float q[9]) {
  const float* t = zmatwork.translation(kGroupSlot);
  for (int k = 1; k <= zmatrix.nz; ++k) {
    const int a = zmatrix.iz(k);
    if (located(a)) continue;
    float r[3], f[3];
    matrix_times_vector(q, zmatwork.local(a), r);
    matrix_times_vector(orthmat.n.data(), r, f);
    for (int c = 0; c < 3; ++c) xyz(a)[c] = f[c] + t[c];
  }
}

// The rotation of the saved Eulerian angles (refinement pass) or of
// angles drawn in the order phi, theta, psi (random pass).
void drawn_or_saved_rotation(float q[9]) {
  if (refinement_pass()) {
    zmatwork.theta = zmatwork.saved_theta;
    zmatwork.phi = zmatwork.saved_phi;
    zmatwork.psi = zmatwork.saved_psi;
  } else {
    zmatwork.phi = kTwoPi * zmatrix_draw();
    zmatwork.theta = kTwoPi * zmatrix_draw();
    zmatwork.psi = kTwoPi * zmatrix_draw();
  }
  euler_rotation_zxz(zmatwork.theta, zmatwork.phi, zmatwork.psi, q);
  std::copy(q, q + 9, eulermat.m.begin());
}

// The closure values: row 1's atom, its partner (row R of the group for a
// ring, row n for a cycle), the distance and the angle at row 1 between
// row 2 and the partner.
void closure_values(int g, float& d, float& a) {
  const int type = zmatgroups.gtype[static_cast<std::size_t>(g)];
  const int partner = zmatrix.iz(type == kGroupCycle ? zmtrials.nadd : zmtrials.rows);
  const float* g9 = metric.g.data();
  metric_distance(g9, xyz(zmatrix.iz(1)), xyz(partner), d);
  float th = 0.0f;
  metric_angle(g9, xyz(zmatrix.iz(2)), xyz(zmatrix.iz(1)), xyz(partner), th);
  a = th * kRadToDeg;
}

bool closure_inside(int g, float d, float a, bool strictly) {
  const ZmatGroups& z = zmatgroups;
  const float d0 = const_cast<ZmatGroups&>(z).gdist(g, 1), a0 = const_cast<ZmatGroups&>(z).gangl(g, 1);
  const float dl = d0 * (1.0f - z.tol_dist), dh = d0 * (1.0f + z.tol_dist);
  const float al = a0 * (1.0f - z.tol_ang), ah = a0 * (1.0f + z.tol_ang);
  if (strictly) return d > dl && d < dh && a > al && a < ah;
  return d >= dl && d <= dh && a >= al && a <= ah;
}

float closure_misfit(int g, float d, float a) {
  const float d0 = zmatgroups.gdist(g, 1), a0 = zmatgroups.gangl(g, 1);
  return std::fabs(d - d0) / d0 + std::fabs(a - a0) / a0;
}

bool closes_a_ring(int g) {
  const int type = zmatgroups.gtype[static_cast<std::size_t>(g)];
  if (refinement_pass() || zmtrials.rows < 2) return false;
  return type == kGroupRing || (type == kGroupCycle && zmtrials.nadd >= 1);
}

// Cartesian coordinates of a fractional position.
void cartesian(const float x[3], float c[3]) { matrix_times_vector(orthmat.m.data(), x, c); }
void fractional(const float c[3], float x[3]) { matrix_times_vector(orthmat.n.data(), c, x); }

// The turning search: the new atoms of rows 1..n+2 (ring) or 1..n+1
// (cycle) about the axis through rows n+1 and n+2 (ring) or n-1 and n
// (cycle), 20 steps of 18 degrees; true (misfit set, atoms written) for
// the first step that brings the closure strictly inside its window.
bool turning_search(int g, float& misfit) {
  const int n = zmtrials.nadd;
  const bool cycle = zmatgroups.gtype[static_cast<std::size_t>(g)] == kGroupCycle;
  const int r1 = cycle ? n - 1 : n + 1, r2 = cycle ? n : n + 2;
  const int last = std::min(cycle ? n + 1 : n + 2, zmatrix.nz);
  if (r1 < 1 || r2 > zmatrix.nz) return false;
  float p1[3], p2[3];
  cartesian(xyz(zmatrix.iz(r1)), p1);
  cartesian(xyz(zmatrix.iz(r2)), p2);
  float axis[3];
  double len = 0.0;
  for (int c = 0; c < 3; ++c) {
    axis[c] = p2[c] - p1[c];
    len += static_cast<double>(axis[c]) * axis[c];
  }
  len = std::sqrt(len);
  if (len < 1e-6) return false;
  for (float& v : axis) v = static_cast<float>(v / len);
  const float l = std::sqrt(axis[1] * axis[1] + axis[2] * axis[2]);
  std::vector<std::array<float, 3>> start(static_cast<std::size_t>(last + 1));
  for (int k = 1; k <= last; ++k)
    for (int c = 0; c < 3; ++c) start[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] = xyz(zmatrix.iz(k))[c];
  axis_frame_back_matrix(p1, axis[0], axis[1], axis[2], l);
  for (int step = 0; step < kClosureTurns; ++step) {
    const float angle = static_cast<float>(step) * 18.0f / kRadToDeg;
    axis_frame_rotation_matrix(p1, axis[0], axis[1], axis[2], l, angle);
    float r[16];
    multiply_4x4(hmat.back.data(), hmat.turn.data(), r);
    for (int k = 1; k <= last; ++k) {
      const int a = zmatrix.iz(k);
      if (located(a)) continue;
      float c[3];
      cartesian(start[static_cast<std::size_t>(k)].data(), c);
      const float v[4] = {c[0], c[1], c[2], 1.0f};
      float out[3];
      apply_homogeneous_4x4(r, v, out);
      fractional(out, xyz(a));
    }
    float d = 0.0f, ang = 0.0f;
    closure_values(g, d, ang);
    if (closure_inside(g, d, ang, true)) {
      misfit = closure_misfit(g, d, ang);
      return true;
    }
  }
  for (int k = 1; k <= last; ++k) {
    const int a = zmatrix.iz(k);
    if (!located(a))
      for (int c = 0; c < 3; ++c) xyz(a)[c] = start[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
  }
  return false;
}

// Steps 7 and 8: the ring closure (random pass, rings and cycles) and the
// special positions of atoms 1 .. atom count + nadd.
void finish_placement(int g, bool may_turn, int& reject, float& misfit) {
  if (closes_a_ring(g)) {
    float d = 0.0f, a = 0.0f;
    closure_values(g, d, a);
    if (closure_inside(g, d, a, false)) {
      misfit = closure_misfit(g, d, a);
    } else if (!may_turn || !turning_search(g, misfit)) {
      reject = 1;
    }
  }
  const int last = std::min(static_cast<int>(natom()) + zmtrials.nadd, kMaxAtoms);
  for (int i = 1; i <= last; ++i) place_atom_on_site(i, 1);
}

// The species of the group: the position of its symbol in the cell
// content (first match), 0 when absent.
int group_species(int g) {
  const std::string want = zmatgroups.gsym[static_cast<std::size_t>(g)];
  for (int s = 1; s <= std::min(species.n_species, kMaxSpecies); ++s) {
    const std::string sym = lower_case(fixed_text(std::string_view(species.species_symbol[s - 1], 4), 4));
    if (sym == fixed_text(want, 4)) return s;
  }
  return 0;
}

// Values of the model: the distance of row i to row i-1, the angle at
// row i-1, the torsion of rows i-3..i.
float model_distance(int i) {
  float d = 0.0f;
  metric_distance(metric.g.data(), xyz(zmatrix.iz(i)), xyz(zmatrix.iz(i - 1)), d);
  return d;
}
float model_angle(int i) {
  float th = 0.0f;
  metric_angle(metric.g.data(), xyz(zmatrix.iz(i - 2)), xyz(zmatrix.iz(i - 1)), xyz(zmatrix.iz(i)), th);
  return th * kRadToDeg;
}
float model_torsion(int i) {
  const float *x0 = xyz(zmatrix.iz(i)), *x1 = xyz(zmatrix.iz(i - 1)), *x2 = xyz(zmatrix.iz(i - 2)),
              *x3 = xyz(zmatrix.iz(i - 3));
  float e1[3], e2[3], e3[3];
  for (int c = 0; c < 3; ++c) {
    e1[c] = x2[c] - x3[c];
    e2[c] = x1[c] - x2[c];
    e3[c] = x0[c] - x1[c];
  }
  float t = 0.0f, gr[9], v = 0.0f;
  torsion_atan2(metric.g.data(), gr, e1, e2, e3, t, v);
  return t * kRadToDeg;
}

// A directive value of group g (entries past the table read as 0: free).
float directive(int kind, int g, int index) {
  if (index < 1 || index > kMaxGroupValues) return 0.0f;
  ZmatGroups& z = zmatgroups;
  return kind == 1 ? z.gdist(g, index) : kind == 2 ? z.gangl(g, index) : z.gtors(g, index);
}

// Step 2.5: the rows of the group's Z-matrix and the free-parameter table.
void build_group_zmatrix(int g, int n0, int n, int m) {
  ZmatGroups& z = zmatgroups;
  const int rows = n + m;
  const int b = z.gtype[static_cast<std::size_t>(g)] == kGroupChain ? 0 : 1;
  const bool planar = z.gplanar[static_cast<std::size_t>(g)] == 1;
  zmatrix.nz = rows;
  for (int i = 1; i <= rows; ++i) zmatrix.iz(i) = i <= n ? n0 + n - i + 1 : z.glist(g, i - n);
  zmtrials.table.clear();
  for (int i = 1; i <= rows; ++i) {
    for (int c = 1; c <= 3; ++c) {
      zmatrix.zint(c, i) = 0.0f;
      zmatrix.nref(c, i) = i - c >= 1 ? zmatrix.iz(i - c) : 0;
    }
    // Which values the directives give: all of rows 1..n+1, angle and
    // torsion of row n+2, the torsion of row n+3.
    const bool d_dir = i <= n + 1, a_dir = i <= n + 2, t_dir = i <= n + 3;
    if (i >= 2) {
      const float v = d_dir ? directive(1, g, b + i - 1) : model_distance(i);
      zmatrix.zint(1, i) = v;
      if (d_dir && std::fabs(v) < kFreeLimit) zmtrials.table.push_back({i, 1});
    }
    if (i >= 3) {
      const float v = a_dir ? directive(2, g, b + i - 2) : model_angle(i);
      zmatrix.zint(2, i) = v;
      if (a_dir && std::fabs(v) < kFreeLimit) zmtrials.table.push_back({i, 2});
    }
    if (i >= 4) {
      const float v = t_dir ? directive(3, g, i - 3) : model_torsion(i);
      zmatrix.zint(3, i) = v;
      if (t_dir && !planar && std::fabs(v) < kFreeLimit) zmtrials.table.push_back({i, 3});
    }
  }
}

// Step 4 of the placement: the chosen Z-matrix and its Eulerian angles.
void list_group(int g) {
  (void)g;
  listing_blank();
  listing_line(std::string("  The selected atomic chain") + " corresponds to the" + "  lowest figure of merit:" +
               ff::f(zmtrials.best_figure, 10, 3));
  listing_line(std::string("  and to the following ") + "Z - matrix description:");
  listing_blank();
  for (int k = 1; k <= zmatrix.nz && k < static_cast<int>(zmtrials.best_zint.size()); ++k)
    for (int c = 1; c <= 3; ++c) zmatrix.zint(c, k) = zmtrials.best_zint[static_cast<std::size_t>(k)][static_cast<std::size_t>(c - 1)];
  listing_blank();
  listing_line("  **************  Z - matrix  ************");
  listing_line(std::string(49, ' '));
  listing_line(std::string(" atom nr.  type  nr.       dist          ang") + "          tors ");
  for (int i = 1; i <= zmatrix.nz; ++i) {
    const int a = zmatrix.iz(i);
    const int s = a >= 1 && a <= kMaxAtoms ? std::abs(atomlist.code[static_cast<std::size_t>(a)]) / 100 : 0;
    const std::string sym = s >= 1 && s <= species.n_species ? std::string(species.species_symbol[s - 1], 2) : "  ";
    std::string line = ff::i(a, 4) + ff::x(8) + sym + ff::i(i, 4);
    if (zmatrix.nref(1, i) == 0) {
      line += ff::i(0, 4);
    } else {
      for (int c = 1; c <= 3; ++c) {
        if (zmatrix.nref(c, i) == 0) break;
        line += ff::i(zmatrix.nref(c, i), 4) + ff::f(zmatrix.zint(c, i), 10, 3);
      }
    }
    listing_line(line);
  }
  listing_line(std::string(49, ' '));
  listing_line("  " + std::string(45, '*'));
  listing_blank();
  listing_blank();
  listing_line("  The Eulerian angles are:");
  listing_line(ff::f(zmatwork.saved_theta * kRadToDeg, 10, 3) + ff::f(zmatwork.saved_phi * kRadToDeg, 10, 3) +
               ff::f(zmatwork.saved_psi * kRadToDeg, 10, 3));
  listing_blank();
}

void warning_box(const std::string& text) {
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("Warning", text, msgarea.msg_warning);
}

}  // namespace

void fit_group_one_anchor(int g, int& reject, float& misfit, int& status) {
  reject = 0;
  status = 0;
  // A row (2.0 A, 90, 90) appended for the call puts the origin on the
  // anchor, the last listed atom.
  const int r = zmatrix.nz + 1;
  const int dummy = zmtrials.n0 + zmtrials.nadd + 1;
  if (r > kZmatAtoms || dummy > kLocalAtoms) {
    status = -1;
    return;
  }
  zmatrix.iz(r) = dummy;
  zmatrix.zint(1, r) = 2.0f;
  zmatrix.zint(2, r) = 90.0f;
  zmatrix.zint(3, r) = 90.0f;
  for (int c = 1; c <= 3; ++c) zmatrix.nref(c, r) = zmatrix.iz(r - c);
  zmatrix.nz = r;
  prepare_frame();
  float q[9];
  drawn_or_saved_rotation(q);
  write_new_atoms(q);
  zmatrix.nz = r - 1;
  finish_placement(g, false, reject, misfit);
}

void fit_group_two_anchors(int g, int& reject, float& misfit, int& status) {
  reject = 0;
  status = 0;
  const int r = zmatrix.nz;
  prepare_frame();
  float q[9];
  drawn_or_saved_rotation(q);
  // The second anchor (row R) as placed and as observed, from the origin.
  float p[3], o[3];
  matrix_times_vector(q, zmatwork.local(zmatrix.iz(r)), p);
  for (int c = 0; c < 3; ++c) o[c] = zmatwork.crystal(r)[c];
  const double pp = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
  const double oo = std::sqrt(double(o[0]) * o[0] + double(o[1]) * o[1] + double(o[2]) * o[2]);
  auto within = [&](const float x[3]) {
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) d2 += (double(x[c]) - o[c]) * (double(x[c]) - o[c]);
    return std::sqrt(d2) < kSecondAnchor;
  };
  if (pp > 0.0 && oo > 0.0 && !within(p)) {
    double cosine = (double(p[0]) * o[0] + double(p[1]) * o[1] + double(p[2]) * o[2]) / (pp * oo);
    cosine = std::clamp(cosine, -1.0, 1.0);
    const double t = std::acos(cosine);
    // The axis normal to both vectors (for opposite vectors any normal).
    double ax[3] = {double(p[1]) * o[2] - double(p[2]) * o[1], double(p[2]) * o[0] - double(p[0]) * o[2],
                    double(p[0]) * o[1] - double(p[1]) * o[0]};
    double al = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    if (al < 1e-9 * pp * oo) {
      const double e[3] = {std::fabs(p[0]) < std::fabs(p[1]) ? 1.0 : 0.0, std::fabs(p[0]) < std::fabs(p[1]) ? 0.0 : 1.0,
                           0.0};
      ax[0] = p[1] * e[2] - p[2] * e[1];
      ax[1] = p[2] * e[0] - p[0] * e[2];
      ax[2] = p[0] * e[1] - p[1] * e[0];
      al = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    }
    const float a[3] = {static_cast<float>(ax[0] / al), static_cast<float>(ax[1] / al), static_cast<float>(ax[2] / al)};
    const float l = std::sqrt(a[1] * a[1] + a[2] * a[2]);
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    axis_frame_back_matrix(origin, a[0], a[1], a[2], l);
    bool matched = false;
    for (const double angle : {-t, t - kTwoPi}) {
      axis_frame_rotation_matrix(origin, a[0], a[1], a[2], l, static_cast<float>(angle));
      float turn[16];
      multiply_4x4(hmat.back.data(), hmat.turn.data(), turn);
      const float v[4] = {p[0], p[1], p[2], 1.0f};
      float out[3];
      apply_homogeneous_4x4(turn, v, out);
      if (!within(out)) continue;
      // The turn applied to the rotation: its columns are turned vectors.
      float turned[9];
      for (int j = 1; j <= 3; ++j) {
        const float col[4] = {el(q, 1, j), el(q, 2, j), el(q, 3, j), 0.0f};
        float w[3];
        apply_homogeneous_4x4(turn, col, w);
        for (int i = 1; i <= 3; ++i) el(turned, i, j) = w[i - 1];
      }
      std::copy(turned, turned + 9, q);
      matched = true;
      break;
    }
    if (!matched) {
      status = -1;
      return;
    }
  }
  std::copy(q, q + 9, eulermat.m.begin());
  write_new_atoms(q);
  finish_placement(g, true, reject, misfit);
}

void fit_group_three_anchors(int g, int& reject, float& misfit, int& status) {
  reject = 0;
  status = 0;
  const int r = zmatrix.nz;
  if (r < 3) {
    status = -1;
    return;
  }
  prepare_frame();
  const float* l2 = zmatwork.local(zmatrix.iz(r - 2));
  const float* lr = zmatwork.local(zmatrix.iz(r));
  const float d = l2[0];
  if (std::fabs(d) < 1e-4f) {
    status = -1;
    return;
  }
  float q[9];
  if (refinement_pass()) {
    drawn_or_saved_rotation(q);
  } else {
    const float* o2 = zmatwork.crystal(r - 2);
    const float* orr = zmatwork.crystal(r);
    float u[3], v[3], w[3];
    for (int c = 0; c < 3; ++c) u[c] = o2[c] / d;
    auto norm2 = [](const float x[3]) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
    if (std::fabs(norm2(u) - 1.0f) > kAnchorTolerance || std::fabs(lr[1]) < 1e-4f) {
      status = -1;
      return;
    }
    for (int c = 0; c < 3; ++c) v[c] = (orr[c] - lr[0] * u[c]) / lr[1];
    if (std::fabs(norm2(v) - 1.0f) > kAnchorTolerance) {
      status = -1;
      return;
    }
    // |w_i| from the unit rows of a rotation.  Anchors in a plane normal
    // to a crystal axis make a radicand 0, which rounding may take just
    // below: below 0 within the anchor tolerance counts as 0.
    float mag[3];
    for (int c = 0; c < 3; ++c) {
      const float radicand = 1.0f - u[c] * u[c] - v[c] * v[c];
      if (radicand < -kAnchorTolerance) {
        status = -1;
        return;
      }
      mag[c] = std::sqrt(std::max(0.0f, radicand));
    }
    // Signs of w: + before -, w1 slowest, w3 fastest.  The first
    // combination whose Euler rebuild agrees with (u, v, w) within 0.1 in
    // the compared elements decides that the anchors carry the group; none:
    // the trial is refused.
    bool taken = false;
    for (int combo = 0; combo < 8 && !taken; ++combo) {
      for (int c = 0; c < 3; ++c) w[c] = (combo >> (2 - c)) & 1 ? -mag[c] : mag[c];
      float cand[9];
      for (int i = 1; i <= 3; ++i) {
        el(cand, i, 1) = u[i - 1];
        el(cand, i, 2) = v[i - 1];
        el(cand, i, 3) = w[i - 1];
      }
      double theta = 0.0, phi = 0.0, psi = 0.0;
      euler_angles_of_matrix(cand, theta, phi, psi);
      float rebuilt[9];
      euler_rotation_zxz(theta, phi, psi, rebuilt);
      static const int order[8][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}};
      bool agree = true;
      for (const auto& ij : order)
        if (std::fabs(el(rebuilt, ij[0], ij[1]) - el(cand, ij[0], ij[1])) > kAnchorTolerance) agree = false;
      taken = agree;
    }
    if (!taken) {
      status = -1;
      return;
    }
    // The rotation itself: the orthonormal frame of the anchors (u, v made
    // normal to u, w = u x v).  The rebuild of the chosen signs takes its
    // angles from five elements and passes any sign of a small w
    // component, which turns the group by up to a few degrees.
    double ud[3], vd[3], wd[3];
    double lu = 0.0;
    for (int c = 0; c < 3; ++c) lu += double(u[c]) * u[c];
    lu = std::sqrt(lu);
    for (int c = 0; c < 3; ++c) ud[c] = u[c] / lu;
    const double uv = ud[0] * v[0] + ud[1] * v[1] + ud[2] * v[2];
    double lv = 0.0;
    for (int c = 0; c < 3; ++c) {
      vd[c] = v[c] - uv * ud[c];
      lv += vd[c] * vd[c];
    }
    lv = std::sqrt(lv);
    if (!(lv > 1e-6)) {
      status = -1;
      return;
    }
    for (double& x : vd) x /= lv;
    wd[0] = ud[1] * vd[2] - ud[2] * vd[1];
    wd[1] = ud[2] * vd[0] - ud[0] * vd[2];
    wd[2] = ud[0] * vd[1] - ud[1] * vd[0];
    for (int i = 1; i <= 3; ++i) {
      el(q, i, 1) = static_cast<float>(ud[i - 1]);
      el(q, i, 2) = static_cast<float>(vd[i - 1]);
      el(q, i, 3) = static_cast<float>(wd[i - 1]);
    }
    // Elements of 0 are those of anchors in a plane normal to a crystal
    // axis (S, O1 and O2 of PbSO4 on their mirror): such a rotation is kept.
    euler_angles_of_matrix(q, zmatwork.theta, zmatwork.phi, zmatwork.psi);
    std::copy(q, q + 9, eulermat.m.begin());
  }
  write_new_atoms(q);
  finish_placement(g, true, reject, misfit);
}

void check_group_connectivity(int n, int& flag, int type, std::vector<std::string>* lines) {
  flag = 0;
  const int count = natom();
  const int rows = zmatrix.nz;
  auto row_of = [&](int atom) {
    for (int k = 1; k <= rows; ++k)
      if (zmatrix.iz(k) == atom) return k;
    return 0;
  };
  auto in_rows = [&](int atom) { return row_of(atom) != 0; };
  for (int j = count - n + 1; j <= count; ++j) {
    if (j < 1) continue;
    const int r = row_of(j);
    std::vector<int> expected;
    if (r > 1) expected.push_back(zmatrix.iz(r - 1));
    if (r >= 1 && r < rows) expected.push_back(zmatrix.iz(r + 1));
    if (r == 1 && type == kGroupRing && rows > 2) expected.push_back(zmatrix.iz(rows));
    // A cycle closes row 1 on row n (the atom the group's chain meets its
    // anchors with): both ends expect that bond.
    const int nadd = zmtrials.nadd;
    if (type == kGroupCycle && nadd > 2) {
      if (r == 1) expected.push_back(zmatrix.iz(nadd));
      if (r == nadd) expected.push_back(zmatrix.iz(1));
    }
    std::string line = " PROVA" + ff::i(j, 12);
    for (int e : expected) line += ff::i(e, 12);
    if (lines != nullptr) lines->push_back(line);
    else listing_line(line);
    std::vector<int> found;
    for (int b = 0; b < std::max(0, static_cast<int>(bondlist.count)) && b < static_cast<int>(bondlist.bonds.size()); ++b) {
      const auto& bond = bondlist.bonds[static_cast<std::size_t>(b)];
      if (bond[0] == j) found.push_back(bond[1]);
      else if (bond[1] == j) found.push_back(bond[0]);
    }
    if (found.size() == expected.size()) continue;
    const std::vector<int>& longer = found.size() > expected.size() ? found : expected;
    const std::vector<int>& shorter = found.size() > expected.size() ? expected : found;
    for (int a : longer) {
      if (std::find(shorter.begin(), shorter.end(), a) != shorter.end()) continue;
      if (in_rows(a)) {
        flag = 1;
        return;
      }
    }
  }
}

bool group_contact_rejected(int n0, int nadd) {
  for (int i = n0 + 1; i <= n0 + nadd; ++i)
    for (int j = 1; j <= n0; ++j) {
      float d = 0.0f;
      shortest_symmetry_distance(xyz(j), xyz(i), d);
      if (d < 1.1f) return true;
    }
  return false;
}

void start_group_placement(int g, int& status) {
  ZmatGroups& z = zmatgroups;
  const std::size_t ug = static_cast<std::size_t>(g);
  ZmTrials& t = zmtrials;
  const int n = z.gnadd[ug];
  const int m = z.glist(g, 0);
  // 2.1 The closure values of a ring or cycle.
  const int type = z.gtype[ug];
  if (type == kGroupRing || type == kGroupCycle) {
    const float d1 = z.gdist(g, 1), a1 = z.gangl(g, 1);
    if (d1 > kNotGivenLow && d1 < kNotGivenHigh) {
      warning_box(std::string("Be careful: the requested first distance ") +
                  "for closing the ring is not in the input:" + " it is put to 1.6 Angstrom");
      z.gdist(g, 1) = 1.6f;
    }
    if (a1 > kNotGivenLow && a1 < kNotGivenHigh) {
      warning_box(std::string("Be careful: the requested first angle ") +
                  "formed by the first atom in the ring is not in the input:" + " it is put to 110 degree");
      z.gangl(g, 1) = 110.0f;
    }
  }
  // 2.2-2.3
  t.n0 = natom();
  zmatwork.theta = zmatwork.phi = zmatwork.psi = 0.0;
  status = -1;
  const int s = group_species(g);
  if (s == 0) {
    listing_line(std::string("  The requested species for the atoms to add") + " is not in the unit cell content");
    return;
  }
  // Every atom of the Z-matrix (the row appended for one anchor included)
  // must have local coordinates; a listed atom must be one of the model.
  if (t.n0 + n + 1 > kLocalAtoms || n + m + 1 > kZmatAtoms) {
    report_error("The group" + ff::i(g, 3) + " is not placed: the model and its new atoms exceed the " +
                 std::to_string(kLocalAtoms) + " atoms of the Z-matrix work area");
    return;
  }
  for (int k = 1; k <= m; ++k)
    if (z.glist(g, k) < 1 || z.glist(g, k) > t.n0) {
      report_error("The group" + ff::i(g, 3) + " is not placed: its listed atom" + ff::i(z.glist(g, k), 6) +
                   " is not an atom of the model");
      return;
    }
  // 2.4 The new atoms' start values.
  for (int i = t.n0 + 1; i <= t.n0 + n; ++i) {
    auto& c = atomlist.coord[static_cast<std::size_t>(i)];
    c[0] = c[1] = c[2] = 0.0f;
    c[3] = static_cast<float>(101 * s + 1);
    atomlist.code[static_cast<std::size_t>(i)] = s * 100 + 1;
  }
  // 2.5-2.6
  t.group = g;
  t.type = type;
  t.nadd = n;
  t.rows = n + m;
  build_group_zmatrix(g, t.n0, n, m);
  copy_zmatrix_to_chainint();
  t.anchors = m;
  t.best_zint.assign(static_cast<std::size_t>(t.rows + 1), {0.0f, 0.0f, 0.0f});
  status = 0;
}

void place_zmatrix_group(int g, int& status) {
  ZmatGroups& z = zmatgroups;
  const std::size_t ug = static_cast<std::size_t>(g);
  // 1. Copies of the group's lists.
  const int kept_nadd = z.gnadd[ug];
  const auto kept_list = z.glist_[ug];
  auto put_back = [&] {
    z.gnadd[ug] = kept_nadd;
    z.glist_[ug] = kept_list;
  };
  ZmTrials& t = zmtrials;
  t.best = 1.0e10f;
  t.best_figure = 0.0f;
  t.found = false;
  status = 0;

  if (z.mont == 0) {
    // 2. The group's Z-matrix.
    start_group_placement(g, status);
    if (status < 0) return;
    // 3. The random pass.
    int pass = 0;
    group_trial_pass(g, pass);
    if (pass < 0) {
      status = -1;
      put_back();
      return;
    }
    // 7. The refinement pass, for a group with a frame.
    if (t.rows >= 3) {
      set_count(t.n0);
      z.mont = 1;
      z.gnadd[ug] = 0;
      z.glist(g, 0) = std::min(t.rows, kMaxGroupList);
      for (int k = 1; k <= std::min(t.rows, kMaxGroupList); ++k) z.glist(g, k) = zmatrix.iz(k);
      z.tol_dist = 0.05f;
      z.tol_ang = 0.03f;
      t.anchors = t.rows;
      group_trial_pass(g, pass);
    } else {
      listing_line(" The group has no frame for its Eulerian angles: the refinement pass is skipped");
    }
  } else {
    // A group that starts in the refinement pass (mont 1): the Z-matrix,
    // its chain copy and the saved angles are those in place.
    int pass = 0;
    t.anchors = t.rows;
    group_trial_pass(g, pass);
  }

  // 4. The listing.
  if (t.found) list_group(g);
  // 5.
  int count = 0, bonds = 0;
  if (restore_atom_model(count, 1, bonds) == 0) set_count(count);
  compare_with_reference(1);
  put_back();
  status = t.found ? 0 : -1;
}

void copy_zmatrix_to_chainint() {
  const int n = std::min(zmatrix.nz, kChainRows);
  chainint.count = n;
  for (int k = 1; k <= n; ++k) {
    ChainRow& row = chainint.row[static_cast<std::size_t>(k)];
    row.atom = zmatrix.iz(k);
    row.distance = zmatrix.zint(1, k);
    row.angle = zmatrix.zint(2, k);
    row.torsion = zmatrix.zint(3, k);
    for (int c = 1; c <= 3; ++c) row.refs[static_cast<std::size_t>(c - 1)] = zmatrix.nref(c, k);
    for (int c = 0; c < 3; ++c) row.xyz[static_cast<std::size_t>(c)] = xyz(row.atom)[c];
  }
}

}  // namespace pulx
