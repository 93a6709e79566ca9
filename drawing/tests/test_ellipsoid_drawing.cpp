// Thermal-ellipsoid drawings (Ellipsoids) through File > Export, in
// process: the structure model's dispatcher, the installed drawing
// service, the plot file read back.  The figures come from an independent
// numpy computation (tools/oracles/drawing_ellipsoids_numpy.py, fixture
// drawing/tests/fixtures/ellipsoid_scenes.txt): the scale, the projected
// outline of an anisotropic atom, its three principal sections with their
// tangent points and front halves, the great circles of an isotropic
// atom.  The labels of the ball and ellipsoid styles, and the viewer's
// label placement, are tested here too.  The files are rendered with
// Ghostscript when it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using P2 = std::array<double, 2>;

constexpr double kTol = 0.05;  // mm

// A centred conic a x^2 + 2 b x y + c y^2 = 1 (mm^-2) about (cx, cy).
struct Conic {
  double cx = 0, cy = 0, a = 0, b = 0, c = 0;
  // The point's distance from the conic along the ray from the centre (mm).
  double off(const P2& p) const {
    const double x = p[0] - cx, y = p[1] - cy, r = std::hypot(x, y);
    if (r == 0) return 1e9;
    const double ux = x / r, uy = y / r;
    return r - 1.0 / std::sqrt(a * ux * ux + 2 * b * ux * uy + c * uy * uy);
  }
  double value(const P2& p) const {
    const double x = p[0] - cx, y = p[1] - cy;
    return a * x * x + 2 * b * x * y + c * y * y;
  }
};
struct Atom {
  double x = 0, y = 0, z = 0, r = 0;
};
struct Section {
  Conic conic;
  P2 t1{}, t2{}, front{};
};
struct Outline {
  Conic conic;
  double major = 0, minor = 0, angle = 0;
};
struct Scene {
  std::string scale;
  double biso_c1 = 0;
  std::array<double, 6> u{};
  std::map<std::string, Atom> atoms;
  std::map<std::string, Outline> outlines;
  std::vector<Section> sections;            // of the anisotropic atom c1
  std::vector<std::array<P2, 2>> segments;  // its edge-on sections
  std::vector<Conic> spheres;               // c2's great circles
  std::vector<std::array<double, 2>> sphere_axes;
};

Scene oracle_scene(const std::string& name) {
  Scene s;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/drawing/tests/fixtures/ellipsoid_scenes.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string scene, key, label;
    w >> scene >> key;
    if (scene != name) continue;
    if (key == "scale") {
      w >> s.scale;
    } else if (key == "biso") {
      w >> label >> s.biso_c1;
    } else if (key == "u") {
      w >> label;
      for (double& v : s.u) w >> v;
    } else if (key == "atom") {
      Atom a;
      w >> label >> a.x >> a.y >> a.z >> a.r;
      s.atoms[label] = a;
    } else if (key == "outline") {
      Outline o;
      w >> label >> o.conic.cx >> o.conic.cy >> o.major >> o.minor >> o.angle >> o.conic.a >> o.conic.b >> o.conic.c;
      s.outlines[label] = o;
    } else if (key == "section") {
      Section x;
      int k = 0;
      w >> label >> k >> x.conic.a >> x.conic.b >> x.conic.c >> x.t1[0] >> x.t1[1] >> x.t2[0] >> x.t2[1] >> x.front[0] >>
          x.front[1];
      const Conic& o = s.outlines.at(label).conic;
      x.conic.cx = o.cx;
      x.conic.cy = o.cy;
      if (label == "c1") s.sections.push_back(x);
    } else if (key == "segment") {
      int k = 0;
      std::array<P2, 2> g{};
      w >> label >> k >> g[0][0] >> g[0][1] >> g[1][0] >> g[1][1];
      if (label == "c1") s.segments.push_back(g);
    } else if (key == "sphere") {
      Conic c;
      int k = 0;
      double major = 0, minor = 0;
      w >> label >> k >> c.a >> c.b >> c.c >> major >> minor;
      const Atom& a = s.atoms.at(label);
      c.cx = a.x;
      c.cy = a.y;
      s.spheres.push_back(c);
      s.sphere_axes.push_back({major, minor});
    }
  }
  return s;
}

std::string atom_of(const Group& g) {
  std::string t = g.comment.substr(7, 8);
  return t.substr(0, t.find(' '));
}

std::vector<P2> points_of(const Group& g) {
  std::vector<P2> p;
  for (const Segment& s : g.segments) {
    p.push_back({s.x1, s.y1});
    p.push_back({s.x2, s.y2});
  }
  return p;
}

// The pieces of a path: runs of segments each starting where the one
// before ended.
std::vector<std::vector<Segment>> pieces_of(const Group& g) {
  std::vector<std::vector<Segment>> out;
  for (const Segment& s : g.segments) {
    if (out.empty() || std::hypot(out.back().back().x2 - s.x1, out.back().back().y2 - s.y1) > 1e-3) out.emplace_back();
    out.back().push_back(s);
  }
  return out;
}

// The "atom : <label>" blocks in file order.
std::vector<const Group*> blocks_of(const PostScript& pic, const std::string& label) {
  std::vector<const Group*> out;
  for (const Group* g : groups_with(pic, "atom : "))
    if (atom_of(*g) == label) out.push_back(g);
  return out;
}

// A label box from the anchor of its "show" record: L h - h / 3 wide
// and h high (mm).
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  std::array<Segment, 4> edges() const {
    return {Segment{x, y, x + w, y}, Segment{x + w, y, x + w, y + h}, Segment{x + w, y + h, x, y + h},
            Segment{x, y + h, x, y}};
  }
};
Box label_box(const Text& t) {
  const double h = 2.0, len = static_cast<double>(t.text.size());
  return {t.x, t.y, len * h - h / 3.0, h};
}

bool segments_meet(const Segment& p, const Segment& q) {
  const double dpx = p.x2 - p.x1, dpy = p.y2 - p.y1, dqx = q.x2 - q.x1, dqy = q.y2 - q.y1;
  const double d = dqx * dpy - dqy * dpx;
  if (std::fabs(d) < 1e-12) return false;
  const double ex = q.x1 - p.x1, ey = q.y1 - p.y1;
  const double s = (dqx * ey - dqy * ex) / d, t = (dpx * ey - dpy * ex) / d;
  return s > 0 && s < 1 && t > 0 && t < 1;
}

bool box_meets_segment(const Box& b, const Segment& s) {
  for (const Segment& e : b.edges())
    if (segments_meet(e, s)) return true;
  return false;
}

// Whether a box and a filled conic region overlap (sampled along the box
// edges, 0.05 mm apart).
bool box_meets_conic(const Box& b, const Conic& c) {
  for (const Segment& e : b.edges()) {
    const double len = std::hypot(e.x2 - e.x1, e.y2 - e.y1);
    const int n = static_cast<int>(len / 0.05) + 1;
    for (int k = 0; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      if (c.value({e.x1 + t * (e.x2 - e.x1), e.y1 + t * (e.y2 - e.y1)}) < 1.0) return true;
    }
  }
  return false;
}

// A coordinate as the PostScript file writes it (F10.4).
std::string ff_mm(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%10.4f", v);
  return b;
}

Conic circle(const Atom& a) { return {a.x, a.y, 1.0 / (a.r * a.r), 0.0, 1.0 / (a.r * a.r)}; }

class EllipsoidExport : public ::testing::Test {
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
    testkit::close_scene();
    std::string error;
    ASSERT_TRUE(testkit::build_scene(desc, tmp_->path.string(), name, error)) << error;
  }
  fs::path file(const std::string& name) const { return tmp_->path / name; }
  void render(const std::string& name) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed: the file was not rendered";
    std::string out;
    EXPECT_EQ(render_postscript(file(name + ".ps"), file(name + ".png"), out), 0) << out;
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_GT(fs::file_size(file(name + ".png")), 0u);
  }
  // The one-atom scene of the oracle: c1 anisotropic, c2 bonded to it,
  // o1 and o2 apart; Ellipsoids, labels on, cell edges off.
  static SceneSpec one_atom_scene(const Scene& s) {
    SceneSpec desc;
    desc.atoms = {{"c", 0.5, 0.5, 0.5, s.biso_c1, s.u},
                  {"c", 0.64, 0.5, 0.5, 3.0, {}},
                  {"o", 0.9, 0.8, 0.5, 3.0, {}},
                  {"o", 0.1, 0.2, 0.5, 3.0, {}}};
    desc.bonds = {{1, 2}};
    desc.plot_style = 8;
    desc.labels = 1;
    return desc;
  }

  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<Listing> listing_;
};

// Which oracle section a drawn path follows: the one whose conic holds
// all its points (-1 when none does).
int section_of(const std::vector<P2>& pts, const std::vector<Section>& sections) {
  for (std::size_t k = 0; k < sections.size(); ++k) {
    double worst = 0;
    for (const P2& p : pts) worst = std::max(worst, std::fabs(sections[k].conic.off(p)));
    if (worst < kTol) return static_cast<int>(k);
  }
  return -1;
}

// The angle (degrees) the drawn segments of a path subtend at the centre.
double degrees_drawn(const Group& g, const Conic& c) {
  double sum = 0;
  for (const Segment& seg : g.segments) {
    double d = std::atan2(seg.y2 - c.cy, seg.x2 - c.cx) - std::atan2(seg.y1 - c.cy, seg.x1 - c.cx);
    while (d > M_PI) d -= 2 * M_PI;
    while (d < -M_PI) d += 2 * M_PI;
    sum += std::fabs(d);
  }
  return sum * 180.0 / M_PI;
}

// Which side of the line from the centre through p1 a point lies on.
double side(const Conic& c, const P2& p1, const P2& q) {
  return (p1[0] - c.cx) * (q[1] - c.cy) - (p1[1] - c.cy) * (q[0] - c.cx);
}

// One anisotropic atom c1 (U turned 30 degrees about (1, 1, 1)), bonded to
// the isotropic c2, with o1 and o2 apart: the outline is the projection
// of v^T U^-1 v = c^2, the three principal sections are drawn on their
// front halves from tangent point to tangent point, the octant is hatched
// inside the outline, and the label keeps clear of the band and of the
// neighbours' circles.
TEST_F(EllipsoidExport, OneAnisotropicAtom) {
  const Scene s = oracle_scene("one");
  ASSERT_EQ(s.sections.size(), 3u) << "no oracle fixture";
  EXPECT_EQ(s.scale, "2.676");
  const Outline& out = s.outlines.at("c1");
  EXPECT_NEAR(out.conic.cx, 138.5, 1e-4);
  EXPECT_NEAR(out.conic.cy, 95.0, 1e-4);
  EXPECT_NEAR(out.major, 8.119, 1e-3);
  EXPECT_NEAR(out.minor, 4.403, 1e-3);
  EXPECT_NEAR(out.angle, 18.05, 1e-2);
  build(one_atom_scene(s));
  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     2.676"));
  const PostScript pic = read_postscript(file("scene.ps").string());
  ASSERT_TRUE(pic.ok);
  EXPECT_EQ(pic.lines.back(), "showpage");

  // Five blocks per atom: outline, three principal ellipses, shading.
  for (const char* a : {"c1", "c2", "o1", "o2"}) EXPECT_EQ(blocks_of(pic, a).size(), 5u) << a;
  const auto c1 = blocks_of(pic, "c1");
  ASSERT_EQ(c1.size(), 5u);

  // The outline: every drawn point on numpy's ellipse; the band hides a
  // short arc of it only.
  const auto outline = points_of(*c1[0]);
  ASSERT_FALSE(outline.empty());
  for (const P2& p : outline) EXPECT_NEAR(out.conic.off(p), 0.0, kTol) << p[0] << " " << p[1];
  const double drawn = degrees_drawn(*c1[0], out.conic);
  EXPECT_GT(drawn, 300.0);
  EXPECT_LT(drawn, 359.0) << "c2's band hides nothing of c1's outline";

  // The principal ellipses: each path on one of numpy's sections (all
  // three met), its ends at the section's tangent points on the outline,
  // its points on the front half.
  std::set<int> met;
  for (int k = 1; k <= 3; ++k) {
    const auto pts = points_of(*c1[static_cast<std::size_t>(k)]);
    ASSERT_FALSE(pts.empty()) << "principal ellipse " << k;
    const int which = section_of(pts, s.sections);
    ASSERT_GE(which, 0) << "principal ellipse " << k << " lies on no section of numpy";
    met.insert(which);
    const Section& sec = s.sections[static_cast<std::size_t>(which)];
    const auto pieces = pieces_of(*c1[static_cast<std::size_t>(k)]);
    const P2 first{pieces.front().front().x1, pieces.front().front().y1};
    const P2 last{pieces.back().back().x2, pieces.back().back().y2};
    for (const P2& end : {first, last}) {
      EXPECT_NEAR(out.conic.off(end), 0.0, kTol) << "an end off the outline";
      EXPECT_LT(std::min(std::hypot(end[0] - sec.t1[0], end[1] - sec.t1[1]),
                         std::hypot(end[0] - sec.t2[0], end[1] - sec.t2[1])),
                kTol)
          << "principal ellipse " << k << " ends at " << end[0] << " " << end[1];
    }
    EXPECT_GT(std::hypot(first[0] - last[0], first[1] - last[1]), 1.0);
    const double front = side(sec.conic, sec.t1, sec.front);
    for (const P2& p : pts) EXPECT_GT(side(sec.conic, sec.t1, p) * front, -kTol * 8.0) << "back half drawn";
  }
  EXPECT_EQ(met.size(), 3u);

  // The shading: after its line width, inside the outline; semi-axes and
  // hatch lines drawn.
  const auto thin = std::find(pic.lines.begin(), pic.lines.end(), "  0.1 mm setlinewidth");
  ASSERT_NE(thin, pic.lines.end());
  const auto hatch = points_of(*c1[4]);
  EXPECT_GE(c1[4]->segments.size(), 10u);
  for (const P2& p : hatch) EXPECT_LT(out.conic.value(p), 1.0 + 0.02) << p[0] << " " << p[1];

  // The label: clear of the band's drawn lines and of the neighbours.
  const auto label = std::find_if(pic.texts.begin(), pic.texts.end(), [](const Text& t) { return t.text == "C1"; });
  ASSERT_NE(label, pic.texts.end());
  EXPECT_NE(std::find(pic.lines.begin(), pic.lines.end(),
                      " " + ff_mm(label->x) + ff_mm(label->y) + " M (C1)  show"),
            pic.lines.end());
  const Box box = label_box(*label);
  for (const Group* g : groups_with(pic, "bond: "))
    for (const Segment& seg : g->segments) EXPECT_FALSE(box_meets_segment(box, seg)) << "label on the band";
  for (const char* n : {"c2", "o1", "o2"}) EXPECT_FALSE(box_meets_conic(box, circle(s.atoms.at(n)))) << n;
  EXPECT_FALSE(box_meets_conic(box, out.conic)) << "label on its own ellipsoid";
  // It had to turn: its first box lies on the band.
  EXPECT_GT(label->y, 95.0 + 0.5);
  render("scene");
}

// The isotropic c2 of the same scene: its principal ellipses are the great
// circles normal to the fixed triad, semi-axes R and R |u_z| (R x 0.5,
// R x 0.4331, R x 0.75).
TEST_F(EllipsoidExport, IsotropicAtomShowsTheTriadsGreatCircles) {
  const Scene s = oracle_scene("one");
  ASSERT_EQ(s.spheres.size(), 3u) << "no oracle fixture";
  const double big_r = s.atoms.at("c2").r;
  const double ratio[3] = {0.5, 0.4331, 0.75};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(s.sphere_axes[static_cast<std::size_t>(k)][0], big_r, 1e-3);
    EXPECT_NEAR(s.sphere_axes[static_cast<std::size_t>(k)][1], big_r * ratio[k], 2e-3);
  }
  build(one_atom_scene(s));
  ASSERT_EQ(export_structure(7, 20), 0);
  const PostScript pic = read_postscript(file("scene.ps").string());
  const auto c2 = blocks_of(pic, "c2");
  ASSERT_EQ(c2.size(), 5u);
  for (const P2& p : points_of(*c2[0])) EXPECT_NEAR(circle(s.atoms.at("c2")).off(p), 0.0, kTol);
  std::set<int> met;
  for (int k = 1; k <= 3; ++k) {
    const auto pts = points_of(*c2[static_cast<std::size_t>(k)]);
    ASSERT_FALSE(pts.empty());
    for (std::size_t q = 0; q < 3; ++q) {
      double worst = 0;
      for (const P2& p : pts) worst = std::max(worst, std::fabs(s.spheres[q].off(p)));
      if (worst < kTol) met.insert(static_cast<int>(q));
    }
  }
  EXPECT_EQ(met.size(), 3u);
}

// U = diag(0.04, 0.01, 0.0225) along the drawing's axes, through the
// whole road: the outline has the semi-axes 1.5382 s 0.2 and 1.5382 s 0.1
// (not the circle of the first), the first two principal sections are
// segments along x and y through the centre, the third is the outline and
// is not drawn again; the hatch lines run along x only (the triple whose
// section is edge-on draws none).  A hydrogen atom keeps only its outline.
TEST_F(EllipsoidExport, AxisAlignedEllipsoidAndHydrogen) {
  const Scene s = oracle_scene("aligned");
  ASSERT_EQ(s.segments.size(), 2u) << "no oracle fixture";
  const Outline& out = s.outlines.at("c1");
  const double sigma = 26.76;  // mm per A
  EXPECT_NEAR(out.major, 1.5382 * sigma * 0.2, 2e-3);
  EXPECT_NEAR(out.minor, 1.5382 * sigma * 0.1, 2e-3);
  SceneSpec desc = one_atom_scene(s);
  desc.atoms.push_back({"h", 0.3, 0.75, 0.5, 1.0, {}});
  build(desc);
  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     " + s.scale));
  const PostScript pic = read_postscript(file("scene.ps").string());
  const auto c1 = blocks_of(pic, "c1");
  ASSERT_EQ(c1.size(), 5u);
  for (const P2& p : points_of(*c1[0])) EXPECT_NEAR(out.conic.off(p), 0.0, kTol);
  EXPECT_GT(degrees_drawn(*c1[0], out.conic), 300.0);
  // Two sections are straight pieces on numpy's segments, each reaching
  // an end (the band covers the other end of the one along x); the third
  // is the outline and is not drawn again.  (Through the coefficients the
  // tensor carries rounding noise off the diagonal, so the axes come in the
  // eigenvalue solver's order, not always x, y, z.)
  std::set<std::size_t> met;
  int empty = 0;
  for (int k = 1; k <= 3; ++k) {
    const Group& g = *c1[static_cast<std::size_t>(k)];
    if (g.segments.empty()) {
      ++empty;
      continue;
    }
    for (std::size_t q = 0; q < 2; ++q) {
      const auto& e = s.segments[q];
      const Segment line{e[0][0], e[0][1], e[1][0], e[1][1]};
      bool on = true;
      for (const P2& p : points_of(g)) on = on && distance_to_segment(line, p[0], p[1]) < kTol;
      if (!on) continue;
      met.insert(q);
      bool reaches = false;
      for (const P2& p : points_of(g))
        for (const P2& end : e) reaches = reaches || std::hypot(p[0] - end[0], p[1] - end[1]) < kTol;
      EXPECT_TRUE(reaches) << "segment " << q;
    }
  }
  EXPECT_EQ(met.size(), 2u);
  EXPECT_EQ(empty, 1) << "the section that is the outline is drawn again";
  // The shading: the semi-axes along x and y through the centre, the
  // hatch lines of the one quarter section that faces the viewer, all
  // parallel to one of them and inside the outline.
  ASSERT_FALSE(c1[4]->segments.empty());
  int horizontal = 0, vertical = 0;
  for (const Segment& g : c1[4]->segments) {
    const bool h = std::fabs(g.y1 - g.y2) < 1e-3, v = std::fabs(g.x1 - g.x2) < 1e-3;
    EXPECT_TRUE(h || v) << g.x1 << " " << g.y1 << " " << g.x2 << " " << g.y2;
    const bool axis = (h && std::fabs(g.y1 - 95.0) < 1e-3) || (v && std::fabs(g.x1 - 138.5) < 1e-3);
    if (!axis) (h ? horizontal : vertical) += 1;
    for (const P2& p : {P2{g.x1, g.y1}, P2{g.x2, g.y2}}) EXPECT_LT(out.conic.value(p), 1.0 + 0.02);
  }
  EXPECT_GE(horizontal + vertical, 4);
  EXPECT_EQ(std::min(horizontal, vertical), 0);
  // Hydrogen: its outline, nothing else.
  const auto h1 = blocks_of(pic, "h1");
  ASSERT_EQ(h1.size(), 1u);
  EXPECT_FALSE(h1[0]->segments.empty());
  render("scene");
}

// A small atom straight behind a large one: its outline lies wholly inside
// the nearer outline, so its principal ellipses (kind -10), its semi-axes
// and its hatching are left out with its outline; moved clear of the large
// atom it shows them all.
TEST_F(EllipsoidExport, AtomBehindANearerOutlineShowsNothing) {
  for (double x : {0.5, 0.2}) {
    SceneSpec desc;
    desc.atoms = {{"c", x, 0.5, 0.4, 1.0, {}}, {"c", 0.5, 0.5, 0.6, 8.0, {}}};
    desc.plot_style = 8;
    desc.cell_edges = 0;
    build(desc);
    ASSERT_EQ(export_structure(7, 20), 0);
    const PostScript pic = read_postscript(file("scene.ps").string());
    const auto back = blocks_of(pic, "c1"), front = blocks_of(pic, "c2");
    ASSERT_EQ(front.size(), 5u);
    for (const Group* g : front) EXPECT_FALSE(g->segments.empty()) << x;
    std::size_t drawn = 0;
    for (const Group* g : back) drawn += g->segments.empty() ? 0 : 1;
    if (x == 0.5) EXPECT_EQ(drawn, 0u) << "an atom hidden whole shows parts";
    else EXPECT_EQ(drawn, 5u);
  }
}

// F0 paracetamol with every atom anisotropic, U = (B / 8 pi^2) diag(1.4,
// 0.8, 0.8) in the viewer's Cartesian frame: thirteen outlines on numpy's
// projections, and thirteen labels none of which crosses another or a
// drawn band line.
TEST_F(EllipsoidExport, F0ParacetamolEllipsoidsWithLabels) {
  SceneSpec desc;
  std::string error;
  ASSERT_TRUE(testkit::f0_scene(desc, error)) << error;
  const Scene s = oracle_scene("f0");
  ASSERT_EQ(s.outlines.size(), 13u) << "no oracle fixture";
  const double u0 = 3.0 / (8.0 * M_PI * M_PI);
  for (auto& a : desc.atoms) a.u = {1.4 * u0, 0.8 * u0, 0.8 * u0, 0.0, 0.0, 0.0};
  desc.plot_style = 8;
  desc.labels = 1;
  build(desc, "f0");
  ASSERT_EQ(export_structure(7, 20), 0);
  EXPECT_TRUE(listing_->has(" Drawing scale on file.PS (cm/A) :     " + s.scale));
  const PostScript pic = read_postscript(file("f0.ps").string());
  std::map<std::string, const Group*> outline_block;
  for (const Group* g : groups_with(pic, "atom : ")) outline_block.emplace(atom_of(*g), g);
  ASSERT_EQ(outline_block.size(), 13u);
  std::set<std::string> matched;
  for (const auto& [label, g] : outline_block) {
    const auto pts = points_of(*g);
    ASSERT_FALSE(pts.empty()) << label;
    // The oracle numbers the atoms: the block is matched by its centre.
    const Outline* best = nullptr;
    double worst_best = 1e9;
    for (const auto& [n, o] : s.outlines) {
      double worst = 0;
      for (const P2& p : pts) worst = std::max(worst, std::fabs(o.conic.off(p)));
      if (worst < worst_best) {
        worst_best = worst;
        best = &o;
        if (worst < kTol) matched.insert(n);
      }
    }
    ASSERT_NE(best, nullptr);
    EXPECT_LT(worst_best, kTol) << label;
  }
  EXPECT_EQ(matched.size(), 13u);
  // The labels.
  ASSERT_EQ(pic.texts.size(), 13u);
  std::vector<Box> boxes;
  for (const Text& t : pic.texts) boxes.push_back(label_box(t));
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    for (std::size_t b = a + 1; b < boxes.size(); ++b) {
      const Box& p = boxes[a];
      const Box& q = boxes[b];
      const bool overlap = p.x < q.x + q.w - 0.01 && q.x < p.x + p.w - 0.01 && p.y < q.y + q.h - 0.01 &&
                           q.y < p.y + p.h - 0.01;
      EXPECT_FALSE(overlap) << pic.texts[a].text << " and " << pic.texts[b].text;
    }
    for (const Group* g : groups_with(pic, "bond: "))
      for (const Segment& seg : g->segments)
        EXPECT_FALSE(box_meets_segment(boxes[a], seg)) << pic.texts[a].text << " on " << g->comment;
  }
  EXPECT_EQ(groups_with(pic, "bond: ").size(), static_cast<std::size_t>(drawbonds.nbond));
  render("f0");
}

// The viewer's label placement (code -1) for Sticks & Balls and for
// Ellipsoids on F0: one table entry per display point, fractions in
// (0, 1); nothing on the listing, no file.  An isolated atom's label
// stands r + h to the right of it: one carbon alone fills 0.9 of the 18 cm
// screen height with its sphere (box 4 sqrt(U)), so r = 0.9 x 1.5382 x 18 / 4
// cm, and its label's anchor is (W / 2 + r + 0.2, 9) cm.
TEST_F(EllipsoidExport, ViewerLabelPlacement) {
  SceneSpec desc;
  std::string error;
  ASSERT_TRUE(testkit::f0_scene(desc, error)) << error;
  runstate.winwidth = 760;
  runstate.winheight = 628;
  for (int style : {4, 8}) {
    desc.plot_style = style;
    desc.labels = 1;
    build(desc, "f0");
    viewxform.label_positions.fill({0.0f, 0.0f});
    const std::size_t before = listing_->lines().size();
    EXPECT_EQ(draw_view_on_screen(), 0) << style;
    EXPECT_EQ(listing_->lines().size(), before) << style;
    for (int i = 1; i <= 13; ++i) {
      const auto& e = viewxform.label_positions[static_cast<std::size_t>(i)];
      EXPECT_TRUE(e[0] > 0.0f && e[0] < 1.0f && e[1] > 0.0f && e[1] < 1.0f) << style << " point " << i;
    }
    EXPECT_EQ(viewxform.label_positions[14], (std::array<float, 2>{0.0f, 0.0f}));
    std::set<std::pair<float, float>> distinct;
    for (int i = 1; i <= 13; ++i)
      distinct.insert({viewxform.label_positions[static_cast<std::size_t>(i)][0],
                       viewxform.label_positions[static_cast<std::size_t>(i)][1]});
    EXPECT_EQ(distinct.size(), 13u);
  }
  for (const auto& entry : fs::directory_iterator(tmp_->path))
    EXPECT_NE(entry.path().extension(), ".ps") << entry.path();

  const double width = 760.0 / 628.0 * 18.0, r = 0.9 * 1.5382 * 18.0 / 4.0;
  for (int style : {4, 8}) {
    SceneSpec one;
    one.atoms = {{"c", 0.5, 0.5, 0.5, 4.0, {}}};
    one.plot_style = style;
    one.cell_edges = 0;
    build(one, "one");
    viewxform.label_positions.fill({0.0f, 0.0f});
    EXPECT_EQ(draw_view_on_screen(), 0);
    EXPECT_NEAR(viewxform.label_positions[1][0], (width / 2.0 + r + 0.2) / width, 1e-5) << style;
    EXPECT_NEAR(viewxform.label_positions[1][1], 0.5, 1e-5) << style;
  }
}

// Placement mode 0: the viewer holds the positions; the export draws the
// labels where the table says and computes none.
TEST_F(EllipsoidExport, HeldLabelPositionsAreDrawnWhereTheTableSays) {
  const Scene s = oracle_scene("one");
  for (int style : {4, 8}) {
    SceneSpec desc = one_atom_scene(s);
    desc.plot_style = style;
    build(desc);
    viewxform.label_flag = 1;
    for (int i = 1; i <= 4; ++i) viewxform.label_positions[static_cast<std::size_t>(i)] = {0.1f * i, 0.5f};
    ASSERT_EQ(export_structure(7, 20), 0);
    const PostScript pic = read_postscript(file("scene.ps").string());
    ASSERT_EQ(pic.texts.size(), 4u);
    const char* names[4] = {"C1", "C2", "O1", "O2"};
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(pic.texts[static_cast<std::size_t>(i - 1)].text, names[i - 1]);
      EXPECT_NEAR(pic.texts[static_cast<std::size_t>(i - 1)].x, 27.7 * i, 1e-3);
      EXPECT_NEAR(pic.texts[static_cast<std::size_t>(i - 1)].y, 95.0, 1e-3);
    }
    viewxform.label_flag = 0;
  }
}

}  // namespace
}  // namespace pulx
