/*
 * Fills xrefl by hand and follows the rows through the setup steps. group_overlapping_reflections
 * writes the group codes to column 4 and the group sums to column 7; copy_to_normal_reflections
 * then turns the rows into xdata with links, weights and packed words, so it has to run after the
 * grouping when those are checked. share_group_intensity goes the other way and splits a group sum
 * among its members. Both arrays are global and count rows and columns from 1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pattern/pattern_blocks.h"
#include "pattern/reflection_setup.h"
#include "pattern/tests/pattern_test_support.h"

namespace pulx {
namespace {

struct Refl {
  float tth, fwhm, intensity;
  int mult = 6;
};

void set_reflections(const std::vector<Refl>& rows) {
  reset_xrefl();
  reflcnt.nref = static_cast<int>(rows.size());
  int r = 0;
  for (const Refl& x : rows) {
    ++r;
    xrefl.i(r, 1) = r;
    xrefl.i(r, 2) = 0;
    xrefl.i(r, 3) = 0;
    // The same code that read_observed_reflections leaves in a row it has just read.
    xrefl.i(r, 4) = -1;
    xrefl.i(r, 6) = x.mult;
    xrefl.r(r, 10) = x.intensity;
    xrefl.r(r, 12) = x.tth;
    xrefl.r(r, 13) = x.fwhm;
  }
}

int code(int r) { return xrefl.i(r, 4); }
// Links form a ring: each member names the row before it and the first names the last, so rows 1
// to 3 have links 3, 1, 2. A lone reflection has 0.
int link(int r) { return xdata.i(r, 10); }
float weight(int r) { return xdata.rv(r, 9); }

class ReflectionSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store_array();
    // Neighbours join when their distance is below this fraction of the FWHM.
    datasets.overlap_fraction = 0.1f;
  }
};

TEST_F(ReflectionSetup, CloseReflectionsFormGroupsByTheirWidth) {
  // 0.02 degrees apart: FWHM 0.1 keeps them apart (0.01 < 0.02), 0.3 joins them.
  set_reflections({{20.00f, 0.1f, 5.0f}, {20.02f, 0.1f, 7.0f}});
  group_overlapping_reflections();
  copy_to_normal_reflections();
  EXPECT_EQ(code(1), 1);
  EXPECT_EQ(code(2), 1);
  EXPECT_EQ(link(1), 0);
  EXPECT_EQ(xdata.i(1, 8), 1000);

  set_reflections({{20.00f, 0.3f, 5.0f, 6}, {20.02f, 0.3f, 7.0f, 12}});
  group_overlapping_reflections();
  copy_to_normal_reflections();
  EXPECT_EQ(code(1), 2);
  EXPECT_EQ(code(2), 0);
  // Column 7 of the first member holds the sum of multiplicity times intensity, 30 + 84 = 114; the
  // other members hold 0.
  EXPECT_FLOAT_EQ(xrefl.rv(1, 7), 6 * 5.0f + 12 * 7.0f);
  EXPECT_EQ(xrefl.rv(2, 7), 0.0f);
  EXPECT_NEAR(weight(1), 0.70710678f, 1e-6f);
  EXPECT_NEAR(weight(2), 0.70710678f, 1e-6f);
  EXPECT_EQ(link(1), 2);
  EXPECT_EQ(link(2), 1);
  // The word combines 1024 times the group size with the weight in thousandths. The weight is
  // 1/sqrt(2) = 0.707 for two members and 1/sqrt(3) = 0.577 for three; a lone reflection has plain
  // 1000.
  EXPECT_EQ(xdata.i(1, 8), 1024 * 2 + 707);
}

TEST_F(ReflectionSetup, RegroupingResetsTheCodesOfAnEarlierGrouping) {
  // Grouped with wide peaks, then the widths shrink (a refined profile):
  // the second grouping starts from scratch, so the rows left with code 0
  // by the first one become groups of their own again.
  set_reflections({{20.00f, 0.3f, 5.0f}, {20.02f, 0.3f, 7.0f}, {20.04f, 0.3f, 9.0f}, {25.0f, 0.3f, 1.0f}});
  group_overlapping_reflections();
  ASSERT_EQ(code(1), 3);
  ASSERT_EQ(code(2), 0);
  for (int r = 1; r <= 4; ++r) xrefl.r(r, 13) = 0.1f;
  group_overlapping_reflections();
  for (int r = 1; r <= 4; ++r) {
    EXPECT_EQ(code(r), 1) << r;
    EXPECT_FLOAT_EQ(xrefl.rv(r, 7), 6 * xrefl.rv(r, 10)) << r;
  }
}

TEST_F(ReflectionSetup, ChainsNegativeGroupsAndTheLastRow) {
  // A chain: each within 0.1 FWHM of the previous one, the third farther
  // from the first: one group of 3; then a lone reflection; then a group
  // whose member has a negative intensity; then a last row that does not join.
  set_reflections({{30.00f, 0.5f, 1.0f},
                   {30.04f, 0.5f, 1.0f},
                   {30.08f, 0.5f, 1.0f},
                   {35.00f, 0.5f, 1.0f},
                   {40.00f, 0.5f, 1.0f},
                   {40.03f, 0.5f, -0.01f},
                   {50.00f, 0.5f, 2.0f}});
  // The limit is 0.1 x 0.5 = 0.05 degrees, so steps of 0.04 join although rows 1 and 3 are 0.08
  // apart.
  group_overlapping_reflections();
  copy_to_normal_reflections();
  EXPECT_EQ(code(1), 3);
  EXPECT_EQ(code(2), 0);
  EXPECT_EQ(code(3), 0);
  EXPECT_EQ(code(4), 1);
  // A negative intensity in any member changes the sign of the group code, and the first row then
  // gets link -1 and weight 0 instead of its share.
  EXPECT_EQ(code(5), -2);
  EXPECT_EQ(code(6), 0);
  EXPECT_EQ(code(7), 1);
  EXPECT_EQ(link(1), 3);
  EXPECT_EQ(link(2), 1);
  EXPECT_EQ(link(3), 2);
  EXPECT_EQ(xdata.i(1, 8), 1024 * 3 + 577);
  EXPECT_EQ(link(5), -1);
  EXPECT_EQ(weight(5), 0.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(7, 7), 6 * 2.0f);
}

TEST_F(ReflectionSetup, GroupStillOpenAtTheEndLinksToTheLastRow) {
  // The last two rows are 0.05 apart with a limit of 0.1, so no later row comes to close their
  // group; the end of the list has to do it.
  set_reflections({{10.0f, 0.1f, 1.0f}, {12.0f, 1.0f, 1.0f}, {12.05f, 1.0f, 1.0f}});
  group_overlapping_reflections();
  copy_to_normal_reflections();
  EXPECT_EQ(code(2), 2);
  EXPECT_EQ(link(2), 3);
  EXPECT_EQ(link(3), 2);
}

TEST_F(ReflectionSetup, ListsWithOverlapCodesKeepThemAndGetGroupSums) {
  // Without two-theta and width no overlap can be worked out, so the codes given with the list
  // decide the groups: 8 + 6 = 14 for the first two rows and 8 x 5 = 40 for the third.
  set_reflections({{-1.0f, -1.0f, 2.0f, 4}, {-1.0f, -1.0f, 3.0f, 2}, {-1.0f, -1.0f, 5.0f, 8}});
  xrefl.i(1, 4) = 2;
  xrefl.i(2, 4) = 0;
  xrefl.i(3, 4) = 1;
  group_overlapping_reflections();
  EXPECT_EQ(code(1), 2);
  EXPECT_FLOAT_EQ(xrefl.rv(1, 7), 4 * 2.0f + 2 * 3.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(3, 7), 40.0f);
}

TEST_F(ReflectionSetup, EquipartitionSharesTheGroupIntensity) {
  const float cell[6] = {5, 6, 7, 80, 85, 95};
  ASSERT_TRUE(testing_support::use_cell_and_group(cell, "p 1"));
  set_reflections({{20.0f, 0.3f, 0.0f, 6}, {20.02f, 0.3f, 0.0f, 12}});
  xrefl.i(1, 4) = 2;
  xrefl.i(2, 4) = 0;
  xrefl.r(1, 7) = 180.0f;
  share_group_intensity();
  // The sum is divided by the total multiplicity, 180 / (6 + 12) = 10, so both members get the
  // same intensity whatever their multiplicity.
  EXPECT_FLOAT_EQ(xrefl.rv(1, 10), 10.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(2, 10), 10.0f);
  EXPECT_FLOAT_EQ(xdata.rv(1, 11), 1.0f);
}

TEST_F(ReflectionSetup, CopiedColumnsOfGeneratedReflections) {
  set_reflections({{25.0f, 0.0f, 0.0001f}});
  xrefl.i(1, 1) = -3;
  xrefl.i(1, 2) = 2;
  xrefl.i(1, 3) = 1;
  xrefl.i(1, 4) = 1;
  xrefl.i(1, 5) = 13 + 32 * 90;
  copy_to_normal_reflections();
  // Each index has 64 added to fit seven bits without a sign, and 2097152 sets the bit just above
  // those 21.
  EXPECT_EQ(xdata.i(1, 1), (-3 + 64) * 16384 + (2 + 64) * 128 + (1 + 64) + 2097152);
  // The copy holds the square root of the intensity: sqrt(0.0001) = 0.01.
  EXPECT_FLOAT_EQ(xdata.rv(1, 3), 0.01f);
  EXPECT_EQ(xdata.i(1, 4), 13 + 32 * 90);
  EXPECT_EQ(xdata.rv(1, 5), 0.0f);
  EXPECT_EQ(xdata.i(1, 8), 1000);
  EXPECT_EQ(xdata.rv(1, 9), 1.0f);
}

TEST(ReflectionCountWord, FollowsAtomsAndSymmetry) {
  EXPECT_EQ(default_reflection_count(10.0f, 1, 2), 240);
  EXPECT_EQ(default_reflection_count(0.0f, 1, 1), 250);  // P -1 without content
  EXPECT_EQ(default_reflection_count(200.0f, 0, 4), 499);
  EXPECT_EQ(equivalent_atom_number(0.0f), 0);  // not available
  EXPECT_EQ(equivalent_atom_number(0.5f), 4);
}

}  // namespace
}  // namespace pulx
