#include "rietveld/parameter_vector.h"

#include <algorithm>
#include <cmath>

#include "rietveld/background_curve.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/limit_checks.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/phase_setup.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/shift_restrictions.h"
#include "rietveld/structure_factors.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

int phases() { return std::clamp(rietphase.n_phases, 0, kRietPhases); }
// Phases whose slots the parameter tables hold.
int table_phases() {
  const auto& t = rietwork.rn_par[0];
  return t.allocated() && t.extent(1) >= kPhaseSlots ? std::min(phases(), t.extent(2)) : 0;
}
int flagged_atoms(int p) { return std::clamp(rietcnt.natoms(p), 0, kFlaggedAtoms); }
int planes_in_use(int p) { return std::clamp(rietprof.n_po_planes(p), 0, kPoPlanes); }

// The value of a phase slot as the blocks hold it.
float& block_value(int slot, int p) {
  if (slot <= 6) return rietprof.cell(slot, p);
  if (slot <= 50) return rietprof.profile(slot - 6, p);
  if (slot <= kLastAtomSlot) {
    const int a = (slot - kFirstAtomSlot) / 5 + 1, m = (slot - kFirstAtomSlot) % 5 + 1;
    return rietprof.atom_par(m, a, p);
  }
  return rietprof.po_g(slot - 2050, p);
}

// The slots of a phase that carry values: cell, profile, its atoms, P.O.
template <class F>
void for_each_value_slot(int p, F f) {
  for (int s = 1; s <= 50; ++s) f(s);
  for (int a = 1; a <= flagged_atoms(p); ++a)
    for (int m = kAtomX; m <= kAtomOcc; ++m) f(atom_slot(a, m));
  for (int s = po_g1_slot(1); s <= po_g2_slot(3); ++s) f(s);
}

// The plane whose fraction closes the sum of a phase: the released one
// (flag -1), or plane 1.
int closing_plane(int p) {
  for (int q = 1; q <= planes_in_use(p); ++q)
    if (rietref.flag(po_g2_slot(q), p) == -1) return q;
  return 1;
}

bool category(int c, int p) { return rietphase.category(c, p) != 0; }

// The structure factors, P.O. and Lorentz factors and relative intensities
// of a phase after its values changed (cell, atoms, G1, G2 as said).
void refresh_phase_tables(int p, bool cell, bool atoms, bool po) {
  const bool planes = planes_in_use(p) > 0;
  if (cell || atoms || po) {
    if (rietprof.le_bail(p) == 0 && rietcnt.natoms(p) > 0) {
      phase_to_species(p);
      phase_to_atom_list(p);
      phase_structure_factors(p, 0);
    }
  }
  if (rietprof.le_bail(p) == 1)
    for (int i = 1; i <= rietphase.nrefl(p); ++i) phrefl(i, 1, p) = phfobs(i, 1, p);
  if (planes && (po || cell)) preferred_orientation_factors(p);
  if (cell) lorentz_factors(p);
  if (cell || atoms || po || category(kCatProfile, p) || category(kCatAnisoWidth, p) || category(kCatAnisoShape, p) ||
      rietprof.le_bail(p) == 1)
    relative_intensities(p);
}

}  // namespace

void count_flagged_parameters(int& count) {
  count = rietglob.refine_background + rietglob.refine_zero + rietagree.n_coord_constraints;
  for (int p = 1; p <= kRietPhases; ++p)
    for (int s = 1; s <= kPhaseSlots; ++s) count += rietref.flag(s, p);
}

void count_atom_parameters(int& count) {
  for (int p = 1; p <= phases(); ++p) {
    const int n = flagged_atoms(p);
    if (rietprof.le_bail(p) == 1) {
      for (int s = kFirstAtomSlot; s <= kLastAtomSlot; ++s) rietref.flag(s, p) = 0;
      continue;
    }
    for (int a = 1; a <= n; ++a) {
      if (rietsites.count(a, p) != 2) continue;
      // The partner of a two-atom site: the other atom at its position.
      int b = rietsites.record(5, a, p);
      if (b < 1 || b > n || b == a) continue;
      std::int32_t& fa = rietref.flag(atom_slot(a, kAtomOcc), p);
      std::int32_t& fb = rietref.flag(atom_slot(b, kAtomOcc), p);
      int first = a, second = b;
      if (fa <= 0 && fb > 0) {
        // The partner becomes the first of the site, with the site's
        // position and B codes.
        std::swap(rietsites.count(a, p), rietsites.count(b, p));
        for (int m = kAtomX; m <= kAtomB; ++m) std::swap(rietsites.record(m, a, p), rietsites.record(m, b, p));
        first = b;
        second = a;
      }
      if (rietref.flag(atom_slot(first, kAtomOcc), p) > 0) {
        rietsites.coupling(first, p) = 1.0f;
        rietsites.coupling(second, p) = -1.0f;
        rietref.flag(atom_slot(second, kAtomOcc), p) = 0;
      }
    }
    for (int a = 1; a <= n; ++a)
      for (int m = kAtomX; m <= kAtomOcc; ++m)
        if (rietsites.record(m, a, p) == 0) rietref.flag(atom_slot(a, m), p) = 0;
  }
  find_coupled_coordinates(1);
  apply_shift_restrictions();
  count = rietagree.n_coord_constraints + rietagree.n_thermal_constraints;
  for (int p = 1; p <= phases(); ++p)
    for (int a = 1; a <= flagged_atoms(p); ++a)
      for (int m = kAtomX; m <= kAtomOcc; ++m) count += rietref.flag(atom_slot(a, m), p) == 1 ? 1 : 0;
}

void save_previous_parameters() {
  rietsaved.weight_scheme = rietpar.weight_scheme;
  for (int k = 0; k < 3; ++k) rietsaved.zero_words[uz(k)] = rietglob.global_value(37 + k);
  for (int p = 1; p <= kRietPhases; ++p) {
    rietsaved.le_bail(p) = rietprof.le_bail(p);
    rietsaved.profile_code(p) = rietglob.profile_code(p);
    for (int j = 1; j <= kPoPlanes; ++j)
      for (int k = 1; k <= 3; ++k) rietsaved.po_hkl(k, p, j) = rietprof.po_hkl(k, p, j);
    rietsaved.changed(p) = 0;
  }
  for (int p = 1; p <= table_phases(); ++p) for_each_value_slot(p, [&](int s) { parold(s, p) = block_value(s, p); });
}

void save_cycle_parameters() {
  for (int k = 1; k <= kRietGlobals; ++k) {
    rietphase.global_old(k) = rietphase.global_new(k) = rietglob.global_value(k);
    rietphase.global_old_esd(k) = rietphase.global_esd(k) = rietphase.global_shown_esd(k);
    rietphase.global_shift(k) = 0.0f;
  }
  for (int p = 1; p <= table_phases(); ++p)
    for_each_value_slot(p, [&](int s) {
      parold(s, p) = parval(s, p) = block_value(s, p);
      paroldesd(s, p) = paresd(s, p) = parshownesd(s, p);
      parshift(s, p) = 0.0f;
    });
  // Phase 1's Le Bail table, which a rejected method-3 cycle puts back.
  RietWork& w = rietwork;
  const int rows = rietphase.n_phases >= 1 && w.rn_refl4.allocated() ? std::min(rietphase.nrefl(1), w.rn_refl4.extent(1)) : 0;
  rietcycle.le_bail_rows = rows;
  rietcycle.le_bail_before.assign(uz(rows) * 4, 0.0f);
  for (int c = 1; c <= 4; ++c)
    for (int i = 1; i <= rows; ++i) rietcycle.le_bail_before[uz((c - 1) * rows + i - 1)] = phfobs(i, c, 1);
}

void cell_shift(int p, float difference[6]) {
  const int system = rietpar.crystal_system;
  if (system >= 4 && system <= 6) {
    parval(2, p) = parval(1, p);
    parshift(2, p) = parshift(1, p);
    if (system == 6) {
      parval(3, p) = parval(1, p);
      parshift(3, p) = parshift(1, p);
    }
  }
  for (int k = 1; k <= 6; ++k) difference[k - 1] = parval(k, p) - rietprof.cell(k, p);
}

void update_cell_and_positions(int p) {
  const int system = rietpar.crystal_system;
  if (system >= 4 && system <= 6) {
    parval(2, p) = parval(1, p);
    paresd(2, p) = paresd(1, p);
    if (system == 6) {
      parval(3, p) = parval(1, p);
      paresd(3, p) = paresd(1, p);
    }
  }
  for (int k = 1; k <= 6; ++k) {
    rietprof.cell(k, p) = parval(k, p);
    parshownesd(k, p) = paresd(k, p);
  }
  // The phase cell in force: `cellpar`, the reciprocal cell, the quarter
  // metric and every reflection's s^2 and 2-theta of both lines.
  set_phase_cell(p);
}

void direction_products(int p, int i, float out[6]) {
  aniso_hvec_setup(p, i);
  for (int k = 1; k <= 6; ++k) out[k - 1] = rietctl.aniso_hvec(k);
}

void aniso_symmetry(int p) {
  if (category(kCatAnisoWidth, p)) {
    apply_aniso_equalities(p, kAnisoW, kAnisoU + 5, parval);
    apply_aniso_equalities(p, kAnisoW, kAnisoU + 5, parshownesd);
  }
  if (category(kCatAnisoShape, p)) {
    apply_aniso_equalities(p, kAnisoM0, kAnisoM2 + 5, parval);
    apply_aniso_equalities(p, kAnisoM0, kAnisoM2 + 5, parshownesd);
  }
}

void apply_shifts(int, int, int n) {
  RietWork& w = rietwork;
  const std::vector<LsParameter>& params = rietcycle.params;
  n = std::min<int>(n, static_cast<int>(params.size()));
  const int npts = rietphase.npts;
  const double variance = npts - n > 0 ? static_cast<double>(rietagree.chi2_old) / (npts - n) : -1.0;
  auto esd = [&](int j) -> float {
    const double q = w.rm_inv(j, j), a = w.rm_a(j, j);
    if (!(q > 0.0) || !(a > 0.0) || variance < 0.0) return -1.0f;
    return static_cast<float>(std::sqrt(variance * q / a));
  };
  auto damping = [](int category) { return rietpar.damping(std::clamp(category, 1, 10)); };
  // No shift that is not finite is ever applied: the whole set is refused,
  // the parameters stay at the values of before the cycle and the cycle
  // counts as a failed one (least_squares_cycle ends it as singular).
  for (int j = 1; j <= n; ++j) {
    const double step = damping(params[uz(j - 1)].category) * w.rm_shift(j);
    if (!std::isfinite(step) || std::fabs(step) > 1.0e30) {
      rietcycle.singular = true;
      rietcycle.singular_column = j;
      return;
    }
  }
  // 1-4. The shifts into the slots.
  for (int j = 1; j <= n; ++j) {
    const LsParameter& q = params[uz(j - 1)];
    const double x = w.rm_shift(j);
    const double d = damping(q.category);
    const float s = esd(j);
    switch (q.kind) {
      case LsKind::kBackground:
      case LsKind::kZero:
        rietphase.global_shift(q.slot) = static_cast<float>(x);
        rietphase.global_new(q.slot) = static_cast<float>(rietphase.global_old(q.slot) + d * x);
        rietphase.global_esd(q.slot) = s;
        break;
      case LsKind::kPhaseSlot:
        parshift(q.slot, q.phase) = static_cast<float>(x);
        parval(q.slot, q.phase) = static_cast<float>(parold(q.slot, q.phase) + d * x);
        paresd(q.slot, q.phase) = s;
        break;
      case LsKind::kCoordConstraint: {
        const TiedAtom& t = coupledcoords.atoms[uz(q.index - 1)];
        for (int c = 1; c <= 3; ++c) {
          const double m = t.multiplier[uz(c - 1)];
          if (m == 0.0) continue;
          const int slot = atom_slot(t.atom, c);
          parshift(slot, 1) = static_cast<float>(m * x);
          parval(slot, 1) = static_cast<float>(parold(slot, 1) + d * m * x);
          paresd(slot, 1) = s < 0.0f ? s : static_cast<float>(std::fabs(m) * s);
        }
        break;
      }
      case LsKind::kThermalConstraint:
        for (int k = 1; k <= used_b_groups.size(q.index); ++k) {
          const int slot = atom_slot(used_b_groups.atom(q.index, k), kAtomB);
          parshift(slot, 1) = static_cast<float>(x);
          parval(slot, 1) = static_cast<float>(parold(slot, 1) + d * x);
          paresd(slot, 1) = s;
        }
        break;
    }
  }
  // 5. Per phase: the cell in force, the limit checks.
  for (int p = 1; p <= table_phases(); ++p) {
    if (category(kCatCell, p)) {
      float difference[6];
      cell_shift(p, difference);
      update_cell_and_positions(p);
    }
    if (category(kCatAnisoWidth, p)) check_aniso_fwhm(p);
    if (category(kCatAnisoShape, p) && rietglob.profile_code(p) == kRietPearson7) check_aniso_shape(p);
    if (category(kCatAtoms, p)) {
      limit_displacement(p);
      constrain_shared_sites(p);
    }
  }
  // 6. The global values.  The background is a function of 2-theta - 2z:
  // its curve follows the zero as well as its coefficients.
  bool zero = false, background = false;
  for (int j = 1; j <= n; ++j) {
    zero = zero || params[uz(j - 1)].kind == LsKind::kZero;
    background = background || params[uz(j - 1)].kind == LsKind::kBackground;
  }
  if (zero) {
    rietglob.zero() = rietphase.global_new(37);
    rietphase.global_shown_esd(37) = rietphase.global_esd(37);
  }
  if (background) {
    for (int k = 1; k <= kBackgroundCoeffs; ++k) {
      rietglob.background_coeff(k) = rietphase.global_new(k);
      if (k <= rietglob.n_background_coeff) rietphase.global_shown_esd(k) = rietphase.global_esd(k);
    }
  }
  if (zero || background) calc_background_curve();
  // 7. Per phase: the blocks and the tables that depend on them.
  for (int p = 1; p <= table_phases(); ++p) {
    const bool cell = category(kCatCell, p), atoms = category(kCatAtoms, p);
    const bool g1 = category(kCatG1, p), g2 = category(kCatG2, p);
    if (atoms) {
      for (int a = 1; a <= flagged_atoms(p); ++a)
        for (int m = kAtomX; m <= kAtomOcc; ++m) {
          const int s = atom_slot(a, m);
          rietprof.atom_par(m, a, p) = parval(s, p);
          if (rietref.flag(s, p) != 0) parshownesd(s, p) = paresd(s, p);
        }
    }
    if (g1)
      for (int q = 1; q <= kPoPlanes; ++q)
        if (rietref.flag(po_g1_slot(q), p) == 1) {
          rietprof.po_g1(q, p) = parval(po_g1_slot(q), p);
          parshownesd(po_g1_slot(q), p) = paresd(po_g1_slot(q), p);
        }
    if (g2) {
      // The closing fraction: 1 - the other fractions in use.
      const int r = closing_plane(p);
      double sum = 0.0;
      for (int q = 1; q <= planes_in_use(p); ++q)
        if (q != r) sum += parval(po_g2_slot(q), p);
      parval(po_g2_slot(r), p) = static_cast<float>(1.0 - sum);
      for (int q = 1; q <= kPoPlanes; ++q) {
        rietprof.po_g2(q, p) = parval(po_g2_slot(q), p);
        if (rietref.flag(po_g2_slot(q), p) == 1) parshownesd(po_g2_slot(q), p) = paresd(po_g2_slot(q), p);
      }
    }
    if (category(kCatProfile, p))
      for (int wd = 1; wd <= 8; ++wd) {
        rietprof.profile(wd, p) = parval(profile_slot(wd), p);
        if (rietref.flag(profile_slot(wd), p) == 1) parshownesd(profile_slot(wd), p) = paresd(profile_slot(wd), p);
      }
    refresh_phase_tables(p, cell, atoms, g1 || g2);
    if (category(kCatAnisoWidth, p)) {
      aniso_symmetry(p);
      for (int wd = kAnisoW; wd <= kAnisoU + 5; ++wd) {
        rietprof.profile(wd, p) = parval(profile_slot(wd), p);
        if (rietref.flag(profile_slot(wd), p) == 1) parshownesd(profile_slot(wd), p) = paresd(profile_slot(wd), p);
      }
    }
    if (category(kCatAnisoShape, p)) {
      aniso_symmetry(p);
      for (int wd = kAnisoM0; wd <= kProfileWords; ++wd) {
        rietprof.profile(wd, p) = parval(profile_slot(wd), p);
        if (rietref.flag(profile_slot(wd), p) == 1) parshownesd(profile_slot(wd), p) = paresd(profile_slot(wd), p);
      }
    }
  }
}

void restore_previous_parameters(int nref) {
  bool zero = false, background = false;
  for (const LsParameter& q : rietcycle.params) {
    zero = zero || q.kind == LsKind::kZero;
    background = background || q.kind == LsKind::kBackground;
  }
  for (int k = 1; k <= kRietGlobals; ++k) {
    rietglob.global_value(k) = rietphase.global_old(k);
    rietphase.global_new(k) = rietphase.global_old(k);
    rietphase.global_shown_esd(k) = rietphase.global_old_esd(k);
  }
  if (zero || background) calc_background_curve();
  for (int p = 1; p <= table_phases(); ++p) {
    const bool cell = category(kCatCell, p), atoms = category(kCatAtoms, p);
    const bool po = category(kCatG1, p) || category(kCatG2, p);
    auto back = [&](int s) {
      parval(s, p) = parold(s, p);
      block_value(s, p) = parold(s, p);
      parshownesd(s, p) = paroldesd(s, p);
    };
    if (cell) {
      for (int s = 1; s <= 6; ++s) back(s);
      set_phase_cell(p);
    }
    if (atoms)
      for (int a = 1; a <= flagged_atoms(p); ++a)
        for (int m = kAtomX; m <= kAtomOcc; ++m) back(atom_slot(a, m));
    if (po)
      for (int s = po_g1_slot(1); s <= po_g2_slot(3); ++s) back(s);
    if (category(kCatProfile, p))
      for (int wd = 1; wd <= 8; ++wd) back(profile_slot(wd));
    if (category(kCatAnisoWidth, p))
      for (int wd = kAnisoW; wd <= kAnisoU + 5; ++wd) back(profile_slot(wd));
    if (category(kCatAnisoShape, p))
      for (int wd = kAnisoM0; wd <= kProfileWords; ++wd) back(profile_slot(wd));
    refresh_phase_tables(p, cell, atoms, po);
  }
  compute_profiles(nref);
}

}  // namespace pulx
