// File > Export of pictures in-process, through the structure model's
// dispatcher and the installed drawing service: stick drawings of small
// scenes against an independent numpy computation
// (tools/oracles/drawing_sticks_numpy.py), PbSO4 and F0 paracetamol, the
// pass plan of the driver, and the mended failures (a missing prologue, a
// scene too large for `store`, a backslash in a label).  The files are
// read back with the test's plot reader and rendered with Ghostscript and
// hp2xx when those are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_driver.h"
#include "drawing/drawing_service.h"
#include "drawing/testkit/scene_fixture.h"
#include "drawing/tests/drawing_test_support.h"
#include "drawing/tests/plot_file_reader.h"
#include "model/display_model.h"
#include "model/export_structure.h"
#include "model/picture_export.h"
#include "store/workspace.h"

namespace pulx {
namespace {

using namespace plottest;
using testkit::SceneAtom;
using testkit::SceneSpec;

class PictureExport : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    listing_ = std::make_unique<Listing>(tmp_->path);
    reset_drawing_blocks();
    exportstate = ExportState{};
    install_drawing_service();
  }
  void TearDown() override {
    testkit::close_scene();
    drawingservice = DrawingService{};
    reset_filenames();
    listing_.reset();
    tmp_.reset();
  }
  void build(const SceneSpec& spec, const std::string& name = "scene") {
    std::string error;
    ASSERT_TRUE(testkit::build_scene(spec, tmp_->path.string(), name, error)) << error;
  }
  fs::path file(const std::string& name) const { return tmp_->path / name; }

  static SceneSpec four_atoms() {
    SceneSpec s;
    s.atoms = {{"c", 0.2, 0.5, 0.5, 1.0}, {"c", 0.8, 0.5, 0.5, 1.0}, {"c", 0.5, 0.2, 0.6, 1.0}, {"c", 0.5, 0.8, 0.6, 1.0}};
    s.bonds = {{1, 2}, {3, 4}};
    return s;
  }

  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<Listing> listing_;
};

double num(const std::vector<std::string>& v, std::size_t k) { return std::stod(v.at(k)); }

bool same_segment(const Segment& s, double x1, double y1, double x2, double y2, double tol) {
  auto near = [&](double a, double b, double c, double d) { return std::fabs(a - c) <= tol && std::fabs(b - d) <= tol; };
  return (near(s.x1, s.y1, x1, y1) && near(s.x2, s.y2, x2, y2)) || (near(s.x1, s.y1, x2, y2) && near(s.x2, s.y2, x1, y1));
}

// The two crossing bonds: the rear one is interrupted where the front one
// passes, by the front bond's rectangle of half-width 0.1 of its length.
TEST_F(PictureExport, CrossingBondsPostScriptAgreeWithNumpy) {
  build(four_atoms());
  ASSERT_EQ(export_structure(7, 20), 0);
  const fs::path ps = file("scene.ps");
  EXPECT_EQ(exportstate.file, ps.string());
  EXPECT_EQ(exportstate.notice, " The file " + ps.string() + " has been written in Postscript format.");
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     2.747"));
  EXPECT_TRUE(listing_->has(" Structure plotting"));

  const auto oracle = run_oracle("four");
  ASSERT_EQ(oracle.count("gap"), 1u) << "the oracle did not run";
  EXPECT_EQ(oracle.find("scale")->second.at(0), "2.747");
  std::map<std::string, std::pair<double, double>> centre;
  for (auto [it, end] = oracle.equal_range("centre"); it != end; ++it)
    centre[it->second[0]] = {num(it->second, 1), num(it->second, 2)};
  const auto& gap = oracle.find("gap")->second;

  const PostScript pic = read_postscript(ps.string());
  ASSERT_TRUE(pic.ok);
  const auto bonds = groups_with(pic, "bond: ");
  ASSERT_EQ(bonds.size(), 2u);
  EXPECT_EQ(bonds[0]->comment, "bond: c1      <---> c2");
  EXPECT_EQ(bonds[1]->comment, "bond: c3      <---> c4");
  // The rear bond: two pieces, from each atom to the rectangle's edge.
  ASSERT_EQ(bonds[0]->segments.size(), 2u);
  const double tol = 0.002;
  const bool first_piece = same_segment(bonds[0]->segments[0], 56.0914, 95.0, 122.0183, 95.0, tol) ||
                           same_segment(bonds[0]->segments[1], 56.0914, 95.0, 122.0183, 95.0, tol);
  const bool second_piece = same_segment(bonds[0]->segments[0], 154.9817, 95.0, 220.9086, 95.0, tol) ||
                            same_segment(bonds[0]->segments[1], 154.9817, 95.0, 220.9086, 95.0, tol);
  EXPECT_TRUE(first_piece && second_piece) << bonds[0]->segments[0].x1 << " " << bonds[0]->segments[0].x2 << " "
                                           << bonds[0]->segments[1].x1 << " " << bonds[0]->segments[1].x2;
  // The same pieces from numpy (centres and the brute-force rectangle).
  const double c1x = centre["c1"].first, c2x = centre["c2"].first, y = centre["c1"].second;
  EXPECT_TRUE(same_segment(bonds[0]->segments[0], c1x, y, num(gap, 0), num(gap, 1), tol) ||
              same_segment(bonds[0]->segments[1], c1x, y, num(gap, 0), num(gap, 1), tol));
  EXPECT_TRUE(same_segment(bonds[0]->segments[0], num(gap, 2), num(gap, 3), c2x, y, tol) ||
              same_segment(bonds[0]->segments[1], num(gap, 2), num(gap, 3), c2x, y, tol));
  // The front bond is whole.
  ASSERT_EQ(bonds[1]->segments.size(), 1u);
  EXPECT_TRUE(same_segment(bonds[1]->segments[0], 138.5, 12.5914, 138.5, 177.4086, tol));
  EXPECT_TRUE(same_segment(bonds[1]->segments[0], centre["c3"].first, centre["c3"].second, centre["c4"].first,
                           centre["c4"].second, tol));
  EXPECT_EQ(pic.lines.back(), "showpage");
  EXPECT_EQ(pic.lines[0].substr(0, 14), "%!PS-Adobe-2.0");
  EXPECT_TRUE(std::find(pic.lines.begin(), pic.lines.end(), "  0.3 mm setlinewidth") != pic.lines.end());

  if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed: the file was not rendered";
  std::string out;
  EXPECT_EQ(render_postscript(ps, file("scene.png"), out), 0) << out;
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_GT(fs::file_size(file("scene.png")), 0u);
}

}  // namespace
}  // namespace pulx
