// Analytic derivatives of one reflection's contribution Y = I P A at one
// point with respect to the profile, zero-shift, asymmetry and
// reciprocal-cell parameters, from the arguments given: the peak search's
// profile refinement and the extraction's least squares both use them.
#pragma once

#include <array>

namespace pulx {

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
double point_derivatives(const DerivativeTerms& dt, double delta, double shape_kern, double asym_kern,
                         std::array<double, 15>& col);

// Rates of theta (radians) with a*, b*, c*, cos alpha*, cos beta*,
// cos gamma* for reflection h, k, l: the rate of 1/d^2 times
// lambda d / (4 cos theta).  Family 6 (cubic) moves a*, b*, c* together,
// families 4 and 5 (tetragonal, trigonal-hexagonal) a* and b*.
std::array<double, 6> cell_rates(int family, int h, int k, int l, const double* recip,
                                 double wavelength, double theta);

}  // namespace pulx
