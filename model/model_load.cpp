// Loading the structure model into the display model, and the commit of
// the viewer's edits back into the atom list and the snapshot.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr float kPi = 3.1415927f;
constexpr float kEightPi2 = 8.0f * kPi * kPi;
constexpr float kTwoPi2 = 19.73921f;

// Diagonal matrix v on the 1-based (1,1), (2,2) and (3,3) elements; with v = 1/U it is the inverse
// of an isotropic tensor.
Mat3 diag(float v) { return {v, 0, 0, 0, v, 0, 0, 0, v}; }

// Fills u with the inverse tensor, not the tensor, so its result has the form check_anisotropic
// hands back on success: B = 3 gives uiso = 3 / 78.96 = 0.038, 26.3 on the diagonal of u and
// semi-axes of 0.195.
void isotropic_fallback(int i, Mat3& u, std::array<float, 3>& r, Mat3& v) {
  // A B of zero or below gives no sphere: the display radius stands in, as
  // for an isotropic atom of B = 0.
  float uiso = biso(i) / kEightPi2;
  if (uiso <= 1e-7f) {
    const float rad = i <= kMaxDisplay ? dispmodel.radius[ux(i)] : 0.0f;
    // The floor keeps 1/uiso finite when the display radius is zero too: the semi-axes are then
    // 0.01.
    uiso = std::max(rad * rad, 1e-4f);
  }
  u = diag(1.0f / uiso);
  v = identity_3x3();
  r = {std::sqrt(uiso), std::sqrt(uiso), std::sqrt(uiso)};
}

}  // namespace

bool check_anisotropic(int i, Mat3& u, std::array<float, 3>& r, Mat3& v) {
  Mat3 at_{};
  transpose_3x3(cellaxes.mo, at_);
  const Mat3 uc = multiply_3x3(multiply_3x3(cellaxes.mo, u), at_);
  Mat3 inv{};
  bool ok = invert_3x3(uc, inv);
  std::array<float, 3> val{};
  Mat3 vec{};
  if (ok) {
    Mat3 work = inv;
    ok = jacobi_eigen_3x3(work, val, vec);
  }
  // A usable ellipsoid needs three mutually perpendicular eigenvectors and three positive
  // eigenvalues. The negated comparison on the eigenvalues also rejects a NaN.
  if (ok) {
    for (int a = 1; a <= 3 && ok; ++a)
      for (int b = a + 1; b <= 3 && ok; ++b) {
        double dot = 0.0;
        for (int k = 1; k <= 3; ++k) dot += static_cast<double>(at(vec, k, a)) * at(vec, k, b);
        if (std::fabs(dot) > 1e-6) ok = false;
      }
    for (float l : val)
      if (!(l > 0.0f)) ok = false;
  }
  if (!ok) {
    // The index is clamped for the label lookup alone; the mark below has its own range test, so
    // an atom beyond kMarkAtoms still gets the message and the fallback.
    std::string label(atomlabels[ux(std::clamp(i, 0, kMaxAtoms))].data(), 8);
    print_and_show_message("W A R N I N G ...",
                           "Problems with anisotropic thermal parameters of atom " + label + ": set to isotropic.",
                           msgarea.msg_warning);
    if (i >= 1 && i <= kMarkAtoms) atomextras.iso_mark[ux(i)] = 1;
    isotropic_fallback(i, u, r, v);
    return true;
  }
  u = inv;
  // The eigenvalues belong to the inverse tensor, so a semi-axis is 1/sqrt(value): an eigenvalue
  // of 25 gives 0.2.
  for (int k = 0; k < 3; ++k) r[ux(k)] = 1.0f / std::sqrt(std::fabs(val[ux(k)]));
  for (int c = 1; c <= 3; ++c) {
    double n = 0.0;
    for (int k = 1; k <= 3; ++k) n += static_cast<double>(at(vec, k, c)) * at(vec, k, c);
    n = std::sqrt(n);
    if (n > 0.0)
      for (int k = 1; k <= 3; ++k)
        if (std::fabs(at(vec, k, c)) > 1e-15f) at(vec, k, c) = static_cast<float>(at(vec, k, c) / n);
  }
  v = vec;
  return false;
}

// Expects B itself in bsave and leaves its negative there; ellipsoids_to_coefficients takes a
// negative bsave as the sign of an isotropic atom. A second call without restoring bsave would
// therefore start from the negated value.
void make_atom_isotropic(int i) {
  if (i < 1 || i > kMaxAtoms) return;
  AtomExtras& e = atomextras;
  set_biso(i, e.bsave[ux(i)]);
  e.bsave[ux(i)] = -biso(i);
  float uiso = biso(i) / kEightPi2;
  if (uiso <= 1e-7f) {
    const float rad = i <= kMaxDisplay ? dispmodel.radius[ux(i)] : 0.0f;
    uiso = rad * rad;
  }
  // With neither a B nor a display radius there is nothing to invert: the matrix and the semi-axes
  // become zero instead of dividing by zero.
  e.aniso[ux(i)] = uiso > 0.0f ? diag(1.0f / uiso) : diag(0.0f);
  e.dirs[ux(i)] = identity_3x3();
  const float r = std::sqrt(std::max(0.0f, uiso));
  e.axes[ux(i)] = {r, r, r};
}

// Undoes the anisotropic branch of load_structure_model: the scale is multiplied back, the matrix
// inverted and carried to crystal axes. Afterwards aniso holds coefficients and no longer display
// matrices, so a second run without a reload would convert them twice.
void ellipsoids_to_coefficients() {
  const float s = viewopt.ellipsoid_scale;
  Mat3 moinv_t{};
  transpose_3x3(cellaxes.moinv, moinv_t);
  for (int i = 1; i <= std::min(dispmodel.ndisp, kMaxAtoms); ++i) {
    Mat3& a = atomextras.aniso[ux(i)];
    if (atomextras.bsave[ux(i)] < 0.0f) {
      a = Mat3{};
      continue;
    }
    Mat3 m = a;
    for (float& x : m) x *= s;
    Mat3 uc{};
    if (!invert_3x3(m, uc)) {
      a = Mat3{};
      continue;
    }
    const Mat3 t = multiply_3x3(multiply_3x3(cellaxes.moinv, uc), moinv_t);
    Mat3 b{};
    // The off-diagonal terms count twice in the exponent: U11 = 0.05 gives 0.987 and U12 = 0.01
    // gives 0.395.
    for (int p = 1; p <= 3; ++p)
      for (int q = 1; q <= 3; ++q) at(b, p, q) = (p == q ? 1.0f : 2.0f) * kTwoPi2 * at(t, p, q);
    a = b;
  }
}

// Mode 1 takes the model from the snapshot and rebuilds the ellipsoid data; another mode rebuilds
// the display points from the atom list in memory and leaves the ellipsoid data alone.
void load_structure_model(int mode) {
  viewopt.ellipsoid_probability = 0.5f;
  drawbonds.maxbond = kMaxDisplay;
  AtomExtras& e = atomextras;
  if (mode == 1) {
    // The model list (list 5) is stored by no path of the program; the
    // model comes from the snapshot.
    int n = 0, bond_flag = 0;
    if (restore_atom_model(n, 1, bond_flag) == 0) natom() = n;
    // B is put aside in bsave before the stored value is shifted by -10000; make_atom_isotropic
    // later puts it back from there.
    for (int i = 1; i <= std::clamp(static_cast<int>(natom()), 0, kMaxAtoms); ++i) {
      e.bsave[ux(i)] = biso(i);
      set_biso(i, biso(i) - 10000.0f);
    }
  }
  const int n = std::clamp(static_cast<int>(natom()), 0, std::min(kMaxAtoms, kMaxDisplay));
  for (int i = 1; i <= std::min(n, kMarkAtoms); ++i) e.change_mark[ux(i)] = e.iso_mark[ux(i)] = 0;
  centre_model(n);
  // The scale has to be known before the atom loop, which divides the anisotropic matrices by it.
  viewopt.ellipsoid_scale = ellipsoid_scale(viewopt.ellipsoid_probability);
  viewer_cell_matrices();
  dispmodel.ndisp = 0;
  for (int i = 1; i <= n; ++i) {
    make_display_point(i);
    if (mode != 1) continue;
    if (!biso_flagged(i)) {
      // An anisotropic atom (of a model list): the stored coefficients.
      e.bsave[ux(i)] = biso(i);
      Mat3 t = e.aniso[ux(i)];
      for (int p = 1; p <= 3; ++p)
        for (int q = 1; q <= 3; ++q) at(t, p, q) = at(t, p, q) / kTwoPi2 / (p == q ? 1.0f : 2.0f);
      std::array<float, 3> r{};
      Mat3 v{};
      if (check_anisotropic(i, t, r, v)) {
        e.bsave[ux(i)] = -biso(i);
      } else {
        for (float& x : t) x /= viewopt.ellipsoid_scale;
      }
      e.aniso[ux(i)] = t;
      e.axes[ux(i)] = r;
      e.dirs[ux(i)] = v;
    } else {
      make_atom_isotropic(i);
    }
  }
  dispmodel.ndisp = n;
  add_cell_box();
  dispmodel.nmodel = n;
}

// Carries the edits into the atom, bond and restraint lists, saves these and reloads the display
// from the saved model. Atom numbers can change here, so numbers kept by a caller from before the
// call may point to other atoms.
int commit_structure_model(int value) {
  DispModel& d = dispmodel;
  DrawBonds& db = drawbonds;
  reset_to_asym_unit(d.nmodel);
  const int nm = std::min(d.nmodel, kMaxAtoms);
  // Atoms in no drawn bond carry negative codes.
  for (int i = 1; i <= nm; ++i) atomlist.code[ux(i)] = -std::abs(atomlist.code[ux(i)]);
  const int model_bonds = db.nbond;
  for (int b = 1; b <= model_bonds; ++b) {
    const auto& t = db.bond[ux(b)];
    if (t[2] == 0) continue;
    // A code of 612 made negative above returns to 612 once a drawn bond names the atom; a code of
    // 0 stays 0 through both steps, so the deletion test below still sees it.
    for (int k = 0; k < 2; ++k)
      if (t[ux(k)] >= 1 && t[ux(k)] <= nm) atomlist.code[ux(t[ux(k)])] = std::abs(atomlist.code[ux(t[ux(k)])]);
  }
  // Has to run before the compaction: it reads aniso and bsave under the old numbers, and the loop
  // below then moves finished coefficients.
  ellipsoids_to_coefficients();
  // Compaction.
  std::vector<int> new_index(ux(nm) + 1, 0);
  int k = 0, dropped = 0;
  for (int i = 1; i <= nm; ++i) {
    // A radius below -10 deletes the atom whatever its code; a zero code does so only while
    // changelabelflag is 0.
    const bool deleted = (atomlist.code[ux(i)] == 0 && jobflags.changelabelflag == 0) || d.radius[ux(i)] < -10.0f;
    if (deleted) {
      ++dropped;
      continue;
    }
    // With atom 2 of four deleted, the new numbers are 1, 0, 2, 3. The target k does not pass i,
    // so the forward copy overwrites no atom still to be read.
    new_index[ux(i)] = i - dropped;
    ++k;
    atomlist.code[ux(k)] = atomlist.code[ux(i)];
    atomlist.disp[ux(k)] = atomlist.disp[ux(i)];
    atomlist.serial[ux(k)] = atomlist.serial[ux(i)];
    atomlist.coord[ux(k)] = atomlist.coord[ux(i)];
    atomextras.bsave[ux(k)] = atomextras.bsave[ux(i)];
    atomextras.aniso[ux(k)] = atomextras.aniso[ux(i)];
    atomlabels[ux(k)] = d.label[ux(i)];
    d.label[ux(k)] = d.label[ux(i)];
  }
  natom() = k;
  // bondrad carries the renumbering table from here on, with 0 for a dropped atom.
  for (int i = 1; i <= nm; ++i) d.bondrad[ux(i)] = static_cast<float>(new_index[ux(i)]);
  // The bond list from the drawn model bonds between kept atoms.
  std::vector<std::array<std::int32_t, 3>> bonds;
  for (int b = 1; b <= model_bonds; ++b) {
    const auto& t = db.bond[ux(b)];
    if (t[2] == 0 || t[0] < 1 || t[0] > nm || t[1] < 1 || t[1] > nm) continue;
    const int a = new_index[ux(t[0])], c = new_index[ux(t[1])];
    if (a > 0 && c > 0) bonds.push_back({a, c, t[2]});
  }
  bondlist.count = static_cast<std::int32_t>(bonds.size());
  bondlist.bonds = bonds;
  // Restraints: atom numbers renumbered; a record left with too few atoms
  // for its kind is dropped and the table compacted.
  RestrList& r = restrlist;
  struct Rec {
    int w, len;
    bool keep;
  };
  std::vector<Rec> recs;
  bool any_dropped = false;
  // Word w holds the kind and w + 1 the number of atoms; the atom numbers start at w + 4, or e
  // words later for kind 4. A length of zero or one past the table ends the walk.
  for (int rec = 0, w = 1; rec < r.count; ++rec) {
    const int len = restraint_record_length(r, w);
    if (len <= 0 || w + len - 1 > kRestraintWords) break;
    const int kind = static_cast<int>(std::lround(r.words[ux(w)]));
    const int n = static_cast<int>(std::lround(r.words[ux(w + 1)]));
    const int e = kind == 4 ? static_cast<int>(std::lround(r.words[ux(w + 3)])) : 0;
    int nonzero = 0;
    for (int a = 0; a < n && 4 + e + a < len; ++a) {
      float& atom = r.words[ux(w + 4 + e + a)];
      const int old = static_cast<int>(std::lround(atom));
      const int now = old >= 1 && old <= nm ? new_index[ux(old)] : 0;
      atom = static_cast<float>(now);
      nonzero += now > 0;
    }
    // Kinds 1 and 2 need exactly two and three surviving atoms. Kinds 3 and 4 may lose some: a
    // kind 3 record of four atoms that loses one stays, with a 0 in that place.
    const bool fits = (kind == 1 && nonzero == 2) || (kind == 2 && nonzero == 3) || (kind == 3 && nonzero >= 3) ||
                      (kind == 4 && nonzero >= 2);
    if (!fits) {
      r.words[ux(w)] = 0.0f;
      any_dropped = true;
    }
    recs.push_back({w, len, fits});
    w += len;
  }
  if (any_dropped) {
    int out = 1, kept = 0;
    for (const Rec& q : recs) {
      if (!q.keep) continue;
      // The write position does not pass the record being read, so the records can close up in
      // place.
      for (int k2 = 0; k2 < q.len; ++k2) r.words[ux(out + k2)] = r.words[ux(q.w + k2)];
      out += q.len;
      ++kept;
    }
    r.count = kept;
  }
  fouropts.model_cycle = value;
  // The save comes before the reload because load_structure_model(1) reads the model back from the
  // snapshot; reloading first would bring back the model as it was before the edits.
  if (save_atom_model(natom(), 1) != 0) return -1;
  if (save_restraint_block() != 0) return -1;
  load_structure_model(1);
  apply_view_and_fit();
  build_draw_bonds(1);
  return 0;
}

}  // namespace pulx
