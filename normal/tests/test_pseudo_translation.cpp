// Pieces of the pseudo-translation section: the fraction-key tables, the
// line of the fraction against resolution with its guards, the class
// statistics and the renormalisation on small constructed record sets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "listing_capture.h"
#include "normal/pseudo_translation.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

TEST(PseudoFractions, KeysWithinOneThousandthShareAnEntryAndTwelveAreKept) {
  FractionTable t;
  EXPECT_TRUE(accumulate_by_fraction(t, 2.0, 1.0, 0.5));
  EXPECT_TRUE(accumulate_by_fraction(t, 4.0, 3.0, 0.5009));  // same key
  ASSERT_EQ(t.n, 1);
  EXPECT_DOUBLE_EQ(t.e2_sum[0], 14.0);
  EXPECT_DOUBLE_EQ(t.weight_sum[0], 4.0);
  for (int k = 1; k < kFractionKeys; ++k) EXPECT_TRUE(accumulate_by_fraction(t, 1.0, 1.0, 0.5 + 0.01 * k));
  EXPECT_EQ(t.n, kFractionKeys);
  EXPECT_FALSE(t.refused);
  // A thirteenth key is refused and adds nothing.
  EXPECT_FALSE(accumulate_by_fraction(t, 9.0, 9.0, 3.0));
  EXPECT_TRUE(t.refused);
  EXPECT_EQ(t.n, kFractionKeys);
  double w = 0.0;
  fraction_sum(t, true, w);
  EXPECT_DOUBLE_EQ(w, 4.0 + (kFractionKeys - 1));
}

TEST(PseudoFractions, FractionSumUsesKeysBelowOneOrAllButOne) {
  // Model: e = kappa xi + 1 - xi with xi = 0.6, keys 0 and 2.
  FractionTable t;
  accumulate_by_fraction(t, 0.4, 5.0, 0.0);
  accumulate_by_fraction(t, 1.6, 5.0, 2.0);
  accumulate_by_fraction(t, 7.0, 5.0, 1.0);  // key 1 carries no information
  double w = 0.0;
  double below = fraction_sum(t, false, w);
  EXPECT_DOUBLE_EQ(w, 5.0);
  EXPECT_NEAR(1.0 - below / w, 0.6, 1e-12);
  double all = fraction_sum(t, true, w);
  EXPECT_DOUBLE_EQ(w, 10.0);
  EXPECT_NEAR(1.0 - all / w, 0.6, 1e-12);
}

class PseudoRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(set_space_group("p -1"), 0);
    rec = std::make_unique<NormRecords>();
  }
  // Every reflection of a box with s2 rising with |h|: E^2 = 1 + xi for h
  // even, 1 - xi for h odd.
  int fill(double xi) {
    int n = 0;
    for (int h = -6; h <= 6; ++h)
      for (int k = 0; k <= 6; ++k)
        for (int l = 0; l <= 6; ++l) {
          if (h == 0 && k == 0 && l == 0) continue;
          NormRecord& r = (*rec)[++n];
          r.h = h;
          r.k = k;
          r.l = l;
          r.s2 = 0.002 * (h * h + k * k + l * l);
          r.m = 1;
          r.e2 = h % 2 == 0 ? 1 + xi : 1 - xi;
        }
    return n;
  }
  std::unique_ptr<NormRecords> rec;
};

TEST_F(PseudoRecords, ClassStatisticsFindTheFractionOfAnIdealPseudoTranslation) {
  const int n = fill(0.8);
  auto an = std::make_unique<PseudoAnalysis>();
  an->row = class_equivalence_row(1);
  ASSERT_TRUE(pseudo_class_statistics(*rec, n, *an));
  EXPECT_EQ(an->order[1], 2);  // h = 2n first
  const PseudoClassStat& s = an->cls[2];
  EXPECT_EQ(s.flag, 0);
  EXPECT_NEAR(s.xi, 0.8, 1e-9);
  EXPECT_NEAR(s.out_mean, 0.2, 1e-9);
  EXPECT_NEAR(s.fom, s.in_mean / 0.2, 1e-9);
  // Slot 1 (every reflection) has nothing outside: no candidate.
  an->first = 1;
  pseudo_class_statistics(*rec, n, *an);
  EXPECT_EQ(an->cls[1].flag, 1);
  EXPECT_DOUBLE_EQ(an->cls[1].fom, 0.0);
}

TEST_F(PseudoRecords, FractionLineNeedsTwoPointsWithWeight) {
  const int n = fill(0.8);
  const PseudoClass& h2 = builtin_pseudo_class(2);
  double slope = -1, intercept = -1;
  // Three shells: shells 1 and 2 are left out, one point remains.
  pseudo_fraction_line(*rec, n, h2, 3, 0.2, 0.8, slope, intercept);
  EXPECT_DOUBLE_EQ(slope, 0.0);
  EXPECT_DOUBLE_EQ(intercept, 1.0 - 0.8);
  // With enough shells the ideal data give a flat line at 1 - xi.
  pseudo_fraction_line(*rec, n, h2, 12, 0.2, 0.8, slope, intercept);
  EXPECT_NEAR(slope, 0.0, 1e-9);
  EXPECT_NEAR(intercept, 0.2, 1e-9);
}

TEST_F(PseudoRecords, RenormalisationLevelsTheClassesAndNeverDividesByZero) {
  const int n = fill(0.8);
  auto an = std::make_unique<PseudoAnalysis>();
  an->row = class_equivalence_row(1);
  pseudo_class_statistics(*rec, n, *an);
  testing::ListingCapture cap;
  renormalise_pseudo(*rec, n, *an, 2, 0.0, 0.2, true);
  for (int i = 1; i <= n; ++i) EXPECT_NEAR((*rec)[i].in_partial, 1.0, 1e-9) << i;
  EXPECT_NE(cap.text().find("pseudo-translation statistic after renormalization"), std::string::npos);
  EXPECT_NE(cap.text().find("  2) 1h+0k+0l= 2n"), std::string::npos);
  // A line at zero would divide the reflections outside the class by 0:
  // the share is kept at 0.01 at least.
  renormalise_pseudo(*rec, n, *an, 2, 0.0, 0.0, false);
  for (int i = 1; i <= n; ++i) EXPECT_TRUE(std::isfinite((*rec)[i].in_partial)) << i;
}

}  // namespace
}  // namespace pulx
