/*
 * Checks the profile functions against properties they must have: unit area, half the top at half
 * the width, and closed formulas for width, shape and asymmetry. fill_profile_row first puts the
 * constants of a code and width into a ProfileRow; profile_shape and asymmetry_factor then read
 * that row, so a row must be filled before either is called.
 */
#include "profile/profile_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace pulx;

namespace {

// Integral of P over the whole line, with delta = (H/2) sinh(v): the
// integrand then decays exponentially in v for every shape (m > 0.5), and
// the trapezoidal rule converges fast.
double area(int code, const ProfileRow& row, double eta) {
  const double half = 0.5 * row[5];
  // The slowest case is m = 0.6, whose integrand falls as exp(-0.2 v): at v = 90 that is about
  // 1.5e-8, well below the tolerance of 1e-4.
  const double V = 90.0, dv = 0.002;
  double sum = 0.0;
  for (double v = -V; v <= V; v += dv) {
    const double d = half * std::sinh(v);
    // half cosh(v) is d(delta)/dv, which the change of variable brings in.
    sum += profile_shape(code, row, d, eta) * half * std::cosh(v);
  }
  return sum * dv;
}

}  // namespace

TEST(ProfileFunctions, UnitAreaOverAWideRange) {
  struct Case {
    int code;
    double shape;  // m (code 1) or eta (code 4)
  };
  const std::vector<Case> cases = {
      {kPearsonVII, 0.6}, {kPearsonVII, 0.8}, {kPearsonVII, 1.0}, {kPearsonVII, 1.6}, {kPearsonVII, 3.0},
      {kPearsonVII, 10.0}, {kPearsonVII, 20.0}, {kGaussian, 0.0}, {kLorentzian, 0.0},
      {kPseudoVoigt, 0.0}, {kPseudoVoigt, 0.3}, {kPseudoVoigt, 0.7}, {kPseudoVoigt, 1.0}};
  for (const Case& c : cases) {
    for (double H : {0.02, 0.1, 0.5, 1.5}) {
      ProfileRow row{};
      fill_profile_row(c.code, H, c.shape, 5.0f, row);
      EXPECT_NEAR(area(c.code, row, c.shape), 1.0, 1e-4) << "code " << c.code << " shape " << c.shape << " H " << H;
    }
  }
}

// H is the full width at half maximum for every shape.
TEST(ProfileFunctions, WidthIsTheFullWidthAtHalfMaximum) {
  for (int code = 1; code <= 4; ++code) {
    for (double shape : {0.7, 1.3, 5.0}) {
      // shape is the exponent m for Pearson VII and becomes an eta of 0.14, 0.26 or 1 for
      // pseudo-Voigt; the other codes get 0.
      const double eta = code == kPseudoVoigt ? shape / 5.0 : 0.0;
      ProfileRow row{};
      fill_profile_row(code, 0.25, code == kPearsonVII ? shape : 0.0, 4.0f, row);
      // Dividing by the top removes the area factor, so the test is on the width alone; 0.125 is
      // half of the width 0.25.
      const double top = profile_shape(code, row, 0.0, eta);
      EXPECT_NEAR(profile_shape(code, row, 0.125, eta) / top, 0.5, 1e-6) << "code " << code;
      EXPECT_NEAR(profile_shape(code, row, -0.125, eta) / top, 0.5, 1e-6) << "code " << code;
    }
  }
}

TEST(ProfileFunctions, RangeAndWidthColumns) {
  ProfileRow row{};
  // The half range is the factor 4 times the width: 0.8 here, while 4 x 1.2 = 4.8 below is cut to
  // 3.
  fill_profile_row(kGaussian, 0.2, 0.0, 4.0f, row);
  EXPECT_FLOAT_EQ(row[4], 0.8f);
  EXPECT_FLOAT_EQ(row[5], 0.2f);
  fill_profile_row(kGaussian, 1.2, 0.0, 4.0f, row);
  EXPECT_FLOAT_EQ(row[4], 3.0f) << "the half range never exceeds 3 degrees";
  // A code outside 1..4 leaves the row unwritten.
  ProfileRow untouched{};
  untouched.fill(-1.0f);
  fill_profile_row(7, 0.2, 1.0, 4.0f, untouched);
  for (float v : untouched) EXPECT_EQ(v, -1.0f);
  // Pearson VII: C3 = Gamma(m) / Gamma(m - 1/2); m = 1 gives 1/sqrt(pi).
  fill_profile_row(kPearsonVII, 0.2, 1.0, 4.0f, row);
  EXPECT_NEAR(row[3], 1.0 / std::sqrt(std::numbers::pi), 1e-6);
  EXPECT_FLOAT_EQ(row[2], 1.0f);
}

TEST(ProfileFunctions, WidthAndShapeLaws) {
  float p[7] = {0, 0.004f, 0.002f, 0.003f, 1.2f, 30.0f, 500.0f};
  const double tth = 60.0, t = std::tan(30.0 * std::numbers::pi / 180.0), c = std::cos(30.0 * std::numbers::pi / 180.0);
  const double h2 = 0.004 + 0.002 * t + 0.003 * t * t;
  EXPECT_NEAR(width_squared(kGaussian, p, tth), h2, 1e-9);
  EXPECT_NEAR(width_squared(kPearsonVII, p, tth), h2, 1e-9);
  EXPECT_NEAR(width_squared(kPseudoVoigt, p, tth), h2, 1e-9);
  const double hl = 0.004 * t + 0.002 / c;  // Lorentzian: H = p1 t + p2 / cos(theta)
  EXPECT_NEAR(width_squared(kLorentzian, p, tth), hl * hl, 1e-9);
  // For the Lorentzian this is the width itself, for the Gaussian its square.
  EXPECT_NEAR(handover_width(kLorentzian, p, tth), hl, 1e-9);
  EXPECT_NEAR(handover_width(kGaussian, p, tth), h2, 1e-9);
  // Pearson VII takes powers of 1/(2-theta) in degrees, 1.2 + 0.5 + 0.139 = 1.839; pseudo-Voigt
  // takes powers of tan(theta).
  EXPECT_NEAR(shape_value(kPearsonVII, p, tth), 1.2 + 30.0 / 60.0 + 500.0 / 3600.0, 1e-6);
  EXPECT_NEAR(shape_value(kPseudoVoigt, p, tth), 1.2 + 30.0 * t + 500.0 * t * t, 1e-3);
  EXPECT_EQ(shape_value(kGaussian, p, tth), 0.0);
  EXPECT_EQ(shape_value(kLorentzian, p, tth), 0.0);
}

TEST(ProfileFunctions, AsymmetryFactors) {
  ProfileRow row{};
  fill_profile_row(kGaussian, 0.2, 0.0, 4.0f, row);
  const double t = 0.3;
  // Codes 2 to 4: 1 - sign(delta) s delta^2 / tan(theta).
  EXPECT_NEAR(asymmetry_factor(kGaussian, row, 0.1, 0.5, t), 1.0 - 0.5 * 0.01 / t, 1e-12);
  // The sign change raises one flank and lowers the other: 0.9833 at +0.1 and 1.0167 at -0.1.
  EXPECT_NEAR(asymmetry_factor(kGaussian, row, -0.1, 0.5, t), 1.0 + 0.5 * 0.01 / t, 1e-12);
  // Pearson VII: 1 + s delta^3 / (1/C1 + delta^2)^1.5.
  fill_profile_row(kPearsonVII, 0.2, 1.5, 4.0f, row);
  const double b = 1.0 / row[1] + 0.01;
  EXPECT_NEAR(asymmetry_factor(kPearsonVII, row, 0.1, 0.5, t), 1.0 + 0.5 * 0.001 / std::pow(b, 1.5), 1e-9);
  EXPECT_EQ(asymmetry_factor(kPearsonVII, row, 0.1, 0.0, t), 1.0);
}
