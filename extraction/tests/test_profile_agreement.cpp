#include "extraction/profile_agreement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "pattern/peak_refinement.h"
#include "extraction/tests/pattern_fixture.h"

using namespace pulx;
using pulx::testing::PatternFixture;

namespace {

// A pattern of n points from 20 degrees in steps of 0.5; entry 2 covers
// the points first..last, entry 3 (the whole range) follows.
class Agreement : public ::testing::Test {
 protected:
  PatternFixture pat{20.0f, 0.5f, 4};

  void SetUp() override {
    reset_extraction_blocks();
    reset_fit_blocks();
    reset_peakfit();
    make(4);
  }
  void make(int n) {
    pat.make_pattern(20.0f, 0.5f, n);
    Intervals& iv = intervals;
    iv.count = 3;
    for (int e = 1; e <= 3; ++e) {
      iv.first_point[e] = iv.wide_first_point[e] = 1;
      iv.last_point[e] = iv.wide_last_point[e] = n;
      iv.start[e] = pat.x(1);
      iv.end[e] = pat.x(n);
    }
    peakfit.max_cycles = 10;
  }
  void set(const std::vector<float>& y, const std::vector<float>& b, const std::vector<float>& yc) {
    for (std::size_t i = 0; i < y.size(); ++i) {
      pat.obs[i] = y[i];
      pat.bkg[i] = b[i];
      pat.calc[i] = yc[i];
    }
  }
  float run(int cycle, int interval, int& state) {
    float rp = 0.0f;
    profile_agreement(cycle, interval, state, 1, rp);
    return rp;
  }
};

}  // namespace

// The three indices on a small table: d = y - b - S Yc = 0, 10, -10, -10
// with S = 1 (an even cycle keeps the scale).
//   R-prof  = 100 * 30 / (120 + 130 + 90 + 100)           = 6.8182
//   Rp'     = 100 * 30 / (100 + 110 + 70 + 80)            = 8.3333
//   R-profw = 100 * sqrt((100/130 + 100/90 + 100/100) / 440) = 8.0909
TEST_F(Agreement, IndicesOfASmallTable) {
  set({120, 130, 90, 100}, {20, 20, 20, 20}, {100, 100, 80, 90});
  extrset.scale = 1.0f;
  int state = 0;
  const float rp = run(2, 2, state);
  EXPECT_NEAR(peakfit.fit_rp, 6.8182, 1e-3);
  EXPECT_NEAR(rp, 8.3333, 1e-3);
  EXPECT_NEAR(peakfit.fit_rwp, 8.0909, 1e-3);
  EXPECT_FLOAT_EQ(extrset.scale, 1.0f) << "even cycles keep the scale";
  // Odd cycles fit the scale: S = sum(y - b) / sum(Yc) = 360 / 370.
  run(3, 2, state);
  EXPECT_NEAR(extrset.scale, 360.0 / 370.0, 1e-6);
  // The first cycle of a rerun keeps the scale of the previous run.
  extrset.scale = 2.0f;
  extrswitch.pass_count = 1;
  run(1, 3, state);
  EXPECT_FLOAT_EQ(extrset.scale, 2.0f);
  // Empty sums give indices of 0.
  set({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});
  EXPECT_EQ(run(2, 2, state), 0.0f);
  EXPECT_EQ(peakfit.fit_rp, 0.0f);
  EXPECT_EQ(peakfit.fit_rwp, 0.0f);
}

// The figures against the counts as read: a point clipped by the fit (its
// working count lowered from 1000 to 240) still counts with its measured
// value.  d = 0, 760, -10, -10 against y = 120, 1000, 90, 100:
//   Rp  = 100 * 780 / 1310 = 59.542
//   Rwp = 100 * sqrt((0 + 760^2/1000 + 100/90 + 100/100) / 1310) = 59.440
// while the working counts give R-prof 100 * 20 / 550 = 3.636.
TEST_F(Agreement, FiguresAgainstTheCountsAsRead) {
  set({120, 240, 90, 100}, {20, 20, 20, 20}, {100, 220, 80, 90});
  std::vector<float> read = {120, 1000, 90, 100};
  extrset.scale = 1.0f;
  int state = 0;
  run(2, 2, state);
  EXPECT_NEAR(peakfit.fit_rp, 100.0 * 20.0 / 550.0, 1e-3);
  float rp = 0.0f, rwp = 0.0f;
  observed_pattern_agreement(2, rp, rwp);
  EXPECT_NEAR(rp, peakfit.fit_rp, 1e-3) << "without the counts as read the working counts are used";
  extrlink.obs_read.base = read.data();
  observed_pattern_agreement(2, rp, rwp);
  EXPECT_NEAR(rp, 100.0 * 780.0 / 1310.0, 1e-3);
  EXPECT_NEAR(rwp, 100.0 * std::sqrt((760.0 * 760.0 / 1000.0 + 100.0 / 90.0 + 1.0) / 1310.0), 1e-3);
  extrlink.obs_read = {};
}

// Clipping of counts far above the scaled profile: only in the second half
// of the cycles, with the trial strategy 0, without a difference mode, at
// unmarked points below the start of the next entry, and never below the
// interval's lowest count.
TEST_F(Agreement, ClippingOfCountsAboveTheProfile) {
  struct Case {
    const char* what;
    int cycle = 8;
    bool marked = false;
    float next_start = 100.0f;  // start of entry 3
    int strategy = 0;
    int dif = 0;
    float low_count = 30.0f;    // the lowest count of the interval
    bool clipped = true;
  };
  const Case cases[] = {
      {"spike in the second half"},
      {"first half of the cycles", 5, false, 100.0f, 0, 0, 30.0f, false},
      {"point near a reflection", 8, true, 100.0f, 0, 0, 30.0f, false},
      {"point beyond the next entry's start", 8, false, 20.5f, 0, 0, 30.0f, false},
      {"function trials", 8, false, 100.0f, 3, 0, 30.0f, false},
      {"difference mode", 8, false, 100.0f, 0, 1, 30.0f, false},
      {"limit below the lowest count", 8, false, 100.0f, 0, 0, 900.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(4);
    set({30, 1000, 950, 950}, {20, 20, 20, 20}, {10, 100, 930, 930});
    if (c.low_count != 30.0f) {
      pat.obs[0] = c.low_count;
      pat.obs[2] = pat.obs[3] = 2000.0f;
      pat.calc[2] = pat.calc[3] = 1980.0f;
    }
    pat.mark[1] = c.marked ? 1.0f : 0.0f;
    intervals.start[3] = c.next_start;
    extrctl.strategy = c.strategy;
    extrset.dif_mode = c.dif;
    extrset.scale = 1.0f;
    int state = 0;
    run(c.cycle, 2, state);
    // n = 10, h = 5, t = (8 - 5 + 1)/(10 - 5 + 1); x = 20.5 of a last angle 21.5.
    const double t = 4.0 / 6.0;
    const double limit = (1.2 - t) * (1.2 - std::sqrt(20.5 / 21.5));
    const double clipped = (1.0 + limit) * 100.0 + 20.0;
    if (c.clipped)
      EXPECT_NEAR(pat.obs[1], clipped, 1e-3);
    else
      EXPECT_EQ(pat.obs[1], 1000.0f);
  }
}

// The convergence state: a rise of R-prof of more than 2 per cent moves
// 0 -> 1 -> 2 within the first third of the cycles of an interval (the
// whole count for the full pattern, or when the count was given); after it
// any rise means divergence; a rise above 100 times the previous value is
// divergence at once; state 3 is never changed.  R-prof is set through
// y = 100, b = 0, Yc = 100 (1 - R/100) with S = 1 in even cycles.
TEST_F(Agreement, ConvergenceStateMachine) {
  struct Case {
    const char* what;
    int interval, cycle, state_in;
    float previous, now;
    int cycles_given;
    int state_out;
  };
  const Case cases[] = {
      {"fall", 2, 4, 1, 10.0f, 9.0f, 0, 0},
      {"small rise", 2, 4, 1, 10.0f, 10.15f, 0, 0},
      {"first rise", 2, 4, 0, 10.0f, 10.5f, 0, 1},
      {"second rise", 2, 4, 1, 10.0f, 10.5f, 0, 2},
      {"rise while diverging", 2, 4, 2, 10.0f, 10.5f, 0, 2},
      {"huge rise", 2, 4, 0, 0.001f, 0.2f, 0, 2},
      {"any rise after the first third", 2, 20, 0, 10.0f, 10.01f, 0, 2},
      {"fall after the first third", 2, 20, 1, 10.0f, 9.0f, 0, 1},
      {"full pattern uses every cycle", 3, 20, 0, 10.0f, 10.01f, 0, 0},
      {"given cycle count uses every cycle", 2, 20, 0, 10.0f, 10.01f, 1, 0},
      {"final cycle is left alone", 2, 4, 3, 10.0f, 50.0f, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(4);
    peakfit.max_cycles = 30;
    extrset.cycles_given = c.cycles_given;
    const float yc = 100.0f * (1.0f - c.now / 100.0f);
    set({100, 100, 100, 100}, {0, 0, 0, 0}, {yc, yc, yc, yc});
    extrset.scale = 1.0f;
    peakfit.fit_rp_prev = c.previous;
    int state = c.state_in;
    run(c.cycle, c.interval, state);
    EXPECT_NEAR(peakfit.fit_rp, c.now, 1e-3);
    EXPECT_EQ(state, c.state_out);
    if (c.state_in != 3) EXPECT_NEAR(peakfit.fit_rp_prev, c.now, 1e-3) << "the comparison moves on";
  }
}

// R-effe against reference moduli: K = sum Fr / sum sqrt(I/(m Lp)); a
// negative intensity is set to 0.
TEST_F(Agreement, ReferenceAgreement) {
  make(4);
  set({1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1});
  pat.set_reflections({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  intervals.first_refl[2] = 1;
  intervals.last_refl[2] = 3;
  extrctl.calc = 1;
  pat.mult = {2, 4, 1};
  pat.lp = {2.0f, 1.0f, 1.0f};
  pat.intensity = {16.0f, 36.0f, -5.0f};  // sqrt(I/(m Lp)) = 2, 3, 0
  pat.ref_modulus = {4.0f, 5.0f, 1.0f};   // K = 10 / 5 = 2: |4 - 4| + |6 - 5| + |0 - 1| = 2
  pat.bind();
  int state = 0;
  run(2, 2, state);
  EXPECT_NEAR(extrfit.reffe, 100.0 * 2.0 / 10.0, 1e-4);
  EXPECT_NEAR(extrfit.reference_scale[2], 2.0, 1e-6);
  EXPECT_EQ(pat.intensity[2], 0.0f);
  // Entry 1 has no R-effe.
  extrfit.reffe = -1.0f;
  run(2, 1, state);
  EXPECT_EQ(extrfit.reffe, -1.0f);
}
