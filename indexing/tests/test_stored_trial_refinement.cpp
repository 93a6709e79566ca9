// The refinement of stored trials on the real card set-up: the rutile
// lines (gemmi positions with errors up to 0.01 degree) are refined from
// trials handed over as the sequencer does, and the plausible-cell list
// rules are checked on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "indexing/control_cards.h"
#include "indexing/kaldo_state.h"
#include "indexing/stored_trial_refinement.h"
#include "indexing/tests/indexing_test_support.h"
#include "pattern/pattern_blocks.h"
#include "pattern/trial_store.h"

namespace pulx {
namespace {

std::vector<double> fixture_tth(const std::string& name, std::array<double, 6>* coef = nullptr) {
  std::vector<double> out;
  std::ifstream in(test::data_path("engine_" + name + ".txt"));
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("# coefficients", 0) == 0 && coef) {
      std::istringstream t(l.substr(14));
      for (double& v : *coef) t >> v;
    }
    if (l.empty() || l[0] == '#') continue;
    std::istringstream t(l);
    double x = 0;
    if (t >> x) out.push_back(x);
  }
  return out;
}

class StoredTrialRefinement : public test::IndexingTest {
 protected:
  void set_up(const std::string& name, std::array<double, 6>& coef, const std::string& cards = "use=19,") {
    reset_indexing_trials();
    hand_over(fixture_tth(name, &coef));
    directives({cards});
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    ASSERT_EQ(status, 0);
    open_indexing_files();
    ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("struct.new"), io::Status::Old, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    read_control_cards(in_, copy_);
  }
  bool long_has(const std::string& part) {
    for (const auto& l : file_lines("nkaldo.out"))
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  KaldoIntensities in_{}, copy_{};
};

TEST_F(StoredTrialRefinement, OrthorhombicTrialsWithEqualParametersAreRefinedInHigherSymmetry) {
  std::array<double, 6> coef{};
  set_up("rutile", coef);
  // An orthorhombic trial a little off the rutile form with A = B: refined
  // again as tetragonal, listed tetragonal with M'(20) = 5 M(20).
  kaldocom.system = kOrthorhombic;
  kaldocom.refinement_parameters = {static_cast<float>(coef[0] * 1.0004), static_cast<float>(coef[1] * 0.9997),
                                    static_cast<float>(coef[2] * 1.0003), 0, 0, 0};
  refine_stored_trial(in_, copy_);
  EXPECT_TRUE(long_has(" Test of tetragonal symmetry"));
  const auto& ts = idxpeaks.trials;
  ASSERT_GE(ts.solutions[1], 1);
  EXPECT_EQ(kaldocom.system_per_solution[1], kTetragonal);
  for (int j = 1; j <= ts.solutions[1]; ++j) EXPECT_NE(kaldocom.system_per_solution[static_cast<std::size_t>(j)], kOrthorhombic);
  EXPECT_EQ(ts.figure[1][1] % 5, 0);
  EXPECT_NEAR(ts.cell[1][1][1], 4.5937, 0.005);
  EXPECT_NEAR(ts.cell[1][5][1], 2.9587, 0.005);
  // The solution was reached: final phase on every line, advice, no next trial.
  EXPECT_EQ(kaldocom.refine_again, 0);
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, " This may be the solution !!!"));
}

TEST_F(StoredTrialRefinement, AThreefoldEqualOrthorhombicTrialIsTestedCubic) {
  std::array<double, 6> coef{};
  set_up("rutile", coef);
  // A = B = C within the equality tolerance: the cubic test (which fails
  // on rutile's lines).
  const float a = static_cast<float>(coef[0]);
  kaldocom.system = kOrthorhombic;
  kaldocom.refinement_parameters = {a, a * 1.0001f, a * 0.9999f, 0, 0, 0};
  refine_stored_trial(in_, copy_);
  EXPECT_TRUE(long_has(" Test of cubic symmetry"));
  EXPECT_EQ(kaldocom.refine_again, 1);
}

TEST_F(StoredTrialRefinement, ATrialThatIndexesTooFewLinesIsReportedAndNotListed) {
  std::array<double, 6> coef{};
  set_up("rutile", coef);
  // A start 6 % off: too few lines match for the two parameters.
  kaldocom.system = kTetragonal;
  kaldocom.refinement_parameters = {static_cast<float>(coef[0] * 1.06), static_cast<float>(coef[2]), 0, 0, 0, 0};
  refine_stored_trial(in_, copy_);
  EXPECT_EQ(kaldocom.refine_again, 1);
  EXPECT_TRUE(long_has(" Number of eq less than number of parameters"));
  EXPECT_TRUE(long_has(" May indicate a higher symmetry"));
  EXPECT_EQ(idxpeaks.trials.solutions[1], 0);
}

TEST_F(StoredTrialRefinement, ACycleShiftAboveTheLimitLeavesTheCellUnrefined) {
  // ZnO lines, a hexagonal trial with A 5 % off.  A wide D2 lets the lines
  // register, so the first cycle moves A by about 0.0037 (above 0.001):
  // the cycling stops and the start cell is printed as not refined.  The
  // same trial 0.4 % off with the default tolerances moves A by less and
  // is refined.
  struct Case {
    double factor;
    std::string cards;
    bool unrefined;
  };
  for (const Case& c : {Case{1.05, "use=19,d2=0.02,", true}, Case{1.004, "use=19,", false}}) {
    SCOPED_TRACE(c.factor);
    std::array<double, 6> coef{};
    set_up("zno", coef, c.cards);
    kaldocom.system = kHexagonal;
    kaldocom.refinement_parameters = {static_cast<float>(coef[0] * c.factor), static_cast<float>(coef[2]), 0, 0, 0, 0};
    refine_stored_trial(in_, copy_);
    EXPECT_EQ(long_has(" Not refined unit cell"), c.unrefined);
    if (c.unrefined) {
      // The start cell: a = 3.2498 / sqrt(1.05), c as given.
      EXPECT_TRUE(long_has("  A=   3.17148  B=   3.17148  C=   5.20660"));
      EXPECT_EQ(kaldocom.refine_again, 1);
      EXPECT_EQ(idxpeaks.trials.solutions[1], 0);
    } else {
      EXPECT_TRUE(long_has(" Number of single indexed lines"));
    }
    for (int u : {kLongOutputUnit, kCondensedUnit, kKaldoInputUnit}) io::close_unit(u);
  }
}

TEST(PlausibleCellList, SameCellReplacedOnlyByAHigherFigure) {
  reset_indexing_trials();
  reset_kaldocom();
  PlausibleCell c;
  c.system = kOrthorhombic;
  c.mprime20 = 120;
  c.cell = {8.48f, 90.0f, 5.40f, 90.0f, 6.96f, 90.0f};
  EXPECT_EQ(add_plausible_cell(c), 1);
  PlausibleCell permuted = c;
  permuted.cell = {5.40f, 90.0f, 6.96f, 90.0f, 8.48f, 90.0f};
  permuted.mprime20 = 120;
  EXPECT_EQ(add_plausible_cell(permuted), 0) << "an equal figure leaves the entry";
  permuted.mprime20 = 200;
  EXPECT_EQ(add_plausible_cell(permuted), 2);
  EXPECT_EQ(idxpeaks.trials.figure[1][1], 200);
  EXPECT_EQ(idxpeaks.trials.solutions[1], 1);
  // A cell matching the unreduced copy of an entry is the same cell.
  kaldocom.unreduced_cell[1] = {3.0f, 90.0f, 4.0f, 90.0f, 5.0f, 90.0f};
  PlausibleCell other = c;
  other.cell = {4.0f, 90.0f, 5.0f, 90.0f, 3.0f, 90.0f};
  other.mprime20 = 50;
  EXPECT_EQ(add_plausible_cell(other), 0);
  // At most 10 cells.
  for (int k = 0; k < 12; ++k) {
    PlausibleCell n = c;
    n.cell[0] = 10.0f + static_cast<float>(k);
    add_plausible_cell(n);
  }
  EXPECT_EQ(idxpeaks.trials.solutions[1], 10);
}

// One monoclinic lattice in two settings: the true one (beta 104.5) and
// the setting h = h', l = l' - 2 h' (|D| above C).  The index limits of the
// calculated lines take the h l term into account, so both settings
// generate the same lines and score the same M(20); the reduction of the
// form brings the second setting back to the first; and a trial handed
// over in the second setting enters the plausible cells in the reduced one.
TEST_F(StoredTrialRefinement, MonoclinicSettingsOfOneLatticeMeetInTheReducedOne) {
  std::array<double, 6> coef{};
  set_up("mono", coef);
  const float A = static_cast<float>(coef[0]), B = static_cast<float>(coef[1]), C = static_cast<float>(coef[2]),
              D = static_cast<float>(coef[3]);
  // h = h', l = l' + m h': A' = A + m D + m^2 C, D' = D + 2 m C.
  const float m = -2.0f;
  const Vector6 reduced{A, B, C, D, 0, 0};
  const Vector6 other{A + m * D + m * m * C, B, C, D + 2.0f * m * C, 0, 0};
  ASSERT_GT(std::fabs(other[3]), std::min(other[0], other[2])) << "a non-reduced setting";

  Vector6 p1 = reduced, p2 = other;
  const MTestResult t1 = refine_and_test_form(p1, kMonoclinic);
  const MTestResult t2 = refine_and_test_form(p2, kMonoclinic);
  EXPECT_GE(t1.m, 20);
  EXPECT_EQ(t2.unindexed, t1.unindexed);
  EXPECT_NEAR(t2.m, t1.m, 1) << "the same lattice scores the same in either setting";

  std::array<float, 6> f = other;
  EXPECT_TRUE(reduce_monoclinic_form(f));
  // |D| <= A <= C: the h and l rows come back as l and h.
  EXPECT_NEAR(f[0], std::min(A, C), 1e-6f);
  EXPECT_NEAR(f[1], B, 1e-9f);
  EXPECT_NEAR(f[2], std::max(A, C), 1e-6f);
  EXPECT_NEAR(std::fabs(f[3]), std::fabs(D), 1e-6f);
  std::array<float, 6> again = f;
  EXPECT_FALSE(reduce_monoclinic_form(again)) << "a reduced form stays as it is";

  kaldocom.system = kMonoclinic;
  kaldocom.refinement_parameters = {other[0] * 1.0003f, B * 0.9998f, C * 1.0002f, other[3] * 1.0002f, 0, 0};
  refine_stored_trial(in_, copy_);
  const auto& ts = idxpeaks.trials;
  ASSERT_GE(ts.solutions[1], 1);
  std::array<float, 3> edges{ts.cell[1][1][1], ts.cell[1][3][1], ts.cell[1][5][1]};
  std::sort(edges.begin(), edges.end());
  EXPECT_NEAR(edges[0], 7.10, 0.01);
  EXPECT_NEAR(edges[1], 9.30, 0.01);
  EXPECT_NEAR(edges[2], 10.40, 0.01);
  EXPECT_NEAR(ts.cell[1][4][1], 104.5, 0.1);
}

}  // namespace
}  // namespace pulx
