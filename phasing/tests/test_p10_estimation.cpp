// P10 strengthening and the classification of the triplets on exact data:
// the scaling to the sum of the Cochran estimates, the rewritten records,
// the class capacities, pten, and the agreement of the signs with the
// structure.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "phasing/invariant_statistics.h"
#include "phasing/p10_estimation.h"
#include "phasing/relation_records.h"
#include "phasing/tests/invariant_fixture.h"
#include "phasing/triplet_search.h"
#include "store/phasing_lists.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

std::vector<RelationRecord> read_list(int type, std::array<int, 5>& head) {
  std::vector<std::int32_t> none;
  EXPECT_EQ(read_invariant_list(-1, type, head[0], head[1], head[2], head[3], head[4], none), 0);
  std::vector<std::int32_t> w(ix(std::max(head[0], 1) * 3));
  EXPECT_EQ(read_invariant_list(0, type, head[0], head[1], head[2], head[3], head[4], w), 0);
  std::vector<RelationRecord> out;
  for (int i = 0; i < head[0]; ++i) out.push_back({w[ix(3 * i)], w[ix(3 * i + 1)], w[ix(3 * i + 2)]});
  return out;
}

class P10 : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
    reset_invopts();
    reset_invrefl();
    reset_reltab();
  }
  // Reflections and sigma2 triplets (list 8) of a fixture.
  void prepare(const char* name) {
    ASSERT_TRUE(load_inv_fixture(name, fx));
    int status = 0, mode = 0, following = 0;
    double suggested = 0;
    setup_invariant_reflections(fx.input, status, suggested, mode, following);
    ASSERT_EQ(status, 0);
    int heading = 0;
    ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, summary, heading, fx.input.atoms_in_cell, 1.0), 0);
    std::array<int, 5> h{};
    before = read_list(8, h);
  }
  InvFixture fx;
  InvSummary summary;
  std::vector<RelationRecord> before;
};

TEST_F(P10, EstimatesKeepTheSumOfTheCochranEstimatesAndAreStoredByClass) {
  prepare("p21c_12atoms.txt");
  ASSERT_EQ(apply_p10(summary, fx.input), 0);
  ASSERT_GE(invopts.numk, 1);
  const int n = p10result.pten;
  ASSERT_EQ(n, static_cast<int>(before.size()));
  double sum = 0.0;
  for (int t = 1; t <= n; ++t) sum += std::fabs(reltab.g[ix(t)]);
  EXPECT_NEAR(sum, p10result.s0, 1e-4 * p10result.s0);
  EXPECT_NE(p10result.scale, 1.0);

  std::array<int, 5> h8{}, h10{};
  const std::vector<RelationRecord> l8 = read_list(8, h8);
  const std::vector<RelationRecord> l10 = read_list(10, h10);
  ASSERT_EQ(h8[0], n);
  EXPECT_EQ(h8[1], summary.stored[kPositiveTriplets]);
  EXPECT_EQ(h10[0], summary.stored[kNegativeTriplets]);
  ASSERT_GT(h10[0], 0);
  // List 8: sorted, |G'| in word 2, the Cochran G0 kept in word 3, the
  // positive ones at least gmin.
  for (int t = 1; t <= n; ++t) {
    const TripletFields f = unpack_triplet(l8[ix(t - 1)]);
    const double g = reltab.g[ix(t)];
    EXPECT_EQ(f.g100, static_cast<int>(std::fabs(100.0 * g) + 1e-6)) << t;
    if (t <= h8[1]) EXPECT_GE(g, invopts.gmin);
    if (t > 1) EXPECT_LE(reltab.g[ix(t)], reltab.g[ix(t - 1)]);
  }
  EXPECT_EQ(h8[4], static_cast<int>(1000.0f * reltab.g[ix(h8[1])]));
  // List 10: the negative estimates from the first negative position.
  for (int i = 0; i < h10[0]; ++i) {
    EXPECT_EQ(l10[ix(i)], l8[ix(invopts.neg_first - 1 + i)]);
    EXPECT_LE(reltab.g[ix(invopts.neg_first + i)], invopts.negative_limit + 1e-6);
  }
  // Centrosymmetric: no enantiomorph-sensitive class.
  EXPECT_FALSE(store_entry(11).present());
}

// Exact data: the strengthened estimates predict the sign of cos(phi) far
// better than chance, also for the triplets they turn negative.
TEST_F(P10, SignsAgreeWithTheStructure) {
  prepare("p21c_40atoms.txt");
  ASSERT_EQ(apply_p10(summary, fx.input), 0);
  const LimitCounts& pos = p10signs.positive;
  const LimitCounts& neg = p10signs.negative;
  const std::size_t at06 = 3;  // limits 0, 0.2, 0.4, 0.6 of the centrosymmetric table
  ASSERT_DOUBLE_EQ(neg.limits[at06], 0.6);
  ASSERT_GT(neg.count[at06], 50);
  EXPECT_GE(neg.percent(at06), 85.0);
  EXPECT_GE(pos.percent(at06), 98.0);
  // The same relations by their Cochran estimate alone: P10 moves many
  // wrong ones out of the positive class.
  int wrong_before = 0, wrong_after = 0;
  for (const RelationRecord& r : before) wrong_before += folded_phase(unpack_triplet(r).phase) > 90 ? 1 : 0;
  for (int t = 1; t <= invopts.pos_count; ++t)
    wrong_after += folded_phase(unpack_triplet(reltab.rec[ix(t)]).phase) > 90 ? 1 : 0;
  EXPECT_LT(wrong_after * 10, wrong_before);
}

TEST_F(P10, AcentricGroupStoresEnantiomorphSensitiveTripletsWithinTheirCapacity) {
  prepare("p212121_12atoms.txt");
  invopts.enantio_capacity = 100;
  invopts.negative_capacity = 5;
  ASSERT_EQ(apply_p10(summary, fx.input), 0);
  ASSERT_TRUE(store_entry(11).present());
  std::array<int, 5> h11{}, h10{};
  const std::vector<RelationRecord> l11 = read_list(11, h11);
  read_list(10, h10);
  EXPECT_LE(h11[0], 100);
  EXPECT_GT(h11[0], 0);
  EXPECT_LE(h10[0], 5);
  EXPECT_EQ(h11[0], summary.stored[kEnantioTriplets]);
  EXPECT_EQ(p10result.enantio_before, summary.calculated[kEnantioTriplets]);
  ASSERT_GT(p10result.enantio_before, 100);  // the capacity had to act
  // The limit went down in steps of 0.05 and every stored one is within it.
  const double steps = (0.2 - invopts.enantio_limit) / 0.05;
  EXPECT_NEAR(steps, std::round(steps), 1e-9);
  EXPECT_GE(steps, 1.0);
  for (const RelationRecord& r : l11) EXPECT_LE(unpack_triplet(r).g100, std::lround(100 * invopts.enantio_limit) + 1);
}

TEST_F(P10, PtenLimitsTheStrengthenedTriplets) {
  prepare("p21c_12atoms.txt");
  invopts.pten = 100;
  ASSERT_EQ(apply_p10(summary, fx.input), 0);
  EXPECT_EQ(p10result.pten, 100);
  std::array<int, 5> h8{};
  const std::vector<RelationRecord> l8 = read_list(8, h8);
  ASSERT_EQ(h8[0], static_cast<int>(before.size()));
  // Relations after the first 100 are stored as the set-up left them.
  for (std::size_t i = 100; i < before.size(); ++i) EXPECT_EQ(l8[i], before[i]) << i;
  for (int t = 2; t <= 100; ++t) EXPECT_LE(reltab.g[ix(t)], reltab.g[ix(t - 1)]);
}

TEST(InvariantStatistics, PhaseDifferencesFoldIntoTheHalfOpenCircle) {
  constexpr double d = std::numbers::pi / 180.0;
  struct Case {
    double in, out;
  };
  for (Case c : {Case{-190, 170}, Case{190, -170}, Case{180, 180}, Case{-180, 180}, Case{-30, -30},
                 Case{359, -1}, Case{-359, 1}, Case{540, 180}}) {
    EXPECT_NEAR(fold_angle(c.in * d) / d, c.out, 1e-9) << c.in;
  }
  EXPECT_EQ(folded_phase(270), 90.0);
  EXPECT_EQ(folded_phase(360), 0.0);
  EXPECT_EQ(folded_phase(180), 180.0);
}

}  // namespace
}  // namespace pulx::testing
