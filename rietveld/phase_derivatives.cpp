#include "rietveld/phase_derivatives.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "rietveld/cell_derivatives.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

constexpr double kLn2 = std::numbers::ln2;
// Degrees of 2-theta per radian of theta, halved: a peak moves by
// d(delta)/d(theta) = -2 kDeg.
constexpr double kDeg = 180.0 / std::numbers::pi;

int points() { return std::min(rietphase.npts, counts.rows()); }

bool fits(const ModuleTable<float>& t, int n1, int n2, int p) {
  return t.allocated() && t.extent(1) >= n1 && t.extent(2) >= n2 && t.extent(3) >= p;
}

// The per-point values one profile code gives.
struct PointTerms {
  double phi = 0, S = 1;
  double dH = 0;      // codes 1, 2, 4: dY/dH^2; code 3: dY/dH (Y = Scale I Phi S)
  double dA = 0;      // dY/dA
  double dshape = 0;  // dY/dm or dY/deta
  double D = 0;       // d(I Phi S)/d(theta), the cell part without the P.O. angle term
  double Ch = 0;      // d(I Phi S)/dH
};

// What one reflection and pass fix for every point.
struct ReflectionTerms {
  int code;
  double scale, A, I, H, t, sin_theta, cos_theta, shape;
  double c[5];
  ProfileRow row;
  // Pearson VII.
  double u = 0, k0 = 0, am = 0, bm = 0, rr = 0;
  // The cell part.
  bool cell = false;
  double Hp = 0, mp = 0, k0p = 0, etap = 0, ln_rate = 0;
};

PointTerms point_terms(const ReflectionTerms& r, double d) {
  PointTerms v;
  const double H = r.H, H2 = H * H, A = r.A, I = r.I;
  const double sI = r.scale * I;
  const double s = d < 0.0 ? -1.0 : 1.0;
  const double d2 = d * d;
  switch (r.code) {
    case kRietPearson7: {
      const double K = r.row[1], m = r.shape;
      v.phi = profile_shape(kPearsonVII, r.row, d, 0.0);
      v.S = asymmetry_factor(kPearsonVII, r.row, d, A, r.t);
      const double B = 1.0 + K * d2, Q = 1.0 / K + d2, sq = std::sqrt(Q);
      const double Q15 = Q * sq, Q25 = Q * Q * sq, lnB = std::log(B);
      const double Yp = sI * v.phi;
      v.dH = Yp / (2.0 * H2) * ((2.0 * K * m * d2 / B - 1.0) * v.S - 3.0 * A * d * d2 / (K * Q25));
      v.dshape = Yp * ((r.bm * d2 / (H2 * B) + r.rr - r.am - lnB) * v.S -
                       1.5 * A * d * d2 * r.bm / (m * K * K * H2 * Q25));
      v.dA = Yp * d * d2 / Q15;
      if (r.cell) {
        const double Sp = -3.0 * A * d2 *
                          (2.0 * kDeg * Q + 0.5 * d * ((2.0 * H * r.Hp * r.k0 - H2 * r.k0p) / (r.k0 * r.k0) - 4.0 * kDeg * d)) /
                          Q25;
        const double phip = v.phi * ((m * d / (B * H2)) * (4.0 * kDeg * r.k0 + (2.0 * r.k0 * r.Hp / H - r.k0p) * d) +
                                     (r.rr - r.am - lnB) * r.mp - r.Hp / H);
        v.D = I * (r.ln_rate * v.phi * v.S + v.phi * Sp + v.S * phip);
        v.Ch = I * (v.S * (v.phi / H) * (2.0 * K * m * d2 / B - 1.0) - 3.0 * A * d * d2 * v.phi / (K * H * Q25));
      }
      break;
    }
    case kRietGaussian: {
      const double kG = r.c[2];
      const double G = profile_shape(kGaussian, r.row, d, 0.0);
      v.phi = G;
      v.S = asymmetry_factor(kGaussian, r.row, d, A, r.t);
      v.dH = sI * v.S * G * (2.0 * kG * d2 - 1.0) / (2.0 * H2);
      v.dA = -sI * G * s * d2 / r.t;
      if (r.cell) {
        const double Sp = s * A * d * (4.0 * kDeg / r.t + d / (r.sin_theta * r.sin_theta));
        const double phip = G * (2.0 * kG * d * (d * r.Hp / H + 2.0 * kDeg) - r.Hp / H);
        v.D = I * (r.ln_rate * v.phi * v.S + v.phi * Sp + v.S * phip);
        v.Ch = I * v.S * (G / H) * (2.0 * kG * d2 - 1.0);
      }
      break;
    }
    case kRietLorentzian: {
      const double kL = r.c[4];
      const double B = 1.0 + kL * d2;
      const double L = profile_shape(kLorentzian, r.row, d, 0.0);
      v.phi = L;
      v.S = asymmetry_factor(kLorentzian, r.row, d, A, r.t);
      v.dH = sI * v.S * L * (2.0 * kL * d2 / B - 1.0) / H;
      v.dA = -sI * L * s * d2 / r.t;
      if (r.cell) {
        const double Sp = s * A * d * (4.0 * kDeg / r.t + d / (r.sin_theta * r.sin_theta));
        const double phip = L * ((2.0 * kL * d / B) * (d * r.Hp / H + 2.0 * kDeg) - r.Hp / H);
        v.D = I * (r.ln_rate * v.phi * v.S + v.phi * Sp + v.S * phip);
        v.Ch = I * v.S * (L / H) * (2.0 * kL * d2 / B - 1.0);
      }
      break;
    }
    case kRietPseudoVoigt: {
      const double kG = r.c[2], kL = r.c[4], eta = r.shape;
      const double B = 1.0 + kL * d2;
      ProfileRow g{r.row[2], r.row[3], 0.0f, 0.0f, 0.0f, 0.0f};
      const double G = profile_shape(kGaussian, g, d, 0.0);
      const double L = profile_shape(kLorentzian, r.row, d, 0.0);
      v.phi = (1.0 - eta) * G + eta * L;
      v.S = asymmetry_factor(kPseudoVoigt, r.row, d, A, r.t);
      const double wl = eta * L * (2.0 * kL * d2 / B - 1.0), wg = (1.0 - eta) * G * (2.0 * kG * d2 - 1.0);
      v.dH = sI * v.S * (wl + wg) / (2.0 * H2);
      v.dshape = sI * v.S * (L - G);
      v.dA = -sI * v.phi * s * d2 / r.t;
      if (r.cell) {
        const double Sp = s * A * d * (4.0 * kDeg / r.t + d / (r.sin_theta * r.sin_theta));
        const double phip = r.etap * (L - G) + eta * L * ((2.0 * kL * d / B) * (d * r.Hp / H + 2.0 * kDeg) - r.Hp / H) +
                            (1.0 - eta) * G * (2.0 * kG * d * (d * r.Hp / H + 2.0 * kDeg) - r.Hp / H);
        v.D = I * (r.ln_rate * v.phi * v.S + v.phi * Sp + v.S * phip);
        v.Ch = I * v.S * (wl + wg) / H;
      }
      break;
    }
    default:
      break;
  }
  return v;
}

void profile_member(int p, int code) {
  RietWork& w = rietwork;
  const int npts = points();
  const int nprof = rietglob.n_profile + rietglob.n_aniso;
  const bool shaped = code == kRietPearson7 || code == kRietPseudoVoigt;
  const bool dprof = fits(w.gr_dprof, npts, std::max(nprof, kProfileWords), p);
  const bool profile_on = dprof && rietphase.category(kCatProfile, p) == 1;
  const bool width_on = dprof && rietphase.category(kCatAnisoWidth, p) == 1;
  const bool shape_on = dprof && shaped && rietphase.category(kCatAnisoShape, p) == 1;
  const bool cell_on = fits(w.gr_dcell, npts, 6, p) && rietphase.category(kCatCell, p) == 1;
  const int planes = std::clamp(rietprof.n_po_planes(p), 0, kPoPlanes);
  const bool g1_on = fits(w.gr_dpo1, npts, kPoPlanes, p) && rietphase.category(kCatG1, p) > 0;
  const bool g2_on = fits(w.gr_dpo2, npts, kPoPlanes, p) && rietphase.category(kCatG2, p) > 0;
  if (!profile_on && !width_on && !shape_on && !cell_on && !g1_on && !g2_on) return;
  const bool aniso_cell = cell_on && rietctl.aniso_switch(p) > 0;
  const double flag4 = rietref.flag(po_g2_slot(1), p) == 1 ? 1.0 : 0.0;
  const double flag5 = rietref.flag(po_g2_slot(2), p) == 1 ? 1.0 : 0.0;
  const double g[3] = {rietprof.po_g2(1, p), rietprof.po_g2(2, p), rietprof.po_g2(3, p)};
  const double U = rietprof.profile(kWidthU, p), V = rietprof.profile(kWidthV, p), W = rietprof.profile(kWidthW, p);
  const double m1 = rietprof.profile(kM1, p), m2 = rietprof.profile(kM2, p);
  ReflectionTerms r{};
  r.code = code;
  r.scale = rietprof.profile(kScale, p);
  r.A = rietprof.profile(kAsym, p);
  r.cell = cell_on;
  for (int pass = 1; pass <= profile_passes(); ++pass) {
    const double lambda = pass == 1 ? rietphase.lambda1 : rietphase.lambda2;
    for (int i = 1; i <= rietphase.nrefl(p); ++i) {
      const StoredProfile sp = stored_profile(i, pass, p);
      if (sp.j2 < sp.j1) continue;
      const double x = sp.tth;
      r.H = sp.H;
      r.t = sp.tan_theta;
      r.cos_theta = sp.cos_theta;
      r.sin_theta = std::sin(sp.theta);
      r.shape = sp.shape;
      for (int k = 0; k < 5; ++k) r.c[k] = sp.c[k];
      r.row = sp.row;
      const double F = phrefl(i, 1, p);
      double P = 0.0;
      for (int q = 1; q <= kPoPlanes; ++q) P += g[q - 1] * w.rn_pofactor(i, q, p);
      const double Lp = w.rn_lorentz(i, pass, p);
      const double I0 = pass_weight(pass) * static_cast<double>(phhkl(i, 4, p)) * F * F * Lp * w.rn_corr(i, pass, p);
      r.I = I0 * P;
      if (code == kRietPearson7) {
        const double m = r.shape;
        r.u = std::pow(2.0, 1.0 / m);
        r.k0 = 4.0 * (r.u - 1.0);
        r.am = r.u * kLn2 / (2.0 * m * m * (r.u - 1.0));
        r.bm = 4.0 * kLn2 * r.u / m;
        r.rr = r.c[1] != 0.0 ? r.c[2] / r.c[1] : 0.0;
      }
      const double f = 1.0 / (4.0 * static_cast<double>(phrefl(i, 3, p)));
      double h[6] = {0, 0, 0, 0, 0, 0};
      if (width_on || shape_on) {
        aniso_hvec_setup(p, i);
        for (int k = 0; k < 6; ++k) h[k] = f * rietctl.aniso_hvec(k + 1);
      }
      float ds[6] = {0, 0, 0, 0, 0, 0}, an[3] = {0, 0, 0};
      double po_angle = 0.0, to_cell = 0.0;
      if (cell_on) {
        cell_derivatives(i, ds, p, static_cast<float>(r.H), an, static_cast<float>(sp.theta));
        const double c2 = r.cos_theta * r.cos_theta;
        if (code == kRietLorentzian) {
          r.Hp = (W + V * r.sin_theta) / c2;
        } else {
          r.Hp = (2.0 * U * r.t + V) / (2.0 * r.H * c2);
        }
        if (code == kRietPearson7) {
          r.mp = (-2.0 * m1 / (x * x) - 4.0 * m2 / (x * x * x)) * kDeg;
          r.k0p = -(4.0 * r.u * kLn2 / (r.shape * r.shape)) * r.mp;
        } else if (code == kRietPseudoVoigt) {
          r.etap = (m1 + 2.0 * m2 * r.t) / c2;
        }
        r.ln_rate = (Lp != 0.0 ? w.rn_refl7(i, 5 + pass, p) / Lp : 0.0) +
                    (F != 0.0 ? w.rn_refl7(i, 3 + pass, p) / (F * F) : 0.0);
        for (int q = 1; q <= kPoPlanes; ++q) po_angle += g[q - 1] * w.rn_dpo2(i, q, p);
        to_cell = lambda / (2.0 * r.cos_theta);
      }
      const double T[3] = {w.rn_pofactor(i, 1, p), w.rn_pofactor(i, 2, p), w.rn_pofactor(i, 3, p)};
      for (int j = sp.j1; j <= sp.j2; ++j) {
        const double d = rc_tth_corr(j) - x;
        const PointTerms v = point_terms(r, d);
        const double ps = v.phi * v.S;
        if (profile_on || width_on || shape_on) {
          double col[8] = {0, 0, 0, 0, 0, 0, 0, 0};
          if (code == kRietLorentzian) {
            col[1] = v.dH * r.t;
            col[2] = v.dH / r.cos_theta;
          } else {
            col[1] = v.dH;
            col[2] = v.dH * r.t;
            col[3] = v.dH * r.t * r.t;
          }
          col[4] = v.dA;
          if (code == kRietPearson7) {
            col[5] = v.dshape;
            col[6] = v.dshape / x;
            col[7] = v.dshape / (x * x);
          } else if (code == kRietPseudoVoigt) {
            col[5] = v.dshape;
            col[6] = v.dshape * r.t;
            col[7] = v.dshape * r.t * r.t;
          }
          if (profile_on) {
            // Code 3 has no U and no shape, code 2 no shape.
            for (int c = 1; c <= (shaped ? 7 : 4); ++c)
              if (c != 3 || code != kRietLorentzian) w.gr_dprof(j, c, p) += static_cast<float>(col[c]);
          }
          if (width_on) {
            const int groups = code == kRietLorentzian ? 2 : 3;
            for (int gq = 0; gq < groups; ++gq)
              for (int k = 0; k < 6; ++k) w.gr_dprof(j, kAnisoW + 6 * gq + k, p) += static_cast<float>(col[1 + gq] * h[k]);
          }
          if (shape_on) {
            for (int gq = 0; gq < 3; ++gq)
              for (int k = 0; k < 6; ++k) w.gr_dprof(j, kAnisoM0 + 6 * gq + k, p) += static_cast<float>(col[5 + gq] * h[k]);
          }
        }
        if (cell_on) {
          const double base = I0 * ps * po_angle + v.D;
          for (int k = 1; k <= 6; ++k) w.gr_dcell(j, k, p) += static_cast<float>(to_cell * ds[k - 1] * base);
          if (aniso_cell)
            for (int k = 1; k <= 3; ++k) w.gr_dcell(j, k, p) += static_cast<float>(v.Ch * an[k - 1]);
        }
        if (g1_on)
          for (int q = 1; q <= planes; ++q)
            w.gr_dpo1(j, q, p) += static_cast<float>(r.scale * I0 * ps * w.rn_dpo1(i, q, p) * g[q - 1]);
        if (g2_on) {
          const double y0 = r.scale * I0 * ps;
          w.gr_dpo2(j, 1, p) += static_cast<float>(y0 * (T[1] - T[0]) * flag4);
          w.gr_dpo2(j, 2, p) += static_cast<float>(y0 * (T[2] - T[0]) * flag5);
        }
      }
    }
  }
}

void atom_member(int p) {
  RietWork& w = rietwork;
  const int npts = points();
  const int natoms = rietcnt.natoms(p);
  if (natoms < 1) return;
  for (int q = kAtomX; q <= kAtomOcc; ++q)
    if (!fits(patom_table(q), npts, natoms, p)) return;
  // The structure derivatives must hold every reflection and atom of the
  // phase (in the profile-only mode they are (1, 1) and no atom is refined).
  const int nrefl = rietphase.nrefl(p);
  for (const auto& t : w.gr_fatom)
    if (!t.allocated() || t.extent(1) < nrefl || t.extent(2) < natoms || t.extent(3) < p) return;
  const double scale = rietprof.profile(kScale, p);
  const double g[3] = {rietprof.po_g2(1, p), rietprof.po_g2(2, p), rietprof.po_g2(3, p)};
  std::vector<double> v(static_cast<std::size_t>(npts) + 1, 0.0);
  for (int pass = 1; pass <= profile_passes(); ++pass) {
    for (int i = 1; i <= nrefl; ++i) {
      const StoredProfile sp = stored_profile(i, pass, p);
      if (sp.j2 < sp.j1) continue;
      double P = 0.0;
      for (int q = 1; q <= kPoPlanes; ++q) P += g[q - 1] * w.rn_pofactor(i, q, p);
      // I / |F|^2, formed without dividing.
      const double per_f2 = pass_weight(pass) * static_cast<double>(phhkl(i, 4, p)) * P * w.rn_lorentz(i, pass, p) *
                            w.rn_corr(i, pass, p);
      for (int j = sp.j1; j <= sp.j2; ++j)
        v[static_cast<std::size_t>(j)] = scale * per_f2 * stored_profile_value(sp, rc_tth_corr(j) - sp.tth);
      for (int a = 1; a <= natoms; ++a) {
        for (int q = kAtomX; q <= kAtomOcc; ++q) {
          const double df = w.gr_fatom[static_cast<std::size_t>(q - 1)](i, a, p);
          if (df == 0.0) continue;
          ModuleTable<float>& t = patom_table(q);
          for (int j = sp.j1; j <= sp.j2; ++j) t(j, a, p) += static_cast<float>(v[static_cast<std::size_t>(j)] * df);
        }
      }
    }
  }
}

}  // namespace

ModuleTable<float>& patom_table(int q) {
  static constexpr int kTable[6] = {0, 0, 1, 2, 4, 3};  // x, y, z, B, occupancy -> tables 1, 2, 3, 5, 4
  return rietwork.gr_patom[static_cast<std::size_t>(kTable[std::clamp(q, 1, 5)])];
}

void pearson7_derivatives(int p) { profile_member(p, kRietPearson7); }
void gaussian_derivatives(int p) { profile_member(p, kRietGaussian); }
void lorentzian_derivatives(int p) { profile_member(p, kRietLorentzian); }
void pseudo_voigt_derivatives(int p) { profile_member(p, kRietPseudoVoigt); }
void pearson7_atom_derivatives(int p) { atom_member(p); }
void gaussian_atom_derivatives(int p) { atom_member(p); }
void lorentzian_atom_derivatives(int p) { atom_member(p); }
void pseudo_voigt_atom_derivatives(int p) { atom_member(p); }

void phase_profile_derivatives(int p) {
  switch (rietglob.profile_code(p)) {
    case kRietPearson7: pearson7_derivatives(p); break;
    case kRietGaussian: gaussian_derivatives(p); break;
    case kRietLorentzian: lorentzian_derivatives(p); break;
    case kRietPseudoVoigt: pseudo_voigt_derivatives(p); break;
    default: break;
  }
}

void phase_atom_derivatives(int p) {
  const int code = rietglob.profile_code(p);
  if (code >= kRietPearson7 && code <= kRietPseudoVoigt) atom_member(p);
}

}  // namespace pulx
