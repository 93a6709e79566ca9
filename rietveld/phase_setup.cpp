#include "rietveld/phase_setup.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "numeric/map_blocks.h"
#include "pattern/alpha2_stripping.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/rietveld_list.h"
#include "rietveld/stage_services.h"
#include "rietveld/structure_factors.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/typed_lists.h"
#include "store/words.h"

namespace pulx {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

bool present(int t) { return store_entry(t).present(); }

bool absent(int t, int& status) {
  if (present(t)) return false;
  report_absent_list(t);
  status = -1;
  return true;
}

// The second line of a laboratory doublet, when %data knows one.
void second_wavelength_from_data() {
  rietphase.lambda2 = 0.0f;
  rietphase.alpha2_ratio = 0.0f;
  Alpha2Line line;
  if (datasets.neutron_data == 1 || datasets.datamode == 1 || datasets.wavelength <= 0.0f) return;
  if (!alpha2_line_for(datasets.wavelength, datasets.alpha2_wavelength, datasets.alpha2_ratio, line)) return;
  rietphase.lambda2 = static_cast<float>(datasets.wavelength * line.wavelength_ratio);
  rietphase.alpha2_ratio = static_cast<float>(line.intensity_ratio);
}

// Whether the counts read last are the measured ones of a doublet.
bool measured_doublet = false;

// The counts of a laboratory doublet as measured: when %data stripped the
// alpha2 line in this job it kept the counts as read; each point of the
// stored pattern (the extraction may have cut its ends) takes the measured
// count at its two-theta.  False (the stored counts stay) when the data
// have no second line or a point has no measured count.
bool take_measured_counts(int n) {
  const MeasuredCounts& m = measuredcounts;
  if (rietphase.lambda2 <= 0.0f || m.tth.empty() || m.tth.size() != m.counts.size() || n < 1) return false;
  const float tolerance = 1.0e-3f * std::max(std::fabs(patrange.step()), kSmallestPatternStep);
  std::vector<float> y(static_cast<std::size_t>(n));
  std::size_t j = 0;
  for (int i = 1; i <= n; ++i) {
    const float t = rc_tth(i);
    while (j < m.tth.size() && m.tth[j] < t - tolerance) ++j;
    if (j >= m.tth.size() || std::fabs(m.tth[j] - t) > tolerance || !std::isfinite(m.counts[j])) return false;
    y[static_cast<std::size_t>(i - 1)] = m.counts[j];
  }
  for (int i = 1; i <= n; ++i) rc_obs(i) = rc_obs_copy(i) = y[static_cast<std::size_t>(i - 1)];
  return true;
}

}  // namespace

void set_starting_values(int& status) {
  rietphase.mode_word = 1;
  rietagree.n_wavelengths = 0.0f;
  rietpar.auto_profile = 0;
  rietpar.auto_structure = 0;
  rietopts.background_origin = 0.0f;
  rietctl.auto_mode = 0;
  rietphase.polarisation = 0.8f;
  mapgrid.grid_spacing = 1.0f / 3.0f;
  specmet.setup_flag = -1;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 0;
  for (int k = 1; k <= kBackgroundCoeffs; ++k) rietglob.background_coeff(k) = 0.0f;
  for (int p = 1; p <= kRietPhases; ++p) {
    const int code = profcode.code;
    rietglob.profile_code(p) = code;
    rietprof.le_bail(p) = 0;
    rietphase.fwhm_low(p) = 0.0001f;
    rietphase.fwhm_high(p) = 5.0f;
    if (code == kRietPearson7) {
      rietphase.shape_low(p) = 0.95f;
      rietphase.shape_high(p) = 20.0f;
    } else if (code == kRietPseudoVoigt) {
      rietphase.shape_low(p) = 0.0f;
      rietphase.shape_high(p) = 1.0f;
    }
    for (int k = 1; k <= 6; ++k) rietphase.further(k, p) = 10.0f;
    for (int w = 1; w <= kProfileWords; ++w) rietprof.profile(w, p) = 0.0f;
    rietprof.profile(kScale, p) = 1.0f;
    rietprof.profile(kM0, p) = profpar.p[4];
    rietprof.profile(kM1, p) = profpar.p[5];
    rietprof.profile(kM2, p) = profpar.p[6];
    rietprof.profile(kWidthW, p) = profpar.p[1];
    for (int j = 1; j <= kPoPlanes; ++j) {
      rietprof.po_hkl(1, p, j) = 0;
      rietprof.po_hkl(2, p, j) = 0;
      rietprof.po_hkl(3, p, j) = 1;
      rietprof.po_g1(j, p) = 1.0f;
      rietprof.po_g2(j, p) = j == 1 ? 1.0f : 0.0f;
    }
    rietprof.n_po_planes(p) = 0;
  }
  rietphase.polarisation_switch = datasets.datamode == 1 ? 0 : 1;
  status = 0;
}

void read_rietveld_counts(int& status) {
  status = 0;
  int n = 0;
  if (!present(12) || open_counts_list(n) != 0 || n < 1) {
    print_and_show_message("ERROR", "No counts in direct access file", msgarea.msg_error);
    status = -1;
    return;
  }
  rietphase.npts = n;
  npoints = n;
  rietphase.first_tth = patrange.first_tth();
  rietphase.last_tth = patrange.last_tth();
  rietphase.step = patrange.step();
  rietphase.width_value = patrange.fourth();
  alloc_riet_conteggi(1);
  float first_word1 = 0.0f, first_word4 = 0.0f;
  for (int i = 1; i <= n; ++i) {
    std::array<float, 9> v{};
    if (next_counts_record(std::span<float, 9>(v)) != 0) {
      status = -1;
      return;
    }
    rc_tth(i) = v[0];
    rc_obs(i) = v[4];
    rc_obs_copy(i) = v[4];
    rc_tth_corr(i) = v[3];
    rc_weight(i) = 1.0f;
    rc_bkg(i) = v[5];
    if (i == 1) {
      first_word1 = v[0];
      first_word4 = v[3];
    }
  }
  measured_doublet = take_measured_counts(n);
  rietglob.zero() = 0.5f * (first_word1 - first_word4);
  for (int i = 1; i <= n; ++i) rc_tth_corr(i) = rc_tth(i) - 2.0f * rietglob.zero();
  rietphase.first_tth = rc_tth(1);
  rietphase.last_tth = rc_tth(n);
  patrange.first_tth() = rc_tth(1);
  patrange.last_tth() = rc_tth(n);
  pksearch.view_first = 1;
  pksearch.view_last = n;
  rietphase.have_sigma = 0;
  rietphase.sigma_weighting = 0;
}

void load_first_phase(int& status) {
  status = 0;
  rietphase.n_phases = 1;
  // The pattern's wavelength: %data's, or the head of the reflections list.
  if (datasets.wavelength <= 0.0f && present(7)) {
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    open_reflection_list(nref, w20, w21, pt, value);
  }
  if (datasets.wavelength <= 0.0f) {
    report_error("The wavelength of the pattern is not known: the Rietveld stage needs the %data stage first");
    status = -1;
    return;
  }
  rietphase.lambda1 = datasets.wavelength;
  second_wavelength_from_data();
  read_rietveld_counts(status);
  if (status < 0) return;
  if (absent(1, status) || load_cell_list() != 0) {
    status = -1;
    return;
  }
  const float cell[6] = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
  for (int k = 1; k <= 6; ++k) rietprof.cell(k, 1) = cell[k - 1];
  if (absent(2, status) || load_symmetry_list() != 0) {
    status = -1;
    return;
  }
  specmet.setup_flag = -1;
  setup_cell_metric();
  load_phase_species(1, status);
  if (status < 0) return;
  rietcnt.natoms(1) = 0;
  if (present(15) || modelsnap.first_length > 0) {
    load_phase_atoms(1, status);
    if (status < 0) return;
  }
  if (present(13) && load_rietveld_parameters(1) != 0) {
    status = -1;
    return;
  }
  if (absent(6, status)) return;
  int nref = 0;
  if (open_extraction_info_list(nref) != 0) {
    status = -1;
    return;
  }
  rietagree.extr_refl = nref;
  // Laboratory data with their alpha2 line: the measured counts and the
  // doublet (the switch at 2).  Counts without their alpha2 line (stripped
  // in an earlier job, or none) are single-line, whatever a stored
  // parameters list says.
  if (!measured_doublet && rietagree.n_wavelengths == 2.0f) {
    listing_blank();
    listing_line("  The stored parameters come from a doublet refinement of the measured counts; this job holds the"
                 " stored counts only: one wavelength");
  }
  rietagree.n_wavelengths = measured_doublet ? 2.0f : 0.0f;
  if (measured_doublet) {
    listing_blank();
    listing_line("  The measured counts are refined with the K-alpha1/K-alpha2 doublet: lambda1 =" +
                 ff::f(rietphase.lambda1, 9, 5) + " lambda2 =" + ff::f(rietphase.lambda2, 9, 5) +
                 " I(alpha2)/I(alpha1) =" + ff::f(rietphase.alpha2_ratio, 7, 4));
  }
  // What the stage does with the alpha2 line, as it is: the counts of this
  // run stripped by %data, or the line left in the counts.
  if (rietagree.n_wavelengths != 2.0f && rietphase.lambda2 > 0.0f) {
    if (dataopts.alpha2_stripped == 1) {
      listing_blank();
      listing_line("  The counts were stripped of the alpha2 line by %data: the Rietveld stage refines them with the"
                   " alpha1 line alone");
    } else if (dataopts.alpha2_request == 0) {
      listing_blank();
      listing_line("  The alpha2 line of the data is not modelled by the Rietveld stage; \"alph\" in %data strips it");
    }
  }
  phase_to_species(1);
  phase_to_atom_list(1);
}

void load_phase_reflections(int& status) {
  status = 0;
  for (int p = 1; p <= kRietPhases; ++p) rietphase.nrefl(p) = 0;
  int nref = 0;
  if (open_extraction_info_list(nref) != 0) {
    status = -1;
    return;
  }
  RietWork& w = rietwork;
  // Every record goes into a row of `xrefl` and of phase 1's tables.
  const bool tables = w.rn_hkl.allocated() && w.rn_hkl.extent(3) >= 1;
  const int capacity = tables ? std::min(kUser, w.rn_hkl.extent(1)) : 0;
  if (nref > capacity) {
    report_error("The extraction list holds" + ff::i(nref, 7) + " reflections, more than the" + ff::i(capacity, 6) +
                 " the Rietveld reflection tables hold");
    status = -1;
    return;
  }
  const float lambda = rietphase.lambda1;
  const float range = extrset.profile_range;
  reflcnt.nref = 0;
  for (int r = 1; r <= nref; ++r) {
    std::array<std::int32_t, kExtrInfoRecord> rec{};
    if (next_extraction_info(std::span<std::int32_t, kExtrInfoRecord>(rec)) != 0) {
      status = -1;
      return;
    }
    auto word = [&](int k) { return rec[static_cast<std::size_t>(k - 1)]; };
    auto real = [&](int k) { return word_to_real(word(k)); };
    // The pattern reflection list, as the extraction list's readers fill it.
    XRefl& x = xrefl;
    for (int c = 1; c <= kXreflColumns; ++c) x.i(r, c) = 0;
    x.i(r, 1) = word(1);
    x.i(r, 2) = word(2);
    x.i(r, 3) = word(3);
    x.i(r, 4) = word(4);
    x.i(r, 5) = word(12);
    x.i(r, 6) = word(11);
    x.i(r, 7) = word(5);
    x.i(r, 8) = word(6);
    x.i(r, 10) = word(8);
    x.r(r, 11) = real(7) * real(7);
    x.i(r, 12) = word(10);
    x.i(r, 13) = word(9);
    x.i(r, 14) = word(13);
    x.i(r, 15) = word(12) / 32;
    x.i(r, 16) = word(15);
    reflcnt.nref = r;
    const int p = 1;
    const int i = ++rietphase.nrefl(p);
    phhkl(i, 1, p) = word(1);
    phhkl(i, 2, p) = word(2);
    phhkl(i, 3, p) = word(3);
    phhkl(i, 4, p) = word(11);
    const float fo = std::sqrt(std::max(0.0f, real(8)));
    phfobs(i, 1, p) = fo;
    w.rn_refl1(i, p) = fo;
    const float tth = real(10);
    const double st = std::sin(0.5 * tth * kDeg) / lambda;
    const float s2 = static_cast<float>(st * st);
    phrefl(i, 1, p) = 0.0f;
    phrefl(i, 2, p) = tth;
    phrefl(i, 3, p) = s2;
    phrefl(i, 4, p) = 0.0f;
    phrefl(i, 5, p) = two_theta_second_wavelength(s2);
    phrefl(i, 6, p) = 0.0f;
    phrefl(i, 7, p) = 1.0f;
    phrefl(i, 8, p) = real(13);
    phrefl(i, 9, p) = static_cast<float>(word(12)) / 32.0f;
    w.rn_extr_fwhm(i, p) = real(9);
    w.rn_extr_lp(i, p) = real(15);
    w.rn_refl5(i, 5, p) = range;
    w.rn_reflw[0](i) = x.rv(r, 14);
    w.rn_reflw[1](i) = static_cast<float>(x.iv(r, 15));
  }
}

void starting_profile_from_first_reflection() {
  RietWork& w = rietwork;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) w.rn_refl5(i, 5, 1) = extrset.profile_range;
  const int p = std::max(1, rietphase.n_phases);
  if (rietphase.nrefl(p) >= 1) {
    const int code = rietglob.profile_code(p);
    const float fwhm = w.rn_extr_fwhm(1, p);
    rietprof.profile(kWidthW, p) = code == kRietLorentzian ? 1.0f : fwhm * fwhm;
    const float x = phrefl(1, 2, p);
    const float t = static_cast<float>(std::tan(0.5 * x * kDeg));
    float& m0 = rietprof.profile(kM0, p);
    float& m1 = rietprof.profile(kM1, p);
    float& m2 = rietprof.profile(kM2, p);
    if (code == kRietPearson7) {
      m0 = m0 + m1 / x + m2 / (x * x);
      if (m0 < 1.0f) m0 = 1.0f;
    } else if (code == kRietPseudoVoigt) {
      m0 = m0 + m1 * t + m2 * t * t;
    }
    if (code == kRietPearson7 || code == kRietPseudoVoigt) m1 = m2 = 0.0f;
  }
  run_starting_checks(1);
}

void reset_calculated_pattern() {
  const int n = std::min(rietphase.npts, counts.rows());
  const float z = rietglob.zero();
  for (int i = 1; i <= n; ++i) {
    rc_calc(i) = 0.0f;
    rc_tth_corr(i) = rc_tth(i) - 2.0f * z;
  }
  RietWork& w = rietwork;
  if (w.rn_point3.allocated())
    for (int i = 1; i <= w.rn_point3.extent(1); ++i) w.rn_point3(i, 1) = 0.0f;
}

void scale_to_observed() {
  reset_calculated_pattern();
  const int nph = rietphase.n_phases;
  for (int p = 1; p <= nph; ++p) run_profile_kernel(p);
  RietWork& w = rietwork;
  const int n = std::min(rietphase.npts, counts.rows());
  for (int p = 1; p <= nph; ++p) rietprof.profile(kScale, p) = 1.0f;
  if (w.riet_phase_profile.allocated() && w.riet_phase_profile.extent(1) >= n && w.riet_phase_profile.extent(2) >= nph)
    for (int p = 1; p <= nph; ++p)
      for (int i = 1; i <= n; ++i) rc_calc(i) += w.riet_phase_profile(i, p);
  double num = 0.0, den = 0.0;
  for (int i = 1; i <= n; ++i) {
    num += static_cast<double>(rc_obs_copy(i)) - rc_bkg(i);
    den += rc_calc(i);
  }
  const float d = den > 0.0 ? static_cast<float>(num / den) : 1.0f;
  for (int p = 1; p <= nph; ++p) {
    rietprof.profile(kScale, p) = d;
    rietagree.phase_active(p) = 1;
  }
  // The phase profiles stay: the agreement sums Scale x profile over the
  // active phases into the calculated column.
  reset_calculated_pattern();
  run_agreement_indices(0);
}

void recompute_pattern() {
  reset_calculated_pattern();
  run_background_curve();
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    rietagree.phase_active(p) = 1;
    run_profile_kernel(p);
  }
  run_agreement_indices(0);
}

void lorentz_factors(int p) {
  RietWork& w = rietwork;
  const bool polarised = datasets.neutron_data != 1 && rietphase.polarisation_switch == 1;
  const double pol = polarised ? rietphase.polarisation : 0.0;
  const int passes = rietagree.n_wavelengths != 0.0f ? 2 : 1;
  for (int pass = 1; pass <= passes; ++pass) {
    for (int i = 1; i <= rietphase.nrefl(p); ++i) {
      const double tth = phrefl(i, pass == 1 ? 2 : 5, p);
      const double th = 0.5 * tth * kDeg;
      const double s = std::sin(th), c = std::cos(th);
      const double c2 = std::cos(2.0 * th);
      const double num = 1.0 + pol * c2 * c2;
      const double den = 2.0 * s * s * c;
      if (den <= 0.0) {
        w.rn_lorentz(i, pass, p) = 0.0f;
        w.rn_refl7(i, 5 + pass, p) = 0.0f;
        continue;
      }
      const double dnum = -2.0 * pol * std::sin(4.0 * th);
      const double dden = 2.0 * s * (2.0 * c * c - s * s);
      w.rn_lorentz(i, pass, p) = static_cast<float>(num / den);
      w.rn_refl7(i, 5 + pass, p) = static_cast<float>((dnum * den - num * dden) / (den * den));
    }
  }
}

void set_phase_cell(int p) {
  CellPar& cp = cellpar;
  cp.a = rietprof.cell(1, p);
  cp.b = rietprof.cell(2, p);
  cp.c = rietprof.cell(3, p);
  cp.alpha = rietprof.cell(4, p);
  cp.beta = rietprof.cell(5, p);
  cp.gamma = rietprof.cell(6, p);
  for (int k = 1; k <= 6; ++k) rietphase.free_cell(k, p) = 1;
  const int system = symblock.crystal_system;
  auto fix = [&](std::initializer_list<int> ks) {
    for (int k : ks) rietphase.free_cell(k, p) = 0;
  };
  // The angles the system fixes, in degrees before the reciprocal cell.
  switch (system) {
    case 2: cp.alpha = cp.gamma = 90.0f; fix({4, 6}); break;
    case 3: cp.alpha = cp.beta = cp.gamma = 90.0f; fix({4, 5, 6}); break;
    case 4: cp.alpha = cp.beta = cp.gamma = 90.0f; fix({2, 4, 5, 6}); break;
    case 5: cp.alpha = cp.beta = 90.0f; cp.gamma = 120.0f; fix({2, 4, 5, 6}); break;
    case 6: cp.alpha = cp.beta = cp.gamma = 90.0f; fix({2, 3, 4, 5, 6}); break;
    default: break;
  }
  reciprocal_cell();
  switch (system) {
    case 2: cp.cos_alphastar = cp.cos_gammastar = 0.0f; break;
    case 3: case 4: case 6: cp.cos_alphastar = cp.cos_betastar = cp.cos_gammastar = 0.0f; break;
    case 5: cp.cos_alphastar = cp.cos_betastar = 0.0f; break;
    default: break;
  }
  int nfree = 0;
  for (int k = 1; k <= 6; ++k) nfree += rietphase.free_cell(k, p);
  rietphase.n_free_cell(p) = nfree;
  const float recip[6] = {cp.astar, cp.bstar, cp.cstar, cp.cos_alphastar, cp.cos_betastar, cp.cos_gammastar};
  for (int k = 1; k <= 6; ++k) rietphase.recip(k, p) = recip[k - 1];
  // The quarter reciprocal metric: h.G.h gives s^2 directly.
  const double as = cp.astar, bs = cp.bstar, cs = cp.cstar;
  const double m[6] = {as * as / 4.0,
                       bs * bs / 4.0,
                       cs * cs / 4.0,
                       2.0 * as * bs * cp.cos_gammastar / 4.0,
                       2.0 * as * cs * cp.cos_betastar / 4.0,
                       2.0 * bs * cs * cp.cos_alphastar / 4.0};
  const double lambda = rietphase.lambda1;
  for (int i = 1; i <= rietphase.nrefl(p); ++i) {
    const double h = phhkl(i, 1, p), k = phhkl(i, 2, p), l = phhkl(i, 3, p);
    const double s2 = h * h * m[0] + k * k * m[1] + l * l * m[2] + h * k * m[3] + h * l * m[4] + k * l * m[5];
    const double sn = std::min(1.0, lambda * std::sqrt(std::max(0.0, s2)));
    phrefl(i, 3, p) = static_cast<float>(s2);
    phrefl(i, 2, p) = static_cast<float>(2.0 * std::asin(sn) / kDeg);
    phrefl(i, 5, p) = two_theta_second_wavelength(static_cast<float>(s2));
  }
}

void relative_intensities(int p) {
  RietWork& w = rietwork;
  const int n = rietphase.nrefl(p);
  float largest = -1.0e8f;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 1; i <= n; ++i) {
      const float f = phrefl(i, 1, p);
      float po = 0.0f;
      for (int k = 1; k <= kPoPlanes; ++k) po += rietprof.po_g2(k, p) * w.rn_pofactor(i, k, p);
      const float inten = static_cast<float>(phhkl(i, 4, p)) * f * f * po * w.rn_lorentz(i, 1, p) * w.rn_corr(i, 1, p);
      if (pass == 0) {
        largest = std::max(largest, inten);
      } else {
        // A phase whose every intensity is 0 (no atoms, every |F| below the
        // floor, a Le Bail start) has no relative intensities: factor 1.
        phrefl(i, 8, p) = largest > 0.0f ? 1.0f + inten / largest : 1.0f;
      }
    }
  }
}

void setup_phase_reflections() {
  RietWork& w = rietwork;
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    for (int i = 1; i <= rietphase.nrefl(p); ++i) {
      w.rn_pofactor(i, 1, p) = 1.0f;
      w.rn_pofactor(i, 2, p) = 0.0f;
      w.rn_pofactor(i, 3, p) = 0.0f;
      w.rn_corr(i, 1, p) = 1.0f;
      w.rn_corr(i, 2, p) = 1.0f;
      for (int k = 1; k <= 3; ++k) {
        w.rn_dpo1(i, k, p) = 0.0f;
        w.rn_dpo2(i, k, p) = 0.0f;
      }
      for (int c = 4; c <= 7; ++c) w.rn_refl7(i, c, p) = 0.0f;
    }
    // The positions of the phase cell first, so that |F| and the Lorentz
    // factors are those of the reflections where the profile puts them.
    set_phase_cell(p);
    phase_to_species(p);
    phase_to_atom_list(p);
    phase_structure_factors(p, 0);
    lorentz_factors(p);
    relative_intensities(p);
  }
}

}  // namespace pulx
