#include "extraction/profile_derivatives.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/pattern_fixture.h"

using namespace pulx;
using pulx::testing::PatternFixture;

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kLambda = 1.5406;

// Every parameter the contribution of one reflection at one point depends on.
struct Params {
  std::array<float, 7> p{};  // profile parameters p1..p6
  double z = 0.0;            // zero shift, degrees theta
  double s = 0.0;            // asymmetry
  std::array<double, 6> recip{};
};

double two_theta(const Params& q, int h, int k, int l) {
  const auto& r = q.recip;
  const double d2 = h * h * r[0] * r[0] + k * k * r[1] * r[1] + l * l * r[2] * r[2] +
                    2 * h * k * r[0] * r[1] * r[5] + 2 * h * l * r[0] * r[2] * r[4] + 2 * k * l * r[1] * r[2] * r[3];
  return 2.0 * std::asin(kLambda * std::sqrt(d2) / 2.0) / kRad;
}

// Y at the point of measured angle x, with its analytic derivative columns.
double contribution(int code, int family, const Params& q, int h, int k, int l, double x,
                    std::array<double, 15>& col) {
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
  switch (column) {
    case 1: move_p(1); break;
    case 2: move_p(2); break;
    case 3: move_p(3); break;
    case 4: move_p(4); break;
    case 7: move_p(5); break;
    case 8: move_p(6); break;
    case 5: plus.z += 1e-6; minus.z -= 1e-6; step = 2e-6; break;
    case 6: plus.s += 1e-5; minus.s -= 1e-5; step = 2e-5; break;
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
  auto tetra = cell_rates(4, 2, 1, 3, t, kLambda, 0.3);
  EXPECT_EQ(tetra[0], tetra[1]);
  EXPECT_NE(tetra[0], tetra[2]);
}

// ---------------------------------------------------------------------------
// Accumulation over an interval and the least-squares step.

namespace {

// A Gaussian pattern with known width, zero shift and cell, and a Yc of
// the reflections at known intensities: what the profile calculation would
// hold after the intensities have settled.
class LeastSquares : public ::testing::Test {
 protected:
  LeastSquares() : pat(20.0f, 0.01f, 2001) {}

  void SetUp() override {
    reset_extraction_blocks();
    pat.bind();
    pat.set_reflections({{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}});
    extrlink.wavelength = static_cast<float>(kLambda);
    profcode.code = kGaussian;
    extrset.profile_range = 5.0f;
    intervals.count = 3;
    for (int e = 1; e <= 3; ++e) {
      intervals.first_point[e] = intervals.wide_first_point[e] = 1;
      intervals.last_point[e] = intervals.wide_last_point[e] = pat.n;
      intervals.first_refl[e] = intervals.wide_first_refl[e] = 1;
      intervals.last_refl[e] = intervals.wide_last_refl[e] = 5;
    }
    extrbgpoly.ncoef[2] = 1;
    extrlink.family = 6;
  }

  // Sets the model parameters, computes 2-theta, constants and Yc.
  void model(double a, float p1, float zero) {
    pat.set_cell(a, a, a, 90, 90, 90, 6);
    profpar.p = {0, p1, 0, 0, 0, 0, 0};
    extrset.zero = zero;
    int state = 3;  // keeps the intensities
    prepare_interval_profiles(2, 2, state);
    for (int i = 1; i <= pat.n; ++i) {
      double yc = 0;
      for (int r = 1; r <= pat.nref; ++r) {
        const double d = extrlink.tth_corr(i) - extrlink.refl_tth(r);
        if (std::fabs(d) > profile_constants.c[r][4]) continue;
        yc += extrlink.intensity(r) *
              reflection_profile(kGaussian, profile_constants.c[r], d, 0.0, 1.0, 0.0);
      }
      pat.calc[i - 1] = static_cast<float>(yc);
    }
  }

  PatternFixture pat;
};

}  // namespace

// The summed columns of the derivative array agree with finite differences
// of the calculated pattern (through the table of profile constants).
TEST_F(LeastSquares, AccumulatedColumnsMatchPatternDifferences) {
  const float intens[5] = {400, 300, 900, 500, 200};
  for (int r = 0; r < 5; ++r) pat.intensity[r] = intens[r];
  model(5.43, 0.01f, 0.0f);
  accumulate_profile_derivatives(2);
  const std::vector<float> base = pat.calc;
  // Column 9 (a* with b*, c*: cubic) against a change of a*: a -> a(1 - e).
  const double e = 1e-5;
  std::vector<float> deriv9(pat.n + 1);
  for (int i = 1; i <= pat.n; ++i) deriv9[i] = extrlink.d(i, 9);
  const double astar = 1.0 / 5.43;
  model(1.0 / (astar * (1 + e)), 0.01f, 0.0f);
  const std::vector<float> plus = pat.calc;
  model(1.0 / (astar * (1 - e)), 0.01f, 0.0f);
  const std::vector<float> minus = pat.calc;
  double worst = 0, scale = 0;
  for (int i = 1; i <= pat.n; ++i) {
    const double fd = (plus[i - 1] - minus[i - 1]) / (2 * e * astar);
    scale = std::max(scale, std::fabs(fd));
    worst = std::max(worst, std::fabs(fd - deriv9[i]));
  }
  EXPECT_GT(scale, 1e4);
  EXPECT_LT(worst, 2e-2 * scale) << "single-precision table, so a looser bound";
}

namespace {

// Sum of w r^2 over the interval's points for the current parameters, after
// recomputing the profiles and Yc.
double weighted_residual(PatternFixture& pat, int cycle) {
  int state = 3;
  prepare_interval_profiles(cycle, 2, state);
  double R = 0;
  for (int i = 1; i <= pat.n; ++i) {
    double yc = 0;
    for (int r = 1; r <= pat.nref; ++r) {
      const double d = extrlink.tth_corr(i) - extrlink.refl_tth(r);
      if (std::fabs(d) > profile_constants.c[r][4]) continue;
      yc += extrlink.intensity(r) * reflection_profile(kGaussian, profile_constants.c[r], d, 0.0, 1.0, 0.0);
    }
    pat.calc[i - 1] = static_cast<float>(yc);
    const double r = pat.y(i) - extrlink.bkg(i) - extrset.scale * yc;
    R += r * r / pat.y(i);
  }
  return R;
}

}  // namespace

// One step moves each parameter by damping x (sum w r d / sum w d^2), with
// d the derivative of the parameter's own column times the scale.
TEST_F(LeastSquares, StepIsTheDampedDiagonalShiftBesideTheZeroAndCellBlock) {
  const float intens[5] = {400, 300, 900, 500, 200};
  for (int r = 0; r < 5; ++r) pat.intensity[r] = intens[r];
  model(5.4310, 0.010f, 0.02f);
  for (int i = 1; i <= pat.n; ++i) pat.y(i) = pat.calc[i - 1] + 50.0f;
  pat.set_cell(5.4320, 5.4320, 5.4320, 90, 90, 90, 6);
  profpar.p = {0, 0.011f, 0, 0, 0, 0, 0};
  extrset.zero = 0.015f;
  extrset.scale = 0.9f;
  extrbgpoly.current[1] = 50.0f;
  extrlink.origin() = 20.0f;
  weighted_residual(pat, 2);
  accumulate_profile_derivatives(2);
  struct Sum {
    double b = 0, a = 0;
  } scale, zero, p1, astar;
  double zero_astar = 0.0;  // the off-diagonal term of the zero-and-cell block
  const double S = extrset.scale;
  for (int i = 1; i <= pat.n; ++i) {
    const double y = pat.y(i), w = 1.0 / y;
    const double r = y - extrlink.bkg(i) - S * pat.calc[i - 1];
    auto add = [&](Sum& s, double d) {
      s.b += w * r * d;
      s.a += w * d * d;
    };
    add(scale, pat.calc[i - 1]);
    add(zero, S * extrlink.d(i, 5));
    add(p1, S * extrlink.d(i, 1));
    add(astar, S * extrlink.d(i, 9));
    zero_astar += w * S * extrlink.d(i, 5) * S * extrlink.d(i, 9);
  }
  // Zero and a* (the one free edge of a cubic cell) are solved together,
  // and half the solved shift is applied.
  const double det = zero.a * astar.a - zero_astar * zero_astar;
  const double dz = (astar.a * zero.b - zero_astar * astar.b) / det;
  const double da = (zero.a * astar.b - zero_astar * zero.b) / det;
  const float z0 = extrset.zero, p0 = profpar.p[1], a0 = pat.recip[0];
  std::array<float, 33> start{};
  std::array<float, 27> sigma{};
  lsq_parameter_step(2, 2, start, sigma);
  const double c = profcode.damping;
  EXPECT_NEAR(extrset.scale - S, c * scale.b / scale.a, 1e-5);
  EXPECT_NEAR(extrset.zero - z0, 0.5 * dz, 1e-3 * std::fabs(dz));
  EXPECT_NEAR(profpar.p[1] - p0, c * p1.b / p1.a, 1e-7);
  EXPECT_NEAR(pat.recip[0] - a0, 0.5 * da, 1e-3 * std::fabs(da));
  EXPECT_FLOAT_EQ(pat.recip[1], pat.recip[0]) << "the cubic edges move together";
  EXPECT_FLOAT_EQ(pat.recip[2], pat.recip[0]);
  EXPECT_GT(extrset.zero, z0) << "towards the true zero shift";
  EXPECT_GT(pat.recip[0], a0) << "towards the true (shorter) cell edge";
  EXPECT_LT(profpar.p[1], p0) << "towards the true width";
  EXPECT_FLOAT_EQ(profsaved.width[1], p0) << "the width before the step is saved";
  // The metric follows the new reciprocal cell.
  EXPECT_FLOAT_EQ(pat.metric[0], pat.recip[0] * pat.recip[0] / 4.0f);
}

// Repeated damped diagonal steps from a deliberately wrong zero shift,
// width or cell: the weighted residual falls over the first cycles and
// ends well below its start, and the wrong parameter moves towards its true
// value.  (Every parameter is shifted on its own diagonal term, so
// correlated ones such as scale, width and zero share the correction; the
// fitting driver's cycles and intensity updates take it further.)
TEST_F(LeastSquares, RepeatedStepsReduceTheResidual) {
  const float intens[5] = {400, 300, 900, 500, 200};
  struct Case {
    const char* what;
    double a;
    float p1, zero;
  };
  const Case cases[] = {
      {"zero shift", 5.4310, 0.010f, 0.0f},
      {"width", 5.4310, 0.013f, 0.02f},
      {"cell", 5.4330, 0.010f, 0.02f},
  };
  for (const Case& c : cases) {
    SetUp();
    for (int r = 0; r < 5; ++r) pat.intensity[r] = intens[r];
    // Truth: a = 5.4310, p1 = 0.010, zero = 0.02; background flat 50.
    model(5.4310, 0.010f, 0.02f);
    for (int i = 1; i <= pat.n; ++i) pat.y(i) = pat.calc[i - 1] + 50.0f;
    pat.set_cell(c.a, c.a, c.a, 90, 90, 90, 6);
    profpar.p = {0, c.p1, 0, 0, 0, 0, 0};
    profsaved.width = {0, c.p1, 0, 0};
    extrset.zero = c.zero;
    extrbgpoly.current[1] = 50.0f;
    extrlink.origin() = 20.0f;
    std::array<float, 33> start{};
    std::array<float, 27> sigma{};
    const double first = weighted_residual(pat, 1);
    double previous = first;
    for (int cycle = 1; cycle <= 30; ++cycle) {
      if (cycle > 1) {
        const double R = weighted_residual(pat, cycle);
        if (cycle <= 8) EXPECT_LT(R, previous) << c.what << " cycle " << cycle;
        previous = R;
      }
      accumulate_profile_derivatives(2);
      lsq_parameter_step(cycle, 2, start, sigma);
      if (cycle == 1) {
        EXPECT_NEAR(start[10], 1.0 / c.a, 1e-6) << c.what << ": starting a*";
        EXPECT_EQ(start[3], c.p1) << c.what;
      }
    }
    EXPECT_LT(previous, 0.5 * first) << c.what;
    if (c.a != 5.4310) EXPECT_LT(1.0 / pat.recip[0], c.a - 0.0001) << c.what;
    // The cell takes its share of a zero error, so the zero moves a little less.
    if (c.zero != 0.02f) EXPECT_GT(extrset.zero, c.zero + 0.0025f) << c.what;
    if (c.p1 != 0.010f) EXPECT_LT(profpar.p[1], c.p1 - 0.0005f) << c.what;
    EXPECT_EQ(pat.recip[0], pat.recip[1]) << "cubic: a* and b* move together";
    EXPECT_EQ(pat.recip[0], pat.recip[2]);
    for (int j = 7; j <= 9; ++j) EXPECT_EQ(sigma[j], 0.0f) << "Gaussian fits never move p4 to p6";
    EXPECT_EQ(sigma[13], 0.0f);
    EXPECT_EQ(sigma[14], 0.0f);
    EXPECT_EQ(sigma[15], 0.0f);
    EXPECT_GT(sigma[10], 0.0f);
  }
}

// In entry 1 (the standard peak) the cell is not refined; observed counts
// of 0 carry no weight.
TEST_F(LeastSquares, StandardPeakKeepsCellAndZeroCountsCarryNoWeight) {
  const float intens[5] = {400, 300, 900, 500, 200};
  for (int r = 0; r < 5; ++r) pat.intensity[r] = intens[r];
  model(5.4310, 0.010f, 0.0f);
  for (int i = 1; i <= pat.n; ++i) pat.y(i) = pat.calc[i - 1] * 1.1f;
  const float a_before = pat.recip[0];
  std::array<float, 33> start{};
  std::array<float, 27> sigma{};
  extrlink.origin() = 20.0f;
  accumulate_profile_derivatives(2);
  lsq_parameter_step(1, 1, start, sigma);
  EXPECT_EQ(pat.recip[0], a_before);
  for (int j = 10; j <= 15; ++j) EXPECT_EQ(sigma[j], 0.0f);
  EXPECT_GT(extrset.scale, 1.0f) << "the scale moves towards 1.1";
  // All counts zero: no weight anywhere, nothing moves.
  for (int i = 1; i <= pat.n; ++i) pat.y(i) = 0.0f;
  const float scale = extrset.scale;
  lsq_parameter_step(2, 2, start, sigma);
  EXPECT_EQ(extrset.scale, scale);
  for (int j = 1; j <= 26; ++j) EXPECT_EQ(sigma[j], 0.0f);
}
