// The four peak shapes of the extraction (Pearson VII, Gaussian,
// Lorentzian, pseudo-Voigt), their width and shape laws, the table of
// profile constants, and the per-cycle profile set-up of an interval.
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
// The FWHM of the current profile (profcode, profpar) at the first angle
// of the bound pattern: the low-angle width of the background windows.
double low_angle_fwhm();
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

// 2-theta (degrees) of reflection h, k, l from the bound quarter metric and
// wavelength: 2 asin(min(1, lambda sqrt(Q))).  `beyond` is set when
// lambda sqrt(Q) > 1 or Q is not positive (no real Bragg angle).
double reflection_two_theta(int h, int k, int l, bool* beyond = nullptr);
// Lorentz-polarisation factor at 2-theta (degrees) for the bound radiation;
// 1.0 where |sin theta sin 2theta| is at most `tiny` (the per-cycle set-up
// uses 1e-7, the reflection set-up 1e-9).
double lorentz_polarisation(double tth, double tiny = 1e-7);

// Pattern points of the profile window of a reflection at 2-theta tth
// (degrees) with half range c4, within the point range first..last of an
// interval: low = max(tth - c4, first angle), high = min(tth + c4, last
// angle); q1 = INT((low - first angle)/step) + 2 when a remainder is left,
// else + 1; q2 = INT((high - first angle)/step) + 1; q1 is clipped into the
// range, q2 to its end, and the window holds at least q1.  Uses the
// pattern range bound in extrlink.
void profile_window(double tth, double c4, int first, int last, int& q1, int& q2);

// Per-cycle set-up of entry `interval` of the interval table before the
// profile calculation: Bragg angles from the current cell, width, shape and
// cell guards, zero shift and width hand-over, background of the widened
// point range, starting intensities in cycle 1, Lorentz-polarisation
// factors and the profile-constant rows of the widened reflection range.
// A negative state (a restored fit) is turned into its absolute value.
void prepare_interval_profiles(int cycle, int interval, int& state);

}  // namespace pulx
