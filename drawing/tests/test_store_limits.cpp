// A scene too large for `store`: the drawing stops with " no more room in
// store!!!" and -1, the export shows no notice and leaves no file, and
// nothing is written past the work array (this file also runs under
// AddressSanitizer, test_drawing_asan).  The same atoms shown once are
// drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_service.h"
#include "drawing/testkit/scene_fixture.h"
#include "drawing/tests/drawing_test_support.h"
#include "drawing/tests/plot_file_reader.h"
#include "model/display_model.h"
#include "model/export_structure.h"
#include "model/picture_export.h"

namespace pulx {
namespace {

using namespace plottest;

TEST(DrawingStoreLimit, SceneTooLargeForStoreFailsCleanly) {
  TempDir tmp("store_limit");
  {
    Listing listing(tmp.path);
    reset_drawing_blocks();
    exportstate = ExportState{};
    install_drawing_service();
    // 1,600 atoms in a chain through a 40 A cell.
    testkit::SceneSpec desc;
    desc.cell = {40, 40, 40, 90, 90, 90};
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    for (int i = 0; i < 1600; ++i) desc.atoms.push_back({"c", u(rng), u(rng), u(rng), 2.0});
    for (int i = 1; i < 1600; ++i) desc.bonds.push_back({i, i + 1});
    std::string error;
    ASSERT_TRUE(testkit::build_scene(desc, tmp.path.string(), "big", error)) << error;

    // Every atom shown twice: 3,200 display points, about 3 x 3,200 x 55
    // words of drawing lists, more than the store's 500,000.
    DispModel& d = dispmodel;
    for (int i = 1601; i <= 3200; ++i) {
      const auto k = static_cast<std::size_t>(i), o = static_cast<std::size_t>(i - 1600);
      d.xyz[k] = {d.xyz[o][0], d.xyz[o][1], d.xyz[o][2] + 40.0f};
      d.label[k] = d.label[o];
      d.radius[k] = d.radius[o];
      d.colour[k] = d.colour[o];
      d.species[k] = d.species[o];
      d.source[k] = d.source[o];
      d.symop[k] = 2;
    }
    d.ndisp = 3200;
    d.nboxpt = 0;
    EXPECT_EQ(export_structure(7, 20), -1);
    EXPECT_TRUE(listing.has(" no more room in store!!!"));
    EXPECT_TRUE(exportstate.notice.empty());
    EXPECT_TRUE(exportstate.file.empty());
    EXPECT_FALSE(io::is_open(iounits.export_unit));
    EXPECT_FALSE(fs::exists(tmp.path / "big.ps"));

    // Shown once, the same atoms are drawn, every bond with its comment.
    d.ndisp = 1600;
    ASSERT_EQ(export_structure(7, 20), 0);
    const PostScript pic = read_postscript((tmp.path / "big.ps").string());
    EXPECT_EQ(groups_with(pic, "bond: ").size(), 1599u);
    EXPECT_EQ(pic.lines.back(), "showpage");
    testkit::close_scene();
    drawingservice = DrawingService{};
    reset_filenames();
  }
}

// The ball style: 120 bonds across x in front of 120 across y, every
// band line of a rear bond hidden in part by every front bond: more hidden
// intervals than `store` holds.  The drawing stops with the message and
// leaves no file; 30 by 30 such bonds are drawn.
TEST(DrawingStoreLimit, BallDrawingTooLargeForStoreFailsCleanly) {
  TempDir tmp("ball_store_limit");
  {
    Listing listing(tmp.path);
    reset_drawing_blocks();
    exportstate = ExportState{};
    install_drawing_service();
    for (int n : {120, 30}) {
      testkit::SceneSpec desc;
      desc.cell = {40, 40, 40, 90, 90, 90};
      desc.plot_style = 4;
      for (int k = 0; k < n; ++k) {
        const double f = 0.1 + 0.8 * k / (n - 1);
        desc.atoms.push_back({"c", 0.1, f, 0.4, 1.0});
        desc.atoms.push_back({"c", 0.9, f, 0.4, 1.0});
        desc.atoms.push_back({"c", f, 0.1, 0.6, 1.0});
        desc.atoms.push_back({"c", f, 0.9, 0.6, 1.0});
        desc.bonds.push_back({4 * k + 1, 4 * k + 2});
        desc.bonds.push_back({4 * k + 3, 4 * k + 4});
      }
      std::string error;
      ASSERT_TRUE(testkit::build_scene(desc, tmp.path.string(), "grid", error)) << error;
      if (n == 120) {
        EXPECT_EQ(export_structure(7, 20), -1);
        EXPECT_TRUE(listing.has(" no more room in store!!!"));
        EXPECT_TRUE(exportstate.notice.empty());
        EXPECT_FALSE(io::is_open(iounits.export_unit));
        EXPECT_FALSE(fs::exists(tmp.path / "grid.ps"));
      } else {
        ASSERT_EQ(export_structure(7, 20), 0);
        const PostScript pic = read_postscript((tmp.path / "grid.ps").string());
        EXPECT_EQ(groups_with(pic, "bond: ").size(), 60u);
        EXPECT_EQ(groups_with(pic, "atom : ").size(), 120u);
        EXPECT_EQ(pic.lines.back(), "showpage");
      }
      testkit::close_scene();
    }
    drawingservice = DrawingService{};
    reset_filenames();
  }
}

}  // namespace
}  // namespace pulx
