/*
 * Exercises the allocation, freeing and resizing of the shared pattern arrays. Each test first
 * sets the global counters such as npoints, because the alloc routines take their shapes from
 * them: flag 1 allocates and flag 2 frees. The fixture resets the arrays and counters and installs
 * a stop hook that notes the message and throws, so an allocation failure can be checked as an
 * exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"

namespace pulx {
namespace {

std::vector<std::string> stops;
struct Stopped {};
// The message is stored before the throw, so it is still there to compare once the exception has
// been caught.
void record_stop(const std::string& m) {
  stops.push_back(m);
  throw Stopped{};
}

class ModuleArrays : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_reflcnt();
    stops.clear();
    set_module_stop_hook(record_stop);
  }
  void TearDown() override {
    set_module_stop_hook(nullptr);
    reset_module_arrays();
  }
};

// Rows are npoints + 2, so 10 points give 12. The second call with 50 points changes neither shape
// nor contents; 52 rows appear only after a free.
TEST_F(ModuleArrays, AllocatingTwiceKeepsTheFirstShapeUntilFreed) {
  npoints = 10;
  alloc_conteggi(1);
  obs(3) = 42.0f;
  npoints = 50;
  alloc_conteggi(1);
  EXPECT_EQ(counts.rows(), 12);
  EXPECT_EQ(counts.cols(), 7);
  EXPECT_EQ(backgr.rows(), 12);
  EXPECT_EQ(backgr.cols(), 2);
  EXPECT_EQ(obs(3), 42.0f);
  alloc_conteggi(2);
  alloc_conteggi(1);
  EXPECT_EQ(counts.rows(), 52);
}

TEST_F(ModuleArrays, ShapesFollowTheCountersWithEmptyExtents) {
  struct Case {
    int npoints, nref, nprof;
    int per_point_rows, atom_rows, profile_rows, profile_cols;
  };
  // The two extra rows are added before clipping at zero: npoints 0 gives 2 rows, but -5 gives -3
  // and so 0. An array with an empty extent still counts as allocated.
  for (Case c : {Case{0, 0, 0, 2, 2, 0, 0}, Case{-5, 3, -1, 0, 5, 3, 0}, Case{7, 4, 9, 9, 6, 4, 9}}) {
    reset_module_arrays();
    npoints = c.npoints;
    reflcnt.nref = c.nref;
    nprof = c.nprof;
    alloc_conteggi(1);
    alloc_calcfig(1);
    alloc_calcprofile(1);
    alloc_smoothing(1);
    alloc_zoltaindix(1);
    EXPECT_TRUE(counts.allocated());
    EXPECT_EQ(counts.rows(), c.per_point_rows);
    EXPECT_EQ(point_weight.rows(), c.per_point_rows);
    EXPECT_EQ(smoothed.rows(), c.per_point_rows);
    EXPECT_EQ(point_mark.rows(), c.per_point_rows);
    EXPECT_EQ(atom_term.rows(), c.atom_rows);
    EXPECT_EQ(atom_term.cols(), 500);
    EXPECT_TRUE(refl_profile.allocated());
    EXPECT_EQ(refl_profile.rows(), c.profile_rows);
    EXPECT_EQ(refl_profile.cols(), c.profile_cols);
  }
  EXPECT_TRUE(stops.empty());
}

TEST_F(ModuleArrays, OnlyFlagOneAllocatesAndFreeingTwiceIsQuiet) {
  npoints = 4;
  for (int flag : {0, 2, -1}) {
    alloc_smoothing(1);
    alloc_smoothing(flag);
    EXPECT_FALSE(smoothed.allocated()) << flag;
    alloc_smoothing(flag);
  }
  EXPECT_TRUE(stops.empty());
}

TEST_F(ModuleArrays, FailedAllocationStillTriesTheSecondArrayThenStops) {
  npoints = 4;
  fail_next_module_allocations(1);
  EXPECT_THROW(alloc_conteggi(1), Stopped);
  EXPECT_FALSE(counts.allocated());
  EXPECT_TRUE(backgr.allocated());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], " Conteggi Allocation Error");
}

TEST_F(ModuleArrays, FreeingWithALaterArrayMissingStops) {
  npoints = 4;
  alloc_conteggi(1);
  // With counts present the free goes ahead, releases counts, and then stops on the missing
  // backgr.
  backgr.release();
  EXPECT_THROW(alloc_conteggi(2), Stopped);
  EXPECT_FALSE(counts.allocated());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], " Conteggi DeAllocation Error");
}

TEST_F(ModuleArrays, FreeingWithTheFirstArrayMissingDoesNothing) {
  npoints = 4;
  alloc_conteggi(1);
  counts.release();
  alloc_conteggi(2);
  EXPECT_TRUE(backgr.allocated());
  EXPECT_TRUE(stops.empty());
}

// The nine columns are the seven of counts plus bkg and bkg_extr.
TEST_F(ModuleArrays, ResizeKeepsTheLeadingRowsOfAllNineColumns) {
  npoints = 300;
  alloc_conteggi(1);
  for (int i = 1; i <= 300; ++i) {
    for (int c = 1; c <= 7; ++c) counts(i, c) = 100.0f * c + i;
    bkg(i) = -i;
    bkg_extr(i) = -2.0f * i;
  }
  resize_conteggi(200);
  EXPECT_EQ(npoints, 200);
  EXPECT_EQ(counts.rows(), 202);
  EXPECT_FALSE(counts_app.allocated());
  for (int i : {1, 101, 200}) {
    for (int c = 1; c <= 7; ++c) EXPECT_EQ(counts(i, c), 100.0f * c + i);
    EXPECT_EQ(bkg(i), -i);
    EXPECT_EQ(bkg_extr(i), -2.0f * i);
  }
}

}  // namespace
}  // namespace pulx
