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
#include "model/structure_model.h"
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
  void build(const SceneSpec& desc, const std::string& name = "scene") {
    std::string error;
    ASSERT_TRUE(testkit::build_scene(desc, tmp_->path.string(), name, error)) << error;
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
  const auto lines = listing_->lines();
  const auto title = std::find(lines.begin(), lines.end(), " Structure plotting");
  ASSERT_NE(title, lines.end());
  ASSERT_GE(title - lines.begin(), 2);
  EXPECT_EQ(*(title - 2), " " + std::string(78, '-'));
  EXPECT_EQ(*(title - 1), "");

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


TEST_F(PictureExport, CrossingBondsHpgl) {
  build(four_atoms());
  ASSERT_EQ(export_structure(8, 20), 0);
  const fs::path hpg = file("scene.hpg");
  EXPECT_EQ(exportstate.notice, " The file " + hpg.string() + " has been written in HPGL format.");
  EXPECT_TRUE(listing_->has(" Drawing scale on plotter (cm/A) :     2.747"));
  const Hpgl pic = read_hpgl(hpg.string());
  ASSERT_TRUE(pic.ok);
  ASSERT_GE(pic.lines.size(), 6u);
  EXPECT_EQ(pic.lines[0], std::string(" in;") + '\x1b' + ".i;0;17:" + '\x1b' + ".n;19:");
  EXPECT_EQ(pic.lines[1], " vs39.000;");
  EXPECT_EQ(pic.lines[2], " ip;iw;");
  EXPECT_EQ(pic.lines[3], " sp 1;");
  EXPECT_EQ(pic.lines[4], " sc;");
  EXPECT_EQ(pic.lines[5], std::string(" dt") + '\x03' + ";");
  // The HPGL drawing is 27.175 cm wide: the picture is centred on 13.5875
  // cm, its scale the PostScript one (the height binds).
  const std::vector<std::array<double, 4>> want = {{2138, 3800, 4775, 3800}, {6094, 3800, 8731, 3800}, {5435, 503, 5435, 7096}};
  ASSERT_EQ(pic.segments.size(), 3u);
  for (const auto& w : want) {
    const bool found = std::any_of(pic.segments.begin(), pic.segments.end(),
                                   [&](const Segment& s) { return same_segment(s, w[0], w[1], w[2], w[3], 1.0); });
    EXPECT_TRUE(found) << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
  }
  // numpy's numbers within one plotter unit.
  const auto oracle = run_oracle("four");
  for (auto [it, end] = oracle.equal_range("hpgl"); it != end; ++it) {
    const auto& v = it->second;
    const bool found = std::any_of(pic.segments.begin(), pic.segments.end(), [&](const Segment& s) {
      return same_segment(s, num(v, 1), num(v, 2), num(v, 3), num(v, 4), 1.0);
    });
    EXPECT_TRUE(found) << v[0];
  }
  if (!have_program("hp2xx")) GTEST_SKIP() << "hp2xx is not installed: the HPGL file was not converted";
  int st = -1;
  const std::string out = command_output("hp2xx -q -m png -f " + file("scene_hpgl.png").string() + " " + hpg.string(), &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_TRUE(fs::exists(file("scene_hpgl.png")));
}

// PbSO4 in sticks: the viewer's bond table (the three S-O bonds and Pb1-O2
// 3.04 A, inside the viewer's Pb-O range from the bond radii Pb 1.61, O
// 0.75 A of the data file), the cell box with its letters, the labels.
// Positions from numpy.
TEST_F(PictureExport, Pbso4Sticks) {
  SceneSpec desc;
  std::string error;
  if (!testkit::pbso4_scene(desc, error)) GTEST_SKIP() << "the shared PbSO4 data are absent: " << error;
  build(desc, "pbso4");
  ASSERT_EQ(drawbonds.nbond, 4);
  int lead = 0;
  for (int b = 1; b <= 4; ++b) {
    const auto& t = drawbonds.bond[static_cast<std::size_t>(b)];
    const auto& p = dispmodel.xyz[static_cast<std::size_t>(t[0])];
    const auto& q = dispmodel.xyz[static_cast<std::size_t>(t[1])];
    const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    if (std::min(t[0], t[1]) == 1) {
      ++lead;
      EXPECT_EQ(std::max(t[0], t[1]), 4) << "Pb1-O2";
      EXPECT_NEAR(d, 3.04, 0.01);
      continue;
    }
    EXPECT_EQ(std::min(t[0], t[1]), 2) << b;
    EXPECT_GT(d, 1.40);
    EXPECT_LT(d, 1.49);
  }
  EXPECT_EQ(lead, 1);
  const auto oracle = run_oracle("pbso4 " + std::string(PULX_SOURCE_DIR) + "/../shared/data/real/pbso4/PbSO4-COD-1528837.cif");
  ASSERT_EQ(oracle.count("scale"), 1u) << "the oracle did not run";
  EXPECT_EQ(oracle.find("scale")->second.at(0), "2.811");
  std::map<std::string, std::pair<double, double>> at;
  for (auto [it, end] = oracle.equal_range("centre"); it != end; ++it) at[it->second[0]] = {num(it->second, 1), num(it->second, 2)};
  for (auto [it, end] = oracle.equal_range("corner"); it != end; ++it)
    at["V(" + it->second[0] + ")"] = {num(it->second, 1), num(it->second, 2)};
  // numpy's figures, as written down for the fixture.
  const std::map<std::string, std::pair<double, double>> want = {
      {"pb1", {64.1848, 57.0702}}, {"s1", {123.4844, 132.9298}}, {"o1", {161.1425, 132.9298}},
      {"o2", {95.3600, 132.9298}}, {"o3", {118.2409, 166.9149}}, {"V(4)", {19.3288, 19.1404}},
      {"V(1)", {257.6712, 19.1404}}, {"V(2)", {19.3288, 170.8596}}};
  for (const auto& [name, xy] : want) {
    EXPECT_NEAR(at[name].first, xy.first, 1e-4) << name;
    EXPECT_NEAR(at[name].second, xy.second, 1e-4) << name;
  }

  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     2.811"));
  const fs::path ps = file("pbso4.ps");
  const PostScript pic = read_postscript(ps.string());
  const auto bonds = groups_with(pic, "bond: ");
  ASSERT_EQ(bonds.size(), 16u);
  std::set<std::string> so;
  for (int k = 0; k < 4; ++k) so.insert(bonds[static_cast<std::size_t>(k)]->comment);
  EXPECT_EQ(so, (std::set<std::string>{"bond: pb1     <---> o2", "bond: s1      <---> o1", "bond: s1      <---> o2",
                                       "bond: s1      <---> o3"}));
  EXPECT_EQ(bonds[4]->comment, "bond: V(1)    <---> V(4)");
  // Every bond's drawn ends: its atoms' centres within 0.01 mm (the ends
  // of the first and last pieces).
  auto label_of = [](const std::string& c, int k) {
    std::string w = c.substr(k == 0 ? 6 : 20, 8);
    return w.substr(0, w.find(' '));
  };
  for (const Group* g : bonds) {
    // A cell edge that coincides in projection with a nearer one (the c
    // edges are seen end-on, the a and b edges of the two faces coincide)
    // is hidden whole.
    if (g->segments.empty() && g->comment.find("V(") != std::string::npos) continue;
    ASSERT_FALSE(g->segments.empty()) << g->comment;
    for (int k = 0; k < 2; ++k) {
      const auto c = at.find(label_of(g->comment, k));
      if (c == at.end()) continue;  // corners 3, 5-8 are checked through numpy below
      double best = 1e9;
      for (const Segment& s : g->segments)
        best = std::min({best, std::hypot(s.x1 - c->second.first, s.y1 - c->second.second),
                         std::hypot(s.x2 - c->second.first, s.y2 - c->second.second)});
      EXPECT_LT(best, 0.01) << g->comment << " end " << c->first;
    }
  }
  // The letters 4 mm right of corners 1 to 4 (corner 3 projects onto 4).
  const std::pair<const char*, const char*> letters[] = {{"A", "V(1)"}, {"B", "V(2)"}, {"C", "V(3)"}, {"O", "V(4)"}};
  for (const auto& [letter, corner] : letters) {
    const auto t = std::find_if(pic.texts.begin(), pic.texts.end(), [&](const Text& x) { return x.text == letter; });
    ASSERT_NE(t, pic.texts.end()) << letter;
    EXPECT_NEAR(t->x, at[corner].first + 4.0, 1e-3) << letter;
    EXPECT_NEAR(t->y, at[corner].second, 1e-3) << letter;
  }
  // The labels: each box (kept in the walked list) crosses no drawn line,
  // and each text is anchored off every line (S1 and O2 leave the
  // horizontal S-O bonds their first boxes lay on); Pb, whose bond to O2
  // leaves its first position free, stands there, 1.5 mm right of its
  // centre (half the prologue's 3 mm text).
  for (const char* l : {"Pb1", "S1", "O1", "O2", "O3"}) {
    const auto t = std::find_if(pic.texts.begin(), pic.texts.end(), [&](const Text& x) { return x.text == l; });
    ASSERT_NE(t, pic.texts.end()) << l;
    for (const Segment& s : pic.segments) EXPECT_GT(distance_to_segment(s, t->x, t->y), 0.01) << l;
  }
  const auto pb = std::find_if(pic.texts.begin(), pic.texts.end(), [](const Text& x) { return x.text == "Pb1"; });
  EXPECT_NEAR(pb->x, at["pb1"].first + 1.5, 1e-3);
  EXPECT_NEAR(pb->y, at["pb1"].second, 1e-3);
  for (int p = 1; p <= 5; ++p) {
    const int r = listwalk.first + (p - 1) * listwalk.length;
    std::array<std::array<double, 2>, 4> box{};
    for (int k = 0; k < 4; ++k)
      box[k] = {10.0 * store.r(static_cast<std::size_t>(r + 17 + 2 * k)), 10.0 * store.r(static_cast<std::size_t>(r + 18 + 2 * k))};
    for (const Segment& s : pic.segments)
      for (int e = 0; e < 4; ++e) {
        const auto& a = box[e];
        const auto& b = box[(e + 1) % 4];
        const double d1 = (b[0] - a[0]) * (s.y1 - a[1]) - (b[1] - a[1]) * (s.x1 - a[0]);
        const double d2 = (b[0] - a[0]) * (s.y2 - a[1]) - (b[1] - a[1]) * (s.x2 - a[0]);
        const double d3 = (s.x2 - s.x1) * (a[1] - s.y1) - (s.y2 - s.y1) * (a[0] - s.x1);
        const double d4 = (s.x2 - s.x1) * (b[1] - s.y1) - (s.y2 - s.y1) * (b[0] - s.x1);
        EXPECT_FALSE(d1 * d2 < 0 && d3 * d4 < 0) << "label box of atom " << p << " crosses a drawn line";
      }
  }
  // The HPGL file: its own scale (the width binds on the narrower
  // drawing), the same lines.
  listing_.reset();
  listing_ = std::make_unique<Listing>(tmp_->path);
  ASSERT_EQ(export_structure(8, 20), 0);
  const std::string hpgl_scale = oracle.find("scale_hpgl")->second.at(0);
  EXPECT_EQ(hpgl_scale, "2.757");
  EXPECT_TRUE(listing_->has(" Drawing scale on plotter (cm/A) :     " + hpgl_scale));
  const Hpgl hp = read_hpgl(file("pbso4.hpg").string());
  // Every pen selected draws (a plotter's pen 0 is no pen).
  for (const std::string& l : hp.lines) EXPECT_NE(l, " sp 0;");
  const auto drawn = std::count_if(hp.segments.begin(), hp.segments.end(),
                                   [](const Segment& s) { return s.x1 != s.x2 || s.y1 != s.y2; });
  EXPECT_EQ(static_cast<std::size_t>(drawn), pic.segments.size());
  if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  std::string out;
  EXPECT_EQ(render_postscript(ps, file("pbso4.png"), out), 0) << out;
  if (!have_program("hp2xx")) GTEST_SKIP() << "hp2xx is not installed";
  int st = -1;
  out = command_output("hp2xx -q -m png -f " + file("pbso4_hpgl.png").string() + " " + file("pbso4.hpg").string(), &st);
  EXPECT_EQ(st, 0) << out;
}

// F0 paracetamol: one comment per drawing bond; wherever two bonds cross
// in projection (numpy, from the projected centres), the rear one leaves
// the crossing out and the front one is drawn through it.
TEST_F(PictureExport, F0SticksInterruptEveryRearBond) {
  SceneSpec desc;
  std::string error;
  ASSERT_TRUE(testkit::f0_scene(desc, error)) << error;
  // The identity view (the ring seen nearly flat: no bonds cross), then
  // the view turned 90 degrees about y, where they do.
  const std::vector<float> turned = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  for (int view = 0; view < 2; ++view) {
    if (view == 1) {
      testkit::close_scene();
      desc.view_rows = turned;
    }
    build(desc, "f0");
    ASSERT_GT(drawbonds.nbond, 10);
    listing_.reset();
    listing_ = std::make_unique<Listing>(tmp_->path);
    ASSERT_EQ(export_structure(7, 20), 0);
    if (view == 0) EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     2.748"));
    const PostScript pic = read_postscript(file("f0.ps").string());
    const auto bonds = groups_with(pic, "bond: ");
    ASSERT_EQ(static_cast<int>(bonds.size()), drawbonds.nbond);
    std::string list;
    std::map<std::string, const Group*> by_pair;
    for (int b = 1; b <= drawbonds.nbond; ++b) {
      const auto& t = drawbonds.bond[static_cast<std::size_t>(b)];
      list += std::to_string(t[0]) + "-" + std::to_string(t[1]) + ",";
      by_pair[std::to_string(t[0]) + "-" + std::to_string(t[1])] = bonds[static_cast<std::size_t>(b - 1)];
    }
    std::string args = "f0 " + std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt " + list;
    if (view == 1) args += " 0,0,1,0,1,0,-1,0,0";
    const auto oracle = run_oracle(args);
    ASSERT_EQ(oracle.count("scale"), 1u) << "the oracle did not run";
    if (view == 0) EXPECT_EQ(oracle.find("scale")->second.at(0), "2.748");
    EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :" + std::string(10 - oracle.find("scale")->second.at(0).size(), ' ') +
                              oracle.find("scale")->second.at(0)));
    // Every bond drawn between its atoms' centres (numpy); in the turned
    // view the ring is seen edge-on and nearer bonds on one line hide
    // parts of the farther ones.
    std::map<int, std::pair<double, double>> centre;
    for (auto [it, end] = oracle.equal_range("centre"); it != end; ++it)
      centre[std::stoi(it->second[0])] = {num(it->second, 1), num(it->second, 2)};
    for (const auto& [pair, g] : by_pair) {
      if (view == 1) break;
      const int i = std::stoi(pair.substr(0, pair.find('-'))), j = std::stoi(pair.substr(pair.find('-') + 1));
      ASSERT_FALSE(g->segments.empty()) << pair;
      for (int a : {i, j}) {
        double best = 1e9;
        for (const Segment& s : g->segments)
          best = std::min({best, std::hypot(s.x1 - centre[a].first, s.y1 - centre[a].second),
                           std::hypot(s.x2 - centre[a].first, s.y2 - centre[a].second)});
        EXPECT_LT(best, 0.01) << pair << " at atom " << a;
      }
    }
    const auto crossings = oracle.equal_range("cross");
    if (view == 1) EXPECT_GE(std::distance(crossings.first, crossings.second), 1) << "no crossing to check";
    for (auto it = crossings.first; it != crossings.second; ++it) {
      const auto& v = it->second;
      const Group* rear = by_pair.at(v[0]);
      const Group* front = by_pair.at(v[1]);
      const double x = num(v, 2), y = num(v, 3);
      double rear_d = 1e9, front_d = 1e9;
      for (const Segment& s : rear->segments) rear_d = std::min(rear_d, distance_to_segment(s, x, y));
      for (const Segment& s : front->segments) front_d = std::min(front_d, distance_to_segment(s, x, y));
      EXPECT_GT(rear_d, 0.5) << "rear " << v[0] << " at the crossing with " << v[1];
      EXPECT_LT(front_d, 0.01) << "front " << v[1] << " at the crossing with " << v[0];
    }
    if (!have_program("gs")) continue;
    std::string out;
    EXPECT_EQ(render_postscript(file("f0.ps"), file("f0_" + std::to_string(view) + ".png"), out), 0) << out;
  }
}

// The pass plan: preview only writes no file; file and preview writes the
// file and runs the screen pass; the viewer's label road writes nothing to
// the listing and fills the label table.
TEST_F(PictureExport, PassPlanOfTheCodes) {
  SceneSpec desc = four_atoms();
  desc.labels = 1;
  build(desc);
  ASSERT_EQ(export_structure(7, 10), 0);
  EXPECT_FALSE(fs::exists(file("scene.ps")));
  EXPECT_TRUE(exportstate.notice.empty());
  EXPECT_TRUE(exportstate.file.empty());
  EXPECT_FALSE(listing_->has(" Structure plotting"));
  EXPECT_TRUE(listing_->contains(" Drawing scale on display (cm/A) :"));

  listing_.reset();
  listing_ = std::make_unique<Listing>(tmp_->path);
  ASSERT_EQ(export_structure(7, 30), 0);
  EXPECT_TRUE(fs::exists(file("scene.ps")));
  EXPECT_EQ(exportstate.file, file("scene.ps").string());
  const auto lines = listing_->lines();
  const auto ps = std::find(lines.begin(), lines.end(), " Drawing scale on file.PS (cm/A) :     2.747");
  ASSERT_NE(ps, lines.end());
  EXPECT_TRUE(std::any_of(ps, lines.end(), [](const std::string& l) { return l.rfind(" Drawing scale on display", 0) == 0; }));
  EXPECT_EQ(read_postscript(file("scene.ps").string()).lines.back(), "showpage");
  EXPECT_EQ(read_postscript(file("scene.ps").string()).texts.size(), 4u);

  listing_.reset();
  listing_ = std::make_unique<Listing>(tmp_->path);
  runstate.winwidth = 760;
  runstate.winheight = 628;
  viewxform.label_positions = {};
  ASSERT_EQ(draw_view_on_screen(), 0);
  EXPECT_TRUE(listing_->lines().empty());
  for (int i = 1; i <= 4; ++i) {
    const auto& e = viewxform.label_positions[static_cast<std::size_t>(i)];
    EXPECT_GT(e[0], 0.0f) << i;
    EXPECT_LT(e[0], 1.0f) << i;
    EXPECT_GT(e[1], 0.0f) << i;
    EXPECT_LT(e[1], 1.0f) << i;
  }
  EXPECT_EQ(viewxform.label_positions[5], (std::array<float, 2>{0.0f, 0.0f}));
  // c1 has a bond to the right: its label is not in the first position;
  // c2's bond leaves to the left: first position, h/2 right of its centre.
  const float W = 760.0f / 628.0f * 18.0f;
  const float sx = 0.9f * 18.0f / 6.2251f;  // cm per A on the screen
  EXPECT_NEAR(viewxform.label_positions[2][0] * W, W / 2 + 3.0f * sx + 0.1f, 2e-3);
  EXPECT_NEAR(viewxform.label_positions[2][1] * 18.0f, 9.0f, 2e-3);
  runstate.winwidth = 760;
}

// Rods and Van der Waals are not drawn by the export: no file, no drawing.
TEST_F(PictureExport, RodsAndVanDerWaalsMakeNoDrawing) {
  for (int style : {2, 7}) {
    SceneSpec desc = four_atoms();
    desc.plot_style = style;
    build(desc);
    EXPECT_EQ(export_structure(7, 20), -1) << style;
    EXPECT_FALSE(fs::exists(file("scene.ps")));
    EXPECT_TRUE(listing_->contains("Export not supported for this plot style"));
    // The package itself returns at once for them.
    EXPECT_EQ(draw_view_to_plot_file(1), 0);
    EXPECT_FALSE(listing_->has(" Structure plotting"));
    testkit::close_scene();
  }
}

// Every style the export draws ends its picture, the thermal ellipsoids
// included, in both formats.
TEST_F(PictureExport, EveryDrawnStyleEndsItsPicture) {
  SceneSpec desc = four_atoms();
  desc.plot_style = 8;
  build(desc);
  ASSERT_EQ(export_structure(8, 20), 0);
  EXPECT_TRUE(fs::exists(file("scene.hpg")));
  EXPECT_FALSE(exportstate.notice.empty());
  for (int style : {1, 3, 9, 4, 5, 6, 8}) {
    viewopt.plot_style = style;
    ASSERT_EQ(export_structure(7, 20), 0) << style;
    EXPECT_EQ(read_postscript(file("scene.ps").string()).lines.back(), "showpage") << style;
  }
}

// A missing prologue fails the export: the message, no notice, no file
// left, nothing created in the configuration folder.
TEST_F(PictureExport, MissingPrologueFailsTheExport) {
  build(four_atoms());
  const fs::path cfg = tmp_->path / "cfg";
  fs::create_directories(cfg);
  filenames.data_path[kDataPs] = (cfg / "Pulvixan.ps").string();
  EXPECT_EQ(export_structure(7, 20), -1);
  EXPECT_TRUE(listing_->contains(" Open error, code ="));
  EXPECT_TRUE(exportstate.notice.empty());
  EXPECT_TRUE(exportstate.file.empty());
  EXPECT_FALSE(fs::exists(file("scene.ps")));
  EXPECT_FALSE(io::is_open(iounits.export_unit));
  EXPECT_TRUE(fs::is_empty(cfg));
}

// A failed picture export leaves an older file of that name whole: the
// picture is written to a temporary file that only a complete drawing
// puts in place.
TEST_F(PictureExport, FailedExportKeepsAnOlderPicture) {
  build(four_atoms());
  {
    std::ofstream old(file("scene.ps"));
    old << "%!PS an older picture\n";
  }
  const fs::path cfg = tmp_->path / "cfg";
  fs::create_directories(cfg);
  filenames.data_path[kDataPs] = (cfg / "Pulvixan.ps").string();
  EXPECT_EQ(export_structure(7, 20), -1);
  std::ifstream in(file("scene.ps"));
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "%!PS an older picture");
  for (const auto& e : fs::directory_iterator(file("scene.ps").parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".pulx-"), std::string::npos) << e.path();
}

// Labels with a backslash render: the string keeps it, doubled ("C\"
// alone would escape the closing parenthesis).
TEST_F(PictureExport, BackslashLabelRenders) {
  SceneSpec desc = four_atoms();
  desc.labels = 1;
  build(desc);
  dispmodel.label[1] = {'c', '\\', '1', ' ', ' ', ' ', ' ', ' '};
  dispmodel.label[2] = {'c', '\\', ' ', ' ', ' ', ' ', ' ', ' '};
  ASSERT_EQ(export_structure(7, 20), 0);
  const PostScript pic = read_postscript(file("scene.ps").string());
  for (const char* shown : {"(C\\\\1)  show", "(C\\\\)  show"})
    EXPECT_TRUE(std::any_of(pic.lines.begin(), pic.lines.end(),
                            [&](const std::string& l) { return l.find(shown) != std::string::npos; }))
        << shown;
  if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  std::string out;
  EXPECT_EQ(render_postscript(file("scene.ps"), file("scene.png"), out), 0) << out;
  EXPECT_TRUE(out.empty()) << out;
}

// One colour for the drawing, the display colours put back afterwards.
TEST_F(PictureExport, OneColourOutputRestoresTheColours) {
  build(four_atoms());
  const auto colours = dispmodel.colour;
  const auto species = viewopt.species_colours;
  ASSERT_EQ(export_structure(7, 21), 0);
  EXPECT_EQ(dispmodel.colour, colours);
  EXPECT_EQ(viewopt.species_colours, species);
  EXPECT_TRUE(fs::exists(file("scene.ps")));
}

// With a hidden display point the records of the file pass are fewer than
// the viewer's points: labels held by the viewer still go to their own
// atoms' stored positions.
TEST_F(PictureExport, HeldLabelPositionsFollowTheirAtoms) {
  SceneSpec desc = four_atoms();
  desc.labels = 1;
  build(desc);
  dispmodel.radius[1] = -dispmodel.radius[1];
  viewxform.label_flag = 1;
  viewxform.label_positions[1] = {0.1f, 0.1f};
  viewxform.label_positions[2] = {0.3f, 0.4f};
  viewxform.label_positions[3] = {0.5f, 0.6f};
  viewxform.label_positions[4] = {0.7f, 0.8f};
  ASSERT_EQ(export_structure(7, 20), 0);
  const PostScript pic = read_postscript(file("scene.ps").string());
  std::map<std::string, std::pair<double, double>> at;
  for (const Text& t : pic.texts) at[t.text] = {t.x, t.y};
  ASSERT_EQ(at.size(), 3u);
  EXPECT_FALSE(at.count("C1"));
  EXPECT_NEAR(at["C2"].first, 0.3 * 277, 1e-3);
  EXPECT_NEAR(at["C2"].second, 0.4 * 190, 1e-3);
  EXPECT_NEAR(at["C4"].first, 0.7 * 277, 1e-3);
  EXPECT_NEAR(at["C4"].second, 0.8 * 190, 1e-3);
}

// List 5 keeps the model's displacement coefficients of an anisotropic
// atom, converted from the quadratic form the viewer holds (which stays as
// it was); a bare "h" label drops them.
TEST_F(PictureExport, DrawingListHoldsTheModelsCoefficients) {
  build(four_atoms());
  const float b[6] = {0.004f, 0.001f, 0.0005f, 0.006f, -0.0008f, 0.005f};  // b11, 2 b12, 2 b13, b22, 2 b23, b33
  Mat3 t{};
  const int idx[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q) at(t, p, q) = b[idx[p - 1][q - 1]] / 19.73921f / (p == q ? 1.0f : 2.0f);
  Mat3 mot{};
  transpose_3x3(cellaxes.mo, mot);
  Mat3 form{};
  ASSERT_TRUE(invert_3x3(multiply_3x3(multiply_3x3(cellaxes.mo, t), mot), form));
  for (float& x : form) x /= viewopt.ellipsoid_scale;
  for (int i : {1, 3}) {
    atomextras.aniso[static_cast<std::size_t>(i)] = form;
    atomextras.bsave[static_cast<std::size_t>(i)] = 2.0f;
  }
  dispmodel.label[3] = {'h', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  ASSERT_EQ(export_structure(7, 20), 0);
  const int first = drawlist.head + kDrawingHeadWords;
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(store.r(static_cast<std::size_t>(first + rec::kTensor + k)), b[k], 2e-6) << k;
    EXPECT_EQ(store.r(static_cast<std::size_t>(first + 2 * rec::kLength + rec::kTensor + k)), 0.0f) << k;
  }
  EXPECT_EQ(atomextras.aniso[1], form);
  EXPECT_EQ(store.r(static_cast<std::size_t>(drawlist.head + 10)), 4.0f);
  EXPECT_EQ(store.r(static_cast<std::size_t>(drawlist.head + 1)), 5.0f);
}

}  // namespace
}  // namespace pulx
