// The changes the user made in the Rietveld window since the last run, and
// what they make the phases compute again.
#include <algorithm>
#include <cmath>

#include "rietveld/cycle_blocks.h"
#include "rietveld/limit_checks.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/point_weights.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/shift_restrictions.h"
#include "rietveld/structure_factors.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

// A change of more than 0.001 (exactly 0.001 is no change).
bool differs(float now, float before) { return std::fabs(static_cast<double>(now) - before) > 0.001; }

// The six switches of the anisotropic groups: 1-3 the width words W, V, U,
// 4-6 the shape words m0, m1, m2.
std::int32_t& aniso_group_switch(int g, int p) {
  return g <= 3 ? rietctl.aniso_width_flag(g, p) : rietctl.aniso_shape_flag(g - 3, p);
}

}  // namespace

void apply_user_changes(int& count, int& status) {
  status = 0;
  count = differs(rietglob.zero(), rietsaved.zero_words[0]) ? 1 : 0;
  RietWork& w = rietwork;
  const int nph = std::clamp(rietphase.n_phases, 0, kRietPhases);
  const bool tables = w.rn_par[1].allocated() && w.rn_par[1].extent(1) >= kPhaseSlots;
  for (int p = 1; p <= nph; ++p) {
    if (!tables || w.rn_par[1].extent(2) < p) break;
    bool atoms_changed = false, cell_changed = false, po_changed = false, changed = false;
    // 1. The P.O. planes.
    for (int j = 1; j <= kPoPlanes; ++j) {
      bool moved = false;
      for (int k = 1; k <= 3; ++k) moved = moved || rietprof.po_hkl(k, p, j) != rietsaved.po_hkl(k, p, j);
      if (!moved) continue;
      check_po_plane(p, j, status);
      if (status != 0) return;
      ++count;
      po_changed = changed = true;
    }
    // 2. The cell.
    for (int k = 1; k <= 6; ++k)
      if (differs(rietprof.cell(k, p), parold(cell_slot(k), p))) {
        ++count;
        cell_changed = changed = true;
      }
    // 3. The profile code and words 1-8.
    bool profile_changed = false;
    if (rietglob.profile_code(p) != rietsaved.profile_code(p)) {
      ++count;
      profile_changed = true;
    }
    for (int wd = 1; wd <= 8; ++wd)
      if (differs(rietprof.profile(wd, p), parold(profile_slot(wd), p))) {
        ++count;
        profile_changed = true;
      }
    if (profile_changed) {
      const int code = rietglob.profile_code(p);
      if (code == kRietPearson7 || code == kRietPseudoVoigt) {
        rietphase.shape_low(p) = code == kRietPearson7 ? 0.95f : 0.0f;
        rietphase.shape_high(p) = code == kRietPearson7 ? 20.0f : 1.0f;
        check_starting_shape(p);
      } else {
        rietprof.profile(kM0, p) = rietprof.profile(kM1, p) = rietprof.profile(kM2, p) = 0.0f;
        if (code == kRietLorentzian) rietprof.profile(kWidthU, p) = 0.0f;
      }
      check_starting_fwhm(p);
      changed = true;
    }
    // 4. The anisotropic words; a group of six summing below 0.001 loses
    // its switch.
    bool aniso_changed = false;
    for (int wd = kAnisoW; wd <= kProfileWords; ++wd)
      if (differs(rietprof.profile(wd, p), parold(profile_slot(wd), p))) {
        ++count;
        aniso_changed = changed = true;
      }
    if (aniso_changed)
      for (int g = 1; g <= 6; ++g) {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) sum += rietprof.profile(kAnisoW + 6 * (g - 1) + k, p);
        if (sum < 0.001) aniso_group_switch(g, p) = 0;
      }
    // 5. Atoms (and the Le Bail switch), G1 and G2.
    for (int a = 1; a <= std::clamp(rietcnt.natoms(p), 0, kFlaggedAtoms); ++a)
      for (int m = kAtomX; m <= kAtomOcc; ++m)
        if (differs(rietprof.atom_par(m, a, p), parold(atom_slot(a, m), p))) {
          ++count;
          atoms_changed = changed = true;
        }
    if (rietprof.le_bail(p) != rietsaved.le_bail(p)) {
      ++count;
      atoms_changed = changed = true;
    }
    for (int s = po_g1_slot(1); s <= po_g2_slot(3); ++s)
      if (differs(rietprof.po_g(s - 2050, p), parold(s, p))) {
        ++count;
        po_changed = changed = true;
      }
    if (changed) rietsaved.changed(p) = 1;
    // 6. What the phase's reflections depend on.
    if (atoms_changed || cell_changed || po_changed) {
      set_phase_cell(p);
      if (rietcnt.natoms(p) > 0) {
        phase_to_species(p);
        phase_to_atom_list(p);
        phase_structure_factors(p, 0);
      }
      if (rietprof.le_bail(p) == 1) {
        start_le_bail();
        for (int i = 1; i <= rietphase.nrefl(p); ++i) w.rn_refl1(i, p) = phfobs(i, 1, p);
      }
      for (int i = 1; i <= rietphase.nrefl(p); ++i) {
        w.rn_pofactor(i, 1, p) = 1.0f;
        w.rn_pofactor(i, 2, p) = w.rn_pofactor(i, 3, p) = 0.0f;
      }
      if (rietprof.n_po_planes(p) > 0) preferred_orientation_factors(p);
      lorentz_factors(p);
      relative_intensities(p);
    }
    // 7. The site restrictions of moved atoms.
    if (atoms_changed) {
      find_shared_sites(p);
      apply_site_symmetry(p);
      find_coupled_coordinates(p);
    }
  }
  if (rietpar.weight_scheme != rietsaved.weight_scheme) set_point_weights();
}

}  // namespace pulx
