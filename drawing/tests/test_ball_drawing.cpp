// Ball drawings (Sticks & Balls) through File > Export, in-process: the
// structure model's dispatcher, the installed drawing service, the plot
// file read back.  Every figure comes from an independent numpy
// computation (tools/oracles/drawing_balls_numpy.py, fixture
// drawing/tests/fixtures/ball_scenes.txt): the scale, the drawn radii and
// centres, the hidden arc of an overlapped ball and the visible pieces of
// a band behind a ball.  The files are rendered with Ghostscript and
// hp2xx when those are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

namespace pulx {
namespace {

using namespace plottest;
using testkit::SceneSpec;

constexpr double kPi = 3.141592653589793;
constexpr double kTol = 0.05;  // mm

struct Ball {
  double x = 0, y = 0, z = 0, r = 0;
};
struct BandLine {
  double y = 0, x1 = 0, x2 = 0;
  std::vector<std::array<double, 2>> pieces;
};
struct Scene {
  std::string scale;
  std::map<std::string, Ball> atoms;
  std::vector<std::string> order;
  std::vector<std::array<double, 2>> hidden;  // arcs, degrees
  std::vector<BandLine> band;
};

Scene oracle_scene(const std::string& name) {
  Scene s;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/drawing/tests/fixtures/ball_scenes.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string scene, key;
    w >> scene >> key;
    if (scene != name) continue;
    if (key == "scale") {
      w >> s.scale;
    } else if (key == "atom") {
      std::string label;
      Ball b;
      w >> label >> b.x >> b.y >> b.z >> b.r;
      s.atoms[label] = b;
      s.order.push_back(label);
    } else if (key == "hidden") {
      std::string label;
      double a = 0, b = 0;
      w >> label >> a >> b;
      s.hidden.push_back({a, b});
    } else if (key == "line") {
      BandLine l;
      int k = 0;
      w >> k >> l.y >> l.x1 >> l.x2;
      for (double a, b; w >> a >> b;) l.pieces.push_back({a, b});
      s.band.push_back(l);
    }
  }
  return s;
}

// The atom label of a "atom : " comment.
std::string atom_of(const Group& g) {
  std::string t = g.comment.substr(7, 8);
  return t.substr(0, t.find(' '));
}

std::vector<std::array<double, 2>> points_of(const Group& g) {
  std::vector<std::array<double, 2>> p;
  for (const Segment& s : g.segments) {
    p.push_back({s.x1, s.y1});
    p.push_back({s.x2, s.y2});
  }
  return p;
}

double degrees_about(const Ball& b, const std::array<double, 2>& p) {
  double a = std::atan2(p[1] - b.y, p[0] - b.x) * 180.0 / kPi;
  return a < 0 ? a + 360.0 : a;
}

class BallExport : public ::testing::Test {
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
  void build(const SceneSpec& desc, const std::string& name = "scene") {
    std::string error;
    ASSERT_TRUE(testkit::build_scene(desc, tmp_->path.string(), name, error)) << error;
  }
  fs::path file(const std::string& name) const { return tmp_->path / name; }

  // Every point of every "atom : " block on its circle; none more than
  // the tolerance inside the circle of a nearer atom.  Returns the blocks.
  std::map<std::string, const Group*> check_outlines(const PostScript& pic, const Scene& s) {
    std::map<std::string, const Group*> blocks;
    for (const Group* g : groups_with(pic, "atom : ")) {
      const std::string label = atom_of(*g);
      blocks[label] = g;
      const auto it = s.atoms.find(label);
      EXPECT_NE(it, s.atoms.end()) << label;
      if (it == s.atoms.end()) continue;
      const Ball& b = it->second;
      for (const auto& p : points_of(*g)) {
        EXPECT_NEAR(std::hypot(p[0] - b.x, p[1] - b.y), b.r, kTol) << label << " " << p[0] << " " << p[1];
        for (const auto& [other, o] : s.atoms) {
          if (other == label || !(o.z > b.z)) continue;
          EXPECT_GT(std::hypot(p[0] - o.x, p[1] - o.y), o.r - kTol)
              << label << " drawn inside nearer " << other << " at " << p[0] << " " << p[1];
        }
      }
    }
    return blocks;
  }

  void render(const std::string& name) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed: the file was not rendered";
    std::string out;
    EXPECT_EQ(render_postscript(file(name + ".ps"), file(name + ".png"), out), 0) << out;
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_GT(fs::file_size(file(name + ".png")), 0u);
  }

  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<Listing> listing_;
};

bool whole_circle(const Group& g) {
  if (g.segments.empty()) return false;
  const Segment& a = g.segments.front();
  const Segment& z = g.segments.back();
  return std::hypot(a.x1 - z.x2, a.y1 - z.y2) < 1e-3;
}

// Two carbon balls whose circles overlap, c2 nearer, and two oxygen balls
// apart: c1 loses the arc inside c2's circle, 300.36 -> 59.64 degrees.
TEST_F(BallExport, TwoOverlappingBalls) {
  const Scene s = oracle_scene("two");
  ASSERT_EQ(s.atoms.size(), 4u) << "no oracle fixture";
  EXPECT_EQ(s.scale, "2.747");
  for (const auto& [label, b] : s.atoms) EXPECT_NEAR(b.r, 9.510, 1e-3) << label;
  EXPECT_NEAR(s.atoms.at("c1").x, 97.2957, 1e-4);
  EXPECT_NEAR(s.atoms.at("c2").x, 106.9100, 1e-4);
  EXPECT_NEAR(s.atoms.at("o1").y, 177.4086, 1e-4);
  EXPECT_NEAR(s.atoms.at("o2").x, 56.0914, 1e-4);
  ASSERT_EQ(s.hidden.size(), 1u);
  const std::array<double, 2> hidden = s.hidden[0];
  EXPECT_NEAR(hidden[0], 300.36, 1e-9);
  EXPECT_NEAR(hidden[1], 59.64, 1e-9);

  SceneSpec desc;
  desc.atoms = {{"c", 0.30, 0.5, 0.5, 1.0}, {"c", 0.335, 0.5, 0.56, 1.0}, {"o", 0.75, 0.80, 0.5, 1.0}, {"o", 0.15, 0.20, 0.5, 1.0}};
  desc.plot_style = 4;
  build(desc);
  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     2.747"));
  const PostScript pic = read_postscript(file("scene.ps").string());
  ASSERT_TRUE(pic.ok);
  EXPECT_EQ(pic.lines.back(), "showpage");
  const auto blocks = check_outlines(pic, s);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_TRUE(groups_with(pic, "bond: ").empty());
  for (const char* whole : {"c2", "o1", "o2"}) EXPECT_TRUE(whole_circle(*blocks.at(whole))) << whole;

  // c1: one arc from 59.64 to 300.36 degrees, nothing in between.
  const Group& c1 = *blocks.at("c1");
  const Ball& b1 = s.atoms.at("c1");
  EXPECT_FALSE(whole_circle(c1));
  EXPECT_NEAR(degrees_about(b1, {c1.segments.front().x1, c1.segments.front().y1}), hidden[1], 0.05);
  EXPECT_NEAR(degrees_about(b1, {c1.segments.back().x2, c1.segments.back().y2}), hidden[0], 0.05);
  for (const auto& p : points_of(c1)) {
    const double a = degrees_about(b1, p);
    EXPECT_TRUE(a >= hidden[1] - 0.05 && a <= hidden[0] + 0.05) << a;
  }
  render("scene");
}

// A bond c1-c2 behind the ball o1 (nearer, not bonded): the seven band
// lines lose exactly their parts inside o1's circle, start on c1's sphere
// and end on c2's.
TEST_F(BallExport, BondBehindABall) {
  const Scene s = oracle_scene("band");
  ASSERT_EQ(s.band.size(), 7u) << "no oracle fixture";
  SceneSpec desc;
  desc.atoms = {{"c", 0.2, 0.5, 0.5, 1.0}, {"c", 0.8, 0.5, 0.5, 1.0}, {"o", 0.5, 0.5, 0.62, 1.0}};
  desc.bonds = {{1, 2}};
  desc.plot_style = 4;
  build(desc);
  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     " + s.scale));
  const PostScript pic = read_postscript(file("scene.ps").string());
  const auto bonds = groups_with(pic, "bond: ");
  ASSERT_EQ(bonds.size(), 1u);
  EXPECT_EQ(bonds[0]->comment, "bond: c1      <---> c2");
  // The band is drawn after its line width.
  const auto width = std::find(pic.lines.begin(), pic.lines.end(), "  0.3 mm setlinewidth");
  EXPECT_NE(width, pic.lines.end());
  const Ball& o1 = s.atoms.at("o1");
  for (const Segment& g : bonds[0]->segments)
    EXPECT_GT(distance_to_segment(g, o1.x, o1.y), o1.r - kTol)
        << "drawn inside o1: " << g.x1 << " " << g.y1 << " " << g.x2 << " " << g.y2;
  // Every visible piece of every band line is drawn, from and to where
  // numpy puts it.
  auto same = [](const Segment& g, double x1, double y1, double x2, double y2) {
    return (std::hypot(g.x1 - x1, g.y1 - y1) < kTol && std::hypot(g.x2 - x2, g.y2 - y2) < kTol) ||
           (std::hypot(g.x1 - x2, g.y1 - y2) < kTol && std::hypot(g.x2 - x1, g.y2 - y1) < kTol);
  };
  int pieces = 0;
  for (const BandLine& l : s.band) {
    ASSERT_EQ(l.pieces.size(), 2u);
    for (const auto& p : l.pieces) {
      const bool drawn = std::any_of(bonds[0]->segments.begin(), bonds[0]->segments.end(),
                                     [&](const Segment& g) { return same(g, p[0], l.y, p[1], l.y); });
      EXPECT_TRUE(drawn) << "line at y " << l.y << " piece " << p[0] << " " << p[1];
      pieces += drawn ? 1 : 0;
    }
    // The line's ends are its points on the two spheres.
    const Ball& c1 = s.atoms.at("c1");
    EXPECT_LE(std::hypot(l.x1 - c1.x, l.y - c1.y), c1.r + 1e-3);
    EXPECT_GE(std::hypot(l.x1 - c1.x, l.y - c1.y), c1.r * std::sqrt(1.0 - 0.0625) - 1e-3);
  }
  EXPECT_EQ(pieces, 14);
  // o1 is whole; the band passes behind it.
  const auto blocks = check_outlines(pic, s);
  EXPECT_TRUE(whole_circle(*blocks.at("o1")));
  render("scene");
}

// The same bond in front of o1, along x at one depth: o1's outline loses
// the two arcs the band covers (numpy: where the outer band lines cross
// its circle), and every band line is drawn whole.
TEST_F(BallExport, BondInFrontOfABall) {
  const Scene s = oracle_scene("front");
  ASSERT_EQ(s.hidden.size(), 2u) << "no oracle fixture";
  SceneSpec desc;
  desc.atoms = {{"c", 0.2, 0.5, 0.6, 1.0}, {"c", 0.8, 0.5, 0.6, 1.0}, {"o", 0.5, 0.5, 0.45, 1.0}};
  desc.bonds = {{1, 2}};
  desc.plot_style = 4;
  build(desc);
  ASSERT_EQ(export_structure(7, 20), 0);
  const PostScript pic = read_postscript(file("scene.ps").string());
  const auto blocks = check_outlines(pic, s);
  const Ball& o1 = s.atoms.at("o1");
  const auto pts = points_of(*blocks.at("o1"));
  auto in_arc = [](double a, const std::array<double, 2>& arc, double margin) {
    const double lo = arc[0] + margin, hi = arc[1] - margin;
    return lo <= hi ? (a > lo && a < hi) : (a > lo || a < hi);
  };
  for (const auto& arc : s.hidden) {
    bool start = false, end = false;
    for (const auto& p : pts) {
      const double a = degrees_about(o1, p);
      EXPECT_FALSE(in_arc(a, arc, 0.05)) << "o1 drawn at " << a << " under the band";
      start = start || std::fabs(a - arc[0]) < 0.05;
      end = end || std::fabs(a - arc[1]) < 0.05;
    }
    EXPECT_TRUE(start && end) << arc[0] << " " << arc[1];
  }
  const auto bonds = groups_with(pic, "bond: ");
  ASSERT_EQ(bonds.size(), 1u);
  const Ball& c1 = s.atoms.at("c1");
  const Ball& c2 = s.atoms.at("c2");
  const double r = 0.25 * c1.r, reach = std::sqrt(c1.r * c1.r - r * r);
  for (int k = 0; k < 7; ++k) {
    const double y = c1.y - r * std::cos(kPi + k * kPi / 6.0);
    const bool whole = std::any_of(bonds[0]->segments.begin(), bonds[0]->segments.end(), [&](const Segment& g) {
      return std::fabs(g.y1 - y) < kTol && std::fabs(g.y2 - y) < kTol &&
             std::fabs(std::min(g.x1, g.x2) - (c1.x + reach)) < kTol && std::fabs(std::max(g.x1, g.x2) - (c2.x - reach)) < kTol;
    });
    EXPECT_TRUE(whole) << "band line " << k + 1;
  }
}

// Two balls on one line of sight: a hydrogen (the smaller ball) right
// behind a carbon is hidden whole; right in front of it, the carbon is
// drawn whole round it.  (The concentric case of the intersection once
// read "no crossing" as the opposite: the hidden ball whole, the visible
// one gone.)
TEST_F(BallExport, BallsOnOneLineOfSight) {
  for (int front : {0, 1}) {
    SceneSpec desc;
    const double zh = front == 1 ? 0.6 : 0.4, zc = front == 1 ? 0.4 : 0.6;
    desc.atoms = {{"h", 0.5, 0.5, zh, 1.0}, {"c", 0.5, 0.5, zc, 1.0}, {"o", 0.2, 0.3, 0.5, 1.0}, {"o", 0.8, 0.7, 0.5, 1.0}};
    desc.plot_style = 4;
    testkit::close_scene();
    build(desc);
    ASSERT_EQ(export_structure(7, 20), 0);
    const PostScript pic = read_postscript(file("scene.ps").string());
    std::map<std::string, const Group*> blocks;
    for (const Group* g : groups_with(pic, "atom : ")) blocks[atom_of(*g)] = g;
    ASSERT_EQ(blocks.size(), 4u);
    if (front == 0) {
      EXPECT_TRUE(blocks.at("h1")->segments.empty()) << "the hydrogen behind the carbon is drawn";
      EXPECT_TRUE(whole_circle(*blocks.at("c1")));
    } else {
      EXPECT_TRUE(whole_circle(*blocks.at("h1")));
      EXPECT_TRUE(whole_circle(*blocks.at("c1"))) << "the carbon behind the hydrogen is not drawn whole";
    }
  }
}

// File, then preview (code 21 and 22): the picture is written, and the
// same drawing runs again for the screen.
TEST_F(BallExport, FileThenPreview) {
  SceneSpec desc;
  desc.atoms = {{"c", 0.2, 0.5, 0.5, 1.0}, {"c", 0.8, 0.5, 0.5, 1.0}, {"o", 0.5, 0.5, 0.62, 1.0}};
  desc.bonds = {{1, 2}};
  desc.plot_style = 5;
  build(desc);
  runstate.winwidth = 760;
  runstate.winheight = 628;
  ASSERT_EQ(export_structure(7, 30), 0);
  EXPECT_TRUE(fs::exists(file("scene.ps")));
  EXPECT_TRUE(listing_->contains(" Drawing scale on file.PS (cm/A) :"));
  EXPECT_TRUE(listing_->contains(" Drawing scale on display (cm/A) :"));
  ASSERT_EQ(export_structure(8, 30), 0);
  EXPECT_TRUE(fs::exists(file("scene.hpg")));
}

// PbSO4 through `export_structure(7, 20)`: the drawn radii of Pb and S
// (B 9.0) and of O (B 4.0), every outline on its circle and nothing drawn
// inside a nearer atom's, the S-O and Pb-O bands and the cell edges as pair
// lines.  The same scene in HPGL is read by hp2xx.
TEST_F(BallExport, Pbso4SticksAndBalls) {
  SceneSpec desc;
  std::string error;
  if (!testkit::pbso4_scene(desc, error)) GTEST_SKIP() << "the shared PbSO4 data are absent: " << error;
  const Scene s = oracle_scene("pbso4");
  ASSERT_EQ(s.atoms.size(), 13u) << "no oracle fixture";
  EXPECT_EQ(s.scale, "2.811");
  EXPECT_NEAR(s.atoms.at("pb1").r, 14.597, 1e-3);
  EXPECT_NEAR(s.atoms.at("s1").r, 14.597, 1e-3);
  EXPECT_NEAR(s.atoms.at("o1").r, 9.731, 1e-3);
  desc.plot_style = 4;
  desc.labels = 0;
  build(desc, "pbso4");
  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     2.811"));
  const PostScript pic = read_postscript(file("pbso4.ps").string());
  const auto blocks = check_outlines(pic, s);
  EXPECT_EQ(blocks.size(), 13u);
  // No band passes over Pb or a cell corner: their outlines are whole.
  for (const char* whole : {"pb1", "V(1)", "V(2)", "V(3)", "V(4)", "V(5)", "V(6)", "V(7)", "V(8)"})
    EXPECT_TRUE(whole_circle(*blocks.at(whole))) << whole;
  const auto bonds = groups_with(pic, "bond: ");
  std::set<std::string> so, edges;
  for (const Group* g : bonds) {
    if (g->comment.find("V(") == std::string::npos) {
      so.insert(g->comment);
      EXPECT_GE(g->segments.size(), 7u) << g->comment;
    } else {
      edges.insert(g->comment);
      EXPECT_FALSE(g->segments.empty()) << g->comment;
    }
  }
  // The S-O bonds and Pb1-O2 (3.04 A, inside the viewer's Pb-O range from
  // the bond radii Pb 1.61, O 0.75 A of the data file).
  EXPECT_EQ(so, (std::set<std::string>{"bond: pb1     <---> o2", "bond: s1      <---> o1", "bond: s1      <---> o2",
                                       "bond: s1      <---> o3"}));
  // The a and b edges; the four c edges are seen end-on, each inside its
  // nearer corner's outline, and give only the end of a path.
  EXPECT_EQ(edges, (std::set<std::string>{"bond: V(1)    <---> V(4)", "bond: V(1)    <---> V(5)",
                                          "bond: V(2)    <---> V(4)", "bond: V(2)    <---> V(5)",
                                          "bond: V(3)    <---> V(6)", "bond: V(3)    <---> V(7)",
                                          "bond: V(8)    <---> V(6)", "bond: V(8)    <---> V(7)"}));
  // The edges run from corner to corner in one piece, clipped at most by
  // the corners' own small outlines (an end at the depth of a corner's
  // centre may keep the part inside it).
  for (const Group* g : bonds) {
    if (g->comment.find("V(") == std::string::npos) continue;
    const Ball& a = s.atoms.at(g->comment.substr(6, 4));
    const Ball& b = s.atoms.at(g->comment.substr(20, 4));
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    ASSERT_EQ(g->segments.size(), 1u) << g->comment;
    const Segment& seg = g->segments[0];
    const double drawn = std::hypot(seg.x2 - seg.x1, seg.y2 - seg.y1);
    EXPECT_GE(drawn, len - a.r - b.r - kTol) << g->comment;
    EXPECT_LE(drawn, len + kTol) << g->comment;
    for (const auto& p : {std::array<double, 2>{seg.x1, seg.y1}, std::array<double, 2>{seg.x2, seg.y2}})
      EXPECT_LT(distance_to_segment({a.x, a.y, b.x, b.y}, p[0], p[1]), 1e-3) << g->comment;
  }
  // The letters beside corners 1 to 4.
  for (const char* letter : {"A", "B", "C", "O"})
    EXPECT_TRUE(std::any_of(pic.texts.begin(), pic.texts.end(), [&](const Text& t) { return t.text == letter; }));
  render("pbso4");

  ASSERT_EQ(export_structure(8, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on plotter (cm/A) :     2.757"));
  const Hpgl hp = read_hpgl(file("pbso4.hpg").string());
  ASSERT_TRUE(hp.ok);
  EXPECT_GT(hp.segments.size(), 100u);
  // The cell edges are solid lines: the plotter's default line type (its
  // line type 0 would draw only their end points).
  EXPECT_NE(std::find(hp.lines.begin(), hp.lines.end(), " lt;"), hp.lines.end());
  EXPECT_EQ(std::find(hp.lines.begin(), hp.lines.end(), " lt  0;"), hp.lines.end());
  if (!have_program("hp2xx")) GTEST_SKIP() << "hp2xx is not installed: the HPGL file was not converted";
  int st = -1;
  const std::string out =
      command_output("hp2xx -q -m png -f " + file("pbso4_hpgl.png").string() + " " + file("pbso4.hpg").string(), &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_TRUE(fs::exists(file("pbso4_hpgl.png")));
}

// F0 paracetamol: 13 circles of the drawn radius on their projected
// centres, the farther of every overlapping pair losing what lies inside
// the nearer one's circle (numpy decides which is nearer).  In the
// identity view no two balls overlap; turned 90 degrees about y the ring
// is seen edge-on and many do.
TEST_F(BallExport, F0ParacetamolSticksAndBalls) {
  SceneSpec desc;
  std::string error;
  ASSERT_TRUE(testkit::f0_scene(desc, error)) << error;
  desc.plot_style = 4;
  for (int view = 0; view < 2; ++view) {
    const Scene s = oracle_scene(view == 0 ? "f0" : "f0turn");
    ASSERT_EQ(s.atoms.size(), 13u) << "no oracle fixture";
    if (view == 0) EXPECT_EQ(s.scale, "2.748");
    if (view == 1) desc.view_rows = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    testkit::close_scene();
    build(desc, "f0");
    ASSERT_EQ(export_structure(7, 20), 0);
    EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :" + std::string(10 - s.scale.size(), ' ') + s.scale));
    const PostScript pic = read_postscript(file("f0.ps").string());
    // The display points are labelled "c1", "n1" ...; the oracle numbers
    // the atoms: each block is matched to the oracle's ball it lies on.
    Scene by_label;
    for (const Group* g : groups_with(pic, "atom : ")) {
      const auto pts = points_of(*g);
      ASSERT_FALSE(pts.empty()) << g->comment;
      const Ball* best = nullptr;
      double err = 1e9;
      for (const auto& [n, b] : s.atoms) {
        double worst = 0;
        for (const auto& p : pts) worst = std::max(worst, std::fabs(std::hypot(p[0] - b.x, p[1] - b.y) - b.r));
        if (worst < err) {
          err = worst;
          best = &b;
        }
      }
      ASSERT_NE(best, nullptr);
      EXPECT_LT(err, kTol) << g->comment;
      if (view == 0) EXPECT_NEAR(best->r, 9.513, 1e-3);
      by_label.atoms[atom_of(*g)] = *best;
    }
    EXPECT_EQ(by_label.atoms.size(), 13u);
    std::set<std::pair<double, double>> centres;
    for (const auto& [label, b] : by_label.atoms) centres.insert({b.x, b.y});
    EXPECT_EQ(centres.size(), 13u) << "two blocks on one ball";
    int overlapping = 0;
    for (const auto& [a, p] : s.atoms)
      for (const auto& [b, q] : s.atoms)
        if (a < b && std::hypot(p.x - q.x, p.y - q.y) < p.r + q.r) ++overlapping;
    if (view == 0) EXPECT_EQ(overlapping, 0);
    if (view == 1) EXPECT_GE(overlapping, 5);
    check_outlines(pic, by_label);
    // Every bond is drawn but those hidden whole behind one of their own
    // atoms: the two balls of such a bond overlap on the drawing.
    std::set<std::string> drawn;
    for (const Group* g : groups_with(pic, "bond: ")) drawn.insert(g->comment);
    if (view == 0) EXPECT_EQ(drawn.size(), static_cast<std::size_t>(drawbonds.nbond));
    for (int b = 1; b <= drawbonds.nbond; ++b) {
      const auto& pair = drawbonds.bond[static_cast<std::size_t>(b)];
      auto label = [&](int i) {
        std::string l(dispmodel.label[static_cast<std::size_t>(i)].data(), 8);
        for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c == '\0' ? ' ' : c)));
        return l;
      };
      const std::string a = label(pair[0]), c = label(pair[1]);
      std::string comment = "bond: " + a + "<---> " + c;
      comment.erase(comment.find_last_not_of(' ') + 1);
      if (drawn.count(comment)) continue;
      const Ball& p = by_label.atoms.at(a.substr(0, a.find(' ')));
      const Ball& q = by_label.atoms.at(c.substr(0, c.find(' ')));
      EXPECT_LT(std::hypot(p.x - q.x, p.y - q.y), p.r + q.r) << "bond " << a << c << " left out";
    }
    if (view == 1) EXPECT_GE(drawn.size(), 5u);
    if (!have_program("gs")) continue;
    std::string out;
    EXPECT_EQ(render_postscript(file("f0.ps"), file("f0_" + std::to_string(view) + ".png"), out), 0) << out;
    EXPECT_TRUE(out.empty()) << out;
  }
}

// The ball styles carry their labels: the viewer's placement (code -1)
// fills the table of both atoms and writes nothing to the listing; the
// export draws both labels, clear of the band between the atoms.
TEST_F(BallExport, BallStylesCarryTheirLabels) {
  SceneSpec desc;
  desc.atoms = {{"c", 0.2, 0.5, 0.5, 1.0}, {"c", 0.8, 0.5, 0.5, 1.0}};
  desc.bonds = {{1, 2}};
  desc.plot_style = 4;
  desc.labels = 1;
  build(desc);
  viewxform.label_positions[1] = {0.25f, 0.5f};
  const std::size_t before = listing_->lines().size();
  EXPECT_EQ(draw_view_on_screen(), 0);
  EXPECT_EQ(listing_->lines().size(), before);
  EXPECT_NE(viewxform.label_positions[1], (std::array<float, 2>{0.25f, 0.5f}));
  for (int i = 1; i <= 2; ++i) {
    const auto& e = viewxform.label_positions[static_cast<std::size_t>(i)];
    EXPECT_TRUE(e[0] > 0.0f && e[0] < 1.0f && e[1] > 0.0f && e[1] < 1.0f) << i;
  }

  ASSERT_EQ(export_structure(7, 20), 0);
  const PostScript pic = read_postscript(file("scene.ps").string());
  ASSERT_EQ(pic.texts.size(), 2u);
  EXPECT_EQ(pic.texts[0].text, "C1");
  EXPECT_EQ(pic.texts[1].text, "C2");
  // The first label's box (L h - h / 3 by h, h = 2 mm) starts right of its
  // atom, and so lies on the band: it was turned off it.
  const auto bands = groups_with(pic, "bond: ");
  ASSERT_EQ(bands.size(), 1u);
  for (const Text& t : pic.texts) {
    const double w = 2.0 * static_cast<double>(t.text.size()) - 2.0 / 3.0, h = 2.0;
    for (const Segment& s : bands[0]->segments) {
      const bool inside_x = std::max(s.x1, s.x2) > t.x && std::min(s.x1, s.x2) < t.x + w;
      const bool inside_y = std::max(s.y1, s.y2) > t.y && std::min(s.y1, s.y2) < t.y + h;
      EXPECT_FALSE(inside_x && inside_y) << t.text << " box on the band";
    }
  }
  EXPECT_EQ(groups_with(pic, "atom : ").size(), 2u);
  EXPECT_EQ(pic.lines.back(), "showpage");
}

}  // namespace
}  // namespace pulx
