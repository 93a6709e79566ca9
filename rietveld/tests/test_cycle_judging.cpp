// The judgement of a cycle by the three least-squares methods and the
// backtracking line search, on a scale-only cycle of the simulated PbSO4
// pattern whose chi-squared values are set by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/message_box.h"
#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/least_squares_cycle.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

class CycleJudging : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pc.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error)) << error;
    rietprof.profile(kScale, 1) *= 1.01f;
    rietprof.atom_par(kAtomB, 1, 1) += 0.2f;
    pc.recompute();
    clear_refinement_flags();
    rietref.flag(profile_slot(kScale), 1) = 1;
    rietref.flag(atom_slot(1, kAtomB), 1) = 1;
    nref = pc.prepare_cycles();
    ASSERT_EQ(nref, 2);
    for (int k = 1; k <= 10; ++k) rietphase.step_damping(k) = 0.3f;
  }
  void TearDown() override {
    rietcycle.line_search_trial = nullptr;
    pc.close();
  }
  // One cycle's shifts applied (method 1's path), the values before kept.
  void shifted_cycle() {
    int status = 0;
    save_cycle_parameters();
    build_normal_matrix(nref, status);
    ASSERT_EQ(status, 0);
    rietagree.chi2_old = rietagree.chi2;
    scale_before = rietprof.profile(kScale, 1);
    b_before = rietprof.atom_par(kAtomB, 1, 1);
    esd_before = parshownesd(profile_slot(kScale), 1);
    apply_shifts(0, 0, nref);
    compute_profiles(nref);
    ASSERT_NE(rietprof.profile(kScale, 1), scale_before);
  }
  void expect_restored() {
    EXPECT_EQ(rietprof.profile(kScale, 1), scale_before);
    EXPECT_EQ(rietprof.atom_par(kAtomB, 1, 1), b_before);
    EXPECT_EQ(parval(profile_slot(kScale), 1), scale_before);
    EXPECT_EQ(parshownesd(profile_slot(kScale), 1), esd_before);
  }
  rtest::Pbso4Cycles pc;
  int nref = 0;
  float scale_before = 0, b_before = 0, esd_before = 0;
};

TEST_F(CycleJudging, MethodOneDampingMultipliersAndTheCapOnB) {
  rietopts.ls_method = 1;
  rietctl.auto_mode = 1;
  struct Case {
    double chi2_old, chi2;
    float multiplier;
  };
  const Case cases[] = {
      {100.0, 100.02, 9.0f},  // a rise under 0.03 %: f about 0, kept
      {100.0, 100.0, 9.0f},   // f = 0
      {100.0, 99.5, 9.0f},    // f = 0.05
      {100.0, 95.0, 2.0f},    // f = 0.53: 0.51, rounded to 1
      {100.0, 90.0, 2.0f},    // f = 1.11
      {100.0, 80.0, 1.0f},    // f = 2.5
  };
  for (const Case& c : cases) {
    shifted_cycle();
    rietagree.chi2_old = static_cast<float>(c.chi2_old);
    rietagree.chi2 = static_cast<float>(c.chi2);
    rietcnt.chi2_rises() = 1;
    int converged = 0;
    judge_cycle(1, nref, converged);
    EXPECT_EQ(rietcnt.chi2_rises(), 0) << c.chi2;
    for (int k : {1, 2, 3, 5, 8})
      EXPECT_FLOAT_EQ(rietpar.damping(k), c.multiplier * 0.3f) << c.chi2 << " category " << k;
    EXPECT_FLOAT_EQ(rietpar.damping(4), std::min(0.5f, c.multiplier * 0.3f)) << c.chi2;
    EXPECT_NE(rietprof.profile(kScale, 1), scale_before) << "kept";
  }
}

TEST_F(CycleJudging, MethodOneRiseRestoresAndTwoRisesEndTheStep) {
  rietopts.ls_method = 1;
  rietctl.auto_mode = 1;
  rietcnt.chi2_rises() = 0;
  int converged = 0;
  shifted_cycle();
  rietagree.chi2_old = 100.0f;
  rietagree.chi2 = 100.04f;  // 0.04 %
  judge_cycle(1, nref, converged);
  expect_restored();
  EXPECT_EQ(converged, 0);
  EXPECT_EQ(rietcnt.chi2_rises(), 1);
  EXPECT_FLOAT_EQ(rietpar.damping(1), 0.03f);
  shifted_cycle();
  rietagree.chi2_old = 100.0f;
  rietagree.chi2 = 120.0f;
  judge_cycle(2, nref, converged);
  expect_restored();
  EXPECT_EQ(converged, 1);
  EXPECT_EQ(rietcnt.chi2_rises(), 0);
}

TEST_F(CycleJudging, MethodOneInUserModeAsksAndWithoutADisplayStops) {
  rietopts.ls_method = 1;
  rietctl.auto_mode = 0;
  rietopts.stop_on_chi2_increase = 1;
  shifted_cycle();
  rietagree.chi2_old = 100.0f;
  rietagree.chi2 = 101.0f;
  int converged = 0;
  judge_cycle(1, nref, converged);
  EXPECT_EQ(converged, 1);
  expect_restored();
  const std::string text = pc.listing();
  EXPECT_NE(text.find("Chisquared is increased."), std::string::npos);
  EXPECT_NE(text.find("Do you continue refinement?"), std::string::npos);
}

TEST_F(CycleJudging, MethodTwoLambdaGrowsOnARiseAndShrinksOnAFall) {
  rietopts.ls_method = 2;
  shifted_cycle();
  rietcycle.lambda = 0.001;
  rietagree.chi2_old = 100.0f;
  rietagree.chi2 = 110.0f;
  int converged = 0;
  judge_cycle(1, nref, converged);
  const double rise = (2.0 - std::exp(-1.0)) * 5.0;
  EXPECT_NEAR(rietcycle.lambda, 0.001 * rise, 1e-12);
  expect_restored();
  shifted_cycle();
  rietagree.chi2_old = 100.0f;
  rietagree.chi2 = 98.0f;
  judge_cycle(2, nref, converged);
  EXPECT_NEAR(rietcycle.lambda, 0.001 * rise / ((2.0 - std::exp(-0.2)) * 5.0), 1e-12);
  EXPECT_NE(rietprof.profile(kScale, 1), scale_before);
}

// The line search with a chi-squared of the step length given by the test.
struct SearchRun {
  std::vector<double> steps;
  int converged = 0;
};

TEST_F(CycleJudging, LineSearchAcceptsTheFullStepOrGivesUpRestored) {
  rietopts.ls_method = 3;
  struct Case {
    const char* name;
    std::function<double(double chi2_old, double slope, double step)> chi2;
    bool accepted;
    double accepted_step;
  };
  const Case cases[] = {
      {"full step below the Armijo line", [](double o, double s, double t) { return o + 0.5 * s * t; }, true, 1.0},
      {"quadratic minimum at 0.3",
       [](double o, double s, double t) { return o + s * t + (-s / 0.6) * t * t; }, true, 0.3},
      {"never lower", [](double o, double, double) { return o + 10.0; }, false, 0.0},
  };
  for (const Case& c : cases) {
    int status = 0;
    save_cycle_parameters();
    build_normal_matrix(nref, status);
    ASSERT_EQ(status, 0);
    scale_before = rietprof.profile(kScale, 1);
    b_before = rietprof.atom_par(kAtomB, 1, 1);
    esd_before = parshownesd(profile_slot(kScale), 1);
    rietagree.chi2_old = rietagree.chi2;
    double bs = 0.0;
    for (int j = 1; j <= nref; ++j) bs += rietwork.rm_b(j) * rietwork.rm_shift(j);
    const double slope = -2.0 * bs, old = rietagree.chi2_old;
    ASSERT_LT(slope, 0.0);
    SearchRun run;
    rietcycle.line_search_trial = [&](double step, int n) {
      run.steps.push_back(step);
      for (int k = 1; k <= 10; ++k) rietpar.damping(k) = static_cast<float>(step);
      apply_shifts(0, 0, n);
      rietagree.chi2 = static_cast<float>(c.chi2(old, slope, step));
    };
    int n = nref;
    line_search(1, 5, n, run.converged);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.front(), 1.0) << c.name;
    if (c.accepted) {
      EXPECT_EQ(run.converged, 0) << c.name;
      EXPECT_EQ(n, nref) << c.name;
      EXPECT_NEAR(run.steps.back(), c.accepted_step, 0.05 * c.accepted_step) << c.name;
    } else {
      EXPECT_EQ(run.converged, 1) << c.name;
      EXPECT_EQ(n, 0) << c.name;
      EXPECT_LT(run.steps.back(), 0.01) << c.name;
      EXPECT_LE(rietcycle.backtracks, 10) << c.name;
      expect_restored();
    }
    rietcycle.line_search_trial = nullptr;
  }
}

TEST_F(CycleJudging, LineSearchAfterAnOverflowedChiSquaredEnds) {
  // The full step overflows chi-squared (infinite), every shorter one stays
  // above the Armijo line.  The cubic step through an infinite value is not
  // a number: taken as the larger of it and a tenth of the last length, the
  // length stays not a number and never falls below 0.01.
  rietopts.ls_method = 3;
  const double old = 1000.0, slope = -10.0;
  auto chi2 = [&](double t) { return t > 0.5 ? HUGE_VAL : old + 10.0; };
  {
    double lambda_s = 1.0, lambda_2 = 0.0, chi2_2 = 0.0;
    int backtracks = 0;
    while (!(lambda_s < 0.01) && backtracks < 100) {
      const double c = chi2(lambda_s);
      const double t = line_search_trial_length(backtracks == 0, lambda_s, c, lambda_2, chi2_2, old, slope);
      lambda_2 = lambda_s;
      chi2_2 = c;
      lambda_s = std::max(t, 0.1 * lambda_s);
      ++backtracks;
    }
    EXPECT_EQ(backtracks, 100);
    EXPECT_TRUE(std::isnan(lambda_s));
  }
  // The program's search on the same chi-squared.
  rietagree.chi2_old = static_cast<float>(old);
  rietwork.rm_b(1) = 5.0;
  rietwork.rm_shift(1) = 1.0;
  rietwork.rm_b(2) = 0.0;
  rietwork.rm_shift(2) = 0.0;
  save_cycle_parameters();
  std::vector<double> steps;
  rietcycle.line_search_trial = [&](double step, int) {
    steps.push_back(step);
    rietagree.chi2 = static_cast<float>(chi2(step));
  };
  int n = nref, converged = 0;
  line_search(1, 5, n, converged);
  EXPECT_EQ(converged, 1);
  EXPECT_EQ(n, 0);
  EXPECT_LE(rietcycle.backtracks, 10);
  EXPECT_LT(steps.back(), 0.01);
  for (std::size_t k = 1; k < steps.size(); ++k) {
    EXPECT_LE(steps[k], 0.5 * steps[k - 1] + 1e-15);
    EXPECT_GE(steps[k], 0.1 * steps[k - 1] - 1e-15);
  }
}

TEST_F(CycleJudging, MethodThreeUndoesTheLeBailIntensitiesOfARise) {
  rietopts.ls_method = 3;
  rietprof.le_bail(1) = 1;
  const int rows = rietphase.nrefl(1);
  ASSERT_GT(rows, 2);
  for (int i = 1; i <= rows; ++i) phfobs(i, 1, 1) = 100.0f + float(i);
  save_cycle_parameters();  // keeps the table of before the cycle
  for (int i = 1; i <= rows; ++i) phfobs(i, 1, 1) = 7.0f;
  struct Case {
    float chi2_old, chi2;
    int converged;
    bool undone;
  } const cases[] = {{100.0f, 100.5f, 0, true}, {100.0f, 99.0f, 0, false}, {100.0f, 100.5f, 1, false}};
  for (const Case& c : cases) {
    for (int i = 1; i <= rows; ++i) phfobs(i, 1, 1) = 7.0f;
    rietagree.chi2_old = c.chi2_old;
    rietagree.chi2 = c.chi2;
    int converged = c.converged;
    judge_cycle(3, nref, converged);
    EXPECT_EQ(phfobs(2, 1, 1), c.undone ? 102.0f : 7.0f) << c.chi2 << " " << c.converged;
    if (c.undone) EXPECT_EQ(phrefl(2, 1, 1), 102.0f);
  }
  const std::string text = pc.listing();
  EXPECT_NE(text.find(" ANNULLA Le Bail al ciclo           3  chisquared=           100.5\n"), std::string::npos) << text;
}

TEST(BoundedStepLength, LiesBetweenATenthAndAHalfOfTheLastLength) {
  struct Case {
    double t, lambda_s, expected;
  } const cases[] = {
      {0.9, 0.5, 0.25}, {0.3, 0.5, 0.25}, {0.2, 0.5, 0.2}, {0.01, 0.5, 0.05}, {-1.0, 1.0, 0.1}, {NAN, 1.0, 0.1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(bounded_step_length(c.t, c.lambda_s), c.expected) << c.t;
}

}  // namespace
}  // namespace pulx
