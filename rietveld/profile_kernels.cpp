#include "rietveld/profile_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/listing.h"
#include "core/fixed_format.h"
#include "numeric/special_functions.h"
#include "rietveld/agreement_indices.h"
#include "rietveld/background_curve.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
// Heights of the unit-area Gaussian and Lorentzian of unit FWHM.
const double kGaussHeight = std::sqrt(static_cast<double>(k4Ln2) / std::numbers::pi);
constexpr double kLorentzHeight = 2.0 / std::numbers::pi;

// v limited to [lo, hi]; a value that is not a number takes the low limit.
double limited(double v, double lo, double hi) {
  if (v > hi) return hi;
  return v >= lo ? v : lo;
}

int points() { return std::min(rietphase.npts, counts.rows()); }

// The working copies of the profile words of one reflection: the record,
// each word whose anisotropic flag is on replaced by d^2 sum c_k h_k.
struct Words {
  double m0, m1, m2, W, V, U;
};

Words reflection_words(int p, int i, int code) {
  const auto word = [&](int w) { return static_cast<double>(rietprof.profile(w, p)); };
  Words v{word(kM0), word(kM1), word(kM2), word(kWidthW), word(kWidthV), word(kWidthU)};
  if (rietctl.aniso_switch(p) <= 0) return v;
  aniso_hvec_setup(p, i);
  const double f = 1.0 / (4.0 * static_cast<double>(phrefl(i, 3, p)));
  const auto aniso = [&](int first) {
    double s = 0.0;
    for (int k = 1; k <= 6; ++k) s += word(first + k - 1) * static_cast<double>(rietctl.aniso_hvec(k));
    return f * s;
  };
  const bool shape = code == kRietPearson7 || code == kRietPseudoVoigt;
  if (rietctl.aniso_width_flag(1, p) > 0) v.W = aniso(kAnisoW);
  if (rietctl.aniso_width_flag(2, p) > 0) v.V = aniso(kAnisoV);
  if (code != kRietLorentzian && rietctl.aniso_width_flag(3, p) > 0) v.U = aniso(kAnisoU);
  if (shape && rietctl.aniso_shape_flag(1, p) > 0) v.m0 = aniso(kAnisoM0);
  if (shape && rietctl.aniso_shape_flag(2, p) > 0) v.m1 = aniso(kAnisoM1);
  if (shape && rietctl.aniso_shape_flag(3, p) > 0) v.m2 = aniso(kAnisoM2);
  return v;
}

std::string kernel_fault;
bool kernel_fault_seen = false;

// The kernel of one code for phase p.
void run_kernel(int p, int code) {
  RietWork& w = rietwork;
  const int npts = points();
  const bool have_profile = w.riet_phase_profile.allocated() && w.riet_phase_profile.extent(1) >= npts &&
                            w.riet_phase_profile.extent(2) >= p;
  if (!have_profile) return;
  for (int j = 1; j <= npts; ++j) w.riet_phase_profile(j, p) = 0.0f;
  const bool zero_column = w.rn_point3.allocated() && w.rn_point3.extent(1) >= npts;
  const double A = rietprof.profile(kAsym, p);
  const double scale = rietprof.profile(kScale, p);
  const double g[3] = {rietprof.po_g2(1, p), rietprof.po_g2(2, p), rietprof.po_g2(3, p)};
  const double lo = rietphase.shape_low(p), hi = rietphase.shape_high(p);
  const int nrefl = rietphase.nrefl(p);
  for (int pass = 1; pass <= profile_passes(); ++pass) {
    const double weight = pass_weight(pass);
    for (int i = 1; i <= nrefl; ++i) {
      const Words v = reflection_words(p, i, code);
      const double x = pass_position(i, pass, p);
      const double theta = 0.5 * x * kRad;
      const double t = std::tan(theta);
      double H;
      if (code == kRietLorentzian) {
        H = limited(v.W * t + v.V / std::cos(theta), 0.001, 10.0);
      } else {
        H = std::sqrt(limited(v.U * t * t + v.V * t + v.W, 0.0001, 10.0));
      }
      // Everything below from the width as it is stored.
      H = static_cast<float>(H);
      double shape = 0.0;
      double c[5] = {0, 0, 0, 0, 0};
      if (code == kRietPearson7) {
        double m = v.m0 + v.m1 / x + v.m2 / (x * x);
        if (m < lo) m = lo;
        if (m > hi) m = hi;
        const float mf = static_cast<float>(m);
        shape = mf;
        const double R = gamma_function(mf) / gamma_function(mf - 0.5f);
        const double psi1 = digamma(static_cast<double>(mf));
        const double psi2 = digamma(static_cast<double>(mf) - 0.5);
        if (!std::isfinite(R) || std::isnan(psi1) || std::isnan(psi2)) {
          note_kernel_fault("the Pearson VII exponent of reflection" + ff::i(i, 6) + " of phase" + ff::i(p, 3) +
                            (std::isnan(m) ? std::string(" is not a number") : " is" + ff::e(m, 12, 4)));
          // The reflection adds nothing, and what the later evaluations
          // read of it is zero.
          w.rn_inten(i, pass, p) = 0.0f;
          for (int k = 1; k <= 4; ++k) profile_constant(i, k, pass, p) = 0.0f;
          continue;
        }
        const double u1 = std::pow(2.0, 1.0 / shape) - 1.0;
        c[1] = R;
        c[2] = R * (psi1 - psi2);
        c[3] = 2.0 * std::sqrt(u1 / std::numbers::pi) / H;
        c[4] = 4.0 * u1 / (H * H);
      } else {
        if (code == kRietPseudoVoigt) {
          double eta = v.m0 + v.m1 * t + v.m2 * t * t;
          if (eta > hi) eta = hi;
          if (eta < lo) eta = lo;
          shape = static_cast<float>(eta);
        }
        if (code != kRietLorentzian) {
          c[1] = kGaussHeight / H;
          c[2] = static_cast<double>(k4Ln2) / (H * H);
        }
        if (code != kRietGaussian) {
          c[3] = kLorentzHeight / H;
          c[4] = 4.0 / (H * H);
        }
      }
      if (code == kRietPearson7 || code == kRietPseudoVoigt) w.rn_shape(i, pass, p) = static_cast<float>(shape);
      w.rn_fwhm(i, pass, p) = static_cast<float>(H);
      for (int k = 1; k <= 4; ++k) profile_constant(i, k, pass, p) = static_cast<float>(c[k]);
      // The row and the constants as the later evaluations read them back.
      double cs[5];
      for (int k = 1; k <= 4; ++k) cs[k] = profile_constant(i, k, pass, p);
      const ProfileRow row = row_from_constants(code, cs, shape);

      double P = 0.0;
      for (int q = 1; q <= kPoPlanes; ++q) P += g[q - 1] * w.rn_pofactor(i, q, p);
      const double F = phrefl(i, 1, p);
      const double I = static_cast<double>(phhkl(i, 4, p)) * F * F * P * w.rn_lorentz(i, pass, p) *
                       w.rn_corr(i, pass, p) * weight;
      w.rn_inten(i, pass, p) = static_cast<float>(I);

      const double hw = H * (static_cast<double>(w.rn_refl5(i, 5, p)) * phrefl(i, 7, p));
      int j1 = 1, j2 = 0;
      profile_window(x, hw, j1, j2);
      const double sI = scale * I;
      for (int j = j1; j <= j2; ++j) {
        const double d = rc_tth_corr(j) - x;
        double phi, S, D;
        if (code == kRietPearson7) {
          phi = profile_shape(kPearsonVII, row, d, 0.0);
          S = asymmetry_factor(kPearsonVII, row, d, A, t);
          const double K = row[1];
          const double B = 1.0 + K * d * d, Q = 1.0 / K + d * d, sq = std::sqrt(Q);
          D = phi * d * (4.0 * K * shape * S / B - 6.0 * A * d * (sq - d * d / sq) / (Q * Q));
        } else {
          const double s = d < 0.0 ? -1.0 : 1.0;
          S = asymmetry_factor(code, row, d, A, t);
          if (code == kRietGaussian) {
            phi = profile_shape(kGaussian, row, d, 0.0);
            D = 4.0 * cs[2] * d * phi * S + 4.0 * A * s * d * phi / t;
          } else if (code == kRietLorentzian) {
            phi = profile_shape(kLorentzian, row, d, 0.0);
            const double B = 1.0 + cs[4] * d * d;
            D = 4.0 * cs[4] * d * phi * S / B + 4.0 * A * s * d * phi / t;
          } else {
            const double G = cs[1] * std::exp(-cs[2] * d * d);
            const double B = 1.0 + cs[4] * d * d;
            const double L = cs[3] / B;
            phi = profile_shape(kPseudoVoigt, row, d, shape);
            D = S * (4.0 * cs[2] * d * (1.0 - shape) * G + 4.0 * cs[4] * d * shape * L / B) + 4.0 * A * s * d * phi / t;
          }
        }
        w.riet_phase_profile(j, p) += static_cast<float>(I * phi * S);
        if (zero_column) w.rn_point3(j, 1) += static_cast<float>(sI * D);
      }
    }
  }
}

}  // namespace

void note_kernel_fault(const std::string& what) {
  if (kernel_fault_seen) return;
  kernel_fault_seen = true;
  kernel_fault = what;
  listing_line(" The Rietveld computation met a value it cannot use: " + what);
}

bool kernel_fault_noted() { return kernel_fault_seen; }

const std::string& kernel_fault_text() { return kernel_fault; }

void clear_kernel_fault() {
  kernel_fault_seen = false;
  kernel_fault.clear();
}

int profile_passes() { return alpha2_switch() != 0.0f ? 2 : 1; }

float pass_position(int i, int pass, int p) { return phrefl(i, pass == 1 ? 2 : 5, p); }

float pass_weight(int pass) { return pass == 1 ? 1.0f : rietphase.alpha2_ratio; }

float& profile_constant(int i, int c, int pass, int p) {
  return pass == 1 ? rietwork.rn_refl5(i, c, p) : rietwork.rn_refl5_alpha2(i, c, p);
}

void profile_window(double tth, double hw, int& j1, int& j2) {
  j1 = 1;
  j2 = 0;
  const int npts = points();
  const double step = rietphase.step;
  if (npts < 1 || !(step > 0.0)) return;
  const double t0 = static_cast<double>(rietphase.first_tth) - 2.0 * static_cast<double>(rietglob.zero());
  const double a = std::floor((tth - hw - t0) / step + 1.0);
  const double b = std::ceil((tth + hw - t0) / step + 1.0);
  if (!(a <= b)) return;  // not a number
  j1 = a < 1.0 ? 1 : (a > npts ? npts + 1 : static_cast<int>(a));
  j2 = b > npts ? npts : (b < 1.0 ? 0 : static_cast<int>(b));
}

ProfileRow row_from_constants(int code, const double c[5], double shape) {
  ProfileRow row{};
  switch (code) {
    case kRietPearson7:
      row = {static_cast<float>(c[3]), static_cast<float>(c[4]), static_cast<float>(shape), static_cast<float>(c[1]), 0.0f,
             0.0f};
      break;
    case kRietGaussian:
      row = {static_cast<float>(c[1]), static_cast<float>(c[2]), 0.0f, 0.0f, 0.0f, 0.0f};
      break;
    case kRietLorentzian:
      row = {static_cast<float>(c[3]), static_cast<float>(c[4]), 0.0f, 0.0f, 0.0f, 0.0f};
      break;
    case kRietPseudoVoigt:
      row = {static_cast<float>(c[3]), static_cast<float>(c[4]), static_cast<float>(c[1]), static_cast<float>(c[2]), 0.0f,
             0.0f};
      break;
    default:
      break;
  }
  return row;
}

StoredProfile stored_profile(int i, int pass, int p) {
  RietWork& w = rietwork;
  StoredProfile r;
  r.code = rietglob.profile_code(p);
  r.tth = pass_position(i, pass, p);
  r.theta = 0.5 * r.tth * kRad;
  r.tan_theta = std::tan(r.theta);
  r.cos_theta = std::cos(r.theta);
  r.H = w.rn_fwhm(i, pass, p);
  r.shape = r.code == kRietPearson7 || r.code == kRietPseudoVoigt ? w.rn_shape(i, pass, p) : 0.0f;
  r.asym = rietprof.profile(kAsym, p);
  for (int k = 1; k <= 4; ++k) r.c[k] = profile_constant(i, k, pass, p);
  r.row = row_from_constants(r.code, r.c, r.shape);
  r.intensity = w.rn_inten(i, pass, p);
  r.window_factor = static_cast<double>(w.rn_refl5(i, 5, p)) * phrefl(i, 7, p);
  profile_window(r.tth, r.H * r.window_factor, r.j1, r.j2);
  return r;
}

double stored_profile_value(const StoredProfile& r, double delta) {
  static constexpr ProfileCode codes[5] = {kPearsonVII, kPearsonVII, kGaussian, kLorentzian, kPseudoVoigt};
  if (r.code < 1 || r.code > 4) return 0.0;
  return reflection_profile(codes[r.code], r.row, delta, r.asym, r.tan_theta, r.shape);
}

void pearson7_profile(int p) { run_kernel(p, kRietPearson7); }
void gaussian_profile(int p) { run_kernel(p, kRietGaussian); }
void lorentzian_profile(int p) { run_kernel(p, kRietLorentzian); }
void pseudo_voigt_profile(int p) { run_kernel(p, kRietPseudoVoigt); }

void phase_profile_kernel(int p) {
  switch (rietglob.profile_code(p)) {
    case kRietPearson7: pearson7_profile(p); break;
    case kRietGaussian: gaussian_profile(p); break;
    case kRietLorentzian: lorentzian_profile(p); break;
    case kRietPseudoVoigt: pseudo_voigt_profile(p); break;
    default: break;
  }
}

void zero_deriv_setup() { reset_calculated_pattern(); }

void aniso_hvec_setup(int p, int i) {
  const double h = phhkl(i, 1, p), k = phhkl(i, 2, p), l = phhkl(i, 3, p);
  const double as = cellpar.astar, bs = cellpar.bstar, cs = cellpar.cstar;
  const double v[6] = {h * as * h * as, k * bs * k * bs, l * cs * l * cs, 2.0 * h * k * as * bs, 2.0 * h * l * as * cs,
                       2.0 * k * l * bs * cs};
  for (int q = 1; q <= 6; ++q) rietctl.aniso_hvec(q) = static_cast<float>(v[q - 1]);
}

void all_phase_profiles() {
  zero_deriv_setup();
  calc_background_curve();
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    rietagree.phase_active(p) = 1;
    phase_profile_kernel(p);
  }
  compute_agreement_indices(0);
}

void calc_phase_profiles(int n_refined) {
  zero_deriv_setup();
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    if (rietagree.phase_active(p) == 0) continue;
    // A Le Bail phase's intensities change at every cycle, whatever is refined.
    bool refined = rietglob.refine_zero == 1 || rietprof.le_bail(p) == 1;
    for (int c = kCatCell; c <= kCatTotal; ++c) refined = refined || rietphase.category(c, p) != 0;
    if (refined) phase_profile_kernel(p);
  }
  compute_agreement_indices(n_refined);
}

void refresh_phase_profiles() {
  zero_deriv_setup();
  RietWork& w = rietwork;
  const int npts = points();
  const int nph = std::min(rietphase.n_phases, w.riet_phase_profile.allocated() ? w.riet_phase_profile.extent(2) : 0);
  for (int p = 1; p <= nph; ++p) {
    for (int j = 1; j <= npts; ++j) w.riet_phase_profile(j, p) = 0.0f;
    phase_profile_kernel(p);
  }
  double obs = 0.0, calc = 0.0;
  for (int j = 1; j <= npts; ++j) {
    obs += static_cast<double>(rc_obs(j)) - rc_bkg(j);
    for (int p = 1; p <= nph; ++p) calc += w.riet_phase_profile(j, p);
  }
  const float scale = calc > 0.0 ? static_cast<float>(obs / calc) : 1.0f;
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    rietagree.phase_active(p) = 1;
    rietprof.profile(kScale, p) = scale;
  }
  zero_deriv_setup();
  compute_agreement_indices(0);
}

void reflection_window_factors(int p) {
  RietWork& w = rietwork;
  const int n = rietphase.nrefl(p);
  const double g[3] = {rietprof.po_g2(1, p), rietprof.po_g2(2, p), rietprof.po_g2(3, p)};
  auto intensity = [&](int i) {
    double P = 0.0;
    for (int q = 1; q <= kPoPlanes; ++q) P += g[q - 1] * w.rn_pofactor(i, q, p);
    const double F = phrefl(i, 1, p);
    return static_cast<double>(phhkl(i, 4, p)) * F * F * P * w.rn_lorentz(i, 1, p) * w.rn_corr(i, 1, p);
  };
  double largest = 0.0;
  for (int i = 1; i <= n; ++i) largest = std::max(largest, intensity(i));
  for (int i = 1; i <= n; ++i)
    phrefl(i, 7, p) = largest > 0.0 ? static_cast<float>(1.0 + intensity(i) / largest) : 1.0f;
}

}  // namespace pulx
