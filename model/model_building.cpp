// Ring completion, ring regularisation and the tetrahedron on the display
// model and the atom list, with the model-edit tool dispatcher.
#include "model/model_building.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/message_box.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/add_one_atom.h"
#include "model/atom_labels.h"
#include "model/model_constructions.h"
#include "model/pick_state.h"
#include "model/species_numbering.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "model/geometry_services.h"
#include "model/regroup.h"
#include "model/restraints.h"

namespace pulx {

namespace {

// Counters here are int and mostly start at 1, with element 0 of the arrays unused; a negative
// value would wrap to a huge index, so ranges are checked before this is called.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The stored positions are float while the ring and tetrahedron geometry runs in double; `to_f`
// rounds only when a result goes back into the model.
Vec3d to_d(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<float, 3> to_f(const Vec3d& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}
// The Cartesian position of atom a of the atom list (the viewer's matrix).
Vec3d atom_cartesian(int a) {
  const auto& c = atomlist.coord[ux(a)];
  return to_d(apply_3x3(cellaxes.mo, {c[0], c[1], c[2]}));
}
// Inverse of `atom_cartesian`: the result is rounded to float first, then multiplied by the
// inverse matrix to give the values kept in `atomlist.coord`.
std::array<float, 3> cartesian_to_fractional(const Vec3d& w) { return apply_3x3(cellaxes.moinv, to_f(w)); }

// The display points after n move up by u places (their bond ends too),
// freeing n+1..n+u.
void open_display_gap(int n, int u) {
  DispModel& d = dispmodel;
  // Runs from the top down so that no point is overwritten before it has been copied. With n = 10,
  // 8 box points and u = 2, point 18 goes to 20 first and 11 goes to 13 last, which frees 11 and
  // 12. The caller must have checked that n + nboxpt + u fits the display arrays.
  for (int j = n + d.nboxpt; j > n; --j) {
    const std::size_t s = ux(j), t = ux(j + u);
    d.xyz[t] = d.xyz[s];
    d.work[t] = d.work[s];
    d.colour[t] = d.colour[s];
    d.bondrad[t] = d.bondrad[s];
    d.label[t] = d.label[s];
    d.radius[t] = d.radius[s];
    d.species[t] = d.species[s];
    d.source[t] = d.source[s];
    d.symop[t] = d.symop[s];
    d.frac[t] = d.frac[s];
  }
  DrawBonds& db = drawbonds;
  // Bond ends are point numbers, so those above n must follow their points; ends at or below n
  // stay, and the third element, the bond type, is not touched.
  auto shift = [&](std::array<std::int32_t, 3>& b) {
    for (int k = 0; k < 2; ++k)
      if (b[ux(k)] > n) b[ux(k)] += u;
  };
  for (int k = 1; k <= std::min(db.nbond + db.nboxb, db.maxbond); ++k) shift(db.bond[ux(k)]);
  // The box bonds' own copy at the end of the array.
  for (int k = 0; k < db.nboxb && db.maxbond - k > db.nbond + db.nboxb; ++k) shift(db.bond[ux(db.maxbond - k)]);
}

// Appends model bonds of type 1 after the model bonds (the box bonds move
// up), then the saved copy.
void insert_model_bonds(const std::vector<std::array<int, 2>>& bonds) {
  DrawBonds& db = drawbonds;
  const int nb = static_cast<int>(bonds.size());
  if (nb == 0) return;
  // Copied from the last box bond down, because the source and target ranges overlap when there
  // are more box bonds than new ones.
  for (int k = db.nbond + db.nboxb; k > db.nbond; --k) db.bond[ux(k + nb)] = db.bond[ux(k)];
  for (int k = 0; k < nb; ++k) db.bond[ux(db.nbond + 1 + k)] = {bonds[ux(k)][0], bonds[ux(k)][1], 1};
  db.nbond += nb;
  // The saved copy takes the whole model part again, so that it holds the same bonds and count as
  // the live table.
  for (int k = 1; k <= db.nbond; ++k) db.saved[ux(k)] = db.bond[ux(k)];
  db.saved_count = db.nbond;
}

// The species whose symbol begins the label (the last that matches), 1
// when none does.
int species_of_label(const AtomLabel& label) {
  int s = 1;
  const std::string l(label.begin(), label.end());
  for (int k = 1; k <= std::min(species.n_species, kMaxSpecies); ++k) {
    // `symbol` counts from 0 while the species number returned counts from 1.
    const std::string sym = species.symbol(k - 1);
    if (sym.empty()) continue;
    std::string a = l.substr(0, sym.size()), b = sym;
    for (auto& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The loop does not stop at a match: with C as species 1 and CL as species 2, the label CL1
    // matches both and gives 2. Both sides are upper-cased, so Cl and CL compare equal.
    if (a == b) s = k;
  }
  return s;
}

// New atom n (atom list and display point) made from the template atom p
// at display position xyz and Cartesian position w, of species s.
void make_new_atom(int n, int p, const Vec3d& xyz, const Vec3d& w, int s) {
  // Writes both halves of the new atom, the display point and the atom list entry, under the same
  // number n. Callers must have opened the gap at n first, otherwise a box point would be
  // overwritten; they raise the counts themselves afterwards.
  DispModel& d = dispmodel;
  const std::size_t u = ux(n), q = ux(p);
  // The list data come from the atom behind the template point; the point number itself serves
  // when `source` holds no valid atom number.
  const int src = d.source[q] >= 1 && d.source[q] <= kMaxAtoms ? d.source[q] : p;
  d.xyz[u] = to_f(xyz);
  // The sign of a radius is used as a display mark (points below -10 are skipped elsewhere), so
  // the new atom takes only the size.
  d.radius[u] = std::fabs(d.radius[q]);
  d.colour[u] = d.colour[q];
  d.bondrad[u] = d.bondrad[q];
  d.source[u] = n;
  d.symop[u] = 1;
  d.species[u] = s;
  d.order[u] = n;
  const auto f = cartesian_to_fractional(w);
  auto& c = atomlist.coord[u];
  // The whole coordinate record is copied before its first three values are replaced, so the
  // remaining values are inherited from the template; the other order would lose the new position.
  c = atomlist.coord[ux(src)];
  c[0] = f[0], c[1] = f[1], c[2] = f[2];
  atomlist.disp[u] = atomlist.disp[ux(src)];
  atomextras.bsave[u] = atomextras.bsave[ux(src)];
  atomextras.aniso[u] = atomextras.aniso[ux(src)];
  // A code is 100 x species + serial part: template code -207 with s = 3 gives 307. The sign of
  // the template is dropped.
  atomlist.code[u] = 100 * s + std::abs(atomlist.code[ux(src)]) % 100;
  make_atom_isotropic(n);
  const std::string label = make_atom_label(n, 0, s);
  AtomLabel l;
  l.fill(' ');
  // At most 8 characters are copied over blanks, so a shorter label stays blank-padded, in the
  // display and in the atom list alike.
  std::copy_n(label.begin(), std::min<std::size_t>(label.size(), 8), l.begin());
  d.label[u] = l;
  atomlabels[u] = l;
}

// The picks 1..k as atoms of the asymmetric unit, or a reason.
bool picks_are_model_atoms(int k, std::string& why) {
  // Once this returns true, a picked display point and its atom list entry have the same number,
  // which the callers rely on when they index both with one value.
  const DispModel& d = dispmodel;
  if (d.ndisp != d.nmodel || d.nmodel != natom()) {
    why = "Complete works on the asymmetric unit: reset the display first";
    return false;
  }
  for (int i = 1; i <= k; ++i) {
    const int p = pickstate.pick[ux(i)];
    if (p < 1 || p > d.nmodel || d.source[ux(p)] != p) {
      why = "Complete works on the asymmetric unit: reset the display first";
      return false;
    }
    // Each pick is compared with the earlier ones only, which covers every pair once.
    for (int j = 1; j < i; ++j)
      if (pickstate.pick[ux(j)] == p) {
        why = "The same atom was picked twice";
        return false;
      }
  }
  return true;
}

// Sets the drawing order back to 1, 2, 3 and so on, box points included. It is needed after an
// insertion because `open_display_gap` does not move `order`.
void renumber_order() {
  DispModel& d = dispmodel;
  for (int k = 1; k <= std::min(kMaxDisplay, d.ndisp + d.nboxpt); ++k) d.order[ux(k)] = k;
}

}  // namespace

ModelEditDialogs& model_edit_dialogs() {
  // One instance for the whole program, made at the first call. A dialog that is not installed
  // there sends `model_edit_tool` to its "not available" message.
  static ModelEditDialogs d;
  return d;
}

// Status 0 means the atoms were added, 1 that the picks do not fit the ring case, 2 that the
// request was refused; with 1 or 2, `why` has the reason and the model is unchanged, as all tests
// come before the first write.
void complete_ring(int ring_case, double length, int& status, std::string& why) {
  status = 2;
  why.clear();
  const int u = ring_atoms_added(ring_case);
  if (u == 0) {
    why = "Unknown ring case";
    return;
  }
  // The ring has six atoms, so a case that adds u = 2 needs k = 4 picks. Further picks are
  // ignored.
  const int k = 6 - u;
  if (pickstate.npick < k) {
    why = "You must click on three atoms at least!";
    return;
  }
  if (!picks_are_model_atoms(k, why)) return;
  DispModel& d = dispmodel;
  // Two limits apply: the new atoms must fit the atom list, and the box points that move up must
  // still fit the display arrays.
  if (d.ndisp + u > kMaxAtoms || d.ndisp + d.nboxpt + u > kMaxDisplay) {
    why = "No room for the new atoms (at most " + std::to_string(kMaxAtoms) + " atoms and " +
          std::to_string(kMaxDisplay) + " display points)";
    return;
  }
  // The atoms are identified before anything moves.
  std::vector<Vec3d> w, xyz;
  std::vector<int> idx;
  for (int i = 1; i <= k; ++i) {
    const int p = pickstate.pick[ux(i)];
    idx.push_back(p);
    w.push_back(atom_cartesian(p));
    xyz.push_back(to_d(d.xyz[ux(p)]));
  }
  // Bonds with both ends among the picks, written as positions 0..k-1 in `idx`; the ring matching
  // needs to know which picks are neighbours. Entries of type 0 or less are bonds switched off.
  std::vector<std::array<int, 2>> among;
  const DrawBonds& db = drawbonds;
  for (int b = 1; b <= db.nbond; ++b) {
    const auto& t = db.bond[ux(b)];
    if (t[2] <= 0) continue;
    const auto i = std::find(idx.begin(), idx.end(), t[0]), j = std::find(idx.begin(), idx.end(), t[1]);
    if (i != idx.end() && j != idx.end())
      among.push_back({static_cast<int>(i - idx.begin()), static_cast<int>(j - idx.begin())});
  }
  std::vector<int> vertex, new_vertex, nv2;
  if (!ring_pick_vertices(ring_case, w, among, vertex)) {
    status = 1;
    why = "The selected atoms do not fit the chosen case";
    return;
  }
  // The same template is built twice, from display and from Cartesian positions, since the two
  // coordinate sets are stored separately. Both use the same `vertex`, so atom j of one list is
  // atom j of the other.
  const auto new_xyz = ring_template_atoms(ring_case, xyz, vertex, length, new_vertex);
  const auto new_w = ring_template_atoms(ring_case, w, vertex, length, nv2);
  const int n0 = d.ndisp;
  // The picks are all at or below n0, so the numbers in `idx` stay valid after the shift.
  open_display_gap(n0, u);
  reset_species_counters();
  const int s = species_of_label(d.label[ux(idx[0])]);
  for (int j = 0; j < u; ++j) make_new_atom(n0 + 1 + j, idx[0], new_xyz[ux(j)], new_w[ux(j)], s);
  std::vector<std::array<int, 2>> bonds;
  for (const auto& b : ring_template_bonds(vertex, new_vertex)) {
    // Template numbers below k are picks, the others new atoms: with k = 4 and n0 = 20, number 4
    // becomes point 21 and 5 becomes 22.
    auto point = [&](int i) { return i < k ? idx[ux(i)] : n0 + 1 + (i - k); };
    bonds.push_back({point(b[0]), point(b[1])});
  }
  d.ndisp += u;
  d.nmodel = d.ndisp;
  natom() = d.nmodel;  // the new atoms are in the atom list: the commit keeps them
  // Must follow `open_display_gap`: the new bonds carry final point numbers above n0, which the
  // shift would otherwise move again.
  insert_model_bonds(bonds);
  renumber_order();
  save_drawn_bonds();
  status = 0;
}

// Returns 0 when the six atoms were moved, or 1 with the reason in `why`. The picks are passed on
// in the order they were made.
int regularize_ring(double length, std::string& why) {
  const DispModel& d0 = dispmodel;
  if (pickstate.npick != 6) {
    why = "Regularize needs the 6 atoms of the ring";
    return 1;
  }
  std::array<int, 6> r{};
  for (int k = 0; k < 6; ++k) {
    r[ux(k)] = pickstate.pick[ux(k + 1)];
    const int p = r[ux(k)];
    if (p < 1 || p > d0.nmodel || d0.source[ux(p)] != p) {
      why = "Regularize works on atoms of the asymmetric unit: reset the display first";
      return 1;
    }
    for (int j = 0; j < k; ++j)
      if (r[ux(j)] == p) {
        why = "The six atoms of the ring must be different";
        return 1;
      }
  }
  std::array<Vec3d, 6> disp{}, cart{}, disp_out{}, cart_out{};
  for (int k = 0; k < 6; ++k) {
    disp[ux(k)] = to_d(d0.xyz[ux(r[ux(k)])]);
    cart[ux(k)] = atom_cartesian(r[ux(k)]);
  }
  // Both coordinate sets are computed before either is written, so a failure in one cannot leave
  // the display and the atom list disagreeing.
  if (!regularize_ring_points(disp, length, disp_out, why) || !regularize_ring_points(cart, length, cart_out, why))
    return 1;
  DispModel& d = dispmodel;
  for (int k = 0; k < 6; ++k) {
    const int p = r[ux(k)];
    d.xyz[ux(p)] = to_f(disp_out[ux(k)]);
    const auto f = cartesian_to_fractional(cart_out[ux(k)]);
    auto& c = atomlist.coord[ux(p)];
    c[0] = f[0], c[1] = f[1], c[2] = f[2];
  }
  return 0;
}

// Status stays -1 until the end. A run in which both corners clash still ends with status 0, and
// only `added` = 0 tells the caller; `added` may be null.
void complete_tetrahedron(int& status, int* added) {
  if (added) *added = 0;
  status = -1;
  const int z = editstate.tetra_centre;
  if (z < 1) {
    print_and_show_message("      W A R N I N G . . ", "The central atom of the tetrahedron must be selected !",
                           msgarea.msg_warning);
    return;
  }
  if (pickstate.npick < 2) {
    print_and_show_message("      W A R N I N G . . ", "Two atoms must be selected !", msgarea.msg_warning);
    return;
  }
  DispModel& d = dispmodel;
  // The last two picks are the known corners; earlier ones are ignored. The centre comes from
  // `editstate`, not from the picks.
  const int l1 = pickstate.pick[ux(pickstate.npick - 1)], l2 = pickstate.pick[ux(pickstate.npick)];
  for (int p : {z, l1, l2})
    if (p < 1 || p > d.nmodel || d.source[ux(p)] != p) {
      print_and_show_message("      W A R N I N G . . ",
                             "Tetrahedron works on atoms of the asymmetric unit: reset the display first",
                             msgarea.msg_warning);
      return;
    }
  // Room is tested for two atoms although fewer may be added, because the clash test comes later.
  if (d.ndisp != d.nmodel || d.nmodel != natom() || d.ndisp + 2 > kMaxAtoms || d.ndisp + d.nboxpt + 2 > kMaxDisplay) {
    print_and_show_message("      W A R N I N G . . ",
                           "Tetrahedron works on the asymmetric unit with room for two atoms: reset the display first",
                           msgarea.msg_warning);
    return;
  }
  const auto nd = tetrahedron_corners(to_d(d.xyz[ux(z)]), to_d(d.xyz[ux(l1)]), to_d(d.xyz[ux(l2)]));
  const auto nw = tetrahedron_corners(atom_cartesian(z), atom_cartesian(l1), atom_cartesian(l2));
  // A corner within 0.6 A of a displayed atom is not added.
  std::vector<int> keep;
  for (int k = 0; k < 2; ++k) {
    bool clash = false;
    for (int j = 1; j <= d.ndisp && !clash; ++j) {
      // Points with a radius below -10 do not block a corner.
      if (d.radius[ux(j)] < -10.0f) continue;
      const auto& p = d.xyz[ux(j)];
      const double dx = p[0] - nd[ux(k)][0], dy = p[1] - nd[ux(k)][1], dz = p[2] - nd[ux(k)][2];
      clash = dx * dx + dy * dy + dz * dz < 0.36;
    }
    if (!clash) keep.push_back(k);
  }
  // `keep` holds corner numbers valid in both `nd` and `nw`, so the display and Cartesian
  // positions of a kept corner stay paired.
  const int u = static_cast<int>(keep.size());
  const int n0 = d.ndisp;
  if (u > 0) {
    open_display_gap(n0, u);
    reset_species_counters();
    // The species is the hundreds part of the code of the first of the two corners: 312 gives 3.
    const int s = std::clamp(std::abs(atomlist.code[ux(l1)]) / 100, 0, 9);
    std::vector<std::array<int, 2>> bonds;
    for (int j = 0; j < u; ++j) {
      const int n = n0 + 1 + j;
      make_new_atom(n, l1, nd[ux(keep[ux(j)])], nw[ux(keep[ux(j)])], s);
      const auto& c = atomlist.coord[ux(n)];
      const float pos[3] = {c[0], c[1], c[2]};
      const int m = site_of_position(pos, 1).order();
      // The value inherited from the template is replaced, because the new atom may lie on a
      // special position: a site of order 2 gives 0.5, a general one 1.
      atomlist.coord[ux(n)][4] = m > 0 ? 1.0f / static_cast<float>(m) : 1.0f;
      bonds.push_back({z, n});
    }
    d.ndisp += u;
    d.nmodel = d.ndisp;
    natom() = d.nmodel;
    insert_model_bonds(bonds);
    renumber_order();
    save_drawn_bonds();
  }
  if (added) *added = u;
  status = 0;
}

namespace {
// The group lives here between the two calls of `move_selected_atoms`, the one that collects it
// and the one that moves it.
std::vector<int> moving;
std::vector<std::pair<int, Mat3>> moved_forms;
}

// Gives a zero-filled matrix for an atom that had no ellipsoid turned in the last move.
Mat3 last_moved_ellipsoid(int a) {
  for (const auto& [i, m] : moved_forms)
    if (i == a) return m;
  return Mat3{};
}

const std::vector<int>& move_group() { return moving; }

// Mode 1 collects the atoms inside the polygon, any other mode moves them next to the last pick.
// Returns 1 on success, -7 when there is no group, -8 when the move is refused, with the text in
// `why` if it is given.
int move_selected_atoms(int mode, std::string* why) {
  DispModel& d = dispmodel;
  if (mode == 1) {
    moving.clear();
    const int n = clean_polygon();
    if (n == 0) return -7;
    // The group is capped at 100 points; those further down the display list are left out.
    for (int i = 1; i <= d.ndisp && moving.size() < 100; ++i) {
      if (d.radius[ux(i)] <= -10.0f) continue;
      const auto& s = screenpts.screen[ux(i)];
      // A point is taken when its own pixel or the one at y - 1 passes the polygon test.
      if (point_in_polygon(s[0], s[1], n) == -2 || point_in_polygon(s[0], s[1] - 1, n) == -2) moving.push_back(i);
    }
    return moving.empty() ? -7 : 1;
  }
  if (moving.empty()) return -7;
  // A refusal comes before any change and leaves the group in `moving`, so the move can be tried
  // again with another reference atom.
  auto refuse = [&](const std::string& text) {
    if (why) *why = text;
    return -8;
  };
  if (pickstate.npick < 1) return refuse("Select the atom to move the group next to");
  const int ref = pickstate.pick[ux(pickstate.npick)];
  if (d.ndisp != d.nmodel || d.nmodel != natom() || ref < 1 || ref > d.nmodel)
    return refuse("Move Atoms works on the asymmetric unit: reset the display first");
  for (int i : moving)
    if (i > d.nmodel || d.source[ux(i)] != i) return refuse("Move Atoms works on the asymmetric unit: reset the display first");
  // The operators of the group (the inverted ones of a centric group), the
  // centrings and the metric.
  std::vector<SymOp> ops;
  for (int sign : {1, -1}) {
    if (sign < 0 && !symblock.centric) break;
    for (int k = 1; k <= symblock.n_sym; ++k) {
      SymOp op;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) op.r[ux(3 * i + j)] = sign * symblock.rot(k, i + 1, j + 1);
        op.t[ux(i)] = symblock.trn(k, i + 1);
      }
      ops.push_back(op);
    }
  }
  // With no operators loaded the identity stands in, so that `ops` can be indexed below.
  if (ops.empty()) ops.push_back(SymOp{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}});
  std::vector<Vec3d> cents;
  for (const auto& c : lattice_centring_vectors()) cents.push_back({c[0], c[1], c[2]});
  std::array<double, 9> mo{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) mo[ux(3 * (i - 1) + (j - 1))] = at(cellaxes.mo, i, j);
  auto frac_of = [&](int a) {
    const auto& c = atomlist.coord[ux(a)];
    return Vec3d{c[0], c[1], c[2]};
  };
  moved_forms.clear();
  // The image is chosen for the first atom of the group only and then applied to all of them.
  // Choosing it atom by atom could send the atoms to different images and break the group apart.
  const NearestImage img = nearest_image(frac_of(moving[0]), frac_of(ref), ops, cents, mo);
  const SymOp& op = ops[ux(img.op)];
  const Vec3d cv = cents.empty() ? Vec3d{0, 0, 0} : cents[ux(img.centring)];
  // The Cartesian turn of the operator, for the ellipsoids: G = A R A^-1.
  Mat3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) at(r, i, j) = static_cast<float>(op.r[ux(3 * (i - 1) + (j - 1))]);
  const Mat3 g = multiply_3x3(multiply_3x3(cellaxes.mo, r), cellaxes.moinv);
  Mat3 gt{};
  transpose_3x3(g, gt);
  for (int i : moving) {
    const Vec3d y = apply_image(op, cv, img.cell, frac_of(i));
    auto& c = atomlist.coord[ux(i)];
    c[0] = static_cast<float>(y[0]), c[1] = static_cast<float>(y[1]), c[2] = static_cast<float>(y[2]);
    // The tensor turns as G U G^T but the axis directions as G D. Atoms whose `bsave` is not
    // positive are left out, and have no entry in `moved_forms`.
    if (atomextras.bsave[ux(i)] > 0.0f) {
      atomextras.aniso[ux(i)] = multiply_3x3(multiply_3x3(g, atomextras.aniso[ux(i)]), gt);
      atomextras.dirs[ux(i)] = multiply_3x3(g, atomextras.dirs[ux(i)]);
      moved_forms.push_back({i, atomextras.aniso[ux(i)]});
    }
  }
  // Bonds from a moved atom to the others no longer hold.
  DrawBonds& db = drawbonds;
  auto moved = [&](int p) { return std::find(moving.begin(), moving.end(), p) != moving.end(); };
  for (int b = 1; b <= db.nbond; ++b) {
    auto& t = db.bond[ux(b)];
    // Only bonds with one end in the group are switched off; bonds wholly inside or wholly outside
    // it keep their type.
    if (t[2] > 0 && moved(t[0]) != moved(t[1])) t[2] = 0;
  }
  set_pick_status("Computing connectivity. Please wait...");
  show_pick_status();
  // Signs are removed from the codes before the clusters are recognised again.
  for (int i = 1; i <= natom(); ++i) atomlist.code[ux(i)] = std::abs(atomlist.code[ux(i)]);
  if (clusterservice.recognise) clusterservice.recognise(5, 0);
  for (int i = 1; i <= d.nmodel; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    // The atom list is the source here: display positions are recomputed for every model atom,
    // before the box, the fit and the bond table that follow.
    d.xyz[ux(i)] = apply_3x3(cellaxes.mo, {c[0], c[1], c[2]});
  }
  add_cell_box();
  apply_view_and_fit();
  build_bond_table(1);
  save_drawn_bonds();
  int status = 0;
  save_structure_model(status);
  reset_view_box();
  set_pick_status("");
  show_pick_status();
  // Emptied after a move, so a second call without a new selection returns -7 instead of moving
  // the atoms again.
  moving.clear();
  return 1;
}

// Runs the tool of a pick mode. A `break` means that its dialog is not installed and leads to the
// message at the end, while a cancelled dialog returns 0 without a change. The move tool returns 5
// when no group was found, and ring completion 2 when the picks are not 3 to 5.
int model_edit_tool(int mode, const std::string& step) {
  ModelEditDialogs& dl = model_edit_dialogs();
  switch (mode) {
    case 8: {
      if (pickstate.npick < 3 || pickstate.npick > 5) return 2;
      if (!dl.choose_ring_case) break;
      const int code = dl.choose_ring_case(6 - pickstate.npick);
      if (code <= 0) return 0;
      int status = 0;
      std::string why;
      // The dialog packs two values in one number: the last digit is the ring case, the rest the
      // length in thousandths. 13953 means case 3 with length 1.395.
      complete_ring(code % 10, (code / 10) / 1000.0, status, why);
      if (status != 0) print_and_show_message("Error", why, msgarea.msg_error);
      draw_structure(1);
      return 0;
    }
    case 9: {
      if (!dl.choose_ring_case) break;
      // The argument -1 stands in place of a number of missing atoms; only the length part of the
      // answer is used.
      const int code = dl.choose_ring_case(-1);
      if (code <= 0) return 0;
      std::string why;
      if (regularize_ring((code / 10) / 1000.0, why) != 0) print_and_show_message("Error", why, msgarea.msg_error);
      draw_structure(1);
      return 0;
    }
    case 7: {
      // The first step passes the collecting result straight back; any other step name carries out
      // the move.
      if (step == "Move Atoms") return move_selected_atoms(1);
      std::string why;
      const int r = move_selected_atoms(2, &why);
      if (r == -8) print_and_show_message("Error", why, msgarea.msg_error);
      // The polygon is dropped whether or not the move succeeded.
      pickstate.npoly = 0;
      draw_structure(1);
      return r == -7 ? 5 : 0;
    }
    case 10: {
      int status = 0;
      complete_tetrahedron(status);
      draw_structure(1);
      return 0;
    }
    case 11: {
      if (!dl.add_atom_window) break;
      begin_add_atom();
      return 0;
    }
    case 3: {
      if (!dl.relabel_dialog) break;
      const int s = dl.relabel_dialog();
      if (s < 1) return 0;
      change_atom_species(s);
      draw_structure(1);
      return 0;
    }
    case 4: {
      if (!dl.renumber_dialog) break;
      std::string prefix;
      const int first = dl.renumber_dialog(prefix);
      // Here 0 is a valid first number and only a negative one cancels, unlike the species dialog
      // above, where 0 cancels too.
      if (first < 0) return 0;
      renumber_atoms(first, prefix);
      draw_structure(1);
      return 0;
    }
    default: break;
  }
  report_error(step + " (pick mode " + std::to_string(mode) + "): not available in this build");
  return 0;
}

// Must run before the viewer can reach these tools, which it calls through this hook.
void install_model_edit_tools() { viewer_services().model_edit_tool = model_edit_tool; }

}  // namespace pulx
