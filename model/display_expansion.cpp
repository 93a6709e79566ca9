// The symmetry expansion of the display: the equivalent atoms of the cell,
// the lattice-centring copies, several cells along each axis and a shell
// beyond the cell faces, or (for the polyhedra) every equivalent atom in
// a box around the cell.  Points are appended after the atoms while the
// display has room (9800 points less the cell-box points).
#include <algorithm>
#include <cmath>

#include "core/listing.h"
#include "core/message_box.h"
#include "core/view_blocks.h"
#include "model/geometry_services.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "store/cell_blocks.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
using V3 = std::array<float, 3>;

enum class Wrap { kNone, kCell, kShell };

V3 wrapped(V3 p, Wrap w) {
  if (w == Wrap::kCell) wrap_to_cell(p);
  if (w == Wrap::kShell) wrap_to_shell(p);
  return p;
}

V3 operator_image(int k, const V3& p, Wrap w) {
  const auto q = apply_symop(k, 1, {p[0], p[1], p[2]});
  return wrapped({static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])}, w);
}

// The room left for display points: NDISP stays below 9800 - NBOXPT.
bool room(int n) { return n < kMaxDisplay - dispmodel.nboxpt; }

// Appends a point with its source and operator; false at the capacity.
bool append(int& n, const V3& p, int source, int symop) {
  if (!room(n)) return false;
  ++n;
  dispmodel.frac[ux(n)] = p;
  dispmodel.source[ux(n)] = source;
  dispmodel.symop[ux(n)] = symop;
  return true;
}

bool source_deleted(int p) {
  const int s = dispmodel.source[ux(p)];
  return s >= 1 && s <= kMaxDisplay && dispmodel.radius[ux(s)] < -10.0f;
}

// The centring translations (the zero vector dropped).
std::vector<V3> centring_translations() {
  std::vector<V3> t;
  if (dispmodel.lattice_letter == 'p') return t;
  const auto all = lattice_centring_vectors();
  for (std::size_t k = 1; k < all.size(); ++k)
    t.push_back({static_cast<float>(all[k][0]), static_cast<float>(all[k][1]), static_cast<float>(all[k][2])});
  return t;
}

// The first points (the atoms) in fractional coordinates.
int start_points(int wrap_first, Wrap w) {
  DispModel& d = dispmodel;
  const int n0 = std::clamp(std::min(d.nmodel > 0 ? d.nmodel : d.ndisp, static_cast<int>(natom())), 0,
                            std::min(kMaxAtoms, kMaxDisplay));
  for (int i = 1; i <= n0; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    d.frac[ux(i)] = {c[0], c[1], c[2]};
    d.source[ux(i)] = i;
    d.symop[ux(i)] = 1;
    if (wrap_first) d.frac[ux(i)] = operator_image(1, d.frac[ux(i)], w);
  }
  return n0;
}

// Every point made after the atoms takes its drawing words from its
// source; all points get their Cartesian coordinates; the box, the view
// and the bonds are rebuilt.
void finish_expansion(int n0, int n, int bond_mode) {
  DispModel& d = dispmodel;
  for (int p = n0 + 1; p <= n; ++p) {
    const int s = std::clamp(d.source[ux(p)], 1, n0 > 0 ? n0 : 1);
    d.radius[ux(p)] = d.radius[ux(s)];
    d.label[ux(p)] = d.label[ux(s)];
    d.species[ux(p)] = d.species[ux(s)];
    d.bondrad[ux(p)] = d.bondrad[ux(s)];
    d.colour[ux(p)] = d.colour[ux(s)];
  }
  for (int p = 1; p <= n; ++p) {
    d.xyz[ux(p)] = apply_3x3(cellaxes.mo, d.frac[ux(p)]);
    d.order[ux(p)] = p;
  }
  d.ndisp = n;
  add_cell_box();
  apply_view_and_fit();
  build_bond_table(bond_mode);
  reset_view_box();
}

}  // namespace

int is_duplicate(int n, const std::array<float, 3>& p) {
  for (int i = 1; i <= std::min(n, kMaxDisplay); ++i) {
    const auto& q = dispmodel.frac[ux(i)];
    if (std::fabs(q[0] - p[0]) < 0.001f && std::fabs(q[1] - p[1]) < 0.001f && std::fabs(q[2] - p[2]) < 0.001f)
      return -1;
  }
  return 0;
}

void wrap_to_cell(std::array<float, 3>& p) {
  for (float& c : p) {
    if (!std::isfinite(c)) continue;
    while (c > 1.0f) c -= 1.0f;
    while (c < 0.0f) c += 1.0f;
  }
}

void wrap_to_shell(std::array<float, 3>& p) {
  for (int k = 0; k < 3; ++k) {
    float& c = p[ux(k)];
    if (!std::isfinite(c)) continue;
    const float m = viewopt.margins[ux(k)];
    while (c > 1.0f + m) c -= 1.0f;
    while (c < -m) c += 1.0f;
  }
}

void expand_display_atoms(int wrap, int quiet) {
  DispModel& d = dispmodel;
  const int n0 = start_points(wrap == 1, Wrap::kCell);
  int n = n0;
  bool full = false;
  // Symmetry copies.
  for (int i = 1; i <= n0 && !full; ++i) {
    if (d.radius[ux(i)] <= -10.0f) continue;
    for (int k = 1; k <= d.n_display_ops; ++k) {
      const V3 q = operator_image(k, d.frac[ux(i)], Wrap::kCell);
      if (is_duplicate(n, q) != 0) continue;
      if (!append(n, q, i, k)) {
        print_and_show_message("Warning", "The number of atoms exceeds the allowed maximum.", 7);
        full = true;
        break;
      }
    }
  }
  // Lattice-centring copies.  A copy keeps the operator of the point it
  // was made from: a translation does not turn the ellipsoid, and the
  // pick read-out names the copy's true operator.
  if (!full) {
    const auto t = centring_translations();
    const int made = n;
    for (int p = 1; p <= made && !full; ++p) {
      if (source_deleted(p)) continue;
      for (const V3& v : t) {
        const V3 q = wrapped({d.frac[ux(p)][0] + v[0], d.frac[ux(p)][1] + v[1], d.frac[ux(p)][2] + v[2]}, Wrap::kCell);
        if (is_duplicate(n, q) != 0) continue;
        if (!append(n, q, d.source[ux(p)], d.symop[ux(p)])) {
          listing_line(" The number of atoms exceeds the allowed maximum.");
          full = true;
          break;
        }
      }
    }
  }
  // Cells and the shell beyond the faces, one axis after the other.
  for (int a = 0; a < 3 && !full; ++a) {
    const int c = std::clamp(viewopt.repeat[ux(a)], 1, 3);
    const float m = viewopt.margins[ux(a)];
    auto copy_shifted = [&](int p, float shift) {
      V3 q = d.frac[ux(p)];
      q[ux(a)] += shift;
      if (is_duplicate(n, q) != 0) return true;
      return append(n, q, d.source[ux(p)], d.symop[ux(p)]);
    };
    std::vector<float> shifts;
    if (c == 2) shifts = {1.0f};
    if (c == 3) shifts = {-1.0f, 1.0f};
    const int made = n;
    for (int p = 1; p <= made && !full; ++p)
      for (float s : shifts)
        if (!copy_shifted(p, s)) {
          full = true;
          break;
        }
    const int cells = n;
    for (int p = 1; p <= cells && !full; ++p) {
      const float x = d.frac[ux(p)][ux(a)];
      if (x >= 0.0f && x < m && !copy_shifted(p, c == 1 ? 1.0f : 2.0f)) full = true;
      if (!full && x > 1.0f - m && x <= 1.0f && !copy_shifted(p, c == 3 ? -2.0f : -1.0f)) full = true;
    }
    if (full) listing_line(" The number of atoms exceeds the allowed maximum.");
  }
  finish_expansion(n0, n, quiet != 0 ? 3 : 2);
}

void expand_for_polyhedra(int inside) {
  DispModel& d = dispmodel;
  const Wrap w = inside == 0 ? Wrap::kShell : Wrap::kCell;
  const int n0 = start_points(inside == 1, Wrap::kCell);
  int n = n0;
  bool full = false;
  for (int i = 1; i <= n0 && !full; ++i) {
    if (d.radius[ux(i)] <= -10.0f) continue;
    for (int k = 1; k <= d.n_display_ops; ++k) {
      const V3 q = operator_image(k, d.frac[ux(i)], w);
      if (is_duplicate(n, q) != 0) continue;
      // Each copy carries the operator that made it (its readers: the
      // pick read-out, the geometry commands, the ellipsoids).
      if (!append(n, q, i, k)) {
        full = true;
        break;
      }
    }
  }
  if (!full) {
    const auto t = centring_translations();
    const int made = n;
    for (int p = 1; p <= made && !full; ++p) {
      if (source_deleted(p)) continue;
      for (const V3& v : t) {
        const auto q0 = translate_point({d.frac[ux(p)][0], d.frac[ux(p)][1], d.frac[ux(p)][2]}, {v[0], v[1], v[2]});
        const V3 q = wrapped({static_cast<float>(q0[0]), static_cast<float>(q0[1]), static_cast<float>(q0[2])}, w);
        if (is_duplicate(n, q) != 0) continue;
        if (!append(n, q, d.source[ux(p)], d.symop[ux(p)])) {
          full = true;
          break;
        }
      }
    }
  }
  for (int a = 0; a < 3 && !full; ++a) {
    for (float s : {-1.0f, 1.0f}) {
      const int made = n;
      for (int p = 1; p <= made && !full; ++p) {
        if (source_deleted(p)) continue;
        V3 q = d.frac[ux(p)];
        q[ux(a)] += s;
        q = wrapped(q, w);
        if (is_duplicate(n, q) != 0) continue;
        if (!append(n, q, d.source[ux(p)], d.symop[ux(p)])) full = true;
      }
    }
  }
  finish_expansion(n0, n, 3);
}

// --- view shift, zoom and plane views ------------------------------------------

void shift_view(int op, float percent) {
  auto& w = viewxform.plot_window;
  const float dx = (w[2] - w[0]) * percent / 100.0f, dy = (w[3] - w[1]) * percent / 100.0f;
  switch (op) {
    case 1: w[0] += dx, w[2] += dx; break;
    case 2: w[0] -= dx, w[2] -= dx; break;
    case 3: w[1] += dy, w[3] += dy; break;
    case 4: w[1] -= dy, w[3] -= dy; break;
    case 5: w[0] -= dx, w[2] += dx, w[1] -= dy, w[3] += dy; break;
    case 6: w[0] += dx, w[2] -= dx, w[1] += dy, w[3] -= dy; break;
    default: return;
  }
  viewxform.view_box = w;
  view_mapping(0);
}

void set_view_axis(float dx, float dy, float dz) {
  // The angle between the direction and the viewing axis, from both of
  // its sides: arcsin of the in-plane part alone, cut to 90 degrees above
  // 0.999, would leave a direction near the screen plane up to 2.6
  // degrees off the axis.
  const float rho = std::sqrt(dx * dx + dy * dy);
  float angle = rho > 0.0f || dz != 0.0f ? std::atan2(rho, std::fabs(dz)) * 57.295776f : 0.0f;
  if (dz < 0.0f) angle = 180.0f - angle;
  viewxform.angle_step = angle;
  viewxform.axis_code = 4.0f;
  viewxform.user_index = 1.0f;
  viewxform.user_vectors[1] = dy;
  viewxform.user_vectors[11] = -dx;
  viewxform.user_vectors[21] = std::fabs(dx) < 1e-5f && std::fabs(dy) < 1e-5f ? 1.0f : 0.0f;
}

void orient_view(Mat3& m, int, int) {
  m = identity_3x3();
  axis_rotation_matrix(m);
  premultiply_view(m);
  reset_view_box();
  transform_display_coords(m, 1);
  fit_view();
  view_mapping(1);
  // The turn about the viewing axis that gives the narrowest picture.
  const auto& box = viewxform.view_box;
  float best_width = std::fabs(box[2] - box[0]);
  Mat3 best = identity_3x3();
  const float keep_step = viewxform.angle_step, keep_axis = viewxform.axis_code;
  for (int deg = 10; deg <= 180; deg += 10) {
    Mat3 r = identity_3x3();
    viewxform.angle_step = static_cast<float>(deg);
    viewxform.axis_code = 3.0f;
    axis_rotation_matrix(r);
    reset_view_box();
    transform_display_coords(r, 2);
    const float width = std::fabs(viewxform.view_box[2] - viewxform.view_box[0]);
    if (width < best_width) {
      best_width = width;
      best = r;
    }
  }
  viewxform.angle_step = keep_step;
  viewxform.axis_code = keep_axis;
  reset_view_box();
  transform_display_coords(best, 1);
  premultiply_view(best);
  fit_view();
  m = best;
}

void view_plane(int op, int flag) {
  DispModel& d = dispmodel;
  // The points set aside keep their radii: adding 100 back to r - 100
  // would not give r again in single precision.
  std::vector<std::pair<int, float>> set_aside;
  if (op == 7) {
    for (int i = 1; i <= d.ndisp; ++i) {
      bool picked = false;
      for (int k = 1; k <= std::min(pickstate.npick, kMaxPicks); ++k)
        if (pickstate.pick[ux(k)] == i) picked = true;
      if (!picked) {
        set_aside.emplace_back(i, d.radius[ux(i)]);
        d.radius[ux(i)] -= 100.0f;
      }
    }
    op = 1;
  }
  auto put_back = [&] {
    for (const auto& [i, r] : set_aside) d.radius[ux(i)] = r;
  };
  std::array<float, 3> dir{};
  if (op >= 1 && op <= 3) {
    const int used = principal_axes_3x3(1);
    put_back();
    if (used == 0) return;
    for (int r = 1; r <= 3; ++r) dir[ux(r - 1)] = at(cellaxes.eigvec, r, op);
  } else if (op >= 4 && op <= 6) {
    put_back();
    if (d.nboxpt < 4) return;
    const auto& o = d.xyz[ux(d.ndisp + 4)];
    const auto& e = d.xyz[ux(d.ndisp + op - 3)];
    dir = {e[0] - o[0], e[1] - o[1], e[2] - o[2]};
  } else {
    put_back();
    return;
  }
  set_view_axis(dir[0], dir[1], dir[2]);
  Mat3 m{};
  orient_view(m, flag, 1);
}

void cell_margins(float& a, float& b, float& c, float& alpha, float& beta, float& gamma) {
  a = cellmet.a, b = cellmet.b, c = cellmet.c;
  alpha = cellmet.alpha, beta = cellmet.beta, gamma = cellmet.gamma;
  const float len[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    const float m = len[k] > 0.0f ? std::min(3.0f / len[k], 0.5f) : 0.5f;
    viewopt.margins[ux(k)] = m;
    viewopt.default_margins[ux(k)] = m;
    viewopt.repeat[ux(k)] = 1;
  }
}

}  // namespace pulx
