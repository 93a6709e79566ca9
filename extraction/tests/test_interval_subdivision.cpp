#include "extraction/interval_subdivision.h"

#include "extraction/tests/setup_fixture.h"

namespace pulx::testing {
namespace {

class IntervalSubdivision : public ExtractionTest {
 protected:
  int subdivide() {
    int status = 0;
    subdivide_intervals(status);
    return status;
  }
  const Intervals& iv = intervals;
};

TEST_F(IntervalSubdivision, LaboratoryPatternOf90DegreesGivesThreeOverlappingIntervals) {
  make_blocks(SimJob{});
  ASSERT_EQ(npoints, 4501);
  ASSERT_EQ(subdivide(), 0);
  ASSERT_EQ(iv.count, 5);
  // Provisional limits 1-1500, 1400-3000, 2900-4501; the inner ones move
  // at most 30 points away from the reflection nearest to them.
  EXPECT_EQ(iv.first_point[2], 1);
  EXPECT_EQ(iv.last_point[4], 4501);
  EXPECT_NEAR(iv.last_point[2], 1500, 60);
  EXPECT_NEAR(iv.first_point[3], 1400, 60);
  EXPECT_NEAR(iv.last_point[3], 3000, 60);
  EXPECT_NEAR(iv.first_point[4], 2900, 60);
  EXPECT_LT(iv.first_point[3], iv.last_point[2]);
  EXPECT_LT(iv.first_point[4], iv.last_point[3]);
  // The end of interval 1 is the lowest count (the last of equals) within
  // 30 points of the reflection nearest to its provisional end, point 1500.
  int nearest = 1;
  for (int r = 2; r <= reflcnt.nref; ++r)
    if (std::fabs(xrefl.rv(r, kRflTth) - tth(1500)) < std::fabs(xrefl.rv(nearest, kRflTth) - tth(1500))) nearest = r;
  const int pd = static_cast<int>((xrefl.rv(nearest, kRflTth) - 10.0f) / 0.02f);
  int low = pd - 30;
  for (int p = pd - 30; p <= pd + 30; ++p)
    if (obs(p) <= obs(low)) low = p;
  EXPECT_EQ(iv.last_point[2], low);
  for (int k = 2; k <= 4; ++k) {
    EXPECT_FLOAT_EQ(iv.start[k], 10.0f + 0.02f * static_cast<float>(iv.first_point[k] - 1));
    EXPECT_FLOAT_EQ(iv.end[k], 10.0f + 0.02f * static_cast<float>(iv.last_point[k] - 1));
    // Reflections inside the limits, and none outside.
    EXPECT_GE(xrefl.rv(iv.first_refl[k], kRflTth), iv.start[k]);
    EXPECT_LT(xrefl.rv(iv.first_refl[k] - 1, kRflTth), iv.start[k]);
    EXPECT_LE(xrefl.rv(iv.last_refl[k], kRflTth), iv.end[k]);
    if (iv.last_refl[k] < reflcnt.nref) EXPECT_GT(xrefl.rv(iv.last_refl[k] + 1, kRflTth), iv.end[k]);
  }
  // Widened by one degree (50 points + 1) on the inner sides only.
  EXPECT_EQ(iv.wide_first_point[2], iv.first_point[2]);
  EXPECT_FLOAT_EQ(iv.wide_end[2], iv.end[2] + 1.0f);
  EXPECT_EQ(iv.wide_last_point[2], iv.last_point[2] + 51);
  EXPECT_FLOAT_EQ(iv.wide_start[3], iv.start[3] - 1.0f);
  EXPECT_EQ(iv.wide_first_point[3], iv.first_point[3] - 51);
  EXPECT_EQ(iv.wide_last_point[3], iv.last_point[3] + 51);
  EXPECT_EQ(iv.wide_last_point[4], 4501);
  EXPECT_EQ(iv.wide_first_point[4], iv.first_point[4] - 51);
  // The whole range.
  EXPECT_EQ(iv.first_point[5], 1);
  EXPECT_EQ(iv.last_point[5], 4501);
  EXPECT_EQ(iv.first_refl[5], iv.first_refl[2]);
  EXPECT_EQ(iv.last_refl[5], iv.last_refl[4]);
  float top = 0.0f;
  for (int i = iv.first_point[3]; i <= iv.last_point[3]; ++i) top = std::max(top, obs(i));
  EXPECT_FLOAT_EQ(iv.max_count[3], top);
}

TEST_F(IntervalSubdivision, NumberOfIntervalsFromWidthAndRemainder) {
  struct Case {
    const char* what;
    float first, last, step;
    int intervals_given, requested;  // requested: intervals asked for with `inte`
    int neutron, datamode;
    int expected;
  };
  for (const Case& c : {
           Case{"narrower than 30 degrees", 10.0f, 35.0f, 0.02f, 0, 0, 0, 0, 1},
           Case{"90 degrees, laboratory", 10.0f, 100.0f, 0.02f, 0, 0, 0, 0, 3},
           Case{"90 degrees, neutrons (40)", 10.0f, 100.0f, 0.02f, 0, 0, 1, 0, 2},
           Case{"90 degrees, synchrotron (20)", 10.0f, 100.0f, 0.02f, 0, 0, 0, 1, 5},
           Case{"inte 1", 10.0f, 100.0f, 0.02f, 1, 1, 0, 0, 1},
           Case{"inte 4", 10.0f, 100.0f, 0.02f, 1, 4, 0, 0, 4},
           // 3001 points, width 1000: remainder 1 joins the last interval.
           Case{"remainder 1 joins", 10.0f, 70.0f, 0.02f, 1, 3, 0, 0, 3},
           // 2751 points in 0.02 steps, width 30 degrees = 1500 points:
           // remainder 1251 > 750 makes a shorter interval.
           Case{"remainder 1251 of its own", 10.0f, 65.0f, 0.02f, 0, 0, 0, 0, 2},
           // 2250 points: remainder exactly 750 = INT(1500/2) joins.
           Case{"remainder of half a width joins", 10.0f, 54.98f, 0.02f, 0, 0, 0, 0, 1},
       }) {
    SimJob j;
    j.first = c.first, j.last = c.last, j.step = c.step;
    make_blocks(j);
    datasets.neutron_data = c.neutron;
    datasets.datamode = c.datamode;
    extrctl.intervals_given = c.intervals_given;
    intervals.count = c.requested + 1;
    ASSERT_EQ(subdivide(), 0) << c.what;
    EXPECT_EQ(iv.count - 2, c.expected) << c.what << " (" << npoints << " points)";
    EXPECT_EQ(iv.first_point[2], 1) << c.what;
    EXPECT_EQ(iv.last_point[iv.count - 1], npoints) << c.what;
    if (c.expected == 1) {
      EXPECT_EQ(iv.wide_first_point[2], 1) << c.what;
      EXPECT_EQ(iv.wide_last_point[2], npoints) << c.what;
      EXPECT_EQ(iv.wide_start[2], iv.start[2]) << c.what;
      EXPECT_EQ(iv.wide_end[2], iv.end[2]) << c.what;
    }
  }
}

TEST_F(IntervalSubdivision, NeverMoreThanEightIntervals) {
  // 103 points asked for in 8 intervals: width 12, and a remainder of 7
  // above half a width would make a ninth.
  SimJob j;
  j.first = 40.0f, j.last = 91.0f, j.step = 0.5f;
  make_blocks(j);
  ASSERT_EQ(npoints, 103);
  extrctl.intervals_given = 1;
  intervals.count = 9;
  ASSERT_EQ(subdivide(), 0);
  EXPECT_EQ(iv.count, 10);
  EXPECT_EQ(iv.last_point[9], npoints);
  EXPECT_EQ(iv.last_point[10], npoints);
}

TEST_F(IntervalSubdivision, StandardPeakEntryCopiesTheFirstIntervalWithNosi) {
  make_blocks(SimJob{});
  extrset.nosi = 1;
  ASSERT_EQ(subdivide(), 0);
  for (auto field : {&Intervals::first_point, &Intervals::last_point, &Intervals::first_refl, &Intervals::last_refl,
                     &Intervals::wide_first_point, &Intervals::wide_last_point, &Intervals::wide_first_refl,
                     &Intervals::wide_last_refl})
    EXPECT_EQ((iv.*field)[1], (iv.*field)[2]);
  EXPECT_EQ(iv.start[1], iv.start[2]);
  EXPECT_EQ(iv.wide_end[1], iv.wide_end[2]);
}

TEST_F(IntervalSubdivision, LongStretchWithoutReflectionsFallsBackToOneInterval) {
  SimJob j;
  make_blocks(j);
  // Keep only the reflections below 20 degrees: the limits of the later
  // intervals all gather at the last of them, and one interval holds none.
  int n = 0;
  while (n < reflcnt.nref && xrefl.rv(n + 1, kRflTth) < 20.0f) ++n;
  reflcnt.nref = n;
  ASSERT_EQ(subdivide(), 0);
  EXPECT_EQ(iv.count, 3);
  EXPECT_EQ(extrctl.intervals_given, 1);
  EXPECT_TRUE(box_has("Since large range in your pattern is without reflectionsno subdivision into "
                      "intervals is made"));
}

TEST_F(IntervalSubdivision, StopsWhenNoReflectionLiesInThePattern) {
  make_blocks(SimJob{});
  for (int i = 1; i <= reflcnt.nref; ++i) xrefl.r(i, kRflTth) = 150.0f + static_cast<float>(i);
  EXPECT_EQ(subdivide(), -1);
  EXPECT_TRUE(box_has("No reflection lies inside the fitted range"));
}

}  // namespace
}  // namespace pulx::testing
