// The pattern picture drawn through a recording gateway: a synthetic
// 600-point pattern with known counts, the mapping checked against rows and
// columns computed here from the drawing size alone.
#include "pattern/window/pattern_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/tests/recording_gateway.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

constexpr int kN = 600;
constexpr int kW = 760, kH = 628;
constexpr double kF = 15.0;

// Counts: a flat background of 200 and three Gaussian peaks in the
// calculated column; observed = calculated x scale of the point's
// interval + background, so the difference is zero.
double peak_shape(double t) {
  // Each centre falls on a grid point: 11.0 degrees is point 21, 21.3 is point 227 and 30.0 is
  // point 401, so the calculated maxima are reached there. The height drops to 1/e at 0.15 degrees
  // from the centre, which leaves 13.0 degrees (point 61) with background alone.
  auto g = [t](double c, double a) { return a * std::exp(-std::pow((t - c) / 0.15, 2)); };
  return g(11.0, 500.0) + g(21.3, 1800.0) + g(30.0, 900.0);
}

// Rebuilds the global pattern state for a test and captures the drawing requests in gw. Tests pick
// requests by code and colour, then compare their pixels with positions computed in the test, so a
// change of the mapping in the drawing code cannot also shift the expectation.
class PatternPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plotstate();
    reset_pksearch();
    reset_module_arrays();
    reset_intervals();
    reset_extrfit();
    reset_extrbgpts();
    reset_guirun();
    reset_patpicks();
    reset_pattern_window_hooks();
    reset_peaklist();
    reset_idxpeaks();
    reset_xrefl();
    reset_reflcnt();
    reset_dataopts();
    // Dropping all hooks first matters because a case may set one that the lines below do not
    // assign, such as smoothed_background.
    plothooks = PlotHooks{};
    saved_flags_ = dispflags;
    dispflags.flags = {1, 0, 3, 0};
    runstate.winwidth = kW, runstate.winheight = kH;
    runstate.stagecode = 12;
    // A different colour for each object from 13 to 21 lets a test tell curves, axes and marks
    // apart by colour alone.
    for (int k = 13; k <= 21; ++k) viewopt.object_colours[static_cast<std::size_t>(k)] = 100 + k;
    viewopt.object_colours[5] = 55;
    viewopt.background_colour = 0;
    gw.install();

    npoints = kN;
    alloc_conteggi(1);
    // Entry 1 the standard peak (points 1-40), 2-4 intervals, 5 the whole.
    intervals.count = 5;
    // Slot 0 is filler, as entries count from 1. Points 1-40 belong to both entry 1 (scale 2.0)
    // and entry 2 (scale 1.0), so the height of the calculated peak at point 21 shows which
    // entry's scale was used.
    const int first[] = {0, 1, 1, 201, 351, 1}, last[] = {0, 40, 200, 350, kN, kN};
    const float scale[] = {0, 2.0f, 1.0f, 1.5f, 0.5f, 1.0f};
    for (int k = 1; k <= 5; ++k) {
      const auto j = static_cast<std::size_t>(k);
      intervals.first_point[j] = first[k], intervals.last_point[j] = last[k];
      extrfit.interval_scale[j] = scale[k];
    }
    for (int i = 1; i <= kN; ++i) {
      const double t = 10.0 + 0.05 * (i - 1);
      tth(i) = tth_corr(i) = static_cast<float>(t);
      calc(i) = static_cast<float>(peak_shape(t));
      bkg(i) = 200.0f;
      // Only entries 2-4 scale the observed counts; entry 1 is left out. Point 21 gets 500 x 1.0 +
      // 200 = 700, point 227 gets 1800 x 1.5 + 200 = 2900, the highest count, and point 401 gets
      // 900 x 0.5 + 200 = 650.
      const int k = i <= 200 ? 2 : i <= 350 ? 3 : 4;
      obs(i) = calc(i) * scale[k] + 200.0f;
    }
    for (int k = 1; k <= 5; ++k) {
      const auto j = static_cast<std::size_t>(k);
      // The limits are read back from tth, so this loop has to follow the one that fills it. Entry
      // 3 runs from 20.0 to 27.45 degrees.
      intervals.start[j] = tth(intervals.first_point[j]);
      intervals.end[j] = tth(intervals.last_point[j]);
    }
    plothooks.graphics_wanted = [] { return true; };
    plothooks.interval_count = [] { return intervals.count; };
    plothooks.interval_points = [](int e, int& f, int& l) {
      f = intervals.first_point[static_cast<std::size_t>(e)], l = intervals.last_point[static_cast<std::size_t>(e)];
    };
    plothooks.draw = [] { draw_pattern_picture(); };
    plotstate.interval_view = 200;
    // A last point of 0 means no restriction here: the cases that keep it expect all 600 points.
    // The range 300 to 200 in a later case is also reversed, but is expected to be empty.
    pksearch.view_first = 1, pksearch.view_last = 0;
  }
  void TearDown() override {
    gw.remove();
    plothooks = PlotHooks{};
    dispflags = saved_flags_;
    reset_pattern_window_hooks();
    reset_module_arrays();
    reset_plotstate();
    reset_guirun();
  }

  // The row of zero counts and the row of a count, from the drawing size
  // and the ordinate top alone.
  static int zero_row(bool difference) { return static_cast<int>(kH - kF - (difference ? 130 : 40)); }
  // Rows grow downward, so ytop falls on row 0 and zero counts on row h. With h = 573 and ytop =
  // 3035, a count of 200 rises lround(37.76) = 38 rows and lands on row 535.
  static int row_of(double y, double ytop, bool difference) {
    const int h = zero_row(difference);
    return h - static_cast<int>(std::lround(y * h / ytop));
  }

  test::RecordingGateway gw;
  DispFlags saved_flags_;
};

// Must match the 100 + k that SetUp writes into object_colours.
int colour(PlotObject o) { return 100 + static_cast<int>(o); }

// One row of the table in PlotRules. The check may read globals such as plotwin, calc and obs
// besides the gateway, so it has to run before TearDown resets them.
struct Case {
  const char* name;
  std::function<void()> setup;  // before pattern_plot_mode(stage, submode)
  int stage, submode;
  std::function<void(const test::RecordingGateway&)> check;
};

TEST_F(PatternPicture, PlotRules) {
  const std::vector<Case> cases = {
      {"difference shown: zero counts on H-F-130, zero difference on H-F-80", [] {}, 5, 0,
       [](const test::RecordingGateway& g) {
         auto axis = g.with(3, colour(kPlotXAxis));
         bool zero_line = false, diff_line = false;
         for (auto* r : axis) {
           // The length test keeps short strokes of the same colour from passing as the full-width
           // line.
           if (r->y1 == zero_row(true) && r->y2 == zero_row(true) && r->x2 - r->x1 > 600) zero_line = true;
           if (r->y1 == static_cast<int>(kH - kF - 80) && r->y2 == r->y1 && r->x2 - r->x1 > 600) diff_line = true;
         }
         EXPECT_TRUE(zero_line);
         EXPECT_TRUE(diff_line);
         const auto* d = g.polyline(colour(kPlotDifference));
         ASSERT_NE(d, nullptr);
         ASSERT_EQ(d->y.size(), static_cast<std::size_t>(kN));
         // Element i - 1 holds point i. A flat line on row 533 also proves the scale choice: with
         // entry 1's scale, point 21 would be off by 500 counts.
         for (int i = 1; i <= kN; ++i) ASSERT_EQ(d->y[static_cast<std::size_t>(i - 1)], kH - kF - 80) << i;
       }},
      {"autoscale_state 1: no 2-theta margin", [] { plotstate.autoscale_state = 1; }, 2, 1,
       [](const test::RecordingGateway& g) {
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(o->x.front(), 1.0f);               // x0
         EXPECT_EQ(o->x.back(), static_cast<float>(kW + 1));
       }},
      {"5 % margins otherwise, and 5 % above the top", [] {}, 2, 1,
       [](const test::RecordingGateway& g) {
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_NE(o, nullptr);
         // The points span 29.95 degrees and a twentieth of that, 1.4975, is added at each end.
         // The axis then runs from 8.5025 to 41.4475, which puts point 1 near column 35.5. The
         // tolerance below leaves room for rounding to a whole pixel.
         const double x0 = 10.0 - 29.95 / 20, x1 = 39.95 + 29.95 / 20;
         for (int i : {1, 137, 500}) {
           const double t = 10.0 + 0.05 * (i - 1);
           EXPECT_NEAR(o->x[static_cast<std::size_t>(i - 1)], 1 + (t - x0) * kW / (x1 - x0), 0.5001) << i;
         }
         double ymax = -1e9, ymin = 1e9;
         for (int i = 1; i <= kN; ++i) ymax = std::max(ymax, double(obs(i))), ymin = std::min(ymin, double(obs(i)));
         // The margin is taken from the spread of the counts, not from the maximum: 2900 + (2900 -
         // 200) / 20 = 3035.
         const double ytop = ymax + (ymax - ymin) / 20;
         for (int i = 1; i <= kN; ++i)
           ASSERT_NEAR(o->y[static_cast<std::size_t>(i - 1)], row_of(obs(i), ytop, false), 1.0) << i;
       }},
      {"all counts above 1000: the ordinate still starts at 0",
       [] {
         for (int i = 1; i <= kN; ++i) obs(i) += 5000.0f;
       },
       2, 1,
       [](const test::RecordingGateway& g) {
         bool zero_line = false;
         for (auto* r : g.with(3, colour(kPlotXAxis)))
           if (r->y1 == zero_row(false) && r->y2 == zero_row(false) && r->x2 - r->x1 > 600) zero_line = true;
         EXPECT_TRUE(zero_line);
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_NE(o, nullptr);
         // The lowest count (5200) stands far above the zero row.
         EXPECT_LT(*std::max_element(o->y.begin(), o->y.end()), zero_row(false) - 200);
       }},
      {"interval_view 3: only its points and background points",
       [] {
         plotstate.interval_view = 3;
         extrbgpts.number = 3;
         const float bt[] = {0, 12.0f, 22.0f, 23.0f};
         // The mark at 12.0 degrees belongs to entry 2 and must be dropped, which leaves the two
         // of entry 3.
         const int be[] = {0, 2, 3, 3};
         for (int b = 1; b <= 3; ++b) {
           const auto j = static_cast<std::size_t>(b);
           extrbgpts.tth[j] = bt[b], extrbgpts.count[j] = 200.0f, extrbgpts.entry[j] = be[b];
         }
       },
       3, 3,
       [](const test::RecordingGateway& g) {
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(o->x.size(), 150u);  // points 201-350
         EXPECT_EQ(g.with(10, colour(kMarkBackground)).size(), 2u);
       }},
      {"interval_view 200: every background point in the range",
       [] {
         extrbgpts.number = 3;
         // 40.0 degrees lies just past the last point at 39.95, so two of the three marks remain.
         const float bt[] = {0, 12.0f, 22.0f, 40.0f};
         for (int b = 1; b <= 3; ++b) {
           const auto j = static_cast<std::size_t>(b);
           extrbgpts.tth[j] = bt[b], extrbgpts.count[j] = 200.0f, extrbgpts.entry[j] = b + 1;
         }
       },
       3, 3,
       [](const test::RecordingGateway& g) { EXPECT_EQ(g.with(10, colour(kMarkBackground)).size(), 2u); }},
      {"a range of fewer than 500 points in the standard peak: its scale",
       [] { pksearch.view_first = 2, pksearch.view_last = 400; }, 5, 0,
       [](const test::RecordingGateway& g) {
         const auto* c = g.polyline(colour(kPlotComputed));
         ASSERT_NE(c, nullptr);
         // Rows above the background: point 21 (11.0 deg, entry 1, scale 2)
         // against point 227 (21.3 deg, entry 3, scale 1.5).
         const double bk = c->y[61 - 2];  // 13.0 deg: background alone
         const double up21 = bk - c->y[21 - 2], up227 = bk - c->y[227 - 2];
         // A ratio of heights does not depend on the ordinate top. It should be 2.0 x 500 / (1.5 x
         // 1800) = 0.37; entry 2's scale would give about 0.19.
         EXPECT_NEAR(up21 / up227, 2.0 * calc(21) / (1.5 * calc(227)), 0.01);
       }},
      {"a wider range: entry 2's scale for the standard peak's points", [] {}, 5, 0,
       [](const test::RecordingGateway& g) {
         const auto* c = g.polyline(colour(kPlotComputed));
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_TRUE(c && o);
         EXPECT_EQ(c->y[21 - 1], o->y[21 - 1]);  // observed = calc x 1 + background there
         EXPECT_LT(c->y[21 - 1], c->y[61 - 1] - 50);  // and the peak stands out
       }},
      {"stage 3 with the indexing flag: no background curve", [] { pksearch.index_display = 1; }, 3, 1,
       [](const test::RecordingGateway& g) { EXPECT_EQ(g.polyline(colour(kPlotBackground)), nullptr); }},
      {"\"smoo\": no background-point marks in any sub-mode",
       [] {
         plothooks.smoothed_background = [] { return true; };
         // The point lies inside entry 3 and the plotted range, so its position gives no reason to
         // leave it out; only the hook does.
         extrbgpts.number = 1, extrbgpts.tth[1] = 22.0f, extrbgpts.count[1] = 200.0f, extrbgpts.entry[1] = 3;
       },
       3, 3,
       [](const test::RecordingGateway& g) {
         EXPECT_NE(g.polyline(colour(kPlotBackground)), nullptr);
         EXPECT_TRUE(g.with(10, colour(kMarkBackground)).empty());
       }},
      {"plot type 2, marker 3, half-size 4: one filled disc of radius 4 per point",
       [] { set_pattern_display_flags(2, 3, 4); }, 2, 1,
       [](const test::RecordingGateway& g) {
         auto discs = g.with(11, colour(kPlotObserved));
         EXPECT_EQ(discs.size(), static_cast<std::size_t>(kN));
         // The recorded size is the diameter, twice the half-size of 4.
         for (auto* d : discs) ASSERT_EQ(d->n, 8);
         EXPECT_EQ(g.polyline(colour(kPlotObserved)), nullptr);
       }},
      {"an empty range: the frame only, nothing non-finite",
       [] { pksearch.view_first = 300, pksearch.view_last = 200; }, 2, 1,
       [](const test::RecordingGateway& g) {
         EXPECT_TRUE(g.polylines.empty());
         EXPECT_TRUE(std::isfinite(plotwin.scale_x) && std::isfinite(plotwin.scale_y));
         EXPECT_TRUE(std::isfinite(plotwin.shift_x) && std::isfinite(plotwin.shift_y));
         EXPECT_GT(plotwin.scale_y, 0.0f);
       }},
      {"all counts 0: a finite mapping, the curve on the zero row",
       [] {
         // Highest and lowest count coincide at 0, so the 5 % margin is 0 too and the ordinate has
         // no height of its own to divide by.
         for (int i = 1; i <= kN; ++i) obs(i) = 0.0f;
       },
       2, 1,
       [](const test::RecordingGateway& g) {
         EXPECT_TRUE(std::isfinite(plotwin.scale_y));
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_NE(o, nullptr);
         for (float y : o->y) ASSERT_EQ(y, zero_row(false));
       }},
      {"a single point after an autoscale: a finite abscissa",
       [] { plotstate.autoscale_state = 1, pksearch.view_first = 100, pksearch.view_last = 100; }, 2, 1,
       [](const test::RecordingGateway& g) {
         EXPECT_TRUE(std::isfinite(plotwin.scale_x));
         const auto* o = g.polyline(colour(kPlotObserved));
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(o->x[0], 1.0f + kW / 2.0f);  // the point in the middle of X0 +- 0.5
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases alter shared state, for example by adding 5000 to obs, so the fixture is rebuilt for
    // each one.
    SetUp();
    c.setup();
    pattern_plot_mode(c.stage, c.submode);
    // A failed ASSERT inside the check leaves only that lambda, so TearDown and the remaining
    // cases still run.
    c.check(gw);
    TearDown();
  }
}

TEST_F(PatternPicture, AxisTicksAndLabelsByWidth) {
  // The widths sit on and just past the limits: 10 still gets the fine steps, 10.5 gets labels
  // every 5 degrees, and 20.5 gets them every 10 while the major ticks stay at 5.
  struct Row {
    float lo, hi;
    double major, label;
    std::vector<std::string> labels;
  };
  const std::vector<Row> rows = {
      {20.0f, 30.0f, 0.5, 1.0, {"20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30"}},
      {20.0f, 30.5f, 5.0, 5.0, {"20", "25", "30"}},
      {20.0f, 40.5f, 5.0, 10.0, {"20", "30", "40"}},
      {0.0f, 20.5f, 5.0, 10.0, {"0", "10", "20"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hi - r.lo);
    // Without this, labels and ticks of the previous row would be counted again.
    gw.clear();
    set_pattern_scale(r.lo, 0.0f, r.hi, 100.0f);
    draw_tth_axis(r.lo, r.hi);
    const int y = static_cast<int>(kH - kF - 10);
    std::vector<std::string> labels;
    int majors = 0;
    for (const auto& q : gw.requests) {
      if (q.code == 90) labels.push_back(q.text);
      // Major ticks are recognised by their 7-pixel length, from row 603 to 610.
      if (q.code == 3 && q.y1 == y && q.y2 == y + 7) ++majors;
    }
    EXPECT_EQ(labels, r.labels);
    int expected = 0;
    // Counting from k = 1 leaves out a tick at 0 degrees: the range 0 to 20.5 expects four ticks
    // (5, 10, 15, 20) although it has a label at 0.
    for (long k = 1; k * r.major <= r.hi + 1e-9; ++k)
      if (k * r.major >= r.lo - 1e-9) ++expected;
    EXPECT_EQ(majors, expected);
    EXPECT_EQ(axis_steps(r.hi - r.lo).label, r.label);
  }
}

TEST_F(PatternPicture, PeakBarsByFlag) {
  set_pattern_scale(10.0f, 0.0f, 35.0f, 2000.0f);
  idxpeaks.source = 2;
  peaklist.npeak = 4;
  // Flag 3 follows flag 2, so its inherited colour differs from that of flag 1. The closing flag 1
  // shows that the inherited colour does not stick.
  const int flags[] = {0, 1, 2, 3, 1};
  for (int k = 1; k <= 4; ++k) {
    const auto j = static_cast<std::size_t>(k);
    peaklist.peak_flag[j] = flags[k];
    idxpeaks.idx_tth[j] = 12.0f + 3 * k, idxpeaks.idx_rel_int[j] = 1000.0f;
  }
  plotstate.tth_first = 10.0f;
  draw_peak_list_marks(10.0f, 35.0f);
  std::vector<int> colours;
  for (const auto& q : gw.requests)
    if (q.code == 4) colours.push_back(q.colour);
  // Flag 3 takes the colour of the bar before it.
  EXPECT_EQ(colours, (std::vector<int>{colour(kMarkPeak), colour(kMarkReflections), colour(kMarkReflections),
                                       colour(kMarkPeak)}));
  // The bar floats 10 to 20 pixels above the peak.
  int c = 0, r = 0;
  plot_to_pixels(15.0f, 1000.0f, c, r);
  // Rows grow downward, so y1 is the upper end of the bar. The first request belongs to peak 1, at
  // 12 + 3 = 15 degrees.
  EXPECT_EQ(gw.requests.front().y1, r - 20);
  EXPECT_EQ(gw.requests.front().y2, r - 10);
}

TEST_F(PatternPicture, ReflectionTicksAndPendingPicks) {
  reflcnt.nref = 3;
  xrefl.r(1, kRflTth) = 12.0f, xrefl.r(2, kRflTth) = 20.0f, xrefl.r(3, kRflTth) = 40.0f;
  // The picks are stored before the picture is drawn, since the crosses are expected as part of
  // it.
  patpicks.number = 2;
  patpicks.column[1] = 100, patpicks.row[1] = 200, patpicks.column[2] = 300, patpicks.row[2] = 50;
  pattern_plot_mode(2, 1);
  auto ticks = gw.with(3, colour(kMarkReflections));
  ASSERT_EQ(ticks.size(), 2u);  // 40 deg lies outside the range
  EXPECT_EQ(ticks[0]->y1, static_cast<int>(kH - kF - 30));
  EXPECT_EQ(ticks[0]->y2 - ticks[0]->y1, 10);
  int c = 0, r = 0;
  // Uses the mapping that the plot above has just set, so it has to come after pattern_plot_mode.
  plot_to_pixels(20.0f, 0.0f, c, r);
  EXPECT_EQ(ticks[1]->x1, c);
  auto crosses = gw.with(3, 1);  // the contrast colour of background 0
  // Two picks give two strokes each. The first stroke reaches 6 pixels to either side of column
  // 100.
  ASSERT_EQ(crosses.size(), 4u);
  EXPECT_EQ(crosses[0]->x1, 94);
  EXPECT_EQ(crosses[0]->x2, 106);
}

TEST_F(PatternPicture, MappingWordsGoToTheInterface) {
  pattern_plot_mode(2, 1);
  EXPECT_EQ(guirun.window_mode, 2);
  EXPECT_EQ(guirun.x_scale, plotwin.scale_x);
  EXPECT_EQ(guirun.y_scale, plotwin.scale_y);
  EXPECT_EQ(guirun.x_offset, plotwin.shift_x);
  // The vertical offset is the row of zero counts, 573 here because this stage has no difference
  // strip.
  EXPECT_NEAR(guirun.y_offset, zero_row(false), 1e-3);
  EXPECT_EQ(guirun.plot_stage, 2);
}

}  // namespace
}  // namespace pulx
