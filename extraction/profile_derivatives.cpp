#include "extraction/profile_derivatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "extraction/extraction_blocks.h"
#include "extraction/profile_functions.h"
#include "numeric/lu_chebyshev_sort.h"
#include "numeric/special_functions.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kLn2d = 0.69314718055994531;
// Fraction of the solved shift of the zero-and-cell block applied per cycle.
constexpr double kBlockDamping = 0.5;

}  // namespace

ReflectionTerms reflection_terms(int code, double tth, const float* p, double intensity) {
  ReflectionTerms rt;
  rt.code = code;
  rt.tth = tth;
  rt.theta = 0.5 * tth * kRad;
  rt.t = std::tan(rt.theta);
  rt.c = std::cos(rt.theta);
  rt.H = std::sqrt(width_squared(code, p, tth));
  rt.shape = shape_value(code, p, tth);
  rt.intensity = intensity;
  const double pi = kPi4, H = rt.H;
  const double gauss0 = 2.0 * std::sqrt(kLn2 / pi) / H, gauss1 = k4Ln2 / (H * H);
  const double lor0 = 2.0 / (pi * H), lor1 = 4.0 / (H * H);
  switch (code) {
    case kPearsonVII: {
      const double m = rt.shape, k = std::pow(2.0, 1.0 / m) - 1.0;
      rt.C0 = 2.0 * std::sqrt(k / pi) / H;
      rt.C1 = 4.0 * k / (H * H);
      rt.C2 = m;
      rt.C3 = gamma_function(m) / gamma_function(m - 0.5);
      break;
    }
    case kGaussian:
      rt.C0 = gauss0;
      rt.C1 = gauss1;
      break;
    case kLorentzian:
      rt.C0 = lor0;
      rt.C1 = lor1;
      break;
    case kPseudoVoigt:
      rt.C0 = lor0;
      rt.C1 = lor1;
      rt.C2 = gauss0;
      rt.C3 = gauss1;
      break;
  }
  return rt;
}

double profile_point_derivatives(const ReflectionTerms& rt, double delta, double s, const float* p,
                                 const std::array<double, 6>& cell_rate, std::array<double, 15>& col) {
  col.fill(0.0);
  const double I = rt.intensity, H = rt.H, t = rt.t, c = rt.c, d = delta, d2 = delta * delta;
  const double sigma = d >= 0.0 ? 1.0 : -1.0;
  double P = 0, dP_dH = 0, dP_dD = 0, dP_dshape = 0;
  double A = 1, dA_dH = 0, dA_dD = 0, dA_dshape = 0, dA_ds = 0, dA_dt = 0;

  auto gaussian = [&](double C0, double C1, double& v, double& vh, double& vd) {
    v = C0 * std::exp(-C1 * d2);
    vh = v * (2.0 * C1 * d2 - 1.0) / H;
    vd = -2.0 * C1 * d * v;
  };
  auto lorentzian = [&](double C0, double C1, double& v, double& vh, double& vd) {
    const double q = 1.0 + C1 * d2;
    v = C0 / q;
    vh = v * (2.0 * C1 * d2 / q - 1.0) / H;
    vd = -2.0 * C1 * d * v / q;
  };

  switch (rt.code) {
    case kPearsonVII: {
      const double m = rt.shape, C1 = rt.C1;
      const double q = 1.0 + C1 * d2;
      const double two_m = std::pow(2.0, 1.0 / m);
      const double k = two_m - 1.0;
      P = rt.C0 * rt.C3 * std::pow(q, -m);
      dP_dH = P * (2.0 * m * C1 * d2 / q - 1.0) / H;
      dP_dD = -2.0 * m * C1 * d * P / q;
      dP_dshape = P * (digamma(m) - digamma(m - 0.5) - std::log(q) - two_m * kLn2d / (2.0 * k * m * m) +
                       4.0 * kLn2d * two_m * d2 / (m * H * H * q));
      const double b = 1.0 / C1 + d2;
      const double b15 = std::pow(b, 1.5), b25 = b15 * b;
      A = 1.0 + s * d * d2 / b15;
      dA_dD = 3.0 * s * d2 / (C1 * b25);
      dA_dH = -3.0 * s * d * d2 / (C1 * H * b25);
      dA_dshape = -6.0 * s * d * d2 * two_m * kLn2d / (m * m * H * H * C1 * C1 * b25);
      dA_ds = d * d2 / b15;
      break;
    }
    case kGaussian:
      gaussian(rt.C0, rt.C1, P, dP_dH, dP_dD);
      break;
    case kLorentzian:
      lorentzian(rt.C0, rt.C1, P, dP_dH, dP_dD);
      break;
    case kPseudoVoigt: {
      double Lv, Lh, Ld, Gv, Gh, Gd;
      lorentzian(rt.C0, rt.C1, Lv, Lh, Ld);
      gaussian(rt.C2, rt.C3, Gv, Gh, Gd);
      const double eta = rt.shape;
      P = eta * Lv + (1.0 - eta) * Gv;
      dP_dH = eta * Lh + (1.0 - eta) * Gh;
      dP_dD = eta * Ld + (1.0 - eta) * Gd;
      // At eta = 1 exactly the Gaussian part is left out of the shape derivative.
      dP_dshape = std::fabs(1.0 - eta) <= 1e-10 ? Lv : Lv - Gv;
      break;
    }
    default:
      return 0.0;
  }
  if (rt.code != kPearsonVII) {
    A = 1.0 - sigma * s * d2 / t;
    dA_dD = -2.0 * sigma * s * d / t;
    dA_dt = sigma * s * d2 / (t * t);
    dA_ds = -sigma * d2 / t;
  }

  const double Y = I * P * A;
  const double dY_dH = I * (dP_dH * A + P * dA_dH);
  const double dY_dD = I * (dP_dD * A + P * dA_dD);
  const double dY_dshape = I * (dP_dshape * A + P * dA_dshape);
  const double dY_dt = I * P * dA_dt;

  // Width parameters.
  double dH_dtheta;
  if (rt.code == kLorentzian) {
    col[1] = dY_dH * t;
    col[2] = dY_dH / c;
    dH_dtheta = p[1] / (c * c) + p[2] * t / c;
  } else {
    const double g = dY_dH / (2.0 * H);
    col[1] = g;
    col[2] = g * t;
    col[3] = g * t * t;
    dH_dtheta = (p[2] + 2.0 * p[3] * t) / (c * c) / (2.0 * H);
  }
  // Shape parameters.
  double dshape_dtheta = 0.0;
  if (rt.code == kPearsonVII) {
    const double T = rt.tth;
    col[4] = dY_dshape;
    col[7] = dY_dshape / T;
    col[8] = dY_dshape / (T * T);
    dshape_dtheta = (-p[5] / (T * T) - 2.0 * p[6] / (T * T * T)) * (2.0 / kRad);
  } else if (rt.code == kPseudoVoigt) {
    col[4] = dY_dshape;
    col[7] = dY_dshape * t;
    col[8] = dY_dshape * t * t;
    dshape_dtheta = (p[5] + 2.0 * p[6] * t) / (c * c);
  }
  col[5] = -2.0 * dY_dD;
  col[6] = I * P * dA_ds;
  // Bragg angle: the peak moves (d delta / d theta = -2 in degrees per
  // radian), the width, shape and asymmetry follow theta.
  const double dY_dtheta = dY_dD * (-2.0 / kRad) + dY_dH * dH_dtheta +
                           (rt.code == kPearsonVII || rt.code == kPseudoVoigt ? dY_dshape * dshape_dtheta : 0.0) +
                           dY_dt / (c * c);
  for (int j = 0; j < 6; ++j) col[9 + j] = dY_dtheta * cell_rate[j];
  return Y;
}

std::array<double, 6> cell_rates(int family, int h, int k, int l, const double* recip,
                                 double wavelength, double theta) {
  const double as = recip[0], bs = recip[1], cs = recip[2];
  const double ca = recip[3], cb = recip[4], cg = recip[5];
  std::array<double, 6> r{};
  if (family == 6) {
    const double v = 2.0 * as * (h * h + k * k + l * l + 2.0 * k * l * ca + 2.0 * h * l * cb + 2.0 * h * k * cg);
    r[0] = r[1] = r[2] = v;
  } else if (family == 4 || family == 5) {
    const double v = 2.0 * as * (h * h + k * k + 2.0 * h * k * cg) + 2.0 * l * cs * (h * cb + k * ca);
    r[0] = r[1] = v;
    r[2] = 2.0 * l * l * cs + 2.0 * h * l * as * cb + 2.0 * k * l * as * ca;
  } else {
    r[0] = 2.0 * h * h * as + 2.0 * h * k * bs * cg + 2.0 * h * l * cs * cb;
    r[1] = 2.0 * k * k * bs + 2.0 * h * k * as * cg + 2.0 * k * l * cs * ca;
    r[2] = 2.0 * l * l * cs + 2.0 * h * l * as * cb + 2.0 * k * l * bs * ca;
  }
  r[3] = 2.0 * k * l * bs * cs;
  r[4] = 2.0 * h * l * as * cs;
  r[5] = 2.0 * h * k * as * bs;
  const double dstar2 = h * h * as * as + k * k * bs * bs + l * l * cs * cs + 2.0 * h * k * as * bs * cg +
                        2.0 * h * l * as * cs * cb + 2.0 * k * l * bs * cs * ca;
  const double F = dstar2 > 0.0 ? wavelength / (std::sqrt(dstar2) * 4.0 * std::cos(theta)) : 0.0;
  for (double& v : r) v *= F;
  return r;
}

void accumulate_profile_derivatives(int interval) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int p1 = iv.wide_first_point[interval], p2 = iv.wide_last_point[interval];
  for (int col = 1; col <= 14; ++col)
    for (int pt = p1; pt <= p2; ++pt) L.d(pt, col) = 0.0f;

  const int code = profcode.code;
  const float* p = profpar.p.data();
  const double s = extrset.asymmetry;
  const double recip[6] = {L.recip[0], L.recip[1], L.recip[2], L.recip[3], L.recip[4], L.recip[5]};
  std::array<double, 15> col{};

  for (int r = iv.wide_first_refl[interval]; r <= iv.wide_last_refl[interval]; ++r) {
    const ProfileRow& row = profile_constants.c[r];
    ReflectionTerms rt;
    rt.code = code;
    rt.tth = L.refl_tth(r);
    rt.theta = 0.5 * rt.tth * (std::numbers::pi / 180.0);
    rt.t = std::tan(rt.theta);
    rt.c = std::cos(rt.theta);
    rt.H = row[5];
    rt.C0 = row[0];
    rt.C1 = row[1];
    rt.C2 = row[2];
    rt.C3 = row[3];
    rt.shape = code == kPearsonVII ? row[2] : shape_value(code, p, rt.tth);
    rt.intensity = L.intensity(r);
    const auto rate = cell_rates(extrlink.family, L.h(r), L.k(r), L.l(r), recip, L.wavelength, rt.theta);

    int q1 = 0, q2 = 0;
    profile_window(rt.tth, row[4], p1, p2, q1, q2);
    for (int pt = q1; pt <= q2; ++pt) {
      const double delta = L.tth_corr(pt) - rt.tth;
      profile_point_derivatives(rt, delta, s, p, rate, col);
      for (int j = 1; j <= 14; ++j) L.d(pt, j) += static_cast<float>(col[j]);
    }
  }
}

void lsq_parameter_step(int cycle, int interval, std::array<float, 33>& start,
                        std::array<float, 27>& sigma) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const bool prior = extrstate.prior_info > 0;
  const int last = iv.count;
  const bool dif = extrset.dif_mode != 0;
  const bool frozen = extrswitch.noba != 0;
  const double f = !prior ? 1.0 : (interval != last ? 1.2 : 0.5);
  const float cprof = static_cast<float>(f * profcode.damping);
  // The cell columns are true derivatives with theta in radians, while the
  // damped cell step of the refinement was tuned for a rate taken per
  // degree of the peak position: the factor 180/pi restores that step, so
  // the reciprocal cell converges in the cycles an interval has.
  const float ccell = static_cast<float>(f * 0.01 / kRad);
  const float cbg = static_cast<float>(f * 0.005);

  std::array<double, 27> a{}, b{};
  std::array<float, 27> delta{}, dv{};
  sigma.fill(0.0f);

  // The zero shift and the free reciprocal-cell parameters of the family
  // are solved together from their full normal matrix: a cell error moves
  // every peak by an amount that grows with tan(theta), a zero error moves
  // them all alike, and over an interval the two are strongly correlated.
  // Taken one by one, the zero soaks up the cell error of the first
  // intervals and the cell is then corrected only in part.
  const bool cell_refined = interval >= 2 && !frozen && extrset.noce == 0;
  std::array<int, 7> block{};
  int nb = 0;
  if (cell_refined) {
    block[nb++] = 2;
    const int family = L.family;
    if (family == 6) {
      block[nb++] = 10;
    } else if (family == 4 || family == 5) {
      block[nb++] = 10;
      block[nb++] = 12;
    } else {
      block[nb++] = 10;
      block[nb++] = 11;
      block[nb++] = 12;
      if (family == 2) block[nb++] = 14;
      if (family == 1) {
        block[nb++] = 13;
        block[nb++] = 14;
        block[nb++] = 15;
      }
    }
  }
  std::array<double, 49> ab{};

  if (dif) extrbgpoly.ncoef[interval] = kBackgroundCoefs;
  const int ncoef = extrbgpoly.ncoef[interval];
  const int n = ncoef + 15;
  const int code = profcode.code;
  auto in_use = [&](int j) {
    if (j > n) return false;
    if (code == kGaussian) return j <= 6 || j >= 10;
    if (code == kLorentzian) return j <= 4 || j == 6 || j >= 10;
    return true;
  };

  const float S = extrset.scale;
  const float t0 = L.origin();
  const auto& cur = extrbgpoly.current;
  const bool background_terms = interval != last || dif;
  double R = 0.0;
  static constexpr int kDerivColumn[13] = {1, 2, 3, 6, 4, 7, 8, 9, 10, 11, 12, 13, 14};
  for (int pt = iv.first_point[interval]; pt <= iv.last_point[interval]; ++pt) {
    const float y = L.obs(pt), g = L.bkg(pt), yc = L.calc(pt);
    const float r = y - g - S * yc;
    dv.fill(0.0f);
    dv[1] = yc;
    for (int j = 0; j < 13; ++j) dv[3 + j] = S * L.d(pt, kDerivColumn[j]);
    dv[16] = 1.0f;
    float G = 0.0f;
    if (background_terms) {
      const float u = L.tth_corr(pt) / t0 - 1.0f;
      float power = 1.0f;
      for (int j = 17; j <= 26; ++j) {
        power *= u;
        dv[j] = power;
      }
      if (!frozen) {
        float slope = 0.0f, up = 1.0f;
        for (int j = 2; j <= kBackgroundCoefs; ++j) {
          slope += (j - 1) * cur[j] * up;
          up *= u;
        }
        G = -(2.0f / t0) * slope;
      }
    }
    dv[2] = G + S * L.d(pt, 5);
    const double w = dif ? 1.0 : (y == 0.0f ? 0.0 : 1.0 / std::fabs(y));
    R += w * r * r;
    for (int j = 1; j <= n; ++j) {
      if (!in_use(j)) continue;
      b[j] += w * r * dv[j];
      a[j] += w * static_cast<double>(dv[j]) * dv[j];
    }
    for (int i = 0; i < nb; ++i)
      for (int k = 0; k <= i; ++k) ab[i + 7 * k] += w * static_cast<double>(dv[block[i]]) * dv[block[k]];
  }
  for (int j = 1; j <= n; ++j) {
    if (a[j] > 0.0) {
      delta[j] = static_cast<float>(b[j] / a[j]);
      sigma[j] = static_cast<float>(std::sqrt(R / a[j]));
      if (std::fabs(delta[j]) < 1e-20f) delta[j] = 0.0f;
    }
  }

  // The block's shifts: the normal equations scaled to unit diagonal and
  // solved by LU in double precision; the diagonal shifts stay when the
  // block is singular.
  bool block_solved = false;
  if (nb >= 2) {
    std::array<double, 49> m{};
    std::array<double, 7> rhs{}, sc{};
    std::array<std::int32_t, 7> indx{};
    bool usable = true;
    for (int i = 0; i < nb; ++i) {
      const double d = ab[i + 7 * i];
      if (!(d > 0.0) || !std::isfinite(d)) usable = false;
      sc[i] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
    }
    if (usable) {
      for (int i = 0; i < nb; ++i) {
        rhs[i] = b[block[i]] * sc[i];
        for (int k = 0; k < nb; ++k) {
          const double v = i >= k ? ab[i + 7 * k] : ab[k + 7 * i];
          m[i + nb * k] = v * sc[i] * sc[k];
        }
        m[i + nb * i] *= 1.0 + 1e-6;  // keeps an exactly singular block solvable
      }
      double dsign = 1.0;
      int st = 0;
      ludcmp(MatView<double>(m.data(), nb, nb), VecView<std::int32_t>{indx.data(), nb}, dsign, st);
      if (st == 0) {
        lubksb(MatView<const double>(m.data(), nb, nb), VecView<const std::int32_t>{indx.data(), nb},
               VecView<double>{rhs.data(), nb});
        bool finite = true;
        for (int i = 0; i < nb; ++i) finite = finite && std::isfinite(rhs[i]);
        if (finite) {
          for (int i = 0; i < nb; ++i) delta[block[i]] = static_cast<float>(rhs[i] * sc[i]);
          block_solved = true;
        }
      }
    }
  }
  // A damped Newton step for the block: its parameters are few and well
  // determined once solved together.
  const float cblock = static_cast<float>(f * kBlockDamping);

  float* p = profpar.p.data();
  if (cycle == 1) {
    start[1] = S;
    start[2] = extrset.zero;
    for (int j = 1; j <= 3; ++j) start[2 + j] = p[j];
    start[6] = extrset.asymmetry;
    for (int j = 4; j <= 6; ++j) start[3 + j] = p[j];
    for (int j = 0; j < 6; ++j) start[10 + j] = L.recip[j];
    for (int j = 1; j <= kBackgroundCoefs; ++j) start[15 + j] = cur[j];
    for (int j = 0; j < 6; ++j) start[27 + j] = L.metric[j];
  }

  extrset.scale += cprof * delta[1];
  if (!frozen) {
    if (!(interval == last && !dif)) extrbgpoly.current[1] += cbg * delta[16];
    if (interval == 1) extrbgpoly.current[2] += cbg * delta[17];
  }
  for (int j = 1; j <= 3; ++j) {
    profsaved.width[j] = p[j];
    profsaved.shape[j] = p[3 + j];
  }
  extrset.zero += (block_solved ? cblock : cprof) * delta[2];
  p[1] += cprof * delta[3];
  p[2] += cprof * delta[4];
  p[3] += cprof * delta[5];
  extrset.asymmetry += cprof * delta[6];
  p[4] += cprof * delta[7];
  p[5] += cprof * delta[8];
  p[6] += cprof * delta[9];

  if (interval >= 2 && !frozen) {
    if (!(interval == last && !dif))
      for (int j = 2; j <= ncoef; ++j) extrbgpoly.current[j] += cbg * delta[15 + j];
    if (extrset.noce == 0) {
      const int family = L.family;
      if (block_solved) {
        // Each free parameter once; the constrained edges follow it.
        if (family == 6) delta[11] = delta[12] = delta[10];
        if (family == 4 || family == 5) delta[11] = delta[10];
      }
      const float step = block_solved ? cblock : ccell;
      for (int j = 0; j < 3; ++j) L.recip[j] += step * delta[10 + j];
      if (family == 1) {
        for (int j = 3; j < 6; ++j) L.recip[j] += step * delta[10 + j];
      } else if (family == 2) {
        L.recip[4] += step * delta[14];
        sigma[13] = 0.0f;
      } else {
        sigma[13] = sigma[14] = 0.0f;
      }
      if (family != 1) sigma[15] = 0.0f;
    }
  } else {
    for (int j = 10; j <= 15; ++j) sigma[j] = 0.0f;
  }
  float* m = L.metric;
  const float* rc = L.recip;
  m[0] = rc[0] * rc[0] / 4.0f;
  m[1] = rc[1] * rc[1] / 4.0f;
  m[2] = rc[2] * rc[2] / 4.0f;
  m[3] = 2.0f * rc[0] * rc[1] * rc[5] / 4.0f;
  m[4] = 2.0f * rc[0] * rc[2] * rc[4] / 4.0f;
  m[5] = 2.0f * rc[1] * rc[2] * rc[3] / 4.0f;
}

}  // namespace pulx
