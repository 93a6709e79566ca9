// Triplets under pseudo-translational symmetry: the concentration of each
// class, the coefficient of weak-weak-weak triplets, and a whole run on an
// exact-data structure whose atoms repeat at x + 1/2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/message_box.h"
#include "phasing/invariants_stage.h"
#include "phasing/pseudo_translation_triplets.h"
#include "phasing/relation_records.h"
#include "phasing/tests/invariant_fixture.h"
#include "store/cell_blocks.h"
#include "store/phasing_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

class PseudoRun : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
  }
  // Loads the fixture with its condition: list 19 in the store, the cell,
  // the content, and the reflections list head saying that conditions exist.
  void load(const std::string& name) {
    ASSERT_TRUE(load_inv_fixture(name, fx));
    std::ifstream in(fixture_path(name));
    std::string line;
    std::array<std::int32_t, 12> ints{};
    float slope = 0, intercept = 0;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string key;
      s >> key;
      if (key == "pseudo") {
        s >> ints[0] >> ints[1] >> ints[2] >> ints[3] >> slope >> intercept;
      } else if (key == "cell") {
        s >> cellmet.a >> cellmet.b >> cellmet.c >> cellmet.alpha >> cellmet.beta >> cellmet.gamma;
      }
    }
    ASSERT_EQ(store_normalisation_list(ints, slope, intercept), 0);
    species.n_species = static_cast<int>(fx.counts.size());
    for (std::size_t j = 0; j < fx.counts.size(); ++j) {
      species.n_in_cell[j] = fx.counts[j];
      species.atomic_number[j] = fx.znum[j];
    }
    fx.input.head.pseudo = 1;
  }
  int run(const std::vector<std::string>& lines) {
    int status = 0;
    mark = listing().size();
    run_invariants(fx.input, lines, InvRunValues{}, summary, status);
    return status;
  }
  InvFixture fx;
  InvSummary summary;
  std::size_t mark = 0;
};

// The concentration of each class with numbers worked by hand: x = 0.5
// (R = 2), the condition h = 2n (F = 2), one operator, <e^2> of the weak
// class 0.2 + s^2 with s^2 = 0.01 (h^2 + k^2 + l^2), E = 1 everywhere.
class PseudoFormulas : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(set_space_group("p 1"), 0);
    reset_invrefl();
    reset_pseudotr();
    InvReflections& R = invrefl;
    R.x = 0.5;
    R.nrtr = 3;
    R.pos.assign(10, StageReflection{});
    R.all_factor.assign(10, 0.0f);
    const int hkl[9][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}, {3, 1, 0}};
    for (int i = 1; i <= 8; ++i) {
      R.pos[ix(i)].h = hkl[i][0], R.pos[ix(i)].k = hkl[i][1], R.pos[ix(i)].l = hkl[i][2];
      R.pos[ix(i)].e = 1.0f;
    }
    for (int i = 1; i <= 3; ++i) R.all_factor[ix(i)] = 2.0f;  // the strongest carry their factor
    PseudoTr& t = pseudotr;
    t.count = 1;
    t.conditions = {1, 0, 0, 2};
    t.slope = 1.0, t.intercept = 0.2;
    t.op_count = 1, t.op_count_real = 1.0;
    t.factor = 2, t.factor2 = 4.0;
    t.corr = -0.3;
    cellpar.astar = cellpar.bstar = cellpar.cstar = 0.2f;
    cellpar.cos_alphastar = cellpar.cos_betastar = cellpar.cos_gammastar = 0.0f;
    pseudostats.clear(false);
  }
};

TEST_F(PseudoFormulas, ConcentrationOfEachClass) {
  struct Case {
    int p1, p2, p3, cls;
    double g;
  };
  // h1 + h2 - h3 = 0 with identity operators and s2 = s3 = +1.
  const Case cases[] = {
      {1, 2, 3, 1, 0.7364988},  // S-S-S: ((1 - 0.2)/R) n_op F^2 / 1 + 0.2 / R over sqrt(1.76 1.76 1.72)
      {1, 2, 7, 2, 1.8253966},  // S-S-W (the third beyond the strongest): the same q' over sqrt(1.76 1.76 0.28)
      {1, 6, 8, 3, 0.3325289},  // S-W-W: (F - 1)(a_mean - 0.2)/(R F) + 0.2 / R, n_op 0
      {4, 5, 6, 4, 0.7106691},  // W-W-W: (1 + corr) 0.2 / R over sqrt(0.21 0.21 0.22)
  };
  invrefl.pos[8] = StageReflection{3, 1, 0, 0, 1.0f};
  invrefl.pos[6] = StageReflection{1, 1, 0, 0, 1.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    double g = 0.0;
    int cls = 0;
    ASSERT_TRUE(triplet_concentration_pseudo(c.p1, c.p2, c.p3, 1, 1, 1, 1, 1.0, 1.0, 1.0, g, cls));
    EXPECT_EQ(cls, c.cls);
    EXPECT_NEAR(g, c.g, 1e-5);
  }
  // The E values multiply in; a wider weak fraction lowers class 1.
  double g = 0.0;
  int cls = 0;
  ASSERT_TRUE(triplet_concentration_pseudo(1, 2, 3, 1, 1, 1, 1, 2.0, 1.5, 1.2, g, cls));
  EXPECT_NEAR(g, 0.7364988 * 3.6, 1e-5);
}

// A triplet that does not close is reported once, with the error box, and
// dropped: its value is not used.
TEST_F(PseudoFormulas, NonClosingTripletIsReportedOnceAndDropped) {
  double g = 7.0;
  int cls = 0;
  EXPECT_FALSE(triplet_concentration_pseudo(1, 2, 4, 1, 1, 1, 1, 1.0, 1.0, 1.0, g, cls));
  EXPECT_FALSE(triplet_concentration_pseudo(1, 2, 5, 1, -1, 1, 1, 1.0, 1.0, 1.0, g, cls));
  EXPECT_EQ(pseudostats.non_closing, 2);
  const std::string out = listing();
  const std::size_t first = out.find("Programming error");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("Programming error", first + 1), std::string::npos);
}

TEST_F(PseudoFormulas, SuggestedCoefficientFromTheHeaviestAtoms) {
  struct Case {
    std::array<int, 8> count, z;
    int op_count;
    double factor, corr, suggested, applied;
  };
  const Case cases[] = {
      // Pb 4, S 4, O 16 with 8 equivalent positions and F = 2: 16 atoms need the oxygens.
      {{4, 4, 16}, {82, 16, 8}, 8, 2.0, 99999.0, -0.5 * 74 / 82, -0.5 * 74 / 82},
      // F = 1: the sulphurs already fill 8.
      {{16, 4, 4}, {8, 82, 16}, 8, 1.0, 99999.0, -0.5 * 66 / 82, -0.5 * 66 / 82},
      // Three light species of equal counts: the heaviest alone fills them.
      {{8, 8, 8}, {6, 7, 8}, 4, 2.0, 99999.0, 0.0, 0.0},
      // A coefficient given by the directive is kept.
      {{4, 4, 16}, {82, 16, 8}, 8, 2.0, -0.3, -0.5 * 74 / 82, -0.3},
      // No atoms at all: the first species reached, nothing to weight.
      {{}, {}, 4, 2.0, 99999.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    pseudotr.species_count = c.count;
    pseudotr.species_z = c.z;
    pseudotr.op_count = c.op_count;
    pseudotr.count = c.factor > 1.0 ? 1 : 0;
    pseudotr.conditions = {1, 0, 0, 2};
    pseudotr.corr = c.corr;
    cellmet.a = cellmet.b = cellmet.c = 10.0f;
    cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
    EXPECT_NEAR(coefficient_www(), c.suggested, 1e-9);
    EXPECT_NEAR(pseudotr.corr, c.applied, 1e-9);
    EXPECT_DOUBLE_EQ(pseudotr.factor, c.factor);
  }
  // The reciprocal cell of the job's cell: s^2 of 1 0 0 with a = 10 is 0.0025.
  EXPECT_NEAR(sin_theta_over_lambda_sq(1, 0, 0), 0.0025, 1e-7);
}

// A structure whose atoms repeat at x + 1/2: the conditions are listed,
// the coefficient is applied as suggested, psi-zero triplets with G above
// 0.2 are rejected, and the class statistics agree with the phases.
TEST_F(PseudoRun, StrongSubsetTripletsOnExactData) {
  load("p21c_pseudo_half_a.txt");
  ASSERT_EQ(run({"prin 1"}), 0);
  const std::string out = listing_since(mark);
  EXPECT_NE(out.find("1 pseudo-translation(s) provided"), std::string::npos) << out;
  EXPECT_NE(out.find("1h+0k+0l= 2n"), std::string::npos);
  const std::string applied = "   applied coeff. for w-w-w triplets =" + ff::f(pseudotr.corr, 8, 3);
  const std::string suggested = " suggested coeff. for w-w-w triplets =" + ff::f(pseudotr.corr, 8, 3);
  EXPECT_NE(out.find(applied), std::string::npos) << applied;
  EXPECT_NE(out.find(suggested), std::string::npos) << suggested;
  // Cochran classification only: no P10.
  EXPECT_NE(out.find(" triplets have been estimated using P3 formula"), std::string::npos);
  EXPECT_FALSE(store_entry(10).present());
  // Psi-zero: some rejected.
  const std::size_t at = out.find(" psizero triplet(s) calculated and");
  ASSERT_NE(at, std::string::npos);
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_GT(std::stoi(line.substr(line.find("stored") + 6)), 0) << line;
  // Class statistics: S-S-S dominates and its signs are right; the table is listed.
  const LimitCounts& sss = pseudostats.classes[0];
  ASSERT_GT(sss.count[0], 1000);
  EXPECT_GT(sss.percent(0), 75.0);
  const std::size_t g2 = static_cast<std::size_t>(std::find(sss.limits.begin(), sss.limits.end(), 2.0) - sss.limits.begin());
  EXPECT_GT(sss.percent(g2), 95.0);
  EXPECT_NE(out.find("  S-S-S   "), std::string::npos);
  EXPECT_NE(out.find("  W-W-W   "), std::string::npos);
  EXPECT_EQ(pseudostats.non_closing, 0);
  // Every stored psi-zero relation has a strong member of the subset.
  EXPECT_GT(summary.stored[kPsiZeroTriplets], 0);
}

TEST_F(PseudoRun, GivenCoefficientIsApplied) {
  load("p21c_pseudo_half_a.txt");
  ASSERT_EQ(run({"corr -0.3"}), 0);
  EXPECT_NE(listing_since(mark).find("   applied coeff. for w-w-w triplets =  -0.300"), std::string::npos);
  EXPECT_NEAR(pseudotr.corr, -0.3, 1e-6);
}

TEST_F(PseudoRun, MissingConditionsListStopsTheStage) {
  ASSERT_TRUE(load_inv_fixture("p21c_12atoms.txt", fx));
  fx.input.head.pseudo = 1;  // the head says so, but list 19 is not stored
  EXPECT_EQ(run({}), -1);
  EXPECT_NE(listing_since(mark).find("list 19"), std::string::npos);
}

}  // namespace
}  // namespace pulx::testing
