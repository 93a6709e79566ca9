#include "profile/profile_derivatives.h"

#include <cmath>
#include <numbers>

#include "numeric/special_functions.h"
#include "profile/profile_functions.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kLn2d = 0.69314718055994531;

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

DerivativeTerms derivative_terms(const ReflectionTerms& rt, double s, const float* p,
                                 const std::array<double, 6>& cell_rate) {
  DerivativeTerms dt;
  dt.rt = rt;
  dt.s = s;
  dt.cell_rate = cell_rate;
  const double H = rt.H, t = rt.t, c = rt.c;
  if (rt.code == kPearsonVII) {
    const double m = rt.shape, C1 = rt.C1;
    dt.two_m = std::pow(2.0, 1.0 / m);
    dt.k = dt.two_m - 1.0;
    dt.c0c3 = rt.C0 * rt.C3;
    dt.two_m_c1 = 2.0 * m * C1;
    dt.minus_two_m_c1 = -2.0 * m * C1;
    dt.digammas = digamma(m) - digamma(m - 0.5);
    dt.shape_t3 = dt.two_m * kLn2d / (2.0 * dt.k * m * m);
    dt.shape_t4_num = 4.0 * kLn2d * dt.two_m;
    dt.shape_t4_den = m * H * H;
    dt.inv_c1 = 1.0 / C1;
    dt.three_s = 3.0 * s;
    dt.minus_three_s = -3.0 * s;
    dt.minus_six_s = -6.0 * s;
    dt.c1_h = C1 * H;
    dt.asym_den = m * m * H * H * C1 * C1;
  }
  if (rt.code == kLorentzian)
    dt.dH_dtheta = p[1] / (c * c) + p[2] * t / c;
  else
    dt.dH_dtheta = (p[2] + 2.0 * p[3] * t) / (c * c) / (2.0 * H);
  if (rt.code == kPearsonVII) {
    const double T = rt.tth;
    dt.dshape_dtheta = (-p[5] / (T * T) - 2.0 * p[6] / (T * T * T)) * (2.0 / kRad);
  } else if (rt.code == kPseudoVoigt) {
    dt.dshape_dtheta = (p[5] + 2.0 * p[6] * t) / (c * c);
  }
  dt.c2 = c * c;
  return dt;
}

double point_derivatives(const DerivativeTerms& dt, double delta, double shape_kern, double asym_kern,
                         std::array<double, 15>& col) {
  col.fill(0.0);
  const ReflectionTerms& rt = dt.rt;
  const double s = dt.s;
  const double I = rt.intensity, H = rt.H, t = rt.t, c = rt.c, d = delta, d2 = delta * delta;
  const double sigma = d >= 0.0 ? 1.0 : -1.0;
  double P = 0, dP_dH = 0, dP_dD = 0, dP_dshape = 0;
  double A = 1, dA_dH = 0, dA_dD = 0, dA_dshape = 0, dA_ds = 0, dA_dt = 0;

  // The Gaussian C0 exp(-C1 d^2), its exponential given.
  auto gaussian = [&](double C0, double C1, double e, double& v, double& vh, double& vd) {
    v = C0 * e;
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
      const double two_m = dt.two_m;
      P = dt.c0c3 * shape_kern;
      dP_dH = P * (dt.two_m_c1 * d2 / q - 1.0) / H;
      dP_dD = dt.minus_two_m_c1 * d * P / q;
      dP_dshape = P * (dt.digammas - std::log(q) - dt.shape_t3 + dt.shape_t4_num * d2 / (dt.shape_t4_den * q));
      const double b = dt.inv_c1 + d2;
      const double b15 = asym_kern, b25 = b15 * b;
      A = 1.0 + s * d * d2 / b15;
      dA_dD = dt.three_s * d2 / (C1 * b25);
      dA_dH = dt.minus_three_s * d * d2 / (dt.c1_h * b25);
      dA_dshape = dt.minus_six_s * d * d2 * two_m * kLn2d / (dt.asym_den * b25);
      dA_ds = d * d2 / b15;
      (void)m;
      break;
    }
    case kGaussian:
      gaussian(rt.C0, rt.C1, shape_kern, P, dP_dH, dP_dD);
      break;
    case kLorentzian:
      lorentzian(rt.C0, rt.C1, P, dP_dH, dP_dD);
      break;
    case kPseudoVoigt: {
      double Lv, Lh, Ld, Gv, Gh, Gd;
      lorentzian(rt.C0, rt.C1, Lv, Lh, Ld);
      gaussian(rt.C2, rt.C3, shape_kern, Gv, Gh, Gd);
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
  if (rt.code == kLorentzian) {
    col[1] = dY_dH * t;
    col[2] = dY_dH / c;
  } else {
    const double g = dY_dH / (2.0 * H);
    col[1] = g;
    col[2] = g * t;
    col[3] = g * t * t;
  }
  // Shape parameters.
  if (rt.code == kPearsonVII) {
    const double T = rt.tth;
    col[4] = dY_dshape;
    col[7] = dY_dshape / T;
    col[8] = dY_dshape / (T * T);
  } else if (rt.code == kPseudoVoigt) {
    col[4] = dY_dshape;
    col[7] = dY_dshape * t;
    col[8] = dY_dshape * t * t;
  }
  col[5] = -2.0 * dY_dD;
  col[6] = I * P * dA_ds;
  // Bragg angle: the peak moves (d delta / d theta = -2 in degrees per
  // radian), the width, shape and asymmetry follow theta.
  const double dY_dtheta = dY_dD * (-2.0 / kRad) + dY_dH * dt.dH_dtheta +
                           (rt.code == kPearsonVII || rt.code == kPseudoVoigt ? dY_dshape * dt.dshape_dtheta : 0.0) +
                           dY_dt / dt.c2;
  for (int j = 0; j < 6; ++j) col[9 + j] = dY_dtheta * dt.cell_rate[j];
  return Y;
}

double profile_point_derivatives(const ReflectionTerms& rt, double delta, double s, const float* p,
                                 const std::array<double, 6>& cell_rate, std::array<double, 15>& col) {
  if (rt.code < kPearsonVII || rt.code > kPseudoVoigt) {
    col.fill(0.0);
    return 0.0;
  }
  const DerivativeTerms dt = derivative_terms(rt, s, p, cell_rate);
  return point_derivatives(dt, delta, shape_kernel(rt.code, rt.C1, rt.C3, rt.shape, delta),
                           asymmetry_kernel(rt.code, rt.C1, delta), col);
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

}  // namespace pulx
