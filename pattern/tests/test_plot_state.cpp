/*
 * Drives pattern_plot_mode with a stage and a submode and checks the switches it leaves in the
 * global plotstate, pksearch and dataopts blocks. Two callbacks in plothooks take the place of
 * real drawing: one answers whether graphics is wanted, the other counts the draw requests. Both
 * read or change globals of this test, which SetUp resets so that no test sees what an earlier one
 * left.
 */
#include <gtest/gtest.h>

#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"

namespace pulx {
namespace {

bool graphics = false;
int draws = 0;

class PlotState : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plotstate();
    reset_pksearch();
    reset_module_arrays();
    plothooks = PlotHooks{};
    plothooks.graphics_wanted = [] { return graphics; };
    plothooks.draw = [] { ++draws; };
    graphics = false;
    draws = 0;
  }
  void TearDown() override { plothooks = PlotHooks{}; }
};

TEST_F(PlotState, WithoutGraphicsOnlyTheWordsAreRecorded) {
  plotstate.interval_view = 333;  // beyond the interval table: the whole range
  dataopts.peak_marks = 1;
  pattern_plot_mode(6, 1);
  EXPECT_EQ(plotstate.stage, 6);
  EXPECT_EQ(plotstate.submode, 1);
  EXPECT_EQ(plotstate.interval_view, 200);
  EXPECT_EQ(pksearch.plot_word, 200);
  EXPECT_EQ(dataopts.peak_marks, 0);
  EXPECT_EQ(plotstate.show_observed, 0);
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(plotstate.auto_scale, 1);
}

TEST_F(PlotState, StagesSetTheirDisplaySwitches) {
  graphics = true;
  npoints = 100;
  alloc_conteggi(1);
  // Points count from 1, so tth_corr(11) is 11.1 and tth_corr(100) is 20.0, the two ends of the
  // shown range below.
  for (int i = 1; i <= npoints; ++i) tth_corr(i) = 10.0f + 0.1f * i;
  plotstate.interval_view = 200;
  pksearch.view_first = 11;
  pksearch.view_last = 0;  // to the last point
  pattern_plot_mode(5, 3);
  EXPECT_EQ(plotstate.show_computed, 1);
  EXPECT_EQ(plotstate.show_difference, 1);
  EXPECT_EQ(plotstate.show_bkg_points, 1);
  EXPECT_EQ(plotstate.show_intervals, 1);
  EXPECT_EQ(pksearch.view_last, 100);
  EXPECT_EQ(plotstate.shown_first_point, 11);
  EXPECT_FLOAT_EQ(plotstate.tth_first, tth_corr(11));
  EXPECT_FLOAT_EQ(plotstate.tth_last, tth_corr(100));
  EXPECT_EQ(draws, 1);

  // This call starts from the switches that 5, 3 turned on, so the zeros below show that they are
  // cleared.
  pattern_plot_mode(6, 1);
  EXPECT_EQ(dataopts.peak_marks, 1);
  EXPECT_EQ(plotstate.show_reflections, 0);
  EXPECT_EQ(plotstate.show_computed, 0);
  EXPECT_EQ(plotstate.show_bkg_points, 0);

  pksearch.index_display = 1;
  pattern_plot_mode(3, 1);
  EXPECT_EQ(plotstate.show_background, 0);  // the indexing input hides the background
  EXPECT_EQ(dataopts.peak_marks, 0);
}

}  // namespace
}  // namespace pulx
