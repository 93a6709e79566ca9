#include "rietveld/le_bail.h"

#include <algorithm>
#include <cmath>

#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

// The smallest intensity a reflection must exceed to be partitioned.
constexpr float kLeastIntensity = 1.1920929e-07f;

float percent(double num, double den) { return den != 0.0 ? static_cast<float>(100.0 * num / den) : 0.0f; }

}  // namespace

float& le_bail_fobs(int i, int c, int p) { return rietwork.rn_refl4(i, c, p); }

void le_bail_intensities(int p) {
  const int nrefl = rietphase.nrefl(p);
  for (int i = 1; i <= nrefl; ++i)
    for (int c = 1; c <= 4; ++c) le_bail_fobs(i, c, p) = 0.0f;
  const double scale = rietprof.profile(kScale, p);
  for (int pass = 1; pass <= profile_passes(); ++pass) {
    for (int i = 1; i <= nrefl; ++i) {
      const StoredProfile r = stored_profile(i, pass, p);
      if (!(r.intensity > kLeastIntensity)) continue;
      double iobs = 0.0;
      for (int j = r.j1; j <= r.j2; ++j) {
        const double ycalc = rc_calc(j);
        if (!(ycalc > 0.0)) continue;
        const double net = std::max(0.0, static_cast<double>(rc_obs(j)) - rc_bkg(j));
        iobs += net * scale * r.intensity * stored_profile_value(r, rc_tth_corr(j) - r.tth) / ycalc;
      }
      iobs = std::max(0.0, iobs);
      const double f = phrefl(i, 1, p);
      const double per_f2 = f != 0.0 ? r.intensity / (f * f) : 0.0;
      le_bail_fobs(i, pass, p) = per_f2 > 0.0 ? static_cast<float>(std::sqrt(iobs / per_f2)) : 0.0f;
      le_bail_fobs(i, pass + 2, p) = static_cast<float>(iobs);
    }
  }
  phase_r_values(p, 1, nrefl);
}

void phase_r_values(int p, int first, int last) {
  double fo = 0.0, fc = 0.0;
  for (int k = first; k <= last; ++k) {
    fo += le_bail_fobs(k, 1, p);
    fc += phrefl(k, 1, p);
  }
  const double c = fc != 0.0 ? fo / fc : 0.0;
  double d1 = 0.0, d2 = 0.0;
  for (int k = first; k <= last; ++k) {
    d1 += std::fabs(le_bail_fobs(k, 1, p) - c * phrefl(k, 1, p));
    d2 += std::fabs(le_bail_fobs(k, 2, p) - c * phrefl(k, 1, p));
  }
  rietagree.R_F(p) = percent(d1, fo);
  if (rietagree.n_wavelengths == 2.0f) rietagree.R_F_2(p) = percent(d2, fo);
  // R-Bragg on the reflection's whole intensity: with a doublet the observed
  // and calculated intensities of its two lines are added, so the figure
  // means the same with one line or two.
  const bool doublet = profile_passes() == 2;
  const auto observed = [&](int k) {
    return static_cast<double>(le_bail_fobs(k, 3, p)) + (doublet ? le_bail_fobs(k, 4, p) : 0.0f);
  };
  const auto calculated = [&](int k) {
    return static_cast<double>(rietwork.rn_inten(k, 1, p)) + (doublet ? rietwork.rn_inten(k, 2, p) : 0.0f);
  };
  double io = 0.0, ic = 0.0;
  for (int k = first; k <= last; ++k) {
    io += observed(k);
    ic += calculated(k);
  }
  const double c2 = ic != 0.0 ? io / ic : 0.0;
  double d = 0.0;
  for (int k = first; k <= last; ++k) d += std::fabs(observed(k) - c2 * calculated(k));
  rietagree.R_Bragg(p) = percent(d, io);
}

void structure_r_values() {
  for (int p = 1; p <= std::min(rietphase.n_phases, kRietPhases) && rietagree.phase_active(p) != 0; ++p)
    le_bail_intensities(p);
}

}  // namespace pulx
