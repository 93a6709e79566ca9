// The plotter driver on its three devices: the records of the PostScript
// and HPGL files as the drawing package writes them, the screen's pixel
// conversion, the text operation, the label position table, elliptical
// arcs and the prologue (a missing one is an error and creates nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "drawing/drawing_blocks.h"
#include "drawing/plotter_driver.h"
#include "drawing/tests/drawing_test_support.h"

namespace pulx {
namespace {

using namespace plottest;

class PlotFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    listing_ = std::make_unique<Listing>(tmp_->path);
    reset_drawing_blocks();
    reset_view_blocks();
    reset_gfxpts();
    filenames.data_path[kDataPs] = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.ps";
  }
  void TearDown() override {
    io::close_unit(plotdev.plot_unit);
    reset_filenames();
    reset_runstate();
    listing_.reset();
    tmp_.reset();
  }
  // The plot unit open on a new file for a device.
  void open_plot(int device) {
    plot_ = tmp_->path / "plot.out";
    ASSERT_EQ(io::open_unit(plotdev.plot_unit, plot_.string(), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    plotdev.device = device;
    if (device == kDeviceHpgl) {
      plotdev.width_cm = 27.175f, plotdev.height_cm = 19.0f, plotdev.width_units = 10870, plotdev.height_units = 7600;
      plotdev.sx = plotdev.sy = 400.0f;
    } else {
      plotdev.width_cm = 27.7f, plotdev.height_cm = 19.0f, plotdev.width_units = 277, plotdev.height_units = 190;
      plotdev.sx = plotdev.sy = 10.0f;
    }
  }
  std::vector<std::string> plot_lines() {
    io::flush_unit(plotdev.plot_unit);
    std::vector<std::string> out;
    std::ifstream in(plot_);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }
  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<Listing> listing_;
  fs::path plot_;
};

TEST_F(PlotFiles, HpglHeaderSegmentsMovesAndLabels) {
  open_plot(kDeviceHpgl);
  PlotPoint p;
  ASSERT_EQ(plotter_driver(1, p, p, "", 1), 0);
  plot_line({1.0f, 2.0f, 0.0f}, {3.0f, 4.0f, 0.0f});
  plot_move(1.0f, 2.0f);
  plot_end_path();
  plot_pen(3);
  plot_pen(0);  // pen 0 would put the plotter's pen away: pen 1 draws
  plotter_driver(1, p, p, "", 3);
  set_label_text("c(12)");
  plot_label(0, {1.0f, 2.0f, 0.0f}, 0.13333f, 5, -1);
  plotter_driver(0, p, p, "", 6);
  EXPECT_FALSE(io::is_open(plotdev.plot_unit));
  const std::vector<std::string> want = {
      std::string(" in;") + '\x1b' + ".i;0;17:" + '\x1b' + ".n;19:",
      " vs39.000;",
      " ip;iw;",
      " sp 1;",
      " sc;",
      std::string(" dt") + '\x03' + ";",
      " pa       400       800;pd       400       800      1200      1600;",
      " pu;",
      " pu;pa       400       800;",
      " pu;",
      " sp 3;",
      " sp 1;",
      " lt  1;",
      std::string(" pa       400       800;si   0.13333   0.20000;lbC12  ") + '\x03'};
  EXPECT_EQ(plot_lines(), want);
}

TEST_F(PlotFiles, PostScriptRecords) {
  open_plot(kDevicePostscript);
  PlotPoint p;
  ASSERT_EQ(plotter_driver(1, p, p, "", 1), 0);
  const std::size_t prologue = plot_lines().size();
  plot_pen(0);
  plotter_driver(0, p, p, "", 3);
  plotter_driver(2, p, p, "", 3);
  plot_comment("bond: c1      <---> c2      ");
  plot_move(5.60914f, 9.5f);
  plot_line({5.60914f, 9.5f, 0.0f}, {12.20183f, 9.5f, 0.0f});
  plot_end_path();
  // A width outside [0.01, 5.0] is written as 0.1; the caller's value stays.
  float w = 7.5f;
  plot_line_width(w);
  EXPECT_EQ(w, 7.5f);
  PlotPoint q{0.005f, 0.0f, 0.0f};
  plotter_driver(0, q, q, "", 12);
  EXPECT_FLOAT_EQ(q.x, 0.1f);
  plot_line_width(2.0f);
  set_label_text("c(12)");
  plot_label(0, {1.0f, 2.0f, 0.0f}, 0.13333f, 5, -1);
  plotter_driver(0, p, p, "", 6);
  const std::vector<std::string> lines = plot_lines();
  // Every prologue record is 80 characters; the width record follows.
  ASSERT_GT(prologue, 2u);
  for (std::size_t k = 0; k + 1 < prologue; ++k) EXPECT_EQ(lines[k].size(), 80u) << k;
  EXPECT_EQ(lines[prologue - 1], "  0.3 mm setlinewidth");
  const std::vector<std::string> want = {"   0.00  0.00  0.00  setrgbcolor",
                                         "[ ] 0 setdash",
                                         "[3 5] 6 setdash",
                                         "% bond: c1      <---> c2",
                                         "newpath",
                                         "   56.0914   95.0000 M",
                                         "   56.0914   95.0000 M",
                                         "   56.0914   95.0000 D",
                                         "  122.0183   95.0000 D",
                                         "closepath",
                                         "stroke",
                                         "  0.1 mm setlinewidth",
                                         "  0.1 mm setlinewidth",
                                         "  2.0 mm setlinewidth",
                                         "    10.0000   20.0000 M (C12)  show",
                                         "showpage"};
  ASSERT_EQ(lines.size(), prologue + want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(lines[prologue + k], want[k]) << k;
  EXPECT_FALSE(io::is_open(plotdev.plot_unit));
}

// A backslash would end the PostScript string early: it is doubled there;
// HPGL takes the text as it is.
TEST_F(PlotFiles, BackslashInALabelStaysInsideThePostScriptString) {
  open_plot(kDevicePostscript);
  set_label_text("c\\1");
  plot_label(0, {1.0f, 2.0f, 0.0f}, 0.13333f, 3, -1);
  EXPECT_EQ(plot_lines().back(), "    10.0000   20.0000 M (C\\\\1)  show");
  io::close_unit(plotdev.plot_unit);
  open_plot(kDeviceHpgl);
  set_label_text("c\\1");
  plot_label(0, {1.0f, 2.0f, 0.0f}, 0.13333f, 3, -1);
  EXPECT_EQ(plot_lines().back(), std::string(" pa       400       800;si   0.13333   0.20000;lbC\\1") + '\x03');
}

// The text is left-adjusted, its first letter made upper case and its
// parentheses removed; at most ten characters are taken.
TEST_F(PlotFiles, TextOperationCleansTheLabel) {
  struct Case {
    const char* text;
    int n;
    const char* cleaned;
  };
  const Case cases[] = {{"c(12)", 5, "C12"}, {"  o3", 4, "O3"}, {"(v(1))", 6, "v1"}, {"abcdefghijklm", 13, "Abcdefghij"},
                        {"pb1", 0, ""},     {"s1", 1, "S"}};
  for (const Case& c : cases) {
    set_label_text(c.text);
    EXPECT_EQ(clean_label_text(c.n), c.cleaned) << c.text;
  }
}

// Screen pixels by truncation, y counted from the top.
TEST_F(PlotFiles, ScreenSegmentPixels) {
  runstate.winwidth = 760;
  runstate.winheight = 628;
  plotdev.device = kDeviceScreen;
  plotdev.width_units = 760;
  plotdev.height_units = 628;
  plotdev.height_cm = 18.0f;
  plotdev.width_cm = 760.0f / 628.0f * 18.0f;
  plotdev.sx = 760.0f / plotdev.width_cm;
  plotdev.sy = 628.0f / 18.0f;
  EXPECT_NEAR(plotdev.width_cm, 21.78, 0.01);
  EXPECT_NEAR(plotdev.sx, 34.9, 0.05);
  plot_line({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f});
  EXPECT_EQ(gfxpts.x[1], 0);
  EXPECT_EQ(gfxpts.y[1], 628);
  EXPECT_EQ(gfxpts.x[2], 34);
  EXPECT_EQ(gfxpts.y[2], 594);
}

TEST_F(PlotFiles, LabelPositionTableModes) {
  open_plot(kDevicePostscript);
  set_label_text("c1");
  // Mode 1 stores fractions of the drawing and draws nothing.
  plot_label(7, {13.85f, 4.75f, 0.0f}, 0.13333f, 2, 1);
  EXPECT_FLOAT_EQ(viewxform.label_positions[7][0], 0.5f);
  EXPECT_FLOAT_EQ(viewxform.label_positions[7][1], 0.25f);
  EXPECT_TRUE(plot_lines().empty());
  // Mode 0 draws at the stored fractions of this drawing's size.
  viewxform.label_positions[3] = {0.1f, 0.5f};
  plot_label(3, {1.0f, 1.0f, 0.0f}, 0.13333f, 2, 0);
  EXPECT_EQ(plot_lines().back(), "    27.7000   95.0000 M (C1)  show");
  // Any other mode does nothing; an index outside the table neither.
  plot_label(3, {1.0f, 1.0f, 0.0f}, 0.13333f, 2, 5);
  plot_label(kLabelPositions + 1, {1.0f, 1.0f, 0.0f}, 0.13333f, 2, 1);
  EXPECT_EQ(plot_lines().size(), 1u);
}

// t1 = t2 draws the whole ellipse (t2 becomes t1 + 2 pi); chords of about
// 2 pi / (50 a) each, every point on the ellipse.
TEST_F(PlotFiles, EllipseArcChords) {
  open_plot(kDevicePostscript);
  const float a = 2.0f, b = 1.0f, phi = 0.5f, t1 = 1.0f;
  float t2 = 1.0f;
  plot_ellipse_arc(5.0f, 6.0f, a, b, phi, t1, t2);
  EXPECT_NEAR(t2, 1.0f + 2.0f * 3.14159265f, 1e-5);
  std::vector<std::pair<double, double>> pts;
  for (const std::string& l : plot_lines()) {
    double x = 0, y = 0;
    char c = 0;
    if (std::sscanf(l.c_str(), "%lf %lf %c", &x, &y, &c) == 3) pts.push_back({x / 10.0, y / 10.0});
  }
  ASSERT_GE(pts.size(), 3u * 100u);  // three records per chord, 2 pi / (50 a) steps
  EXPECT_NEAR(pts.front().first, pts.back().first, 1e-4);
  EXPECT_NEAR(pts.front().second, pts.back().second, 1e-4);
  for (const auto& [x, y] : pts) {
    const double dx = x - 5.0, dy = y - 6.0;
    const double u = dx * std::cos(phi) + dy * std::sin(phi), v = -dx * std::sin(phi) + dy * std::cos(phi);
    EXPECT_NEAR(u * u / (a * a) + v * v / (b * b), 1.0, 2e-3);
  }
  // An arc from 5.9 to 0.3 runs through 0 (counterclockwise).
  t2 = 0.3f;
  plot_ellipse_arc(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 5.9f, t2);
  EXPECT_NEAR(t2, 0.3f + 2.0f * 3.14159265f, 1e-5);
}

// A missing or unreadable prologue is an error with the path; nothing is
// created in its folder and nothing is written to the plot file.
TEST_F(PlotFiles, MissingOrUnreadablePrologueFailsTheDevice) {
  const fs::path cfg = tmp_->path / "cfg";
  fs::create_directories(cfg);
  fs::create_directories(cfg / "folder.ps");
  for (const fs::path& prologue : {cfg / "Pulvixan.ps", cfg / "folder.ps"}) {
    filenames.data_path[kDataPs] = prologue.string();
    open_plot(kDevicePostscript);
    PlotPoint p;
    EXPECT_EQ(plotter_driver(1, p, p, "", 1), -1) << prologue;
    EXPECT_TRUE(plot_lines().empty());
    EXPECT_TRUE(listing_->contains(" Open error, code =")) << prologue;
    EXPECT_TRUE(listing_->contains(prologue.string()));
    io::close_unit(plotdev.plot_unit);
  }
  EXPECT_FALSE(fs::exists(cfg / "Pulvixan.ps"));
  EXPECT_EQ(std::distance(fs::directory_iterator(cfg), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace pulx
