// The internal-coordinate annealing: its schedule rules as a table (the
// rate cooling of every third acceptance, the internal phase, stop 1, the
// efficiency test with the rate of the current counters), and whole runs on
// the simulated P 21/c fixture: equal figures accepted, the frozen stop,
// rigid rotations only without varied coordinates, the same sequence from
// the same input, the start model given back, and a run that can accept
// nothing ending with "stop 2" after N tries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/figure_of_merit.h"
#include "dspace/search/anneal_schedule.h"
#include "dspace/search/internal_annealing.h"
#include "dspace/search/search_state.h"
#include "dspace/search/tests/search_test_setup.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"

namespace pulx {
namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

TEST(AnnealScheduleRules, CoolingsStopsAndTheEfficiencyTest) {
  using S = AnnealSchedule;
  set_anneal_level(3);  // N 500, T0 0.1, high 0.4, minimum rate 0.07, coolings 0.1 / 0.2 / 0.5
  {
    SCOPED_TRACE("every acceptance: the third after each reset cools by the rate cooling");
    S s(annealpar);
    std::vector<int> events;
    for (int k = 0; k < 9; ++k) {
      s.count_trial();
      events.push_back(s.accept());
    }
    EXPECT_EQ(events, (std::vector<int>{S::kNone, S::kNone, S::kRateCooling, S::kNone, S::kNone, S::kRateCooling, S::kNone,
                                        S::kNone, S::kRateCooling}));
    EXPECT_NEAR(s.temperature(), 0.1f * 0.9f * 0.9f * 0.9f, 1e-7f);
    EXPECT_EQ(icmode, 0);
  }
  {
    SCOPED_TRACE("a rate at or below the high rate begins the internal phase; then stop 1 at the minimum rate");
    S s(annealpar);
    for (int k = 0; k < 10; ++k) s.count_trial();
    EXPECT_EQ(s.accept(), S::kNone);  // 1 of 10
    EXPECT_EQ(s.accept(), S::kNone);
    EXPECT_EQ(icmode, 0);
    for (int k = 0; k < 30; ++k) s.count_trial();
    EXPECT_EQ(s.accept(), S::kNone);  // 3 of 40 = 0.075: the phase begins
    EXPECT_EQ(icmode, 1);
    for (int k = 0; k < 20; ++k) s.count_trial();
    EXPECT_EQ(s.accept(), S::kStopLowRate);  // 4 of 60 = 0.067
  }
  {
    SCOPED_TRACE("internal phase: more than N x 0.1 acceptances cool by the internal cooling");
    S s(annealpar);
    icmode = 1;
    int event = S::kNone;
    for (int k = 0; k < 51 && event == S::kNone; ++k) {
      s.count_trial();
      event = s.accept();
    }
    EXPECT_EQ(event, S::kInternalCooling);
    EXPECT_NEAR(s.temperature(), 0.08f, 1e-7f);
  }
  {
    SCOPED_TRACE("nothing accepted after a cooling: stop 2 after N more tries");
    S s(annealpar);
    for (int k = 0; k < 3; ++k) {
      s.count_trial();
      s.accept();
    }
    ASSERT_EQ(s.tried(), 0);  // the rate cooling reset the counters; the last rate was 1.0
    ASSERT_EQ(s.rate(), 1.0f);
    int tries = 0, event = S::kNone;
    while (event == S::kNone && tries < 100000) {
      s.count_trial();
      ++tries;
      event = s.efficiency_test();
    }
    EXPECT_EQ(event, S::kStopIneffective);
    EXPECT_EQ(tries, annealpar.step_basis + 1);
  }
  {
    SCOPED_TRACE("a low but non-zero rate past N tries cools by the efficiency cooling");
    S s(annealpar);
    icmode = 1;
    for (int a = 0; a < 40; ++a) {
      for (int k = 0; k < 12; ++k) s.count_trial();
      ASSERT_EQ(s.accept(), S::kNone);  // 1 in 12
      ASSERT_EQ(s.efficiency_test(), S::kNone);
    }
    for (int k = 0; k < 21; ++k) s.count_trial();
    EXPECT_EQ(s.efficiency_test(), S::kEfficiencyCooling);  // 40 of 501 = 0.080: between 0.07 and 0.1
    EXPECT_NEAR(s.efficiency_rate(), 40.0f / 501.0f, 1e-6f);
    EXPECT_NEAR(s.temperature(), 0.05f, 1e-7f);
    EXPECT_EQ(s.tried(), 0);
  }
}

class InternalAnnealing : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    searchtest::reset_search_blocks();
    searchtest::oracle_tables();
    set_anneal_level(3);
    // The link centre: the model's Cartesian centroid.
    zmtest::V3 c{0, 0, 0};
    for (int i = 1; i <= 4; ++i)
      for (int k = 0; k < 3; ++k) c[ux(k)] += searchtest::cart(i)[ux(k)] / 4.0;
    linkset.centre = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
  }
  void TearDown() override {
    reset_module_arrays();
    ListingTest::TearDown();
  }
  std::vector<std::string> lines_from(std::size_t first) {
    const std::vector<std::string> all = listing();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  }
  static int count(const std::vector<std::string>& lines, const std::string& head) {
    int n = 0;
    for (const auto& l : lines)
      if (l.rfind(head, 0) == 0) ++n;
    return n;
  }
};

TEST_F(InternalAnnealing, EqualFiguresAreAcceptedUntilTheTemperatureIsSpent) {
  // Atoms without a species: the chi is 1 whatever their positions, and so
  // is every figure.
  for (int i = 1; i <= 4; ++i) atomlist.code[ux(i)] = 0;
  float fom = 1.0f;
  Configuration best;
  int step = 0, best_step = -1;
  anneal_internal(fom, best, step, best_step);
  const std::vector<std::string> lines = listing();
  EXPECT_EQ(lines.back().rfind("stop 3: T=0 raggiunto", 0), 0u) << lines.back();
  // Every step before the stop was taken.
  EXPECT_EQ(count(lines, "preso"), step);  // the opening line and step - 1 acceptances
  EXPECT_GT(count(lines, "sw rate"), 80);
  EXPECT_EQ(best_step, 0);
  EXPECT_EQ(fom, 1.0f);
}

TEST_F(InternalAnnealing, FrozenRunsStopAtTheFirstStepThatDoesNotImprove) {
  Configuration start;
  configuration_from_atoms(start, 4);
  const std::vector<zmtest::V3> before = searchtest::cartesians(4);
  annealpar.initial_temperature = 0.00001f;
  atomlist.coord[1][0] += 0.05f;  // a little off, so that some turns improve
  float fom = 0.0f;
  model_fom(fom);
  configuration_from_atoms(start, 4);
  const float start_fom = fom;
  Configuration best;
  int step = 0, best_step = 0;
  anneal_internal(fom, best, step, best_step);
  const std::vector<std::string> lines = listing();
  EXPECT_EQ(lines.back().rfind("stop 3: T=0 raggiunto", 0), 0u);
  EXPECT_EQ(count(lines, "preso"), step);  // every earlier step improved
  EXPECT_LE(fom, start_fom);
  // The atom list holds the start model again.
  for (int i = 1; i <= 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(atomlist.coord[ux(i)][ux(k)], start[ux(i)][ux(k)]);
}

TEST_F(InternalAnnealing, RigidTurnsOnlyAndTheSameSequenceFromTheSameInput) {
  float fom = 0.0f;
  model_fom(fom);
  const float start_fom = fom;
  Configuration start;
  configuration_from_atoms(start, 4);
  const std::vector<zmtest::V3> before = searchtest::cartesians(4);
  annealpar.step_basis = 40;  // short runs
  Configuration best1, best2;
  int step1 = 0, step2 = 0, b1 = 0, b2 = 0;
  const std::size_t mark1 = listing().size();
  anneal_internal(fom, best1, step1, b1);
  const std::vector<std::string> run1 = lines_from(mark1);
  const float fom1 = fom;
  for (int i = 1; i <= 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(atomlist.coord[ux(i)][ux(k)], start[ux(i)][ux(k)]);
  fom = start_fom;
  const std::size_t mark2 = listing().size();
  anneal_internal(fom, best2, step2, b2);
  const std::vector<std::string> run2 = lines_from(mark2);
  EXPECT_EQ(run1, run2);
  EXPECT_EQ(fom, fom1);
  EXPECT_EQ(step1, step2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(best1, best2);
  EXPECT_GT(count(run1, "preso"), 3);
  // The best model is the start model turned: its distances are kept.
  configuration_to_atoms(best1, 1, 4);
  EXPECT_LT(searchtest::distance_change(before, 4), 1e-4);
  float check = 0.0f;
  model_fom(check);
  EXPECT_FLOAT_EQ(check, fom1);
  if (b1 > 0) EXPECT_LT(fom1, start_fom);
}

TEST_F(InternalAnnealing, NothingAcceptedEndsWithStopTwoAfterNTries) {
  float fom = -1.0f;  // no trial can beat it, and T0 0.1 makes a worse one hopeless
  Configuration best;
  int step = 0, best_step = 0;
  anneal_internal(fom, best, step, best_step);
  const std::vector<std::string> lines = listing();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back().rfind("stop 2", 0), 0u) << lines.back();
  EXPECT_EQ(lines[lines.size() - 2].rfind("sw nveeff", 0), 0u);
  EXPECT_EQ(step, annealpar.step_basis + 1);
  EXPECT_EQ(count(lines, "preso"), 1);
  EXPECT_EQ(fom, -1.0f);
  EXPECT_EQ(best_step, 0);
}

}  // namespace
}  // namespace pulx
