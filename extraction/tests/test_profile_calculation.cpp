#include "extraction/profile_calculation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "pattern/peak_refinement.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/linked_pattern.h"
#include "extraction/tests/pattern_fixture.h"
#include "extraction/extraction_counts.h"
#include "extraction/extraction_link.h"
#include "core/fixed_format.h"

using namespace pulx;
using pulx::testing::PatternFixture;

namespace {

// Gaussian peaks of FWHM 0.1 degree on 20-30 degrees in steps of 0.01,
// background 50: an overlapping pair one FWHM apart at 24.00 and 24.10
// (areas 300 and 100) and an isolated reflection at 27.00 (area 200).  The
// profile constants are filled directly, so the peaks sit exactly where
// the counts were made.  The table has the standard peak (entry 1), one
// interval (entry 2) and the whole range (entry 3).
class LeBail : public ::testing::Test {
 protected:
  static constexpr double kH = 0.1;
  PatternFixture pat{20.0f, 0.01f, 1001};
  std::vector<double> tth = {24.0, 24.1, 27.0};
  std::vector<double> area = {300.0, 100.0, 200.0};

  void SetUp() override {
    reset_extraction_blocks();
    reset_fit_blocks();
    reset_peakfit();
    pat.set_reflections({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    profcode.code = kGaussian;
    for (int r = 1; r <= 3; ++r) {
      pat.refl_tth[r - 1] = static_cast<float>(tth[r - 1]);
      pat.lp[r - 1] = 1.0f;
      fill_profile_row(kGaussian, kH, 0.0, 4.0f, profile_constants.c[r]);
    }
    for (int i = 1; i <= pat.n; ++i) {
      pat.bkg[i - 1] = 50.0f;
      pat.y(i) = static_cast<float>(50.0 + counts_above_background(pat.x(i)));
    }
    Intervals& iv = intervals;
    iv.count = 3;
    for (int e = 1; e <= 3; ++e) {
      iv.first_point[e] = iv.wide_first_point[e] = 1;
      iv.last_point[e] = iv.wide_last_point[e] = pat.n;
      iv.first_refl[e] = iv.wide_first_refl[e] = 1;
      iv.last_refl[e] = iv.wide_last_refl[e] = 3;
      iv.start[e] = iv.wide_start[e] = 20.0f;
      iv.end[e] = iv.wide_end[e] = 30.0f;
    }
    extrfit.interval = 2;
    peakfit.max_cycles = 60;
  }

  double counts_above_background(double x) const {
    double y = 0.0;
    for (std::size_t r = 0; r < tth.size(); ++r) {
      const double d = x - tth[r];
      y += area[r] * 2.0 * std::sqrt(std::log(2.0) / std::acos(-1.0)) / kH * std::exp(-4.0 * std::log(2.0) * d * d / (kH * kH));
    }
    return y;
  }

  float I(int r) const { return pat.intensity[r - 1]; }
  void run(int cycle, int state = kConverging) {
    int status = 0;
    calculate_interval_profile(cycle, state, status);
    ASSERT_EQ(status, 0);
  }
};

}  // namespace

// Cycle 1 of an interval without starting intensities: a unit-intensity
// profile gives the starting values, then the first Le Bail update shares
// the net counts.  An isolated reflection gets its whole area at once; the
// overlapping pair gets its summed area, split by the starting guess.
TEST_F(LeBail, FirstCycleStartsFromTheCountsAndSharesTheNetArea) {
  run(1);
  EXPECT_NEAR(I(3), 200.0, 0.2);
  EXPECT_NEAR(I(1) + I(2), 400.0, 0.4);
  EXPECT_GT(std::fabs(I(1) - 300.0), 1.0) << "one update does not yet separate the pair";
  // The calculated profile is rebuilt from the new intensities: its area
  // is their sum.
  const double yc_area = 0.01 * std::accumulate(pat.calc.begin(), pat.calc.begin() + pat.n, 0.0);
  EXPECT_NEAR(yc_area, I(1) + I(2) + I(3), 0.05);
}

// Odd cycles repeated converge to the true division of the pair.
TEST_F(LeBail, OddCyclesConvergeToTheTrueIntensities) {
  run(1);
  for (int c = 3; c <= 401; c += 2) run(c);
  EXPECT_NEAR(I(1), 300.0, 3.0);
  EXPECT_NEAR(I(2), 100.0, 3.0);
  EXPECT_NEAR(I(3), 200.0, 0.2);
}

// Even cycles, a state other than 0 and the first cycle of the full
// pattern leave the intensities alone; the profile is still built from
// them.
TEST_F(LeBail, NoUpdateOutsideOddConvergingCycles) {
  struct Case {
    int entry, cycle, state;
    const char* what;
  };
  for (const Case& c : {Case{2, 2, kConverging, "even cycle"}, Case{2, 3, kOneRise, "state 1"},
                        Case{2, 3, kFinalCycle, "final cycle"}, Case{3, 1, kConverging, "full pattern, cycle 1"}}) {
    SCOPED_TRACE(c.what);
    pat.intensity = {250.0f, 150.0f, 180.0f};
    pat.bind();
    extrfit.interval = c.entry;
    run(c.cycle, c.state);
    EXPECT_EQ(I(1), 250.0f);
    EXPECT_EQ(I(2), 150.0f);
    EXPECT_EQ(I(3), 180.0f);
    const double yc_area = 0.01 * std::accumulate(pat.calc.begin(), pat.calc.begin() + pat.n, 0.0);
    EXPECT_NEAR(yc_area, 580.0, 0.1);
  }
}

// Net counts below the background drive an intensity to 0, never below.
TEST_F(LeBail, NegativeNetCountsGiveZero) {
  for (int i = 1; i <= pat.n; ++i)
    if (pat.x(i) > 26.5f) pat.y(i) = 40.0f;  // below the background of 50
  pat.intensity = {300.0f, 100.0f, 200.0f};
  pat.bind();
  run(3);
  EXPECT_EQ(I(3), 0.0f);
  EXPECT_NEAR(I(1) + I(2), 400.0, 0.4);
}

// Points within half a FWHM of a reflection are marked, the others not.
TEST_F(LeBail, PointMarksWithinHalfAWidth) {
  run(2);
  for (int i = 1; i <= pat.n; ++i) {
    const double x = pat.x(i);
    bool near = false;
    for (double t : tth) near = near || std::fabs(x - t) <= 0.5 * kH - 1e-4;
    bool far = true;
    for (double t : tth) far = far && std::fabs(x - t) > 0.5 * kH + 1e-4;
    if (near) EXPECT_EQ(pat.mark[i - 1], 1.0f) << x;
    if (far) EXPECT_EQ(pat.mark[i - 1], 0.0f) << x;
  }
}

// Everything stays within the interval's widened points, also for a
// reflection whose window lies wholly beyond them (it is clipped to the
// last point).
TEST_F(LeBail, WritesStayWithinTheInterval) {
  Intervals& iv = intervals;
  iv.last_point[2] = iv.wide_last_point[2] = 600;  // up to 25.99 degrees
  for (int i = 601; i <= pat.n; ++i) pat.calc[i - 1] = pat.mark[i - 1] = 7.0f;
  run(1);
  for (int i = 601; i <= pat.n; ++i) {
    ASSERT_EQ(pat.calc[i - 1], 7.0f) << i;
    ASSERT_EQ(pat.mark[i - 1], 7.0f) << i;
  }
  EXPECT_NEAR(I(1) + I(2), 400.0, 0.4);
  EXPECT_EQ(I(3), 0.0f) << "no counts of its own inside the interval";
}

// A rerun that starts from external intensities (an fsquared file): in its
// first cycle they are scaled so that their sum in |F|^2 units matches the
// intensities carried from the previous run, keeping their proportions.
TEST_F(LeBail, RerunStartsFromExternalIntensitiesOnTheCarriedScale) {
  extrswitch.pass_count = 1;
  extrctl.source = 2;
  extrfit.interval = 3;
  pat.mult = {2, 4, 1};
  pat.lp = {1.5f, 1.2f, 0.8f};
  pat.carried = {300.0f, 100.0f, 200.0f};
  pat.intensity = {9.0f, 3.0f, 6.0f};  // the external values, as the set-up leaves them
  pat.bind();
  run(1);
  double carried = 0.0, started = 0.0;
  for (int r = 1; r <= 3; ++r) {
    carried += pat.carried[r - 1] / (pat.mult[r - 1] * pat.lp[r - 1]);
    started += I(r) / (pat.mult[r - 1] * pat.lp[r - 1]);
  }
  EXPECT_NEAR(started, carried, 1e-3 * carried);
  // Proportional to m Lp times the external value.
  EXPECT_NEAR(I(1) / I(3), (2 * 1.5 * 9.0) / (1 * 0.8 * 6.0), 1e-4);
  EXPECT_NEAR(I(2) / I(3), (4 * 1.2 * 3.0) / (1 * 0.8 * 6.0), 1e-4);
}

// The difference mode of a rerun: in an odd cycle the scaled profile and
// the background are taken off the counts, which leaves only what the
// model misses; the background becomes a free polynomial of three terms
// about the lowest remaining count, and the external start is switched off.
TEST_F(LeBail, DifferencePatternLeavesTheResidual) {
  extrswitch.pass_count = 1;
  extrset.dif_mode = 1;
  extrctl.source = 2;
  extrset.scale = 1.0f;
  extrfit.interval = 3;
  extrbgpoly.ncoef[3] = 11;
  extrbgpoly.coef[3][1] = 50.0f;
  pat.intensity = {300.0f, 100.0f, 200.0f};
  pat.carried = {300.0f, 100.0f, 200.0f};
  pat.bind();
  // One impurity peak the model does not hold.
  const int spike = 800;
  pat.y(spike) += 500.0f;
  run(1);
  for (int i = 1; i <= pat.n; ++i) {
    ASSERT_NEAR(pat.y(i), i == spike ? 500.0 : 0.0, 0.5) << pat.x(i);
    ASSERT_EQ(pat.bkg[i - 1], 0.0f);
    ASSERT_EQ(pat.bkg_extr[i - 1], 0.0f);
  }
  EXPECT_EQ(extrbgpoly.ncoef[3], 3);
  EXPECT_EQ(extrbgpoly.coef[3][1], 0.0f);
  EXPECT_EQ(extrctl.source, 0);
  EXPECT_FLOAT_EQ(extrbgpoly.origin[3], extrlink.origin());
}

// ---------------------------------------------------------------------------
// The prior information of a dif1 rerun, read from a difference-mode
// fsquared file into the program's own columns and bound as the stage
// binds them: E (the intensity the cell's content leads one to expect), w
// (the fraction of it the known model holds) and F (the model's Fc^2).
// The second estimate of each reflection is ((1 - w) E + F) K1 m Lp, K1
// putting the sum of (1 - w) E + F on the scale of the carried
// intensities; the difference pattern starts from w times the carried
// start.  Before the columns were bound the second estimate was always 0.

namespace pulx::testing {
namespace {

class PriorInformation : public LinkedPatternTest {};

TEST_F(PriorInformation, SecondEstimateFollowsTheDifferenceFile) {
  make_pattern(20.0f, 0.01f, 1001, 50.0f);
  set_reflections({{1, 0, 0, 22.0f, 0.1f, 300.0f, 2, 1.5f},
                   {1, 1, 0, 24.0f, 0.1f, 100.0f, 4, 1.2f},
                   {1, 1, 1, 26.0f, 0.1f, 200.0f, 8, 0.9f},
                   {2, 0, 0, 28.0f, 0.1f, 150.0f, 2, 0.7f}});
  one_interval(1, npoints, 1, reflcnt.nref);
  extrfit.interval = 3;
  extrswitch.pass_count = 1;
  extrset.dif_mode = 2;
  extrset.dif_value = 1.0f;
  extrctl.source = 2;
  extrset.scale = 1.0f;
  const std::vector<float> carried = {900.0f, 480.0f, 1440.0f, 210.0f};
  for (int r = 1; r <= 4; ++r) xdata.r(r, kXdCarried) = carried[static_cast<std::size_t>(r - 1)];
  // (200) is left out of the file; the lines are h k l, 18 blanks, E, w, F.
  struct Prior {
    int h, k, l;
    double e, w, f;
  };
  const std::vector<Prior> file = {{1, 0, 0, 120.0, 0.25, 40.0}, {1, 1, 0, 30.0, 0.5, 12.0}, {1, 1, 1, 60.0, 0.0, 0.0}};
  {
    std::ofstream out("prior.fsq");
    out << "difference file\n";
    for (const Prior& p : file)
      out << ff::i(p.h, 4) << ff::i(p.k, 4) << ff::i(p.l, 4) << std::string(18, ' ') << ff::f(p.e, 15, 4)
          << ff::f(p.w, 15, 4) << ff::f(p.f, 15, 4) << "\n";
  }
  int status = 0;
  read_fsquared_file("prior.fsq", "(3i4,15x,f15.4)", 0, status);
  ASSERT_EQ(status, 0);
  bind_extraction_link();
  std::vector<float> start(4);
  for (int r = 1; r <= 4; ++r) start[static_cast<std::size_t>(r - 1)] = xrefl.rv(r, kRflIntensity);
  calculate_interval_profile(1, kConverging, status);
  ASSERT_EQ(status, 0);

  // The test's own computation from the file.
  double s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int r = 1; r <= 4; ++r) {
    s1 += start[static_cast<std::size_t>(r - 1)];
    s3 += carried[static_cast<std::size_t>(r - 1)] / (xrefl.iv(r, kRflMult) * xrefl.rv(r, kRflLp));
  }
  for (const Prior& p : file) s2 += (1.0 - p.w) * p.e + p.f;
  const double k1 = s3 / s2, r0 = s3 / s1;
  for (int r = 1; r <= 4; ++r) {
    const double m = xrefl.iv(r, kRflMult), lp = xrefl.rv(r, kRflLp);
    const Prior p = r <= 3 ? file[static_cast<std::size_t>(r - 1)] : Prior{2, 0, 0, 0.0, 0.0, 0.0};
    const double second = ((1.0 - p.w) * p.e + p.f) * k1 * lp * m;
    const double t = m * r0 * start[static_cast<std::size_t>(r - 1)] * lp;
    EXPECT_NEAR(profcalcwork.x2[r], second, 1e-4 * (second + 1.0)) << "reflection " << r;
    EXPECT_NEAR(profcalcwork.x1[r], t, 1e-4 * t) << "reflection " << r;
    // The carried intensity is kept in its own column.
    EXPECT_FLOAT_EQ(xdata.rv(r, kXdCarriedCopy), carried[static_cast<std::size_t>(r - 1)]) << r;
  }
  EXPECT_GT(profcalcwork.x2[1], 0.0f);
  EXPECT_EQ(profcalcwork.x2[4], 0.0f) << "left out of the file";
}

}  // namespace
}  // namespace pulx::testing

// ---------------------------------------------------------------------------
// The background solved with the intensities at the end of an interval's
// cycles, against the polynomial the minima gave the interval: six peaks
// on a flat background of 200 counts with Poisson noise (sigma about 14).
// Where the minima polynomial lies above the true level, the solved level
// may fall below it as far as the counts do, at most 4 sigma; where the
// minima polynomial is right, it stays.  Before, the minima polynomial was
// a floor: a level 30 counts too high stayed 30 counts too high.

namespace pulx::testing {
namespace {

class JointBackground : public LinkedPatternTest {
 protected:
  // Mean background of the interval after the solve, the minima polynomial
  // at `minima`.
  double solved_level(float minima) {
    make_pattern(20.0f, 0.02f, 1001, 200.0f);
    set_reflections({{1, 0, 0, 22.0f, 0.1f, 2000.0f},
                     {1, 1, 0, 25.0f, 0.1f, 3000.0f},
                     {1, 1, 1, 28.5f, 0.1f, 1500.0f},
                     {2, 0, 0, 31.0f, 0.12f, 2500.0f},
                     {2, 1, 0, 34.0f, 0.12f, 1000.0f},
                     {2, 1, 1, 37.0f, 0.12f, 2000.0f}});
    std::mt19937 gen(4711);
    for (int i = 1; i <= npoints; ++i) {
      std::poisson_distribution<int> noise(obs(i));
      obs(i) = static_cast<float>(noise(gen));
      obs_saved(i) = obs(i);
      bkg(i) = minima;
    }
    one_interval(1, npoints, 1, reflcnt.nref);
    calculated_profile();
    extrset.scale = 1.0f;
    patrange.fourth() = 30.0f;  // the origin of the background polynomial in hand
    extrbgpoly.origin[2] = 30.0f;
    extrbgpoly.ncoef[2] = 1;
    extrbgpoly.coef[2].fill(0.0f);
    extrbgpoly.coef[2][1] = minima;
    bind_extraction_link();
    EXPECT_TRUE(solve_background_with_intensities(2));
    double sum = 0.0;
    for (int i = 1; i <= npoints; ++i) sum += bkg(i);
    return sum / npoints;
  }
};

TEST_F(JointBackground, FallsBelowTheMinimaOnlyAsFarAsTheCounts) {
  const double sigma = std::sqrt(200.0);
  struct Case {
    float minima;
    double low, high;
  };
  for (const Case& c : {
           Case{200.0f, 199.0, 201.5},                                   // right: kept
           Case{230.0f, 199.0, 205.0},                                   // 2 sigma high: back to the counts
           Case{340.0f, 340.0 - 4.0 * std::sqrt(340.0) - 0.5, 340.0 - 3.5 * std::sqrt(340.0)},  // at most 4 sigma
       }) {
    const double level = solved_level(c.minima);
    std::printf("minima polynomial %.0f (true 200, sigma %.1f): solved level %.2f\n", c.minima, sigma, level);
    EXPECT_GE(level, c.low) << c.minima;
    EXPECT_LE(level, c.high) << c.minima;
  }
}

}  // namespace
}  // namespace pulx::testing
