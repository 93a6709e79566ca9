// Analytic derivatives of one reflection's contribution Y = I P A at one
// point with respect to the profile, zero-shift, asymmetry and
// reciprocal-cell parameters, from the arguments given: the peak search's
// profile refinement and the extraction's least squares both use them.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

#include "profile/profile_functions.h"

namespace pulx {

namespace profile_detail {
inline constexpr double kRad = std::numbers::pi / 180.0;
inline constexpr double kLn2d = 0.69314718055994531;
}  // namespace profile_detail

// Everything about one reflection that its profile and derivatives need.
struct ReflectionTerms {
  int code = 2;
  double tth = 0;        // Bragg angle 2-theta, degrees
  double theta = 0;      // theta, radians
  double t = 0;          // tan(theta)
  double c = 0;          // cos(theta)
  double H = 0;          // FWHM, degrees
  double shape = 0;      // Pearson VII power m, or pseudo-Voigt fraction eta
  double C0 = 0, C1 = 0, C2 = 0, C3 = 0;  // profile constants of the code
  double intensity = 0;
};

// Terms of a reflection at 2-theta tth (degrees) for the parameters p
// (profpar.p, p[1..6]), computed in double precision from the width and
// shape laws (the table of profile constants holds the same values in
// single precision).
ReflectionTerms reflection_terms(int code, double tth, const float* p, double intensity);

// Y = I P A at one point (delta = x - 2-theta) and its derivatives, in the
// columns of the derivative array (index 1..14, element 0 unused):
//  1-3  width parameters p1, p2, p3 (code 3: p1, p2; column 3 zero)
//  4    shape p4 (m or eta), 7 and 8 its first- and second-order terms p5, p6
//  5    zero shift z (the abscissa is corrected by -2z)
//  6    asymmetry s
//  9-14 a*, b*, c*, cos alpha*, cos beta*, cos gamma*, given the rates of
//       theta (radians) with these six in `cell_rate`.
// p is profpar.p (p[1..6]), used for the angle dependence of width and shape.
double profile_point_derivatives(const ReflectionTerms& rt, double delta, double s, const float* p,
                                 const std::array<double, 6>& cell_rate, std::array<double, 15>& col);

// The same in two parts, for the points of one reflection's window: what
// does not change along the window, taken once (`derivative_terms`), and
// the values at one point from its shape and asymmetry kernels
// (`shape_kernel`, `asymmetry_kernel` of profile_functions.h with the
// reflection's C1, C3 and m), which a table of the profile may already
// hold.  Every value is the one profile_point_derivatives gives.
struct DerivativeTerms {
  ReflectionTerms rt;
  double s = 0;
  std::array<double, 6> cell_rate{};
  // Pearson VII: 2^(1/m), 2^(1/m) - 1, C0 C3, 2 m C1, -2 m C1, the digamma
  // difference, the constant terms of the shape derivative, 1/C1, 3 s,
  // -3 s, -6 s, C1 H, m^2 H^2 C1^2.
  double two_m = 0, k = 0, c0c3 = 0, two_m_c1 = 0, minus_two_m_c1 = 0, digammas = 0, shape_t3 = 0,
         shape_t4_num = 0, shape_t4_den = 0, inv_c1 = 0, three_s = 0, minus_three_s = 0, minus_six_s = 0,
         c1_h = 0, asym_den = 0;
  double dH_dtheta = 0, dshape_dtheta = 0, c2 = 0;  // c2 = cos^2(theta)
};
DerivativeTerms derivative_terms(const ReflectionTerms& rt, double s, const float* p,
                                 const std::array<double, 6>& cell_rate);
// Inline: it runs for every point of every window of every cycle.
inline double point_derivatives(const DerivativeTerms& dt, double delta, double shape_kern, double asym_kern,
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
      dA_dshape = dt.minus_six_s * d * d2 * two_m * profile_detail::kLn2d / (dt.asym_den * b25);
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
  const double dY_dtheta = dY_dD * (-2.0 / profile_detail::kRad) + dY_dH * dt.dH_dtheta +
                           (rt.code == kPearsonVII || rt.code == kPseudoVoigt ? dY_dshape * dt.dshape_dtheta : 0.0) +
                           dY_dt / dt.c2;
  for (int j = 0; j < 6; ++j) col[9 + j] = dY_dtheta * dt.cell_rate[j];
  return Y;
}


// Rates of theta (radians) with a*, b*, c*, cos alpha*, cos beta*,
// cos gamma* for reflection h, k, l: the rate of 1/d^2 times
// lambda d / (4 cos theta).  Family 6 (cubic) moves a*, b*, c* together,
// families 4 and 5 (tetragonal, trigonal-hexagonal) a* and b*.
std::array<double, 6> cell_rates(int family, int h, int k, int l, const double* recip,
                                 double wavelength, double theta);

}  // namespace pulx
