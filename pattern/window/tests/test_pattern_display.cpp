// The pattern picture drawn into the real drawing area under the display:
// the measured PbSO4 pattern (skipped without ../shared) where its counts
// put it, a peak deleted and added by button presses, screenshots of the
// stages, a zoom and an Rwp graph.  Presses are button-press events on the
// drawing area, through the viewer's press handler.
#include <gtest/gtest.h>

#include <cmath>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "core/testkit/job_run.h"
#include "gui/science_windows.h"
#include "gui/tool_toolbar.h"
#include "gui/testkit/gui_test.h"
#include "pattern/peak_search.h"
#include "pattern/rwp_graphic.h"
#include "pattern/store_binding.h"
#include "pattern/tests/peak_test_support.h"
#include "pattern/window/pattern_picks.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/pattern_window_install.h"
#include "pattern/window/reflection_profiles.h"
#include "extraction/extraction_blocks.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_state.h"
#include "model/viewer_services.h"
#include "profile/profile_functions.h"
#include "pattern/window/tests/plot_oracle.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"
#include "store/workspace.h"

namespace pulx {
namespace {

using testing_support::real_data;
using testing_support::real_data_present;

class PatternDisplay : public testkit::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    reset_pattern_blocks();
    reset_peaklist();
    reset_plotstate();
    reset_module_arrays();
    reset_profile_blocks();
    reset_patpicks();
    datasets.wavelength = 1.5406f;
    listing_ = std::make_unique<testing_support::ListingCapture>(dir_);
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_workspace();
    reset_store_array();
    reset_storelinks();
    bind_pattern_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store(dir_.file("pattern.bin"), 0, created), 0);
    install_pattern_window();
    // The viewer's press handler on the area, and its pattern branch as
    // app/pattern_window_wiring.cpp installs it.
    install_viewer_interface();
    viewer_services().pattern_pick_info = [](int x, int y) { return pattern_pick(pickstate.pickmode, x, y); };
    saved_window_mode_ = guirun.window_mode;
    width_ = gtk_widget_get_allocated_width(area());
    height_ = gtk_widget_get_allocated_height(area());
    runstate.winwidth = width_, runstate.winheight = height_;
    saved_flags_ = dispflags;
    dispflags.flags = {1, 0, 3, 0};  // configuration line 10's defaults: a line plot
    saved_background_ = viewopt.background_colour;
    viewopt.background_colour = viewopt.named_colours[15];  // a white area, as the configuration sets it
  }
  void TearDown() override {
    if (!IsSkipped()) {
      close_structure_file();
      listing_.reset();
      reset_storelinks();
      reset_module_arrays();
      plothooks.draw = nullptr;
      viewer_services().pattern_pick_info = nullptr;
      pointermode = PointerMode{};
      guirun.window_mode = saved_window_mode_;
      dispflags = saved_flags_;
      viewopt.background_colour = saved_background_;
      reset_plotstate();
    }
    GuiTest::TearDown();
  }
  // True when a pixel within one of (x, y) has the colour.
  bool near_colour(int x, int y, unsigned rgb) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (pixel(x + dx, y + dy) == rgb) return true;
    return false;
  }
  // A button press on the drawing area at (x, y) while the pick mode is
  // `mode` (the tool toolbar's pointer mode: many points, no action): the
  // pattern shown, the event goes through the viewer's press handler to
  // the pattern's picks.  0 when it left one more pending pick.
  int press(int mode, int x, int y) {
    guirun.window_mode = 2;
    pickstate.pickmode = mode;
    pointermode.points = kPatternPicks, pointermode.action = 0, pointermode.picked = 0;
    const int before = patpicks.number;
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = x;
    ev.y = y;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
    pump();
    return handled && patpicks.number == before + 1 ? 0 : -1;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::ListingCapture> listing_;
  int width_ = 0, height_ = 0;
  DispFlags saved_flags_;
  int saved_background_ = 0;
  int saved_window_mode_ = 0;
};

TEST_F(PatternDisplay, MeasuredPatternIsDrawnWhereItsCountsPutIt) {
  const std::string path = real_data("pbso4/pbso4-xray.dat");
  if (!real_data_present("pbso4/pbso4-xray.dat")) GTEST_SKIP() << "measured data not present: " << path;
  ASSERT_TRUE(testing_support::read_measured_pattern(path, 10.0f, 160.0f, 0.025f));
  for (int i = 1; i <= npoints; ++i) tth_corr(i) = tth(i);
  int status = 0;
  // The batch search (as the %data job of a batch run found the peaks).
  runstate.gfxwanted = 0, runstate.guiactive = 0;
  runstate.stagedigit = 4;  // the %data stage
  peak_search_step(status);
  runstate.gfxwanted = 1, runstate.guiactive = 1;
  ASSERT_EQ(status, 0);
  const test::OraclePlot o = test::oracle_plot(path, width_, height_);
  ASSERT_EQ(static_cast<int>(o.column.size()), npoints) << "oracle output";

  plotstate.interval_view = 200;
  pksearch.view_first = 1, pksearch.view_last = 0;
  pattern_plot_mode(2, 1);
  pump();
  screenshot(area(), "pbso4-stage2");
  const unsigned observed = entry_rgb(plot_colour(kPlotObserved));
  int missing = 0;
  for (int i = 0; i < npoints; ++i)
    if (!near_colour(o.column[static_cast<std::size_t>(i)], o.row[static_cast<std::size_t>(i)], observed)) ++missing;
  EXPECT_EQ(missing, 0) << "vertices of the observed curve without its colour within 1 pixel";
  // The zero line on the oracle's row, in the axis colour, mid-pattern
  // (where the curve lies above it).
  const unsigned axis = entry_rgb(plot_colour(kPlotXAxis));
  ASSERT_NE(axis, entry_rgb(viewopt.background_colour));
  int on_zero_row = 0;
  for (int x = o.column.front(); x <= o.column.back(); ++x) on_zero_row += pixel(x, o.h) == axis;
  EXPECT_GT(on_zero_row, (o.column.back() - o.column.front()) / 2);

  pksearch.index_display = 1;
  pattern_plot_mode(3, 1);
  pksearch.index_display = 0;
  pump();
  screenshot(area(), "pbso4-stage3");

  // The peak search's picture; delete and add the strongest peak by clicks.
  pattern_plot_mode(6, 1);
  pump();
  screenshot(area(), "pbso4-stage6");
  const int c = o.column[static_cast<std::size_t>(std::lround((o.max_tth - 10.0) / 0.025))];
  auto near = [&] {
    int n = 0;
    for (int k = 1; k <= peaklist.npeak; ++k)
      n += std::abs(nint((peaklist.peak_tth[static_cast<std::size_t>(k)] + plotwin.shift_x) * plotwin.scale_x) - c) < 5;
    return n;
  };
  ASSERT_GE(near(), 1) << "peaks " << peaklist.npeak << " first " << peaklist.peak_tth[1] << " c " << c << " sx " << plotwin.scale_x;
  ASSERT_EQ(press(kPickDeletePeaks, c, 100), 0);
  edit_peak_list_report(kPickDeletePeaks);
  EXPECT_EQ(near(), 0);
  ASSERT_EQ(press(kPickAddPeaks, c, 100), 0);
  pump();
  // The pending pick's cross in the contrast colour.
  pattern_plot_mode(6, 1);
  edit_peak_list_report(kPickAddPeaks);
  bool found = false;
  for (int k = 1; k <= peaklist.npeak; ++k) {
    const auto j = static_cast<std::size_t>(k);
    found = found || (std::abs(peaklist.peak_tth[j] - o.snap_tth) < 1e-3 && std::abs(peaklist.peak_height[j] - o.snap_count) < 0.5);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(listing_->has("                * Number of deleted peaks         =         1      *"));
  EXPECT_TRUE(listing_->has("                * Number of added peaks           =         1      *"));

  // A zoom on the strongest peak's region.
  pattern_zoom_to_area(c - 60, 20, 121, o.h - 20);
  pump();
  screenshot(area(), "pbso4-zoom");
  EXPECT_EQ(plotstate.frozen_scale, 1);
  EXPECT_LT(plotstate.zoom_tth_low, o.max_tth);
  EXPECT_GT(plotstate.zoom_tth_high, o.max_tth);
}

// The batch run's store opened in process: the counts and the peak list it
// stored, then a peak deleted and added by presses on the area.
TEST_F(PatternDisplay, BatchRunStoreDrawnAndAClickedPeakStored) {
  const std::filesystem::path data = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "measured data not present: " << data;
  const testkit::JobRun run =
      testkit::run_job(testkit::pattern_job_start("pbso4", "wave 1.5406\nrang 10 160 0.025\njump\npeak\n", data) + "%end\n");
  ASSERT_EQ(run.exit_status, 0) << run.listing_text();
  close_structure_file();
  reset_storelinks();
  bind_pattern_store_links();
  int created = 0;
  ASSERT_EQ(open_project_store((run.folder / "pbso4.bin").string(), 0, created), 0);
  int np = 0;
  ASSERT_EQ(open_counts_list(np), 0);
  ASSERT_EQ(np, 6001);
  reset_module_arrays();
  npoints = np;
  alloc_conteggi(1);
  std::array<float, 9> v{};
  for (int i = 1; i <= np; ++i) {
    ASSERT_EQ(next_counts_record(v), 0);
    for (int c = 1; c <= 7; ++c) counts(i, c) = v[static_cast<std::size_t>(c - 1)];
  }
  patrange.first_tth() = tth(1), patrange.last_tth() = tth(np), patrange.step() = 0.025f;
  ASSERT_GE(load_peak_list_5(), 0);
  ASSERT_GT(peaklist.npeak, 10);
  const test::OraclePlot o = test::oracle_plot(data.string(), width_, height_);
  ASSERT_EQ(static_cast<int>(o.column.size()), np);
  plotstate.interval_view = 200;
  pksearch.view_first = 1, pksearch.view_last = 0;
  pattern_plot_mode(2, 1);
  pump();
  const unsigned observed = entry_rgb(plot_colour(kPlotObserved));
  int missing = 0;
  for (int i = 0; i < np; ++i)
    if (!near_colour(o.column[static_cast<std::size_t>(i)], o.row[static_cast<std::size_t>(i)], observed)) ++missing;
  EXPECT_EQ(missing, 0);
  pattern_plot_mode(6, 1);
  const int c = o.column[static_cast<std::size_t>(std::lround((o.max_tth - 10.0) / 0.025))];
  ASSERT_EQ(press(kPickDeletePeaks, c, 100), 0);
  edit_peak_list_report(kPickDeletePeaks);
  ASSERT_EQ(press(kPickAddPeaks, c, 100), 0);
  edit_peak_list_report(kPickAddPeaks);
  EXPECT_TRUE(listing_->has("                * Number of deleted peaks         =         1      *"));
  EXPECT_TRUE(listing_->has("                * Number of added peaks           =         1      *"));
  reset_peaklist();
  ASSERT_GE(load_peak_list_5(), 0);  // list 39 read back
  bool found = false;
  for (int k = 1; k <= peaklist.npeak; ++k) {
    const auto j = static_cast<std::size_t>(k);
    found = found || (std::abs(peaklist.peak_tth[j] - o.snap_tth) < 1e-3 && std::abs(peaklist.peak_height[j] - o.snap_count) < 0.5);
  }
  EXPECT_TRUE(found) << "a peak at " << o.snap_tth << " of " << o.snap_count;
}

TEST_F(PatternDisplay, ZoomWithReflectionProfiles) {
  // A synthetic pattern of Gaussian reflections on a background of 100.
  const int n = 1501;
  npoints = n, nprof = 100;
  alloc_conteggi(1);
  patrange.first_tth() = 10.0f, patrange.step() = 0.02f, patrange.last_tth() = 40.0f;
  std::vector<float> refl = {20.0f, 20.25f, 20.6f, 21.0f, 21.2f}, inten = {800, 500, 900, 300, 600};
  std::vector<int> mult(5, 1);
  extrlink = ExtrLink{};
  extrlink.nref = 5, extrlink.refl_tth.base = refl.data(), extrlink.intensity.base = inten.data();
  extrlink.mult.base = mult.data();
  profcode.code = kGaussian, profpar.p[1] = 0.01f, extrset.profile_range = 3.0f, extrset.scale = 1.0f;
  ProfileRow row{};
  fill_profile_row(kGaussian, 0.1, 0.0, 3.0f, row);
  for (int i = 1; i <= n; ++i) {
    tth(i) = tth_corr(i) = 10.0f + 0.02f * (i - 1);
    double y = 100.0;
    for (int r = 0; r < 5; ++r) {
      const double d = tth(i) - refl[std::size_t(r)];
      if (std::abs(d) < row[4]) y += inten[std::size_t(r)] * reflection_profile(kGaussian, row, d, 0.0, 0.2, 0.0);
    }
    obs(i) = static_cast<float>(y), bkg(i) = 100.0f;
  }
  intervals.count = 3;
  intervals.start[2] = intervals.start[3] = 10.0f;
  intervals.end[2] = intervals.end[3] = 40.0f;
  intervals.start[1] = 30.0f, intervals.end[1] = 31.0f;  // the standard peak elsewhere
  intervals.first_point[3] = intervals.first_point[2] = 1, intervals.last_point[2] = intervals.last_point[3] = n;
  intervals.first_refl[3] = intervals.first_refl[2] = 1, intervals.last_refl[2] = intervals.last_refl[3] = 5;
  runstate.stagecode = 14;
  plotstate.interval_view = 200;
  pksearch.view_first = 1, pksearch.view_last = 0;
  pattern_plot_mode(2, 0);
  guirun.profile_view = -1;  // armed by Info > Profile: the zoom starts it
  int c0 = 0, c1 = 0, r = 0;
  plot_to_pixels(19.6f, 0.0f, c0, r);
  plot_to_pixels(21.6f, 0.0f, c1, r);
  pattern_zoom_to_area(c0, 20, c1 - c0, r - 20);
  pump();
  screenshot(area(), "zoom-profiles");
  EXPECT_EQ(guirun.profile_view, 1);
  // Each profile's top in its colour: reflection 3 (20.6) in cyan.
  int pc = 0, pr = 0;
  const double top = 900.0 * reflection_profile(kGaussian, row, 0.0, 0.0, 0.2, 0.0);
  plot_to_pixels(20.6f, static_cast<float>(top + 100.0), pc, pr);
  bool cyan = false;
  for (int dy = -2; dy <= 2; ++dy) cyan = cyan || pixel(pc, pr + dy) == entry_rgb(viewopt.named_colours[11]);
  EXPECT_TRUE(cyan);
  extrlink = ExtrLink{};
  guirun.profile_view = 0;
}

TEST_F(PatternDisplay, RwpGraphOfSixtyCycles) {
  reset_rwpgraph();
  guirun.rwp_graph = 1;
  int first = 1;
  for (int c = 1; c <= 60; ++c) {
    int cycle = c;
    rwp_graphic(static_cast<float>(12.0 + 30.0 * std::exp(-c / 12.0)), cycle, first, c > 55 ? 1 : 0, 200, true);
  }
  rwpgraph.note1 = "Step 3: atoms";
  rwpgraph.note2 = "positions and isotropic B";
  int cycle = 60;
  rwp_graphic(rwpgraph.rwp[60], cycle, first, 1, 200, true);
  EXPECT_EQ(rwpgraph.x_low, 40.0f);
  EXPECT_EQ(rwpgraph.x_high, 100.0f);
  EXPECT_EQ(rwpgraph.window_open, 1);
  ASSERT_NE(viewerwin.window, nullptr);
  GtkWidget* viewer = find("viewer", viewerwin.window);
  ASSERT_NE(viewer, nullptr);
  pump();
  screenshot(viewer, "rwp-60-cycles");
  // The dots of the cycles shown (40-60) in dark red on the graph.
  const unsigned dark_red = entry_rgb(viewopt.named_colours[4]);
  for (int c = 40; c <= 60; ++c)
    EXPECT_EQ(pixel(rwpgraph.columns[static_cast<std::size_t>(c)], rwpgraph.rows[static_cast<std::size_t>(c)], viewer), dark_red) << c;
  close_rwp_graphic();
  guirun.rwp_graph = 0;
}

}  // namespace
}  // namespace pulx
