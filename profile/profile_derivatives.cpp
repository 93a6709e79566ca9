/*
 * Prepares what the derivatives of a reflection need. reflection_terms turns the parameters into
 * angle, width, shape and profile constants; derivative_terms adds the factors that stay constant
 * along a window; point_derivatives in the header then does the work at a point.
 * profile_point_derivatives chains the last two for a single point. cell_rates supplies the theta
 * rates that carry the angle derivative over to the cell columns.
 */
#include "profile/profile_derivatives.h"

#include <cmath>
#include <numbers>

#include "numeric/special_functions.h"
#include "profile/profile_functions.h"

namespace pulx {

namespace {

using profile_detail::kLn2d;
using profile_detail::kRad;

}  // namespace

ReflectionTerms reflection_terms(int code, double tth, const float* p, double intensity) {
  ReflectionTerms rt;
  rt.code = code;
  rt.tth = tth;
  rt.theta = 0.5 * tth * kRad;
  rt.t = std::tan(rt.theta);
  rt.c = std::cos(rt.theta);
  // The width law must give a positive square here: H divides the constants below, and a negative
  // square would make it NaN.
  rt.H = std::sqrt(width_squared(code, p, tth));
  rt.shape = shape_value(code, p, tth);
  rt.intensity = intensity;
  const double pi = kPi4, H = rt.H;
  const double gauss0 = 2.0 * std::sqrt(kLn2 / pi) / H, gauss1 = k4Ln2 / (H * H);
  const double lor0 = 2.0 / (pi * H), lor1 = 4.0 / (H * H);
  switch (code) {
    case kPearsonVII: {
      // k puts half the peak height at delta = H/2: there C1 delta^2 = k and (1 + k)^-m = 1/2.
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
    // From here to shape_t4_den are the parts of the logarithmic derivative of P with m: the gamma
    // ratio C3 gives the digammas, sqrt(k) in C0 gives shape_t3, and C1 inside the power gives the
    // t4 quotient.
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
  // The Lorentzian law gives H itself; the others give H^2, hence their division by 2H.
  if (rt.code == kLorentzian)
    dt.dH_dtheta = p[1] / (c * c) + p[2] * t / c;
  else
    dt.dH_dtheta = (p[2] + 2.0 * p[3] * t) / (c * c) / (2.0 * H);
  if (rt.code == kPearsonVII) {
    // m depends on 2-theta in degrees, so the factor 2 / kRad turns its slope into one per radian
    // of theta.
    const double T = rt.tth;
    dt.dshape_dtheta = (-p[5] / (T * T) - 2.0 * p[6] / (T * T * T)) * (2.0 / kRad);
  } else if (rt.code == kPseudoVoigt) {
    dt.dshape_dtheta = (p[5] + 2.0 * p[6] * t) / (c * c);
  }
  dt.c2 = c * c;
  return dt;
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
    // The three lengths are one parameter, so v is the full derivative of d*^2 with a*, and the
    // three slots hold the same value.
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
