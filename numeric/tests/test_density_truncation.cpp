// Density truncation: the fraction kept, the histogram threshold kept from
// call to call, the cycle report and the phase restriction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "numeric/density_truncation.h"
#include "numeric/map_blocks.h"
#include "numeric/tests/listing_capture.h"
#include "store/space_group.h"

namespace pulx {
namespace {

// Exercises the truncation of a 2400-point map and the phase handling of its inversion. The
// fixture holds the map and a single reflection; run() passes them to inverse_fft_routine and
// returns the captured listing, while the numeric results are read from the global
// density_truncation. Settings travel the same way, through the globals edmstat, fouropts and
// mapgrid, so a test assigns them before the call. Because the inversion overwrites the map, a
// test that runs it again fills the map again first. The restriction of phases and the choice of
// the stored half are checked as plain functions, without the fixture.
class DensityTruncationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resets come before the grid sizes are assigned, so nothing they clear can undo the
    // values set below.
    reset_map_blocks();
    reset_density_truncation();
    ASSERT_EQ(set_space_group("p 1"), 0);
    mapgrid.nx = 10;
    mapgrid.ny = 12;
    mapgrid.nz = 20;
    points_ = 10 * 12 * 20;
    // The 2400 grid points are followed by room for two more sections of 10 * 12 = 120 values,
    // 2640 in all. Filling and checking loops stop at points_, so the extra part keeps its zeros
    // until the routine is called.
    map_.assign(points_ + 2 * 10 * 12, 0.0f);
  }
  // A map of distinct values spread over [-1, 3).
  void fill_random(unsigned seed) {
    // A fixed seed rebuilds the same map, which lets a test call fill_random(3) twice and compare
    // two runs on equal input.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 3.0f);
    for (std::size_t p = 0; p < points_; ++p) map_[p] = u(gen);
  }
  // Runs the routine on one reflection, returns the listing.
  std::vector<std::string> run() {
    // The capture has to exist before the call, since it opens the unit, and the lines have to be
    // read before it goes out of scope, since its destructor deletes the file.
    testing::ListingCapture listing;
    inverse_fft_routine(map_, hkl_, codes_, phases_, amps_, 1);
    return listing.lines();
  }
  std::size_t points_ = 0;
  std::vector<float> map_;
  std::vector<std::int32_t> hkl_{1, 0, 0}, codes_{1}, phases_{0};
  std::vector<float> amps_{0.0f};
};

TEST_F(DensityTruncationTest, FractionOfPointsToKeep) {
  struct Case {
    float user;
    int mode;
    float want;
  };
  // The tiny negative user value selects the default of the mode: 0.025, 0.035 or 0.02. Otherwise
  // mode 1 takes the value as given and mode 2 adds 0.01, so 0.05 gives 0.06 and a plain 0 counts
  // as a value and gives 0.01. Mode 0 ignores the 0.3 and gives 0.02.
  for (const Case& c : std::vector<Case>{{-0.00000001f, 1, 0.025f},
                                         {-0.00000001f, 2, 0.035f},
                                         {-0.00000001f, 3, 0.02f},
                                         {0.1f, 1, 0.1f},
                                         {0.05f, 2, 0.06f},
                                         {0.0f, 2, 0.01f},
                                         {0.3f, 0, 0.02f}}) {
    edmstat.keep_fraction = c.user;
    fouropts.edm_mode = c.mode;
    EXPECT_FLOAT_EQ(keep_fraction(), c.want) << c.user << " mode " << c.mode;
  }
}

TEST_F(DensityTruncationTest, KeepsTheAskedFractionUpToOneBin) {
  for (int mode : {1, 2}) {
    fill_random(static_cast<unsigned>(mode));
    fouropts.edm_mode = mode;
    // Needs the mode set just above, because keep_fraction() depends on it. A fraction of 0.025
    // would ask for 60 of the 2400 points.
    const long long wanted = static_cast<long long>(std::floor(points_ * double(keep_fraction())));
    run();
    const DensityTruncation& t = density_truncation;
    // The threshold is the middle of the bin where the count from the top
    // reaches what was asked for.
    const int b = static_cast<int>(std::floor((t.threshold - t.smallest) / t.width)) + 1;
    // b counts bins from 1. With smallest -1, width 0.5 and threshold 0.75, 1.75 / 0.5 = 3.5 gives
    // b = 4, whose middle is -1 + 3 * 0.5 + 0.25 = 0.75.
    EXPECT_NEAR(t.threshold, t.smallest + (b - 1) * t.width + t.width / 2, 1e-5);
    // Points in the bins above b are kept whole and bin b only from its middle up, so the kept
    // count can miss the wanted one by at most the population of that bin.
    EXPECT_LE(std::llabs(t.kept - wanted), t.bins[static_cast<std::size_t>(b - 1)]) << "mode " << mode;
    EXPECT_NEAR(t.kept_fraction, double(t.kept) / points_, 1e-7);
    // The sum shows that the largest value also lands in a bin instead of falling off the upper
    // end.
    int total = 0;
    for (int n : t.bins) total += n;
    EXPECT_EQ(total, static_cast<int>(points_));
  }
}

TEST_F(DensityTruncationTest, TruncationZeroesLowAndNegativePoints) {
  fill_random(7);
  std::vector<float> before(map_.begin(), map_.begin() + points_);
  // Straight from the histogram and truncation steps, before the inversion
  // overwrites the map.
  const long long wanted = 300;
  // truncate_map is given no threshold, so the histogram step must run first and leave it in
  // density_truncation.
  map_histogram(map_, points_, wanted);
  truncate_map(map_, points_);
  const float threshold = density_truncation.threshold;
  int kept = 0;
  for (std::size_t p = 0; p < points_; ++p) {
    // A point equal to the threshold survives. The test against zero is separate, because a
    // threshold may itself be negative.
    if (before[p] <= 0.0f || before[p] < threshold) {
      ASSERT_EQ(map_[p], 0.0f);
    } else {
      ASSERT_EQ(map_[p], before[p]);
      ++kept;
    }
  }
  EXPECT_EQ(kept, density_truncation.kept);
  EXPECT_GT(threshold, 0.0f);
}

TEST_F(DensityTruncationTest, FlatMapFallsInTheFirstBinWithoutDividingByZero) {
  for (float level : {0.7f, -0.4f}) {
    std::fill(map_.begin(), map_.begin() + points_, level);
    run();
    const DensityTruncation& t = density_truncation;
    // The largest and smallest values coincide, so the bin width is 0 and a bin number found by
    // division would be 0 / 0.
    EXPECT_EQ(t.width, 0.0f);
    EXPECT_EQ(t.bins[0], static_cast<int>(points_));
    EXPECT_EQ(t.threshold, level) << "the threshold is the smallest value";
    // Only the points above zero survive.
    EXPECT_EQ(t.kept, level > 0 ? static_cast<int>(points_) : 0);
    EXPECT_FALSE(std::isnan(amps_[0]));
  }
}

TEST_F(DensityTruncationTest, UnreachableCountKeepsThePreviousThreshold) {
  fill_random(3);
  // A recognisable value planted by hand: 1.5 * 2400 = 3600 points cannot be reached, so it must
  // still be there after the run.
  density_truncation.threshold = 0.3f;
  edmstat.keep_fraction = 1.5f;  // more points than the map has
  fouropts.edm_mode = 1;
  run();
  EXPECT_EQ(density_truncation.threshold, 0.3f);
  // The next call with a reachable fraction replaces it.
  fill_random(3);
  edmstat.keep_fraction = 0.1f;
  run();
  // The top tenth of values spread over [-1, 3) starts near 2.6, far from the planted 0.3.
  EXPECT_NE(density_truncation.threshold, 0.3f);
}

TEST_F(DensityTruncationTest, ReportOnlyInCycleSix) {
  // The neighbours 5 and 7 show that the report depends on equality with 6, not on having passed
  // it.
  for (int cycle : {5, 6, 7}) {
    fill_random(11);
    edmstat.cycle = cycle;
    // A scale other than 1 makes the printed minimum level differ from the raw threshold, so a
    // missing division would show.
    edmstat.density_scale = 2.0f;
    std::vector<std::string> lines = run();
    if (cycle != 6) {
      EXPECT_TRUE(lines.empty()) << "cycle " << cycle;
      continue;
    }
    const DensityTruncation& t = density_truncation;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "",
                         "  ***************************************",
                         "  *          Inverse FFT Routine        *",
                         "  ***************************************",
                         "",
                         "   Number of performed cycles ........        6",
                         "   Minimum Density level ............. " + ff::f(t.threshold / 2.0f, 8, 3),
                         "   Percentage of map points .......... " + ff::f(100.0 * t.kept_fraction, 8, 1)}));
  }
}

TEST(PhaseRestriction, AllowedPhaseNearestToTheComputedOne) {
  struct Case {
    int code;
    float phase;
    float want;
  };
  // The positive codes allow phi0 = ((code - 1) mod 12) * 15 degrees and phi0 + 180; code -1 acts
  // like phi0 = 0. Code 7 gives 90 and 270: a phase of -100 is 260, 10 degrees from 270, so 270
  // wins, while 0 is 90 degrees from both and the tie goes to 90.
  for (const Case& c : std::vector<Case>{
           {13, 135.0f, 180.0f},
           {13, 90.0f, 360.0f},   // a tie goes to phi0 = 0, then 0 becomes 360
           {13, 89.6f, 360.0f},   // rounded to 90 first
           {13, 89.4f, 360.0f},
           {13, 91.0f, 180.0f},
           {-1, -30.0f, 360.0f},
           {-1, -160.0f, 180.0f},
           {7, 100.0f, 90.0f},
           {7, -100.0f, 270.0f},
           {7, 0.0f, 90.0f},
           {25, 170.0f, 180.0f},  // (25 - 1) mod 12 = 0
           {12, 170.0f, 165.0f},
           // phi0 = 165: -170 is 25 degrees from 165 and 155 from 345.
           {12, -170.0f, 165.0f},
           {12, -30.0f, 345.0f},
       }) {
    EXPECT_FLOAT_EQ(restrict_phase(c.code, c.phase), c.want) << "code " << c.code << " phase " << c.phase;
  }
}

TEST(PhaseRestriction, StoredHalfOfReciprocalSpace) {
  struct Case {
    int h, k, l;
    bool in;
  };
  // The sign of l decides first, then h when l is 0, then k when both are 0. One of each pair (h,
  // k, l) and (-h, -k, -l) is therefore stored, and the origin is left out.
  for (const Case& c : std::vector<Case>{{0, 0, 1, true}, {-3, -2, 1, true}, {1, -5, 0, true},
                                         {0, 1, 0, true}, {0, 0, 0, false}, {0, -1, 0, false},
                                         {-1, 5, 0, false}, {2, 2, -1, false}})
    EXPECT_EQ(in_stored_half(c.h, c.k, c.l), c.in) << c.h << " " << c.k << " " << c.l;
}

TEST_F(DensityTruncationTest, RestrictedPhasesOfTheInversion) {
  // An empty map: every amplitude is 0, so the phase is 0 before the
  // restriction and then the code's first allowed phase (0 stored as 0).
  std::fill(map_.begin(), map_.end(), 0.0f);
  // Three index triples, (1,0,0), (0,2,1) and (1,1,1), lie end to end in hkl. Phases and
  // amplitudes start at -1, so the zeros expected below must have been written by the call.
  std::vector<std::int32_t> hkl{1, 0, 0, 0, 2, 1, 1, 1, 1}, codes{1, 13, 7}, phases(3, -1);
  std::vector<float> amps(3, -1.0f);
  invert_map(map_, hkl, codes, phases, amps, 3);
  EXPECT_EQ(amps, std::vector<float>(3, 0.0f));
  // Code 13 is stored as 0 here, although restrict_phase itself answers 360 for that direction.
  EXPECT_EQ(phases, (std::vector<std::int32_t>{0, 0, 90}));
}

}  // namespace
}  // namespace pulx
