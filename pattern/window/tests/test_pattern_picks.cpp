// Picks and peak edits on the pattern, through the recording gateway: the
// measured PbSO4 pattern (skipped without ../shared) drawn and compared
// with the oracle's pixels, a peak deleted and added by clicks, and the
// pick rules on a synthetic pattern.
#include "pattern/window/pattern_picks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/gui_run.h"
#include "core/view_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "pattern/peak_search.h"
#include "pattern/tests/peak_test_support.h"
#include "pattern/window/pattern_handlers.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/tests/plot_oracle.h"
#include "pattern/window/tests/recording_gateway.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using testing_support::PeakTest;
using testing_support::read_measured_pattern;
using testing_support::real_data;
using testing_support::real_data_present;
using test::OraclePlot;
using test::oracle_plot;

int colour(PlotObject o) { return 100 + static_cast<int>(o); }

class PatternPicks : public PeakTest {
 protected:
  void SetUp() override {
    PeakTest::SetUp();
    reset_patpicks();
    reset_pattern_window_hooks();
    reset_guirun();
    reset_extrbgpts();
    reset_intervals();
    reset_xrefl();
    reset_reflcnt();
    saved_flags_ = dispflags;
    dispflags.flags = {1, 0, 3, 0};
    runstate.winwidth = 760, runstate.winheight = 628;
    for (int k = 13; k <= 21; ++k) viewopt.object_colours[static_cast<std::size_t>(k)] = 100 + k;
    plothooks.draw = [] { draw_pattern_picture(); };
  }
  void TearDown() override {
    gw.remove();
    dispflags = saved_flags_;
    plothooks.draw = nullptr;
    reset_pattern_window_hooks();
    reset_patpicks();
    PeakTest::TearDown();
  }
  int peaks_near_column(int c) {
    int n = 0;
    for (int k = 1; k <= peaklist.npeak; ++k) {
      const auto j = static_cast<std::size_t>(k);
      if (std::abs(nint((peaklist.peak_tth[j] + plotwin.shift_x) * plotwin.scale_x) - c) < 5) ++n;
    }
    return n;
  }
  test::RecordingGateway gw;
  DispFlags saved_flags_;
};

TEST_F(PatternPicks, MeasuredPatternDrawnWhereItsCountsPutItAndAClickedPeakIsStored) {
  const std::string path = real_data("pbso4/pbso4-xray.dat");
  if (!real_data_present("pbso4/pbso4-xray.dat")) GTEST_SKIP() << "measured data not present: " << path;
  ASSERT_TRUE(read_measured_pattern(path, 10.0f, 160.0f, 0.025f));
  for (int i = 1; i <= npoints; ++i) tth_corr(i) = tth(i);
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(status, 0);
  const OraclePlot o = oracle_plot(path, 760, 628);
  ASSERT_EQ(static_cast<int>(o.column.size()), npoints) << "oracle output";

  gw.install();
  plotstate.interval_view = 200;
  pksearch.view_first = 1, pksearch.view_last = 0;
  pattern_plot_mode(2, 1);
  const auto* line = gw.polyline(colour(kPlotObserved));
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(static_cast<int>(line->x.size()), npoints);
  int worst = 0;
  for (int i = 0; i < npoints; ++i)
    worst = std::max({worst, std::abs(static_cast<int>(line->x[static_cast<std::size_t>(i)]) - o.column[static_cast<std::size_t>(i)]),
                      std::abs(static_cast<int>(line->y[static_cast<std::size_t>(i)]) - o.row[static_cast<std::size_t>(i)])});
  EXPECT_LE(worst, 1);
  bool zero_line = false;
  std::vector<std::string> labels;
  int majors = 0;
  const int axis = 628 - 15 - 10;
  for (const auto& q : gw.requests) {
    if (q.code == 3 && q.colour == colour(kPlotXAxis) && q.y1 == o.h && q.y2 == o.h) zero_line = true;
    if (q.code == 3 && q.colour == colour(kPlotXAxis) && q.y1 == axis && q.y2 == axis + 7) ++majors;
    if (q.code == 90) labels.push_back(q.text);
  }
  EXPECT_TRUE(zero_line) << "zero counts on row " << o.h;
  EXPECT_EQ(majors, 31);  // 10, 15, ..., 160
  ASSERT_EQ(labels.size(), 16u);
  EXPECT_EQ(labels.front(), "10");
  EXPECT_EQ(labels.back(), "160");

  // The peak search's picture; a delete click on the largest count.
  pattern_plot_mode(6, 1);
  const int c = o.column[static_cast<std::size_t>(std::lround((o.max_tth - 10.0) / 0.025))];
  ASSERT_GE(peaks_near_column(c), 1);
  ASSERT_EQ(pattern_pick(kPickDeletePeaks, c, 200), 0);
  EXPECT_EQ(patpicks.number, 1);
  edit_peak_list_report(kPickDeletePeaks);
  EXPECT_EQ(patpicks.number, 0);
  EXPECT_EQ(peaks_near_column(c), 0);
  EXPECT_TRUE(listed("                * Number of deleted peaks         =         1      *"));

  ASSERT_EQ(pattern_pick(kPickAddPeaks, c, 200), 0);
  edit_peak_list_report(kPickAddPeaks);
  EXPECT_TRUE(listed("                * Number of added peaks           =         1      *"));
  auto holds = [&] {
    for (int k = 1; k <= peaklist.npeak; ++k) {
      const auto j = static_cast<std::size_t>(k);
      if (std::abs(peaklist.peak_tth[j] - o.snap_tth) < 1e-3 && std::abs(peaklist.peak_height[j] - o.snap_count) < 0.5)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(holds()) << "a peak at " << o.snap_tth << " of " << o.snap_count;
  // List 39 read back from the store holds it.
  reset_peaklist();
  ASSERT_GE(load_peak_list_5(), 0);
  EXPECT_TRUE(holds());
  // A second add on the same place is a duplicate: nothing added.
  const int before = peaklist.npeak;
  ASSERT_EQ(pattern_pick(kPickAddPeaks, c, 200), -1);
  EXPECT_EQ(peaklist.npeak, before);
}

// A synthetic pattern of 400 points from 10 degrees, step 0.05.
class SyntheticPicks : public PatternPicks {
 protected:
  void SetUp() override {
    PatternPicks::SetUp();
    testing_support::make_pattern(10.0f, 0.05f, 400, testing_support::Shape::Gaussian,
                                  {{15.0, 1000.0, 0.2}, {20.0, 3000.0, 0.2}, {20.1, 2500.0, 0.2}});
    for (int i = 1; i <= npoints; ++i) tth_corr(i) = tth(i);
    gw.install();
    plotstate.interval_view = 200;
    pksearch.view_first = 1, pksearch.view_last = 0;
    pattern_plot_mode(2, 1);
    gw.clear();
  }
  int column_of(double t) { return nint((t + plotwin.shift_x) * plotwin.scale_x); }
  double tth_of(int c) { return c / static_cast<double>(plotwin.scale_x) - plotwin.shift_x; }
};

TEST_F(SyntheticPicks, PickRules) {
  // Peaks at 15.0, 20.0 and 20.1 (20.0 and 20.1 are 3 pixels apart).
  peaklist.npeak = 3;
  const float pt[] = {0, 15.0f, 20.0f, 20.1f};
  for (int k = 1; k <= 3; ++k) peaklist.peak_tth[static_cast<std::size_t>(k)] = pt[k], peaklist.peak_flag[static_cast<std::size_t>(k)] = 1;

  // Outside the range: refused with the value on the console.
  EXPECT_EQ(pattern_pick(kPickDeletePeaks, 0, 100), -1);
  // Delete mode: a click on no peak is refused, near one accepted.
  EXPECT_EQ(pattern_pick(kPickDeletePeaks, column_of(17.0), 100), -1);
  EXPECT_EQ(pattern_pick(kPickDeletePeaks, column_of(15.0) + 4, 100), 0);
  EXPECT_EQ(pattern_pick(kPickDeletePeaks, column_of(15.0) + 5, 100), -1);
  // Add mode: within 5 columns of a peak refused.
  EXPECT_EQ(pattern_pick(kPickAddPeaks, column_of(15.0) - 3, 100), -1);
  EXPECT_EQ(pattern_pick(kPickAddPeaks, column_of(17.0), 100), 0);
  EXPECT_EQ(patpicks.number, 2);

  // A 101st pick is refused with a beep; the list keeps 100.
  patpicks.number = kPatternPicks;
  gw.clear();
  EXPECT_EQ(pattern_pick(0, column_of(17.0), 100), -1);
  EXPECT_EQ(patpicks.number, kPatternPicks);
  bool beep = false;
  for (const auto& q : gw.requests) beep = beep || q.code == 80;
  EXPECT_TRUE(beep);
}

TEST_F(SyntheticPicks, DeletingPeaksCountsClicksAndDropsEveryPeakNearAPick) {
  peaklist.npeak = 3;
  const float pt[] = {0, 15.0f, 20.0f, 20.1f};
  for (int k = 1; k <= 3; ++k) {
    const auto j = static_cast<std::size_t>(k);
    peaklist.peak_tth[j] = pt[k], peaklist.peak_flag[j] = 1;
    peaklist.peak_height[j] = obs(static_cast<int>(std::lround((pt[k] - 10.0f) / 0.05f)) + 1);
  }
  // Two picks near 15.0 and one between 20.0 and 20.1.
  ASSERT_EQ(pattern_pick(kPickDeletePeaks, column_of(15.0) - 1, 100), 0);
  ASSERT_EQ(pattern_pick(kPickDeletePeaks, column_of(15.0) + 1, 100), 0);
  ASSERT_EQ(pattern_pick(kPickDeletePeaks, column_of(20.05), 100), 0);
  edit_peak_list_report(kPickDeletePeaks);
  EXPECT_TRUE(listed("                * Number of deleted peaks         =         3      *"));
  EXPECT_EQ(peaklist.npeak, 0);
}

TEST_F(SyntheticPicks, ReflectionQuery) {
  std::string shown;
  pattern_handler_hooks().show_reflection_label = [&shown](const std::string& t) { shown = t; };
  // No reflections: refused with the error box.
  EXPECT_EQ(pattern_pick(kPickReflectionQuery, column_of(15.0), 100), -1);
  EXPECT_TRUE(listed("No reflections!"));
  // A mapping where column 100 is exactly 15.0 degrees.
  plotwin.scale_x = 20.0f, plotwin.shift_x = -10.0f;
  plotstate.tth_first = 10.0f, plotstate.tth_last = 30.0f;
  plotstate.frozen_scale = 1;  // the redraw of the query keeps that mapping
  const int c = 100;
  ASSERT_EQ(tth_of(c), 15.0);
  // Reflections 1..12; reflection 2 at 14.0 and 3 at 16.0: exactly 1 degree.
  reflcnt.nref = 12;
  for (int r = 1; r <= 12; ++r) xrefl.r(r, kRflTth) = 13.0f + r, xrefl.i(r, kRflH) = r;
  xrefl.r(1, kRflTth) = 11.0f, xrefl.r(2, kRflTth) = 14.0f;
  plotstate.cursor_reflection = 0;
  // The query passes (the first of the two nearest)...
  EXPECT_EQ(pattern_pick(kPickReflectionQuery, c, 100), 0);
  EXPECT_EQ(plotstate.cursor_reflection, 2);
  EXPECT_NE(shown.find(" num.   h    k    l     2-theta "), std::string::npos);
  // ...but neither reflection exactly 1.0 away is listed.
  int n = -1, pos = 0;
  std::array<int, 11> list{};
  reflections_near_cursor(c, n, pos, list);
  EXPECT_EQ(n, 0) << shown;
  // cursor_reflection 3: candidates 1 .. 8.
  for (int r = 1; r <= 12; ++r) xrefl.r(r, kRflTth) = 15.5f;
  plotstate.cursor_reflection = 3;
  reflections_near_cursor(c, n, pos, list);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[7], 8);
  EXPECT_EQ(pos, 3);
  // The last reflection: the last six.
  plotstate.cursor_reflection = 12;
  reflections_near_cursor(c, n, pos, list);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(list[0], 7);
  // Far from every reflection: the error box.
  for (int r = 1; r <= 12; ++r) xrefl.r(r, kRflTth) = 30.0f;
  EXPECT_EQ(pattern_pick(kPickReflectionQuery, c, 100), -1);
  EXPECT_TRUE(listed("No reflections within 1 degree ..."));
}

TEST_F(SyntheticPicks, BackgroundPointEdits) {
  int copied = -1;
  std::vector<float> copied_tth;
  pattern_window_hooks().store_rietveld_background = [&](int n, const float* t, const float*) {
    copied = n;
    copied_tth.assign(t + 1, t + 1 + n);
  };
  // Two points added on the whole pattern take 200.
  const int r = 300;
  ASSERT_EQ(pattern_pick(kPickAddBackground, column_of(12.0), r), 0);
  ASSERT_EQ(pattern_pick(kPickAddBackground, column_of(25.0), r), 0);
  edit_peak_list_report(kPickAddBackground);
  ASSERT_EQ(extrbgpts.number, 2);
  EXPECT_EQ(extrbgpts.entry[1], 200);
  EXPECT_NEAR(extrbgpts.tth[1], 12.0, 0.5 / plotwin.scale_x);
  const double count = (628 - r) / static_cast<double>(plotwin.scale_y) - plotwin.shift_y;
  EXPECT_NEAR(extrbgpts.count[2], count, 1e-3);
  EXPECT_EQ(copied, 2);
  // Adding on an existing point is refused; deleting near it accepted.
  int c = 0, rr = 0;
  plot_to_pixels(extrbgpts.tth[1], extrbgpts.count[1], c, rr);
  EXPECT_EQ(pattern_pick(kPickAddBackground, c + 2, rr - 2), -1);
  EXPECT_EQ(pattern_pick(kPickDeleteBackground, c + 4, rr + 30), -1);
  ASSERT_EQ(pattern_pick(kPickDeleteBackground, c + 4, rr - 4), 0);
  copied = -1;
  edit_peak_list_report(kPickDeleteBackground);
  EXPECT_EQ(extrbgpts.number, 1);
  EXPECT_FLOAT_EQ(extrbgpts.tth[1], copied_tth.empty() ? -1.0f : copied_tth[0]);
  EXPECT_EQ(copied, 1);  // the Rietveld list is rewritten outside the Rietveld stage too
  // With an interval shown the point takes its number.
  plotstate.interval_view = 3;
  ASSERT_EQ(pattern_pick(kPickAddBackground, column_of(18.0), r), 0);
  edit_peak_list_report(kPickAddBackground);
  EXPECT_EQ(extrbgpts.entry[2], 3);
}

TEST_F(SyntheticPicks, TheRietveldCopyStopsAtItsCapacity) {
  int copied = -1;
  pattern_window_hooks().store_rietveld_background = [&](int n, const float*, const float*) { copied = n; };
  extrbgpts.number = 1500;
  for (int b = 1; b <= 1500; ++b) extrbgpts.tth[static_cast<std::size_t>(b)] = 10.0f + 0.01f * b;
  edit_peak_list_report(kPickDeleteBackground);
  EXPECT_EQ(copied, kRietveldBackgroundPoints);
  EXPECT_TRUE(listed("1000"));
}

TEST_F(SyntheticPicks, ZoomToAreaMapsTheRectangleOntoTheArea) {
  const int x0 = 200, y0 = 100, w = 181, h = 201;
  const double lo = tth_of(x0), hi = tth_of(x0 + w - 1);
  const double top = (628 - y0) / static_cast<double>(plotwin.scale_y) - plotwin.shift_y;
  const double bottom = (628 - (y0 + h - 1)) / static_cast<double>(plotwin.scale_y) - plotwin.shift_y;
  gw.clear();
  pattern_zoom_to_area(x0, y0, w, h);
  EXPECT_FLOAT_EQ(plotstate.zoom_tth_low, static_cast<float>(lo));
  EXPECT_FLOAT_EQ(plotstate.zoom_tth_high, static_cast<float>(hi));
  EXPECT_NEAR(plotstate.zoom_count_high, top, 1e-3);
  EXPECT_NEAR(plotstate.zoom_count_low, bottom, 1e-3);
  EXPECT_EQ(plotstate.frozen_scale, 1);
  // The window now spans the whole area: its corners on columns 0 and W.
  int c = 0, r = 0;
  plot_to_pixels(static_cast<float>(lo), static_cast<float>(top), c, r);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(r, 0);
  plot_to_pixels(static_cast<float>(hi), static_cast<float>(bottom), c, r);
  EXPECT_EQ(c, 760);
  EXPECT_EQ(r, 628);
  ASSERT_NE(gw.polyline(colour(kPlotObserved)), nullptr);
  // A window beyond the allowed points leaves the area empty.
  plotstate.zoom_tth_low = 40.0f, plotstate.zoom_tth_high = 45.0f;
  gw.clear();
  redraw_pattern();
  EXPECT_TRUE(gw.polylines.empty());
}

TEST_F(SyntheticPicks, ResizeOfAZoomedPlot) {
  pattern_zoom_to_area(200, 100, 181, 201);
  const float lo = plotstate.zoom_tth_low, hi = plotstate.zoom_tth_high;
  const int top = plotstate.zoom_top_row, height = plotstate.zoom_height;
  const float axis = plotstate.axis_row;
  ASSERT_EQ(pattern_pick(0, 380, 300), 0);
  // The area becomes twice as wide, as the viewer's resize handler leaves it.
  runstate.winwidth = 1520;
  gw.clear();
  pattern_view_redraw();
  EXPECT_EQ(plotstate.zoom_top_row, top);
  EXPECT_EQ(plotstate.zoom_height, height);
  EXPECT_FLOAT_EQ(plotstate.axis_row, axis);
  EXPECT_EQ(patpicks.column[1], 760);  // the pending pick follows the picture
  EXPECT_EQ(patpicks.row[1], 300);
  int c = 0, r = 0;
  plot_to_pixels(hi, 0.0f, c, r);
  EXPECT_EQ(c, 1520);
  plot_to_pixels(lo, 0.0f, c, r);
  EXPECT_EQ(c, 0);
  // The same size again: a plain redraw, nothing scaled.
  pattern_view_redraw();
  EXPECT_EQ(patpicks.column[1], 760);
}

TEST_F(SyntheticPicks, HandlersOfTheRangeAndTheZoom) {
  // Range OK with a lower limit below the first 2-theta keeps the first point.
  pksearch.view_first = 20, pksearch.view_last = 300;
  guirun.edit_low[0] = 5.0f, guirun.edit_high[0] = 20.0f;
  range_edit(1);
  EXPECT_EQ(pksearch.view_first, 20);
  EXPECT_EQ(pksearch.view_last, 201);
  // Default then Cancel restores the range shown before Default.
  range_edit(0);
  range_edit(2);
  EXPECT_EQ(plotstate.shown_first_point, 1);
  EXPECT_EQ(plotstate.shown_last_point, npoints);
  range_edit(3);
  EXPECT_EQ(plotstate.shown_first_point, 20);
  EXPECT_EQ(plotstate.shown_last_point, 201);
  EXPECT_EQ(pksearch.view_first, 20);
  // Zoom left at the left edge does nothing.
  plotstate.frozen_scale = 1;
  plotstate.interval_view = 200;
  pksearch.view_first = 1, pksearch.view_last = npoints;
  plotstate.zoom_tth_low = tth_corr(1), plotstate.zoom_tth_high = 15.0f;
  pattern_zoom_step(1);
  EXPECT_FLOAT_EQ(plotstate.zoom_tth_low, tth_corr(1));
  pattern_zoom_step(2);
  EXPECT_NEAR(plotstate.zoom_tth_low, tth_corr(1) + (15.0f - tth_corr(1)) / 5.0f, 1e-5);
  // Bragg's law.
  datasets.wavelength = 1.5406f;
  EXPECT_NEAR(two_theta_to_d(30.0), 2.976, 5e-4);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

TEST_F(PatternPicks, CancelOfPeaksAfterANewSearchBringsBackTheOldList) {
  const std::string path = real_data("pbso4/pbso4-xray.dat");
  if (!real_data_present("pbso4/pbso4-xray.dat")) GTEST_SKIP() << "measured data not present: " << path;
  ASSERT_TRUE(read_measured_pattern(path, 10.0f, 160.0f, 0.025f));
  for (int i = 1; i <= npoints; ++i) tth_corr(i) = tth(i);
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(status, 0);
  const PeakList before = peaklist;
  ASSERT_GT(before.npeak, 10);
  int op = 1;
  peak_list_save_restore(op);
  // A new search over 20-40 degrees for at most 5 peaks.
  int code = 2;
  double low = 0, high = 0;
  std::array<double, 4> record{20.0, 40.0, 2.0, 5.0};
  peak_search_conditions(code, low, high, record);
  EXPECT_TRUE(listed("                ********** NEW Peak Search conditions ************"));
  EXPECT_NE(peaklist.npeak, before.npeak);
  // Cancel.
  op = 2;
  peak_list_save_restore(op);
  EXPECT_TRUE(listed("                *          The originary search conditions         *\n"
                     "                *                 have been restored               *"));
  // The same peaks (the re-cleaning stores them in its own order).
  auto sorted = [](const PeakList& l) {
    std::vector<float> v(l.peak_tth.begin() + 1, l.peak_tth.begin() + 1 + l.npeak);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(peaklist), sorted(before));
  // Reading the conditions gives the pattern's range and the restored record.
  code = 1;
  peak_search_conditions(code, low, high, record);
  EXPECT_FLOAT_EQ(static_cast<float>(low), 10.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(high), 160.0f);
  EXPECT_NE(record[1], 40.0);  // the conditions of before the new search
}

TEST_F(SyntheticPicks, OptionsExchangeRedrawsOnlyOnAChange) {
  std::vector<int> record;
  int step = -1;
  pattern_options_exchange(1, step, record);
  ASSERT_EQ(record.size(), 8u);
  EXPECT_EQ(record[0], 1);  // observed on in stage 2
  gw.clear();
  pattern_options_exchange(2, step, record);
  EXPECT_TRUE(gw.polylines.empty()) << "nothing changed: no redraw";
  record[4] = 0;  // the axis off
  pattern_options_exchange(2, step, record);
  EXPECT_EQ(plotstate.show_axis, 0);
  EXPECT_FALSE(gw.polylines.empty());
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

TEST_F(SyntheticPicks, DisplayFlagsAndLegendSwitch) {
  int legends = 0;
  pattern_window_hooks().draw_pattern_legend = [&legends] { ++legends; };
  ASSERT_EQ(guirun.window_mode, 2);
  set_pattern_display_flags(2, 3, 4);
  EXPECT_EQ(gw.with(11, colour(kPlotObserved)).size(), static_cast<std::size_t>(npoints));  // redrawn as discs
  set_pattern_display_flags(-1, 0, 0);
  EXPECT_EQ(dispflags.flags, (std::array<int, 4>{2, 3, 4, 0}));
  set_pattern_legend(1);
  EXPECT_EQ(legends, 0);  // switched on: the interface draws the box itself
  pattern_redraw_view();
  EXPECT_EQ(legends, 1);
  gw.clear();
  set_pattern_legend(0);
  EXPECT_EQ(legends, 1);
  EXPECT_FALSE(gw.requests.empty());  // redrawn without the box
}

}  // namespace
}  // namespace pulx
