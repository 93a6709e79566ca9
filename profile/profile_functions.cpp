/*
 * Evaluates the four peak shapes and the laws behind them. width_squared and shape_value give the
 * width and shape at an angle, fill_profile_row turns these into the constants of a row, and the
 * profile is P times A from that row. The functions ending in _from take the kernels ready-made,
 * while the plain ones compute the kernels and pass them on, so both routes share one set of
 * formulas. Nothing is stored between calls.
 */
#include "profile/profile_functions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "numeric/special_functions.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

double sign_of(double delta) { return delta >= 0.0 ? 1.0 : -1.0; }

}  // namespace

double width_squared(int code, const float* p, double tth) {
  const double theta = 0.5 * tth * kRad;
  const double t = std::tan(theta);
  if (code == kLorentzian) {
    const double H = p[1] * t + p[2] / std::cos(theta);
    // Squaring drops the sign of H, so a negative Lorentzian width passes as its magnitude;
    // handover_width keeps the sign.
    return H * H;
  }
  return p[1] + p[2] * t + p[3] * t * t;
}

double profile_fwhm(int code, const float* p, double tth) {
  const double h2 = width_squared(code, p, tth);
  // A NaN fails the comparison and infinity fails isfinite, so both give 0, as a negative square
  // does.
  return h2 > 0.0 && std::isfinite(h2) ? std::sqrt(h2) : 0.0;
}

double low_angle_fwhm(int code, const float* p, const float* patrange) {
  // Without a range the law is taken at angle 0, where it leaves sqrt(p1) for positive p1, or |p2|
  // for the Lorentzian.
  const double tth = patrange != nullptr ? patrange[0] : 0.0;
  return profile_fwhm(code, p, tth);
}

double handover_width(int code, const float* p, double tth) {
  const double theta = 0.5 * tth * kRad;
  const double t = std::tan(theta);
  if (code == kLorentzian) return p[1] * t + p[2] / std::cos(theta);
  return p[1] + p[2] * t + p[3] * t * t;
}

double shape_value(int code, const float* p, double tth) {
  // This law divides by the angle, so tth must not be zero for Pearson VII.
  if (code == kPearsonVII) return p[4] + p[5] / tth + p[6] / (tth * tth);
  if (code == kPseudoVoigt) {
    const double t = std::tan(0.5 * tth * kRad);
    return p[4] + p[5] * t + p[6] * t * t;
  }
  return 0.0;
}

void fill_profile_row(int code, double H, double shape, float range, ProfileRow& row) {
  if (code < 1 || code > 4) return;
  const double pi = kPi4;
  switch (code) {
    case kPearsonVII: {
      const double m = shape;
      // With m = 1 this gives k = 1 and C1 = 4/H^2, as for the Lorentzian; C0 C3 then becomes
      // 2/(pi H) as well.
      const double k = std::pow(2.0, 1.0 / m) - 1.0;
      row[0] = static_cast<float>(2.0 * std::sqrt(k / pi) / H);
      row[1] = static_cast<float>(4.0 * k / (H * H));
      row[2] = static_cast<float>(m);
      row[3] = static_cast<float>(gamma_function(m) / gamma_function(m - 0.5));
      break;
    }
    case kGaussian:
      row[0] = static_cast<float>(2.0 * std::sqrt(kLn2 / pi) / H);
      row[1] = static_cast<float>(k4Ln2 / (H * H));
      row[2] = 0.0f;
      row[3] = 0.0f;
      break;
    case kLorentzian:
      row[0] = static_cast<float>(2.0 / (pi * H));
      row[1] = static_cast<float>(4.0 / (H * H));
      row[2] = 0.0f;
      row[3] = 0.0f;
      break;
    case kPseudoVoigt:
      row[0] = static_cast<float>(2.0 / (pi * H));
      row[1] = static_cast<float>(4.0 / (H * H));
      row[2] = static_cast<float>(2.0 * std::sqrt(kLn2 / pi) / H);
      row[3] = static_cast<float>(k4Ln2 / (H * H));
      break;
  }
  // A range of 20 with H = 0.2 asks for 4 degrees and is cut to 3.
  row[4] = static_cast<float>(std::min(3.0, range * H));
  row[5] = static_cast<float>(H);
}

double shape_kernel(int code, double c1, double c3, double m, double delta) {
  const double d2 = delta * delta;
  switch (code) {
    case kPearsonVII:
      return std::pow(1.0 + c1 * d2, -m);
    case kGaussian:
      return std::exp(-c1 * d2);
    case kPseudoVoigt:
      return std::exp(-c3 * d2);
    default:
      return 0.0;
  }
}

double asymmetry_kernel(int code, double c1, double delta) {
  if (code != kPearsonVII) return 0.0;
  const double b = 1.0 / c1 + delta * delta;
  return b * std::sqrt(b);
}

double profile_shape_from(int code, const ProfileRow& row, double delta, double eta, double kernel) {
  const double d2 = delta * delta;
  switch (code) {
    case kPearsonVII:
      // The cast makes the product of the two floats a double one, so it is not rounded to 4 bytes
      // first.
      return row[0] * static_cast<double>(row[3]) * kernel;
    case kGaussian:
      return row[0] * kernel;
    case kLorentzian:
      return row[0] / (1.0 + row[1] * d2);
    case kPseudoVoigt:
      return eta * row[0] / (1.0 + row[1] * d2) + (1.0 - eta) * row[2] * kernel;
    default:
      return 0.0;
  }
}

double asymmetry_factor_from(int code, double delta, double s, double tan_theta, double kernel) {
  // This test must come first: with s zero, neither the kernel nor tan_theta is used as a divisor,
  // so a zero in either does no harm.
  if (s == 0.0) return 1.0;
  // Positive s raises the high-angle side here, while the formula for the other codes lowers it.
  if (code == kPearsonVII) return 1.0 + s * delta * delta * delta / kernel;
  return 1.0 - sign_of(delta) * s * delta * delta / tan_theta;
}

double reflection_profile_from(int code, const ProfileRow& row, double delta, double s, double tan_theta,
                               double eta, double kernel, double asym_kernel) {
  return profile_shape_from(code, row, delta, eta, kernel) * asymmetry_factor_from(code, delta, s, tan_theta, asym_kernel);
}

double profile_shape(int code, const ProfileRow& row, double delta, double eta) {
  return profile_shape_from(code, row, delta, eta, shape_kernel(code, row, delta));
}

double asymmetry_factor(int code, const ProfileRow& row, double delta, double s, double tan_theta) {
  // Tested here as well as in asymmetry_factor_from, so that a symmetric profile does not pay for
  // the kernel.
  if (s == 0.0) return 1.0;
  return asymmetry_factor_from(code, delta, s, tan_theta, asymmetry_kernel(code, row, delta));
}

double reflection_profile(int code, const ProfileRow& row, double delta, double s, double tan_theta,
                          double eta) {
  return profile_shape(code, row, delta, eta) * asymmetry_factor(code, row, delta, s, tan_theta);
}

}  // namespace pulx
