/*
 * Checks the analytic derivatives of one reflection's contribution to one pattern point. Params
 * holds the full parameter set; contribution turns it into a peak position, the reflection terms
 * and the cell rates, and returns Y with its derivative columns. finite_difference moves one
 * column's parameters up and down and runs that same path twice through value; the main test sets
 * its slope against the analytic column. The remaining tests cover the value of Y, a pseudo-Voigt
 * limit and the equal columns that cell symmetry forces.
 */
#include "profile/profile_derivatives.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "profile/profile_functions.h"

using namespace pulx;

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kLambda = 1.5406;

// Every parameter the contribution of one reflection at one point depends on.
struct Params {
  std::array<float, 7> p{};  // profile parameters p1..p6
  double z = 0.0;            // zero shift, degrees theta
  double s = 0.0;            // asymmetry
  // a*, b*, c*, then the cosines of alpha*, beta* and gamma*, the order reciprocal returns.
  std::array<double, 6> recip{};
};

double two_theta(const Params& q, int h, int k, int l) {
  const auto& r = q.recip;
  // d2 is 1/d^2 from the reciprocal cell; Bragg's law then gives the angle. For the cubic cell of
  // edge 8 and reflection 3 1 1, d2 = 11/64 and 2-theta is about 37.25 degrees. The asin needs
  // kLambda sqrt(d2) / 2 to stay at or below 1.
  const double d2 = h * h * r[0] * r[0] + k * k * r[1] * r[1] + l * l * r[2] * r[2] +
                    2 * h * k * r[0] * r[1] * r[5] + 2 * h * l * r[0] * r[2] * r[4] + 2 * k * l * r[1] * r[2] * r[3];
  return 2.0 * std::asin(kLambda * std::sqrt(d2) / 2.0) / kRad;
}

// Y at the point of measured angle x, with its analytic derivative columns.
double contribution(int code, int family, const Params& q, int h, int k, int l, double x,
                    std::array<double, 15>& col) {
  // The position is worked out from q here, so a change of a cell parameter moves the peak as well
  // as the width and shape that depend on its angle.
  const double tth = two_theta(q, h, k, l);
  ReflectionTerms rt = reflection_terms(code, tth, q.p.data(), 250.0);
  const auto rate = cell_rates(family, h, k, l, q.recip.data(), kLambda, rt.theta);
  return profile_point_derivatives(rt, x - 2.0 * q.z - tth, q.s, q.p.data(), rate, col);
}

double value(int code, int family, const Params& q, int h, int k, int l, double x) {
  std::array<double, 15> unused;
  return contribution(code, family, q, h, k, l, x, unused);
}

// Direct cell in, reciprocal cell out.
std::array<double, 6> reciprocal(double a, double b, double c, double al, double be, double ga) {
  const double ca = std::cos(al * kRad), cb = std::cos(be * kRad), cg = std::cos(ga * kRad);
  const double sa = std::sin(al * kRad), sb = std::sin(be * kRad), sg = std::sin(ga * kRad);
  // v is the cell volume. With three right angles the lengths reduce to 1/a, 1/b and 1/c and the
  // cosines to 0.
  const double v = a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {b * c * sa / v, a * c * sb / v, a * b * sg / v, (cb * cg - ca) / (sb * sg), (ca * cg - cb) / (sa * sg),
          (ca * cb - cg) / (sa * sb)};
}

struct FamilyCase {
  const char* name;
  int family;
  std::array<double, 6> recip;
  int h, k, l;
};

// Central difference of Y for a change of one column's parameter.  The
// profile parameters are 4-byte reals: the step actually taken is the
// difference of the two rounded values.
double finite_difference(int code, const FamilyCase& fc, const Params& q, double x, int column) {
  Params plus = q, minus = q;
  double step = 0.0;
  auto move_p = [&](int j) {
    // The floor of 1e-6 moves a parameter that is 0; p5 = 25 moves by 0.0025 to either side.
    const double h = std::max(1e-4 * std::fabs(q.p[j]), 1e-6);
    plus.p[j] = static_cast<float>(q.p[j] + h);
    minus.p[j] = static_cast<float>(q.p[j] - h);
    step = static_cast<double>(plus.p[j]) - minus.p[j];
  };
  auto move_cell = [&](std::initializer_list<int> which) {
    const double h = 1e-6;
    for (int j : which) {
      plus.recip[j] += h;
      minus.recip[j] -= h;
    }
    step = 2 * h;
  };
  // The columns do not follow the parameter numbers: 5 and 6 are the zero shift and the asymmetry,
  // so p5 and p6 are columns 7 and 8, and 9 to 14 are the cell.
  switch (column) {
    case 1: move_p(1); break;
    case 2: move_p(2); break;
    case 3: move_p(3); break;
    case 4: move_p(4); break;
    case 7: move_p(5); break;
    case 8: move_p(6); break;
    case 5: plus.z += 1e-6; minus.z -= 1e-6; step = 2e-6; break;
    case 6: plus.s += 1e-5; minus.s -= 1e-5; step = 2e-5; break;
    // Families 4 and 5 tie a* to b* and family 6 ties all three lengths, so tied columns take the
    // same joint step.
    case 9:
      if (fc.family == 6) move_cell({0, 1, 2});
      else if (fc.family == 4 || fc.family == 5) move_cell({0, 1});
      else move_cell({0});
      break;
    case 10:
      if (fc.family == 6) move_cell({0, 1, 2});
      else if (fc.family == 4 || fc.family == 5) move_cell({0, 1});
      else move_cell({1});
      break;
    case 11:
      if (fc.family == 6) move_cell({0, 1, 2});
      else move_cell({2});
      break;
    case 12: move_cell({3}); break;
    case 13: move_cell({4}); break;
    case 14: move_cell({5}); break;
  }
  return (value(code, fc.family, plus, fc.h, fc.k, fc.l, x) - value(code, fc.family, minus, fc.h, fc.k, fc.l, x)) /
         step;
}

Params params_for(int code) {
  Params q;
  q.z = 0.013;
  q.s = code == kPearsonVII ? 0.08 : 0.05;
  switch (code) {
    case kPearsonVII: q.p = {0, 0.006f, 0.003f, 0.004f, 1.1f, 25.0f, 300.0f}; break;
    case kGaussian: q.p = {0, 0.006f, 0.003f, 0.004f, 0, 0, 0}; break;
    case kLorentzian: q.p = {0, 0.02f, 0.05f, 0, 0, 0, 0}; break;
    case kPseudoVoigt: q.p = {0, 0.006f, 0.003f, 0.004f, 0.55f, 0.2f, 0.1f}; break;
  }
  return q;
}

}  // namespace

// Every analytic column agrees with central finite differences of Y = I P A
// within 1e-3 relative, for the four profile codes, on both flanks of the
// peak, with asymmetry, in cells of every kind of family constraint.
TEST(ProfileDerivatives, AgreeWithFiniteDifferences) {
  const std::vector<FamilyCase> families = {
      {"triclinic", 1, reciprocal(7.1, 8.3, 9.7, 81, 97, 103), 2, -1, 3},
      {"monoclinic", 2, reciprocal(9.0, 10.0, 12.0, 90, 100, 90), 3, 1, -2},
      {"orthorhombic", 3, reciprocal(9.0, 10.0, 16.0, 90, 90, 90), 2, 3, 4},
      {"tetragonal", 4, reciprocal(6.0, 6.0, 9.5, 90, 90, 90), 2, 1, 3},
      {"hexagonal", 5, reciprocal(5.5, 5.5, 8.0, 90, 90, 120), 1, 1, 2},
      {"cubic", 6, reciprocal(8.0, 8.0, 8.0, 90, 90, 90), 3, 1, 1},
  };
  int checked = 0;
  for (int code = 1; code <= 4; ++code) {
    for (const FamilyCase& fc : families) {
      Params q = params_for(code);
      q.recip = fc.recip;
      const double tth = two_theta(q, fc.h, fc.k, fc.l);
      const double H = std::sqrt(width_squared(code, q.p.data(), tth));
      for (double offset : {-2.1, -1.3, -0.6, -0.27, 0.31, 0.7, 1.45, 2.6}) {
        const double x = tth + 2.0 * q.z + offset * H;
        std::array<double, 15> col;
        contribution(code, fc.family, q, fc.h, fc.k, fc.l, x, col);
        for (int c = 1; c <= 14; ++c) {
          // A Gaussian has no p4 to p6 and a Lorentzian no p3 to p6, so their columns must be
          // exactly 0 and the numeric slope must vanish too.
          const bool unused = (code == kGaussian && (c == 4 || c == 7 || c == 8)) ||
                              (code == kLorentzian && (c == 3 || c == 4 || c == 7 || c == 8));
          const double fd = finite_difference(code, fc, q, x, c);
          if (unused) {
            EXPECT_EQ(col[c], 0.0) << "code " << code << " column " << c;
            EXPECT_NEAR(fd, 0.0, 1e-9) << "code " << code << " column " << c;
            continue;
          }
          EXPECT_NEAR(col[c], fd, 1e-3 * std::fabs(fd) + 1e-9)
              << "code " << code << " " << fc.name << " column " << c << " delta/H " << offset;
          ++checked;
        }
      }
    }
  }
  // The loops reach 6 families x 8 offsets x 49 used columns (14 + 11 + 10 + 14) = 2352
  // comparisons; the bound catches a skip condition that grew too wide.
  EXPECT_GT(checked, 1500);
}

// The contribution itself is the profile function of the table times I.
TEST(ProfileDerivatives, ValueIsTheTableProfile) {
  for (int code = 1; code <= 4; ++code) {
    Params q = params_for(code);
    const double tth = 35.0;
    ReflectionTerms rt = reflection_terms(code, tth, q.p.data(), 7.0);
    ProfileRow row{};
    fill_profile_row(code, rt.H, rt.shape, 4.0f, row);
    std::array<double, 15> col;
    const double y = profile_point_derivatives(rt, 0.03, q.s, q.p.data(), {}, col);
    EXPECT_NEAR(y, 7.0 * reflection_profile(code, row, 0.03, q.s, rt.t, rt.shape), 1e-5 * y) << "code " << code;
  }
}

TEST(ProfileDerivatives, PseudoVoigtAtEtaOneUsesLorentzianPartOnly) {
  Params q = params_for(kPseudoVoigt);
  // p4 = 1 with p5 = p6 = 0 gives eta = 1 at whatever angle, and intensity 1 with no asymmetry
  // leaves the bare shape.
  q.p[4] = 1.0f;
  q.p[5] = q.p[6] = 0.0f;
  ReflectionTerms rt = reflection_terms(kPseudoVoigt, 40.0, q.p.data(), 1.0);
  std::array<double, 15> col;
  const double delta = 0.05;
  profile_point_derivatives(rt, delta, 0.0, q.p.data(), {}, col);
  EXPECT_NEAR(col[4], rt.C0 / (1.0 + rt.C1 * delta * delta), 1e-12);
}

// Cubic cells give a*, b*, c* identical columns; tetragonal and hexagonal
// give a* and b* identical ones.
TEST(ProfileDerivatives, FamilyConstraintsGiveEqualColumns) {
  const double r[6] = {0.125, 0.125, 0.125, 0, 0, 0};
  auto cubic = cell_rates(6, 3, 1, 1, r, kLambda, 0.3);
  EXPECT_EQ(cubic[0], cubic[1]);
  EXPECT_EQ(cubic[0], cubic[2]);
  const double t[6] = {0.16, 0.16, 0.1, 0, 0, 0};
  // With h = 2 and k = 1 separate rates for a* and b* would differ by a factor of 4, so equality
  // shows that both columns hold the joint rate.
  auto tetra = cell_rates(4, 2, 1, 3, t, kLambda, 0.3);
  EXPECT_EQ(tetra[0], tetra[1]);
  EXPECT_NE(tetra[0], tetra[2]);
}
