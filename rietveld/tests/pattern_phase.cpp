#include "rietveld/tests/pattern_phase.h"

#include <algorithm>
#include <cmath>

#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/work_arrays.h"

namespace pulx::rtest {

std::vector<double> positions_of(const std::vector<std::array<int, 3>>& hkl, double wavelength) {
  make_phase(hkl, {}, wavelength);
  std::vector<double> t;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) t.push_back(phrefl(i, 2, 1));
  return t;
}

Grid grid_around(const std::vector<double>& positions, double margin, double step) {
  const double lo = *std::min_element(positions.begin(), positions.end()) - margin;
  const double hi = *std::max_element(positions.begin(), positions.end()) + margin;
  Grid g;
  g.first = std::round(lo / step) * step;
  g.step = step;
  g.npts = static_cast<int>(std::lround((hi - g.first) / step)) + 1;
  return g;
}

void make_pattern_phase(const std::vector<std::array<int, 3>>& hkl, const std::vector<PhaseAtom>& atoms,
                        const Grid& grid, int code, double range, double wavelength, double level) {
  rietagree.struct_refl = static_cast<int>(hkl.size());
  rietagree.struct_atoms = std::max(1, static_cast<int>(atoms.size()));
  make_phase(hkl, atoms, wavelength, grid.npts);
  rietphase.first_tth = static_cast<float>(grid.first);
  rietphase.step = static_cast<float>(grid.step);
  rietphase.last_tth = static_cast<float>(grid.first + (grid.npts - 1) * grid.step);
  alloc_riet_conteggi(1);
  alloc_gesref(1);
  for (int j = 1; j <= grid.npts; ++j) {
    rc_tth(j) = static_cast<float>(grid.first + (j - 1) * grid.step);
    rc_obs(j) = rc_obs_copy(j) = static_cast<float>(level);
    rc_weight(j) = 1.0f;
    rc_bkg(j) = 0.0f;
  }
  rietglob.zero() = 0.0f;
  rietglob.profile_code(1) = code;
  rietphase.shape_low(1) = code == kRietPearson7 ? 0.95f : 0.0f;
  rietphase.shape_high(1) = code == kRietPearson7 ? 20.0f : 1.0f;
  rietprof.profile(kScale, 1) = 1.0f;
  rietprof.po_g2(1, 1) = 1.0f;
  rietagree.phase_active(1) = 1;
  rietglob.n_profile = 8;
  rietglob.n_aniso = 36;
  install_rietveld_computations();
  setup_phase_reflections();
  reset_calculated_pattern();
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    rietwork.rn_refl5(i, 5, 1) = static_cast<float>(range);
    phrefl(i, 7, 1) = 1.0f;
  }
}

void replicate_phase(int phases) {
  RietWork& w = rietwork;
  const int npts = rietphase.npts;
  std::vector<std::array<float, 7>> counts_kept(static_cast<std::size_t>(npts) + 1);
  std::vector<float> bkg(static_cast<std::size_t>(npts) + 1);
  for (int j = 1; j <= npts; ++j) {
    for (int c = 1; c <= 7; ++c) counts_kept[static_cast<std::size_t>(j)][static_cast<std::size_t>(c - 1)] = counts(j, c);
    bkg[static_cast<std::size_t>(j)] = rc_bkg(j);
  }
  // The per-reflection tables of phase 1.
  std::vector<ModuleTable<float>*> tables{&w.rn_refl5, &w.rn_refl5_alpha2, &w.rn_refl9, &w.rn_refl4, &w.rn_refl7,
                                          &w.rn_inten, &w.rn_fwhm, &w.rn_shape, &w.rn_lorentz, &w.rn_corr,
                                          &w.rn_pofactor, &w.rn_dpo1, &w.rn_dpo2};
  std::vector<std::vector<float>> kept;
  for (auto* t : tables) kept.emplace_back(t->data(), t->data() + t->extent(1) * t->extent(2));
  std::vector<std::int32_t> hkl(w.rn_hkl.data(), w.rn_hkl.data() + w.rn_hkl.extent(1) * w.rn_hkl.extent(2));
  rietphase.n_phases = phases;
  for (int p = 2; p <= phases; ++p) {
    rietphase.nrefl(p) = rietphase.nrefl(1);
    rietglob.profile_code(p) = rietglob.profile_code(1);
    rietphase.shape_low(p) = rietphase.shape_low(1);
    rietphase.shape_high(p) = rietphase.shape_high(1);
    for (int k = 1; k <= kProfileWords; ++k) rietprof.profile(k, p) = rietprof.profile(k, 1);
    for (int k = 1; k <= 6; ++k) rietprof.po_g(k, p) = rietprof.po_g(k, 1);
  }
  alloc_rietnew(1);
  alloc_riet_conteggi(1);
  for (std::size_t t = 0; t < tables.size(); ++t)
    for (int p = 1; p <= phases; ++p)
      std::copy(kept[t].begin(), kept[t].end(), tables[t]->data() + (p - 1) * kept[t].size());
  for (int p = 1; p <= phases; ++p) std::copy(hkl.begin(), hkl.end(), w.rn_hkl.data() + (p - 1) * hkl.size());
  for (int j = 1; j <= npts; ++j) {
    for (int c = 1; c <= 7; ++c) counts(j, c) = counts_kept[static_cast<std::size_t>(j)][static_cast<std::size_t>(c - 1)];
    rc_bkg(j) = bkg[static_cast<std::size_t>(j)];
  }
  for (int p = 1; p <= phases; ++p) rietagree.phase_active(p) = 1;
}

std::vector<double> scaled_profile(int p) {
  zero_deriv_setup();
  phase_profile_kernel(p);
  std::vector<double> y(static_cast<std::size_t>(rietphase.npts));
  for (int j = 1; j <= rietphase.npts; ++j)
    y[static_cast<std::size_t>(j - 1)] = static_cast<double>(rietprof.profile(kScale, p)) * rietwork.riet_phase_profile(j, p);
  return y;
}

}  // namespace pulx::rtest
