#include "rietveld/normal_matrix.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "numeric/lu_chebyshev_sort.h"
#include "rietveld/background_curve.h"
#include "rietveld/le_bail.h"
#include "rietveld/phase_derivatives.h"
#include "rietveld/phase_setup.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/restraints.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/structure_factors.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

int points() { return std::min(rietphase.npts, counts.rows()); }
int planes_in_use(int p) { return std::clamp(rietprof.n_po_planes(p), 0, kPoPlanes); }
int flagged_atoms(int p) { return std::clamp(rietcnt.natoms(p), 0, kFlaggedAtoms); }
int phases() { return std::clamp(rietphase.n_phases, 0, kRietPhases); }

std::array<char, 8> name8(const std::string& text) {
  std::array<char, 8> n{};
  n.fill(' ');
  for (std::size_t k = 0; k < std::min<std::size_t>(8, text.size()); ++k) n[k] = text[k];
  return n;
}

const char* const kCellNames[6] = {"    a", "    b", "    c", " alfa", " beta", "gamma"};
const char* const kProfileNames[8] = {" Bet0", " Bet1", " Bet2", "    w", "    v", "    u", " Asym", "Scale"};
const char* const kAtomNames[5] = {"    x", "    y", "    z", "    B", " occ."};
const char* const kAnisoGroups[6] = {"  Wa", "  Va", "  Ua", " m0a", " m1a", " m2a"};

// The name of profile word w (1-44).
std::string profile_word_name(int w) {
  if (w <= 8) return kProfileNames[w - 1];
  const int g = (w - 9) / 6, k = (w - 9) % 6 + 1;
  return std::string(kAnisoGroups[g]) + std::to_string(k);
}

// The damping category of a phase slot.
int slot_category(int slot) {
  if (slot <= 6) return 2;
  if (slot == profile_slot(kScale)) return 8;
  if (slot <= 50) return 1;
  if (slot <= kLastAtomSlot) {
    const int m = (slot - kFirstAtomSlot) % 5 + 1;
    return m <= 3 ? 3 : (m == kAtomB ? 4 : 5);
  }
  return 9;
}

int phase_id(int p, int slot) { return (p - 1) * kPhaseSlots + slot; }

// The plane whose fraction closes the sum: the one released (flag -1), or
// plane 1 when none is.
int closing_plane(int p) {
  for (int q = 1; q <= planes_in_use(p); ++q)
    if (rietref.flag(po_g2_slot(q), p) == -1) return q;
  return 1;
}

// The atoms that share atom a's site: a, then the later atoms with site
// count 0 at its position.
std::vector<int> site_members(int a, int p) {
  std::vector<int> v{a};
  if (rietsites.count(a, p) < 2) return v;
  for (int b = a + 1; b <= rietcnt.natoms(p); ++b) {
    if (rietsites.count(b, p) != 0) continue;
    bool same = true;
    for (int k = 1; k <= 3; ++k)
      same = same && std::fabs(rietprof.atom_par(k, b, p) - rietprof.atom_par(k, a, p)) < 1.0e-6f;
    if (same) v.push_back(b);
  }
  return v;
}

// The coupled-coordinate and equal-B tables keep the entries that still
// carry a -1 flag (a step's end clears every flag, and with it the
// constraint parameters).
void sync_constraint_tables() {
  auto& tied = coupledcoords.atoms;
  std::erase_if(tied, [](const TiedAtom& t) {
    for (int c = 1; c <= 3; ++c)
      if (t.multiplier[uz(c - 1)] != 0.0 && t.atom <= kFlaggedAtoms && rietref.flag(atom_slot(t.atom, c), 1) == -1)
        return false;
    return true;
  });
  rietagree.n_coord_constraints = static_cast<int>(tied.size());
  UsedBGroups& g = used_b_groups;
  int kept = 0;
  for (int k = 1; k <= g.n; ++k) {
    bool live = false;
    for (int j = 1; j <= g.size(k); ++j) {
      const int e = g.atom(k, j);
      live = live || (e >= 1 && e <= kFlaggedAtoms && rietref.flag(atom_slot(e, kAtomB), 1) == -1);
    }
    if (!live) continue;
    ++kept;
    if (kept != k) {
      g.size(kept) = g.size(k);
      for (int j = 1; j <= 100; ++j) g.atom(kept, j) = g.atom(k, j);
    }
  }
  for (int k = kept + 1; k <= g.n; ++k) g.size(k) = 0;
  g.n = kept;
  rietagree.n_thermal_constraints = kept;
}

// One source column of a derivative: value(i) = factor x column[i - 1].
struct Term {
  const float* column;
  double factor;
};

// Clears phase p's slice of a (n1, n2, nph) table.
void clear_phase(ModuleTable<float>& t, int p) {
  if (!t.allocated() || t.extent(3) < p) return;
  const std::size_t slice = static_cast<std::size_t>(t.extent(1)) * static_cast<std::size_t>(t.extent(2));
  std::fill_n(t.data() + slice * uz(p - 1), slice, 0.0f);
}

const float* column_of(ModuleTable<float>& t, int c, int p) { return &t(1, c, p); }

bool fits(const ModuleTable<float>& t, int n1, int n2, int n3) {
  return t.allocated() && t.extent(1) >= n1 && t.extent(2) >= n2 && t.extent(3) >= n3;
}

// The derivative tables hold every point, column and phase the parameters
// read (in the profile-only mode the atom tables are (1, 1)).
bool derivative_tables_fit(const std::vector<LsParameter>& params) {
  RietWork& w = rietwork;
  const int npts = points();
  const int nph = phases();
  bool ok = fits(w.gr_dcell, npts, 6, nph) && fits(w.gr_dprof, npts, kProfileWords, nph) &&
            fits(w.gr_dpo1, npts, kPoPlanes, nph) && fits(w.gr_dpo2, npts, kPoPlanes, nph) &&
            w.rn_point3.allocated() && w.rn_point3.extent(1) >= npts && fits(w.riet_phase_profile, npts, nph, 1) &&
            w.rm_drow.allocated() && w.rm_drow.extent(1) >= static_cast<int>(params.size());
  int atoms = 0;
  for (const LsParameter& q : params) {
    if (q.kind == LsKind::kPhaseSlot && q.slot >= kFirstAtomSlot && q.slot <= kLastAtomSlot) atoms = std::max(atoms, rietcnt.natoms(q.phase));
    if (q.kind == LsKind::kCoordConstraint || q.kind == LsKind::kThermalConstraint) atoms = std::max(atoms, rietcnt.natoms(1));
  }
  if (atoms > 0)
    for (int m = kAtomX; m <= kAtomOcc; ++m) ok = ok && fits(patom_table(m), npts, atoms, nph);
  if (!ok)
    report_error("The derivative tables of the Rietveld stage are not allocated for" + ff::i(npts, 7) +
                 " points, the phases and the refined atoms");
  return ok;
}

}  // namespace

std::vector<LsParameter> least_squares_parameters() {
  sync_constraint_tables();
  std::vector<LsParameter> v;
  auto add = [&](LsKind kind, int p, int slot, int index, int category, int id, const std::string& name) {
    LsParameter q;
    q.kind = kind;
    q.phase = p;
    q.slot = slot;
    q.index = index;
    q.category = category;
    q.id = id;
    q.name = name8(name);
    v.push_back(q);
  };
  if (rietglob.refine_background >= 1) {
    const int n = std::clamp(rietglob.n_background_coeff, 0, kBackgroundCoeffs);
    for (int k = 1; k <= n; ++k) add(LsKind::kBackground, 0, k, 0, 6, k, ff::a("b" + std::to_string(k), 5));
  }
  if (rietglob.refine_zero == 1) add(LsKind::kZero, 0, 37, 0, 7, 37, " Zero");
  for (int p = 1; p <= phases(); ++p) {
    auto flag = [&](int slot) { return rietref.flag(slot, p); };
    for (int k = 1; k <= 6; ++k)
      if (flag(cell_slot(k)) == 1 && rietphase.free_cell(k, p) == 1)
        add(LsKind::kPhaseSlot, p, k, 0, 2, phase_id(p, k), kCellNames[k - 1]);
    for (int w = 1; w <= kProfileWords; ++w)
      if (flag(profile_slot(w)) == 1)
        add(LsKind::kPhaseSlot, p, profile_slot(w), 0, slot_category(profile_slot(w)), phase_id(p, profile_slot(w)),
            profile_word_name(w));
    if (rietprof.le_bail(p) == 0) {
      for (int a = 1; a <= flagged_atoms(p); ++a) {
        if (rietsites.count(a, p) == 0) continue;
        for (int m = kAtomX; m <= kAtomOcc; ++m) {
          const int s = atom_slot(a, m);
          if (flag(s) > 0) add(LsKind::kPhaseSlot, p, s, 0, slot_category(s), phase_id(p, s), kAtomNames[m - 1] + ff::i(a, 3));
        }
      }
    }
    for (int q = 1; q <= planes_in_use(p); ++q)
      if (flag(po_g1_slot(q)) == 1) add(LsKind::kPhaseSlot, p, po_g1_slot(q), 0, 9, phase_id(p, po_g1_slot(q)), " P0-" + std::to_string(q));
    for (int q = 1; q <= planes_in_use(p); ++q)
      if (flag(po_g2_slot(q)) == 1) add(LsKind::kPhaseSlot, p, po_g2_slot(q), 0, 9, phase_id(p, po_g2_slot(q)), " f0-" + std::to_string(q));
  }
  int k = 0;
  for (const TiedAtom& t : coupledcoords.atoms) {
    ++k;
    const int s = atom_slot(t.atom, t.reference);
    add(LsKind::kCoordConstraint, 1, s, k, 3, phase_id(1, s), " co." + ff::i(k, 3));
  }
  for (int g = 1; g <= used_b_groups.n; ++g) {
    const int s = atom_slot(used_b_groups.atom(g, 1), kAtomB);
    add(LsKind::kThermalConstraint, 1, s, g, 4, phase_id(1, s), "coB." + ff::i(g, 3));
  }
  return v;
}

void count_refined_parameters(int& nref) {
  const std::vector<LsParameter> v = least_squares_parameters();
  nref = static_cast<int>(v.size());
  for (int p = 1; p <= kRietPhases; ++p)
    for (int c = kCatCell; c <= kCatTotal; ++c) rietphase.category(c, p) = 0;
  for (const LsParameter& q : v) {
    if (q.kind != LsKind::kPhaseSlot) continue;
    const int p = q.phase, s = q.slot;
    int c = 0;
    if (s <= 6) c = kCatCell;
    else if (s <= profile_slot(kScale)) c = kCatProfile;
    else if (s <= profile_slot(kAnisoU + 5)) c = kCatAnisoWidth;
    else if (s <= 50) c = kCatAnisoShape;
    else if (s <= kLastAtomSlot) c = kCatAtoms;
    else if (s <= po_g1_slot(3)) c = kCatG1;
    else c = kCatG2;
    if (c == kCatG1 || c == kCatG2) {
      ++rietphase.category(c, p);
    } else {
      rietphase.category(c, p) = 1;
    }
    ++rietphase.category(kCatTotal, p);
  }
  if (rietagree.n_coord_constraints + rietagree.n_thermal_constraints > 0) {
    rietphase.category(kCatAtoms, 1) = 1;
    rietphase.category(kCatTotal, 1) += rietagree.n_coord_constraints + rietagree.n_thermal_constraints;
  }
}

void compute_profiles(int nref) { calc_phase_profiles(nref); }

void update_le_bail_intensities(int nref) {
  bool any = false;
  for (int p = 1; p <= phases(); ++p) any = any || rietprof.le_bail(p) == 1;
  if (!any) return;
  for (int p = 1; p <= phases(); ++p) {
    if (rietprof.le_bail(p) != 1) continue;
    le_bail_intensities(p);
    for (int i = 1; i <= rietphase.nrefl(p); ++i) phrefl(i, 1, p) = phfobs(i, 1, p);
    relative_intensities(p);
  }
  compute_profiles(nref);
}

void prepare_phase_derivatives(int p) {
  CellPar& cp = cellpar;
  cp.astar = rietphase.recip(1, p);
  cp.bstar = rietphase.recip(2, p);
  cp.cstar = rietphase.recip(3, p);
  cp.cos_alphastar = rietphase.recip(4, p);
  cp.cos_betastar = rietphase.recip(5, p);
  cp.cos_gammastar = rietphase.recip(6, p);
  RietWork& w = rietwork;
  for (ModuleTable<float>* t : {&w.gr_dcell, &w.gr_dprof, &w.gr_dpo1, &w.gr_dpo2}) clear_phase(*t, p);
  for (auto& t : w.gr_patom) clear_phase(t, p);
}

int atom_slot_column(int slot, double& factor) {
  factor = 0.0;
  if (slot < kFirstAtomSlot || slot > kLastAtomSlot) return 0;
  factor = rietcycle.atom_factor[uz(slot)];
  return rietcycle.atom_column[uz(slot)];
}

void build_normal_matrix(int& nref, int& status) {
  status = 0;
  RietWork& w = rietwork;
  int counted = 0;
  count_refined_parameters(counted);
  std::vector<LsParameter> params = least_squares_parameters();
  const int n = static_cast<int>(params.size());
  if (n < 1) {
    nref = 0;
    rietcycle.params.clear();
    return;
  }
  if (!w.rm_a.allocated() || w.rm_a.extent(1) < n || w.rm_slot.extent(1) < n || w.rm_label.v.size() < uz(n)) {
    report_error("The normal-matrix arrays are not allocated for the" + ff::i(n, 5) + " refined parameters");
    status = -1;
    return;
  }
  nref = n;
  rietcycle.params = params;
  for (int j = 1; j <= n; ++j) {
    const LsParameter& q = params[uz(j - 1)];
    w.rm_slot(j) = q.id;
    w.rm_kind(j) = q.category;
    w.rm_label(j) = q.name;
  }
  // 1. (The index table, b and A are cleared with the sums.)
  // 2. Per phase: structure factors and their derivatives (or the P.O.
  // factors), the Le Bail intensities, relative intensities and windows;
  // the calculated pattern of the current parameters on those windows;
  // then the derivatives.
  const int nph = phases();
  for (int p = 1; p <= nph; ++p) {
    const bool moving = rietphase.category(kCatCell, p) != 0 || rietphase.category(kCatAtoms, p) != 0 ||
                        rietphase.category(kCatAnisoWidth, p) != 0 || rietphase.category(kCatAnisoShape, p) != 0 ||
                        rietphase.category(kCatG1, p) != 0 || rietphase.category(kCatG2, p) != 0;
    if (moving) {
      if (rietprof.le_bail(p) == 0 && rietcnt.natoms(p) > 0) {
        phase_to_species(p);
        phase_to_atom_list(p);
        structure_factor_derivatives(p, 2);
      } else if (planes_in_use(p) > 0) {
        preferred_orientation_factors(p);
      }
    }
    if (rietprof.le_bail(p) == 1) {
      for (int i = 1; i <= rietphase.nrefl(p); ++i) {
        phrefl(i, 1, p) = phfobs(i, 1, p);
        w.rn_refl7(i, 4, p) = w.rn_refl7(i, 5, p) = 0.0f;
      }
    }
    relative_intensities(p);
    reflection_window_factors(p);
  }
  compute_profiles(n);
  for (int p = 1; p <= nph; ++p) {
    prepare_phase_derivatives(p);
    phase_profile_derivatives(p);
    if (rietphase.category(kCatAtoms, p) > 0) phase_atom_derivatives(p);
  }
  if (rietphase.category(kCatAtoms, 1) > 0) phase_to_atom_list(1);
  if (!derivative_tables_fit(params)) {
    status = -1;
    return;
  }
  accumulate_normal_equations(params);
  // 4. The restraints of phase 1.
  rietcycle.restraints_added = false;
  if (rietphase.category(kCatAtoms, 1) > 0 && restrlist.count > 0) {
    add_restraints_to_normal_equations(kFirstAtomSlot - 1, status);
    if (status < 0) return;
    rietcycle.restraints_added = true;
  }
  // 5. The solution.
  solve_normal_equations(n, status);
}

namespace {

// The sources of every parameter's derivative at a point: the tables of
// the derivative routines (with factors), the background basis, the zero.
class DerivativeRows {
 public:
  explicit DerivativeRows(const std::vector<LsParameter>& params) : n_(static_cast<int>(params.size())) {
    RietWork& w = rietwork;
    terms_.resize(uz(n_));
    background_k_.assign(uz(n_), 0);
    is_zero_.assign(uz(n_), 0);
    auto record_atom = [&](int slot, int j, double f) {
      rietcycle.atom_column[uz(slot)] = j;
      rietcycle.atom_factor[uz(slot)] = f;
    };
    for (int j = 1; j <= n_; ++j) {
      const LsParameter& q = params[uz(j - 1)];
      auto& t = terms_[uz(j - 1)];
      const int p = q.phase, s = q.slot;
      switch (q.kind) {
        case LsKind::kBackground:
          background_k_[uz(j - 1)] = s;
          break;
        case LsKind::kZero:
          is_zero_[uz(j - 1)] = 1;
          break;
        case LsKind::kPhaseSlot:
          if (s <= 6) {
            // The cell rates are per radian of the angles; the parameters per degree.
            const double f = rietprof.profile(kScale, p) * (s >= 4 ? kRadPerDeg : 1.0);
            t.push_back({column_of(w.gr_dcell, s, p), f});
          } else if (s <= 50) {
            const int word = s - 6;
            static constexpr int kColumn[9] = {0, 5, 6, 7, 1, 2, 3, 4, 0};
            if (word == kScale) {
              t.push_back({&w.riet_phase_profile(1, p), 1.0});
            } else {
              t.push_back({column_of(w.gr_dprof, word <= 8 ? kColumn[word] : word, p), 1.0});
            }
          } else if (s <= kLastAtomSlot) {
            const int a = (s - kFirstAtomSlot) / 5 + 1, m = (s - kFirstAtomSlot) % 5 + 1;
            for (int b : site_members(a, p)) {
              t.push_back({column_of(patom_table(m), b, p), 1.0});
              if (p == 1) record_atom(atom_slot(b, m), j, 1.0);
            }
          } else if (s <= po_g1_slot(3)) {
            t.push_back({column_of(w.gr_dpo1, s - 2050, p), 1.0});
          } else {
            // The fraction of plane q against the closing plane r:
            // y0 (T_q - T_r), from the columns of planes 2 and 3 against 1.
            const int qp = s - 2053, r = closing_plane(p);
            if (qp >= 2) t.push_back({column_of(w.gr_dpo2, qp - 1, p), 1.0});
            if (r >= 2) t.push_back({column_of(w.gr_dpo2, r - 1, p), -1.0});
          }
          break;
        case LsKind::kCoordConstraint: {
          const TiedAtom& ta = coupledcoords.atoms[uz(q.index - 1)];
          for (int c = 1; c <= 3; ++c) {
            const double m = ta.multiplier[uz(c - 1)];
            if (m == 0.0) continue;
            for (int b : site_members(ta.atom, 1)) {
              t.push_back({column_of(patom_table(c), b, 1), m});
              record_atom(atom_slot(b, c), j, m);
            }
          }
          break;
        }
        case LsKind::kThermalConstraint:
          for (int k = 1; k <= used_b_groups.size(q.index); ++k)
            t.push_back({column_of(patom_table(kAtomB), used_b_groups.atom(q.index, k), 1), 1.0});
          break;
      }
    }
    nb_ = std::clamp(rietglob.n_background_coeff, 0, kBackgroundCoeffs);
    basis_.assign(uz(std::max(nb_, 1)), 0.0);
    any_background_ = std::any_of(background_k_.begin(), background_k_.end(), [](int k) { return k > 0; });
    any_zero_ = std::any_of(is_zero_.begin(), is_zero_.end(), [](char z) { return z != 0; });
  }

  // D(1..n) of point i into d[0 .. n-1].
  void row(int i, double* d) {
    if (any_background_) background_basis(i, nb_, basis_.data());
    const double zero_rate = any_zero_ ? static_cast<double>(rietwork.rn_point3(i, 1)) + background_zero_rate(i) : 0.0;
    for (int j = 0; j < n_; ++j) {
      double v = 0.0;
      if (background_k_[uz(j)] > 0) {
        v = basis_[uz(background_k_[uz(j)] - 1)];
      } else if (is_zero_[uz(j)]) {
        v = zero_rate;
      } else {
        for (const Term& t : terms_[uz(j)]) v += t.factor * static_cast<double>(t.column[i - 1]);
      }
      d[j] = v;
    }
  }

 private:
  int n_;
  std::vector<std::vector<Term>> terms_;
  std::vector<int> background_k_;
  std::vector<char> is_zero_;
  int nb_ = 0;
  std::vector<double> basis_;
  bool any_background_ = false, any_zero_ = false;
};

}  // namespace

void derivative_rows(const std::vector<LsParameter>& params, std::vector<double>& out) {
  const int n = static_cast<int>(params.size()), npts = points();
  out.assign(uz(n) * uz(npts), 0.0);
  DerivativeRows rows(params);
  for (int i = 1; i <= npts; ++i) rows.row(i, out.data() + uz(i - 1) * uz(n));
}

void accumulate_normal_equations(const std::vector<LsParameter>& params) {
  RietWork& w = rietwork;
  const int n = static_cast<int>(params.size());
  rietcycle.atom_column.fill(0);
  rietcycle.atom_factor.fill(0.0);
  for (int j = 1; j <= n; ++j) {
    w.rm_b(j) = 0.0;
    for (int k = 1; k <= n; ++k) w.rm_a(j, k) = 0.0;
  }
  DerivativeRows rows(params);
  // Point by point: D, then b += w r D and A += w D D^T (the upper
  // triangle, mirrored after the last point).
  const int npts = points();
  double* D = w.rm_drow.data();
  const int lda = w.rm_a.extent(1);
  double* A = w.rm_a.data();
  for (int i = 1; i <= npts; ++i) {
    const double wt = rc_weight(i);
    if (wt == 0.0) continue;
    const double r = static_cast<double>(rc_obs(i)) - rc_calc(i) - rc_bkg(i);
    rows.row(i, D);
    for (int j = 0; j < n; ++j) {
      const double wd = wt * D[j];
      w.rm_b(j + 1) += wd * r;
      double* col = A + static_cast<std::size_t>(j) * uz(lda);
      for (int k = 0; k <= j; ++k) col[k] += wd * D[k];
    }
  }
  for (int j = 1; j <= n; ++j)
    for (int k = j + 1; k <= n; ++k) w.rm_a(k, j) = w.rm_a(j, k);
}

void solve_normal_equations(int n, int& status) {
  status = 0;
  RietWork& w = rietwork;
  if (n < 1) return;
  if (rietopts.ls_method == 2)
    for (int i = 1; i <= n; ++i) w.rm_a(i, i) *= 1.0 + rietcycle.lambda;
  auto singular = [&](int column) {
    print_and_show_message("Warning", "Singular least squares matrix", msgarea.msg_warning);
    rietcycle.singular = true;
    rietcycle.singular_column = column;
    status = -1;
  };
  std::vector<double> root(uz(n + 1));
  for (int j = 1; j <= n; ++j) {
    // A parameter the pattern does not depend on has no normal equation.
    if (!(w.rm_a(j, j) > 0.0) || !std::isfinite(w.rm_a(j, j))) {
      singular(j);
      return;
    }
    root[uz(j)] = std::sqrt(w.rm_a(j, j));
  }
  for (int j = 1; j <= n; ++j) {
    w.rm_shift(j) = w.rm_b(j) / root[uz(j)];
    for (int i = 1; i <= n; ++i) w.rm_lu(i, j) = w.rm_a(i, j) / (root[uz(i)] * root[uz(j)]);
  }
  const int ld = w.rm_lu.extent(1);
  MatView<double> lu(w.rm_lu.data(), n, n, 1, ld);
  VecView<std::int32_t> pivot{w.rm_pivot.data(), n};
  double sign = 1.0;
  int st = 0;
  ludcmp(lu, pivot, sign, st);
  // The normalised matrix has a unit diagonal: a pivot at the rounding of
  // double precision means dependent parameters.
  int dependent = st != 0 ? n : 0;
  for (int j = 1; j <= n && dependent == 0; ++j)
    if (!(std::fabs(lu(j, j)) > 1.0e-12)) dependent = j;
  if (dependent > 0) {
    singular(dependent);
    return;
  }
  MatView<const double> clu(w.rm_lu.data(), n, n, 1, ld);
  VecView<const std::int32_t> cpivot{w.rm_pivot.data(), n};
  lubksb(clu, cpivot, VecView<double>{w.rm_shift.data(), n});
  std::vector<double> e(uz(n));
  for (int k = 1; k <= n; ++k) {
    std::fill(e.begin(), e.end(), 0.0);
    e[uz(k - 1)] = 1.0;
    lubksb(clu, cpivot, VecView<double>{e.data(), n});
    for (int i = 1; i <= n; ++i) w.rm_inv(i, k) = e[uz(i - 1)];
  }
  for (int j = 1; j <= n; ++j) w.rm_shift(j) /= root[uz(j)];
  // Shifts that are not finite (a matrix at the edge of double range) are
  // never applied: the cycle fails as a singular one does.
  for (int j = 1; j <= n; ++j)
    if (!std::isfinite(w.rm_shift(j)) || !std::isfinite(w.rm_inv(j, j))) {
      singular(j);
      return;
    }
}

}  // namespace pulx
