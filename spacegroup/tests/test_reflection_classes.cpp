// The reflection-class statistics of the space-group determination on
// small constructed sets of reflections.
#include <gtest/gtest.h>

#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_blocks.h"
#include "store/space_group.h"

namespace pulx {
namespace {

TEST(LaueCode, FromTheCellGeometry) {
  struct Case {
    double a, b, c, al, be, ga;
    int code;
  } cases[] = {
      {5.00, 5.02, 7, 90.2, 90.2, 90.2, 5},  // within 0.03 A and 0.3 degrees
      {6, 6, 6, 75, 75, 75, 8},             {6, 6, 6, 90, 90, 90, 7},
      {5, 6, 7, 90, 90, 90, 4},             {5, 6, 7, 90, 90, 120, 3},   // a != b: not hexagonal
      {5, 5, 7, 90, 90, 120, 6},            {5, 6, 7, 90, 100, 90, 2},
      {5, 6, 7, 100, 90, 90, 1},            {5, 6, 7, 90, 100, 90.5, 0},  // alpha and gamma differ by 0.5
      // Three equal angles other than 90 and unequal edges: no symmetry
      // beyond the triclinic (not orthorhombic, not tetragonal).
      {5, 6, 7, 75, 75, 75, 0},             {5, 5, 7, 75, 75, 75, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(laue_code_of_cell(c.a, c.b, c.c, c.al, c.be, c.ga), c.code) << c.a << " " << c.b << " " << c.ga;
  EXPECT_EQ(laue_symbol(2), " 1 2/m 1");
}

class ClassStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_fobsig();
    reset_reflclass();
    reset_pseudolist();
  }
  void add(int h, int k, int l, float e2, float w = 1.0f, float group = 1.0f) {
    const int i = ++fobsig.n;
    xdata.i(i, kXdataList6First) = h;
    xdata.i(i, kXdataList6First + 1) = k;
    xdata.i(i, kXdataList6First + 2) = l;
    fobsig.at(i, 1) = e2;
    fobsig.at(i, 2) = w;
    fobsig.at(i, 3) = group;
    fobsig.at(i, 4) = group;
  }
};

TEST_F(ClassStatistics, AReflectionEntersEachSetOfItsClassesOnce) {
  ASSERT_EQ(set_space_group("p 4/m m m"), 0);
  sgdet.laue_code = 5;
  add(0, 0, 3, 2.0f);
  add(2, 2, 2, 0.00005f);  // below 0.0001: enters with E^2 = 0
  reflection_class_statistics();
  const SgDet& s = sgdet;
  const ReflSets& p = reflsets;
  // (0 0 3) is in 00l, 0kl, h0l, hkl, hhl and h-hl.
  for (int c : {1, 4, 5, 7, 9, 10}) EXPECT_GE(s.nr[static_cast<std::size_t>(c)], 1) << c;
  EXPECT_EQ(s.nr[2], 0);
  EXPECT_EQ(s.nr[3], 0);
  // Class 00l: l=2n, l=4n, l=6n violated, l=3n satisfied, once each
  // although (0 0 -3) is an equivalent.
  EXPECT_DOUBLE_EQ(s.violated[1][1].n, 1.0);
  EXPECT_DOUBLE_EQ(s.violated[1][2].n, 1.0);
  EXPECT_DOUBLE_EQ(p.satisfied[1][3].n, 1.0);
  EXPECT_DOUBLE_EQ(s.violated[1][4].n, 1.0);
  EXPECT_DOUBLE_EQ(p.satisfied[1][1].n, 0.0);
  // The stored hhh reflection counts in hkl, hhl, hkh and hkk, never in hhh.
  EXPECT_EQ(s.nr[11], 0);
  EXPECT_EQ(s.nr[12], 1);
  EXPECT_EQ(s.nr[13], 1);
  EXPECT_EQ(s.nr[10], 2);
  // Its E^2 was taken as 0: the satisfied set of l=2n in hhl has mean 0.
  EXPECT_DOUBLE_EQ(p.satisfied[10][1].sum_e2, 0.0);
}

TEST_F(ClassStatistics, RatioOfViolatedToSatisfiedMeansWithTheFloorOfEmptySets) {
  ASSERT_EQ(set_space_group("p 1 2/m 1"), 0);
  sgdet.laue_code = 2;
  // h0l: l even strong, l odd absent (a c-glide); one weak single member.
  add(1, 0, 2, 2.0f);
  add(2, 0, 4, 1.0f, 0.5f);
  add(1, 0, 1, 0.02f, 1.0f, 2.0f);  // first of a group of two: not single
  add(3, 0, 0, 0.0f, 1.0f, 0.0f);
  reflection_class_statistics();
  const SgDet& s = sgdet;
  const ReflSets& p = reflsets;
  EXPECT_EQ(s.conditions_used[5], 4);
  // (5, 2): l=2n in h0l.  Only (1 0 1) violates it.
  EXPECT_DOUBLE_EQ(s.violated[5][2].n, 1.0);
  EXPECT_DOUBLE_EQ(p.satisfied[5][2].n, 3.0);
  // [D] of the violated set is floored at 0.1.
  EXPECT_DOUBLE_EQ(s.violated[5][2].d, 0.1);
  const double d_sat = (2.0 + 0.5 * 1.0 + 0.0) / (1.0 + 0.5 + 1.0);
  EXPECT_NEAR(p.satisfied[5][2].d, d_sat, 1e-6);
  EXPECT_NEAR(s.e[5][2], 0.1 / d_sat, 1e-6);
  // The single-reflection subsets leave out the member of a group.
  EXPECT_DOUBLE_EQ(p.single_violated[5][2].n, 0.0);
  EXPECT_DOUBLE_EQ(p.single_violated[5][2].d, 0.0);
  EXPECT_GT(p.single_satisfied[5][2].d, 0.0);
  EXPECT_DOUBLE_EQ(p.e_single[5][2], 0.0);
}

TEST_F(ClassStatistics, PseudoTranslationCorrectionOfTheStrongestRelevantClass) {
  struct Case {
    int code;
    float strength;
    double factor;
    int flag;
  } cases[] = {{4, 0.5f, 0.25, 1}, {4, 0.16f, 1.0, 0}, {73, 0.9f, 1.0, 0}, {9, 0.9f, 1.0, 0}};
  for (const Case& c : cases) {
    reset_pseudolist();
    pseudolist.count = 2;
    pseudolist.code[1] = c.code;
    pseudolist.code[2] = 3;
    pseudolist.strength[static_cast<std::size_t>(c.code)] = c.strength;
    pseudolist.strength[3] = 0.1f;  // below the limit
    pseudo_translation_correction();
    EXPECT_EQ(sgdet.ptcorr_flag, c.flag) << c.code;
    for (auto e : {std::pair{5, 2}, {4, 2}, {9, 1}, {10, 1}, {11, 1}, {12, 1}})
      EXPECT_NEAR(reflsets.correction[static_cast<std::size_t>(e.first)][static_cast<std::size_t>(e.second)],
                  c.factor, 1e-6)
          << c.code;
    EXPECT_DOUBLE_EQ(reflsets.correction[7][1], 1.0);
  }
}

}  // namespace
}  // namespace pulx
