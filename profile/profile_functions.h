// The four peak shapes (Pearson VII, Gaussian, Lorentzian, pseudo-Voigt)
// of the peak search's profile refinement and of the extraction, their
// width and shape laws and the row of profile constants of one reflection.
// Everything here works on the arguments it is given.
//
// Every shape is normalised to unit area in 2-theta (degrees).  A
// reflection at 2-theta_k with intensity I contributes I * P(delta) *
// A(delta) at a point of corrected angle x, delta = x - 2-theta_k; the
// profile is evaluated only within the half range C4 of 2-theta_k.
#pragma once

#include <array>

namespace pulx {

enum ProfileCode { kPearsonVII = 1, kGaussian = 2, kLorentzian = 3, kPseudoVoigt = 4 };

// The program's 4-byte constants of the profile code.
inline constexpr float kPi4 = 3.14159265f;
inline constexpr float kLn2 = 0.6931472f;
inline constexpr float k4Ln2 = 2.7725887f;

using ProfileRow = std::array<float, 6>;  // C0 .. C5

// Width law: H^2 = p1 + p2 t + p3 t^2 for codes 1, 2, 4; for code 3
// H = p1 t + p2 / cos(theta), returned squared.  t = tan(theta), theta half
// of tth (degrees).  p is profpar.p (p[1..6]).
double width_squared(int code, const float* p, double tth);
// The FWHM H (degrees) at tth of the law of `code`: sqrt(width_squared),
// 0 where the law gives no positive width.  Every width derived from the
// profile parameters goes through it, so that each function's own law is
// read (the Lorentzian keeps its width in p2, not p1).
double profile_fwhm(int code, const float* p, double tth);
// The FWHM of the law of `code` with parameters p at the first angle of a
// pattern range (first 2-theta, last 2-theta, step, ...), 0 degrees when
// no range is given: the low-angle width of the background windows.
double low_angle_fwhm(int code, const float* p, const float* patrange);
// Width value handed from one interval to the next: H^2 for codes 1, 2, 4,
// H for code 3.
double handover_width(int code, const float* p, double tth);
// Shape value: the Pearson VII power m = p4 + p5/2theta + p6/(2theta)^2
// (code 1), the pseudo-Voigt Lorentzian fraction eta = p4 + p5 t + p6 t^2
// (code 4); codes 2 and 3 have none (0).
double shape_value(int code, const float* p, double tth);

// Fills C0..C5 for FWHM H, shape value `shape` (m for code 1) and the
// profile-range factor: C4 = min(3.0, range * H), C5 = H.  A code outside
// 1..4 leaves the row as it is.
void fill_profile_row(int code, double H, double shape, float range, ProfileRow& row);

// The shape P(delta) of the row; eta is the pseudo-Voigt fraction (code 4).
double profile_shape(int code, const ProfileRow& row, double delta, double eta);
// Asymmetry factor A(delta): Pearson VII 1 + s delta^3 / (1/C1 + delta^2)^1.5;
// the others 1 - sign(delta) s delta^2 / tan(theta_k).
double asymmetry_factor(int code, const ProfileRow& row, double delta, double s, double tan_theta);
// P * A.
double reflection_profile(int code, const ProfileRow& row, double delta, double s, double tan_theta,
                          double eta);

// The transcendental parts of a profile at delta, which the profile and
// its derivatives (profile_derivatives.h) share, so that a table of them
// serves both and each value is the one a direct evaluation gives.
// Shape kernel: Pearson VII (1 + C1 delta^2)^-m, Gaussian exp(-C1 delta^2),
// pseudo-Voigt exp(-C3 delta^2) (its Gaussian part), Lorentzian 0 (none).
// Asymmetry kernel: Pearson VII (1/C1 + delta^2)^1.5, the others 0 (none).
// c1, c3, m: the constants C1, C3 and the Pearson VII power.
double shape_kernel(int code, double c1, double c3, double m, double delta);
double asymmetry_kernel(int code, double c1, double delta);
// The kernels of a row of profile constants.
inline double shape_kernel(int code, const ProfileRow& row, double delta) {
  return shape_kernel(code, row[1], row[3], row[2], delta);
}
inline double asymmetry_kernel(int code, const ProfileRow& row, double delta) {
  return asymmetry_kernel(code, row[1], delta);
}
// P, A and P A from the kernels at delta: the same values as
// profile_shape, asymmetry_factor and reflection_profile.
double profile_shape_from(int code, const ProfileRow& row, double delta, double eta, double kernel);
double asymmetry_factor_from(int code, double delta, double s, double tan_theta, double kernel);
double reflection_profile_from(int code, const ProfileRow& row, double delta, double s, double tan_theta,
                               double eta, double kernel, double asym_kernel);

}  // namespace pulx
