// Coordination polyhedra in the viewer, in process: the face finder
// against scipy's convex hull (tools/oracles/polyhedra_faces_scipy.py),
// the box, the rock-salt octahedra copied over the box against gemmi's
// operators (tools/oracles/polyhedra_box_gemmi.py), the shading, and the
// polyhedra mode with its limits.  The model is put into the blocks by the
// model test kit and made into display points by the viewer's routines;
// drawing requests go to the recording gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/tests/listing_capture.h"
#include "core/fixed_format.h"
#include "core/run_blocks.h"
#include "core/testkit/recording_gateway.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_handlers.h"
#include "model/pick_state.h"
#include "model/view_commands.h"
#include "model/viewer_services.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;
using testkit::RecordingGateway;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
std::string src(const std::string& rel) { return std::string(PULX_SOURCE_DIR) + "/" + rel; }

// --- the scipy oracle ---------------------------------------------------------------

struct Shape {
  std::string name;
  std::vector<std::array<double, 3>> frac;
  std::set<std::vector<int>> faces;
};

std::vector<Shape> read_shapes(std::array<double, 6>& cell) {
  std::ifstream in(src("model/tests/data/polyhedra_faces_scipy.txt"));
  std::vector<Shape> out;
  std::string word;
  while (in >> word) {
    if (word == "cell") {
      for (double& c : cell) in >> c;
    } else if (word == "shape") {
      Shape s;
      int n = 0, f = 0;
      in >> s.name >> n >> f;
      for (int i = 0; i < n; ++i) {
        std::array<double, 3> p{};
        in >> p[0] >> p[1] >> p[2];
        s.frac.push_back(p);
      }
      std::string line;
      std::getline(in, line);
      for (int k = 0; k < f; ++k) {
        std::getline(in, line);
        std::istringstream ls(line.substr(5));
        std::vector<int> v;
        int x = 0;
        while (ls >> x) v.push_back(x);
        s.faces.insert(v);
      }
      out.push_back(s);
    }
  }
  return out;
}

void set_cell(const std::array<double, 6>& c) {
  cellmet.a = static_cast<float>(c[0]);
  cellmet.b = static_cast<float>(c[1]);
  cellmet.c = static_cast<float>(c[2]);
  cellmet.alpha = static_cast<float>(c[3]);
  cellmet.beta = static_cast<float>(c[4]);
  cellmet.gamma = static_cast<float>(c[5]);
}

class PolyhedraGeometry : public test::ListingTest {
 protected:
  void SetUp() override {
    test::ListingTest::SetUp();
    reset_polyhedra();
  }
  void TearDown() override {
    reset_polyhedra();
    reset_cellmet();
    test::ListingTest::TearDown();
  }
};

// Each shape's faces equal Qhull's merged facets, each found once; each
// face's vertices come in boundary order (every turn the same way).
TEST_F(PolyhedraGeometry, FaceFinderAgreesWithConvexHull) {
  std::array<double, 6> cell{};
  const auto shapes = read_shapes(cell);
  ASSERT_EQ(shapes.size(), 6u) << "fixture model/tests/data/polyhedra_faces_scipy.txt";
  set_cell(cell);
  polyhedra_box_and_matrix();
  struct Expect {
    const char* name;
    int faces;
    std::multiset<int> sizes;
  };
  const std::vector<Expect> table{{"octahedron", 8, {3, 3, 3, 3, 3, 3, 3, 3}},
                                  {"cube", 6, {4, 4, 4, 4, 4, 4}},
                                  {"tetrahedron", 4, {3, 3, 3, 3}},
                                  {"square_pyramid", 5, {3, 3, 3, 3, 4}},
                                  {"trigonal_prism", 5, {3, 3, 4, 4, 4}},
                                  {"coplanar_four", 1, {4}}};
  for (const auto& e : table) {
    SCOPED_TRACE(e.name);
    const auto it = std::find_if(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.name == e.name; });
    ASSERT_NE(it, shapes.end());
    find_polyhedron_faces(it->frac);
    const PolyGeom& g = polygeom;
    ASSERT_EQ(g.nfaces, e.faces);
    std::set<std::vector<int>> found;
    std::multiset<int> sizes;
    for (int f = 1; f <= g.nfaces; ++f) {
      std::vector<int> v(g.face[ux(f)].begin() + 1, g.face[ux(f)].begin() + 1 + g.face_count[ux(f)]);
      sizes.insert(g.face_count[ux(f)]);
      // Boundary order: the Cartesian turns between successive sides all
      // point the same way.
      std::vector<std::array<double, 3>> c;
      for (int p : v) {
        const auto& x = it->frac[ux(p - 1)];
        const auto& m = g.m;
        c.push_back({m[0] * x[0] + m[3] * x[1] + m[6] * x[2], m[1] * x[0] + m[4] * x[1] + m[7] * x[2],
                     m[2] * x[0] + m[5] * x[1] + m[8] * x[2]});
      }
      std::array<double, 3> first{};
      for (std::size_t k = 0; k < c.size(); ++k) {
        const auto& a = c[k];
        const auto& b = c[(k + 1) % c.size()];
        const auto& d = c[(k + 2) % c.size()];
        const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{d[0] - b[0], d[1] - b[1], d[2] - b[2]};
        const std::array<double, 3> t{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        if (k == 0) first = t;
        EXPECT_GT(t[0] * first[0] + t[1] * first[1] + t[2] * first[2], 0.0) << "face " << f << " turn " << k;
      }
      std::sort(v.begin(), v.end());
      EXPECT_TRUE(found.insert(v).second) << "face found twice";
    }
    EXPECT_EQ(found, it->faces);
    EXPECT_EQ(sizes, e.sizes);
  }
  // The coplanar face is found from the triple (1, 2, 3): its first three
  // boundary vertices include 1 and the face is the only one.
  EXPECT_EQ(polygeom.face[1][1], 1);

  // 97 vertices: the message, no faces.
  std::vector<std::array<double, 3>> many;
  for (int k = 0; k < 97; ++k) many.push_back({0.1 * std::cos(k), 0.1 * std::sin(k), 0.001 * k});
  find_polyhedron_faces(many);
  EXPECT_EQ(polygeom.nfaces, 0);
  EXPECT_TRUE(listing_has("Too much atoms in this polyhedron    97"));
}

// The box reaches 2.8 A beyond the cell; translations per axis are the
// truncation of (max - min + 1.0001); an angle within 0.01 degree of 90
// is 90 exactly.
TEST_F(PolyhedraGeometry, BoxTranslationsAndMatrix) {
  struct Row {
    std::array<double, 6> cell;
    double min_a, max_a;
    int ntrans_a;
  };
  const std::vector<Row> rows{{{5.64, 5.64, 5.64, 90, 90, 90}, -0.49645, 1.49645, 2},
                              {{5.6, 7.0, 8.0, 90, 90, 90}, -0.5, 1.5, 3},
                              {{2.0, 7.0, 8.0, 90, 90, 90}, -1.4, 2.4, 4}};
  for (const auto& r : rows) {
    set_cell(r.cell);
    polyhedra_box_and_matrix();
    EXPECT_NEAR(polygeom.box_min[0], r.min_a, 5e-6);
    EXPECT_NEAR(polygeom.box_max[0], r.max_a, 5e-6);
    EXPECT_EQ(polygeom.ntrans[0], r.ntrans_a) << r.cell[0];
  }
  set_cell({6, 7, 8, 89.995, 90.0, 90.004});
  polyhedra_box_and_matrix();
  EXPECT_EQ(polygeom.m[1], 0.0);  // a cos gamma
  EXPECT_EQ(polygeom.m[7], 0.0);  // c cos alpha
  EXPECT_DOUBLE_EQ(polygeom.m[8], 8.0);
  set_cell({6, 7, 8, 80, 95, 100});
  polyhedra_box_and_matrix();
  // The columns of M have the cell edges' lengths and angles.
  auto col = [](int j) {
    return std::array<double, 3>{polygeom.m[ux(3 * j)], polygeom.m[ux(3 * j + 1)], polygeom.m[ux(3 * j + 2)]};
  };
  auto dotp = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  EXPECT_NEAR(std::sqrt(dotp(col(2), col(2))), 8.0, 1e-5);
  EXPECT_NEAR(dotp(col(1), col(2)) / (7.0 * 8.0), std::cos(80.0 * M_PI / 180.0), 1e-6);
  EXPECT_NEAR(dotp(col(0), col(2)) / (6.0 * 8.0), std::cos(95.0 * M_PI / 180.0), 1e-6);
  EXPECT_NEAR(dotp(col(0), col(1)) / (6.0 * 7.0), std::cos(100.0 * M_PI / 180.0), 1e-6);
}

// Shade levels: 0 for a face turned squarely to the viewer, INT(90 s + 10)
// otherwise, 10 for a face turned from the light; the fill index.
TEST(PolyhedraShading, LevelsAndFillColour) {
  struct Row {
    std::array<float, 3> n;
    int level;
  };
  const float r3 = 1.0f / std::sqrt(3.0f);
  const std::vector<Row> rows{{{0, 0, 1}, 0},
                              {{0, 0.004f, 0.999992f}, 0},
                              {{0.61234856f, 0.35355f, 0.7071f}, 99},
                              {{-0.9f, -0.3f, 0.3162f}, 10},
                              {{-0.6f, 0.0f, 0.8f}, 10 + static_cast<int>(90.0f * (0.8f * 0.7071f - 0.6f * 0.61234856f))},
                              {{r3, r3, r3}, static_cast<int>(90.0f * (0.61234856f + 0.35355f + 0.7071f) * r3 + 10.0f)}};
  for (const auto& r : rows) EXPECT_EQ(polyhedron_shade_level(r.n), r.level) << r.n[0] << " " << r.n[1];
  EXPECT_EQ(polyhedron_fill_colour(0, 5, 3), 3);
  EXPECT_EQ(polyhedron_fill_colour(10, 5, 3), 16 + 3);   // NINT(0.5) = 1
  EXPECT_EQ(polyhedron_fill_colour(96, 5, 3), 5 * 16 + 3);
  EXPECT_EQ(polyhedron_fill_colour(29, 5, 2), 1 * 16 + 2);  // NINT(1.45)
}

// --- rock salt in the viewer ---------------------------------------------------------

ModelFixture rock_salt() {
  ModelFixture fx;
  fx.cell = {5.64, 5.64, 5.64, 90, 90, 90};
  fx.symbol = "f m 3 m";
  fx.content = {{"na", 4}, {"cl", 4}};
  fx.atoms = {ModelAtom{1, 0.0, 0.0, 0.0}, ModelAtom{2, 0.5, 0.0, 0.0}};
  return fx;
}

std::vector<std::array<double, 3>> gemmi_centres(const char* file = "model/tests/data/rocksalt_centres_gemmi.txt") {
  std::ifstream in(src(file));
  std::string w;
  int n = 0;
  in >> w >> w >> w >> w >> n;
  std::vector<std::array<double, 3>> out(ux(n));
  for (auto& p : out) in >> p[0] >> p[1] >> p[2];
  return out;
}

// The vertex choice answers by a script: the answer and, when given, the
// rows to tick (else the rows ticked stay).
struct ChoiceScript {
  std::vector<int> answers;
  std::vector<std::string> titles, texts;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> tick;  // rows to tick; empty keeps the ticks
  std::string tick_prefix = "Cl";  // else: the rows of these atoms ticked (the user's choice)
  int calls = 0;
};
ChoiceScript g_choice;
int scripted_choice(const std::string& title, const std::string& text, const std::vector<std::string>& rows,
                    std::vector<int>& ticked, int) {
  g_choice.titles.push_back(title);
  g_choice.texts.push_back(text);
  g_choice.rows.push_back(rows);
  if (!g_choice.tick.empty()) {
    ticked = g_choice.tick;
  } else if (!g_choice.tick_prefix.empty() && title == "Select atoms") {
    ticked.clear();
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (rows[r].rfind(g_choice.tick_prefix, 0) == 0) ticked.push_back(static_cast<int>(r) + 1);
  }
  const int k = g_choice.calls++;
  return k < static_cast<int>(g_choice.answers.size()) ? g_choice.answers[ux(k)] : 1;
}

class PolyhedraMode : public test::ListingTest {
 protected:
  void SetUp() override {
    test::ListingTest::SetUp();
    keep_run_ = runstate;
    reset_view_blocks();
    reset_display_model();
    reset_atom_extras();
    reset_polyhedra();
    pickstate = PickState{};
    g_choice = ChoiceScript{};
    polyhedra_hooks() = PolyhedraHooks{};
    polyhedra_hooks().choose_atoms = scripted_choice;
  }
  void TearDown() override {
    polyhedra_hooks() = PolyhedraHooks{};
    runstate = keep_run_;
    reset_view_blocks();
    reset_display_model();
    reset_polyhedra();
    pickstate = PickState{};
    bondlist = BondList{};
    test::ListingTest::TearDown();
  }
  void load(const ModelFixture& fx) {
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, src("data"), error)) << error;
    reset_display_model();
    viewopt.species_colours[1] = 4;
    viewopt.species_colours[2] = 6;
    viewer_cell_matrices();
    display_operators();
    for (int i = 1; i <= static_cast<int>(natom()); ++i) make_display_point(i);
    dispmodel.nmodel = dispmodel.ndisp;
    add_cell_box();
    bondlist.bonds.clear();
    bondlist.count = 0;
    build_draw_bonds(1);
    viewxform.matrix = identity_3x3();
    viewxform.window = {0, 0, 400, 300};
    apply_view_and_fit();
    // The shell of the Drawing Options: 0.2 of a cell, widened to 0.5 in
    // the polyhedra mode, so that Na at the origin has its six Cl.
    viewopt.default_margins = {0.2f, 0.2f, 0.2f};
    viewopt.margins = viewopt.default_margins;
  }
  // AddPol on point p, answered by the script.
  void add_at(int p) {
    pickstate.npick = 1;
    pickstate.pick[1] = p;
    add_polyhedron_at_pick();
  }
  int na_points_in_display() {
    int n = 0;
    for (int i = 1; i <= dispmodel.ndisp; ++i)
      if (dispmodel.species[ux(i)] == 1) ++n;
    return n;
  }
  RunState keep_run_;
};

// The headline: octahedra around Na built, copied over the box (14, as
// gemmi's operators give), 112 triangle records, drawn shaded.
TEST_F(PolyhedraMode, RockSaltOctahedraOverTheBox) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(viewopt.margins[0], 0.5f);
  add_at(1);
  ASSERT_EQ(g_choice.calls, 1);
  EXPECT_EQ(g_choice.titles[0], "Select atoms");
  EXPECT_EQ(g_choice.texts[0], "Select the vertices(atoms) of\nthe polyhedron around Na1");
  ASSERT_EQ(polytable.npoly, 1);
  ASSERT_EQ(polytable.last[1] - polytable.first[1] + 1, 6);
  // The six vertices are Cl at 2.82 A from the origin.
  for (int v = polytable.first[1]; v <= polytable.last[1]; ++v) {
    const auto& x = polytable.vertex_xyz[ux(v)];
    EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) * 5.64, 2.82, 1e-4);
    EXPECT_EQ(polytable.vertex_atom[ux(v)], 2);
  }
  EXPECT_EQ(polyset.nrecords, 8);  // the preview: one octahedron
  EXPECT_TRUE(listing_has("Polyhedron around Na1  in box-0.49645-0.49645-0.49645 1.49645 1.49645 1.49645"));

  gw.clear();
  build_polyhedra_display();
  EXPECT_EQ(polyset.polyhedra_mode, 0);
  EXPECT_EQ(viewopt.plot_style, kStylePolyhedra);
  ASSERT_EQ(polygeom.centres.size(), 14u);
  EXPECT_EQ(polyset.nrecords, 112);
  auto centres = polygeom.centres;
  std::sort(centres.begin(), centres.end());
  const auto oracle = gemmi_centres();
  ASSERT_EQ(oracle.size(), 14u);
  for (std::size_t k = 0; k < 14; ++k)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(centres[k][ux(j)], oracle[k][ux(j)], 1e-6) << k;
  // 112 filled triangles, each followed by its outline in colour 0.
  const auto polys = gw.of(15);
  EXPECT_EQ(polys.size(), 112u);
  EXPECT_EQ(gw.count(14), 112);
  // The display holds the vertex points: 14 x 6 Cl less the shared ones.
  EXPECT_EQ(dispmodel.ndisp, polygeom.npoints);
  // Its listing line (2I5, 3F10.4): number, count, Cartesian x, y, z.
  const auto& f1 = polygeom.p[1];
  const double a = 5.64;
  EXPECT_TRUE(listing_has(ff::i(1, 5) + ff::i(polygeom.npoints, 5) + ff::f(a * f1[0], 10, 4) +
                          ff::f(a * f1[1], 10, 4) + ff::f(a * f1[2], 10, 4)));
}

// In the picture: with the view along [111], the faces normal to it take
// level 0 (the base colour 1 of polyhedron 1); a hidden Cl removes every
// triangle that uses it.
TEST_F(PolyhedraMode, ShadingInThePictureAndHiddenVertices) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  // The view turned so that [111] points at the viewer.
  const float r2 = std::sqrt(2.0f), r3 = std::sqrt(3.0f), r6 = std::sqrt(6.0f);
  Mat3 v{};
  // Rows: x' = (1,-1,0)/r2, y' = (1,1,-2)/r6, z' = (1,1,1)/r3 (column order).
  at(v, 1, 1) = 1 / r2, at(v, 1, 2) = -1 / r2, at(v, 1, 3) = 0;
  at(v, 2, 1) = 1 / r6, at(v, 2, 2) = 1 / r6, at(v, 2, 3) = -2 / r6;
  at(v, 3, 1) = 1 / r3, at(v, 3, 2) = 1 / r3, at(v, 3, 3) = 1 / r3;
  viewxform.matrix = v;
  viewopt.perspective_distance = 2.0e7f;
  gw.clear();
  build_polyhedra_display();
  const auto polys = gw.of(15);
  ASSERT_EQ(polys.size(), 112u);
  int base = 0;
  for (const auto& p : polys) {
    EXPECT_EQ(p.colour % 16, 1);  // polyhedron 1 takes colour slot 1
    if (p.colour == 1) ++base;
  }
  EXPECT_EQ(base, 28);  // two faces of each of the 14 octahedra
  // Hiding one vertex point removes its triangles.
  int uses = 0;
  const int hidden = 1;
  for (int r = 1; r <= polyset.nrecords; ++r) {
    const auto& rec = polyset.record[ux(r)];
    std::set<int> pts;
    for (int k = 0; k < 3; ++k) {
      const auto& e = polyset.edge[ux(std::abs(rec[ux(k)]))];
      pts.insert(e[0]);
      pts.insert(e[1]);
    }
    if (pts.count(hidden)) ++uses;
  }
  ASSERT_GT(uses, 0);
  dispmodel.radius[hidden] = -std::fabs(dispmodel.radius[hidden]);
  gw.clear();
  draw_structure(1);
  EXPECT_EQ(static_cast<int>(gw.of(15).size()), 112 - uses);
}

// Cancelling the vertex choice leaves the table as before; deleting every
// polyhedron returns to the defining state with an empty table.
TEST_F(PolyhedraMode, CancelAndDeleteAll) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  ASSERT_EQ(polytable.npoly, 1);
  const PolyTable before = polytable;
  g_choice.answers = {1, 3};
  add_at(1);
  EXPECT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polytable.nvertices, before.nvertices);
  EXPECT_EQ(polytable.first[1], before.first[1]);
  EXPECT_EQ(polytable.last[1], before.last[1]);
  EXPECT_EQ(polyset.nrecords, 8);

  build_polyhedra_display();
  ASSERT_EQ(polyset.polyhedra_mode, 0);
  // DelPol: every polyhedron chosen.
  g_choice.tick = {1};
  g_choice.answers = {1, 1, 1};
  g_choice.calls = 1;
  delete_polyhedra();
  EXPECT_EQ(g_choice.titles.back(), "Delete Polyhedra");
  EXPECT_EQ(polytable.npoly, 0);
  EXPECT_EQ(polytable.nvertices, 0);
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(polyset.nrecords, 0);
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(dispmodel.ndisp, polyset.ndisp_at_start);
  // DelPol and DrawPoly with none: the warning, nothing else.
  delete_polyhedra();
  build_polyhedra_display();
  EXPECT_TRUE(has_message("No polyhedra defined !!"));
  EXPECT_EQ(polyset.polyhedra_mode, 1);
}

// Two polyhedra around symmetry-equivalent centres: every face coincides,
// so the records stay those of the first, in its colour.
TEST_F(PolyhedraMode, SharedFacesDrawnOnceInTheFirstColour) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  // A Na copy of the expansion (its source is Na1).
  int copy = 0;
  for (int i = 3; i <= dispmodel.ndisp && copy == 0; ++i)
    if (dispmodel.species[ux(i)] == 1) copy = i;
  ASSERT_GT(copy, 0);
  add_at(copy);
  ASSERT_EQ(polytable.npoly, 2);
  polytable.colour[1] = 3;
  polytable.colour[2] = 7;
  gw.clear();
  build_polyhedra_display();
  EXPECT_EQ(polyset.nrecords, 112);
  for (const auto& p : gw.of(15)) EXPECT_EQ(p.colour % 16, 3);
}

// Limits (mended): the 101st polyhedron is refused with the table
// unchanged; a view beyond mxt shows the message, goes back to the
// defining state with its polyhedra, and the program goes on.
TEST_F(PolyhedraMode, TableAndRecordLimits) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  for (int k = 1; k <= kMaxPolyhedra; ++k) add_at(1);
  ASSERT_EQ(polytable.npoly, kMaxPolyhedra);
  const PolyTable full = polytable;
  const int records = polyset.nrecords;
  add_at(1);
  EXPECT_EQ(polytable.npoly, kMaxPolyhedra);
  EXPECT_EQ(polytable.nvertices, full.nvertices);
  EXPECT_EQ(polyset.nrecords, records);
  EXPECT_TRUE(has_message("No more polyhedra: the table holds 100."));

  reset_polyhedra();
  load(rock_salt());
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  polyset.mxt = 50;
  build_polyhedra_display();
  EXPECT_TRUE(has_message("parameter mxt too low 50"));
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polyset.nrecords, 0);
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(dispmodel.ndisp, polyset.ndisp_at_start);
  EXPECT_GT(dispmodel.radius[1], 0.0f);  // Na1 drawn again
  polyset.mxt = 4000;
  build_polyhedra_display();
  EXPECT_EQ(polyset.nrecords, 112);
}

// The colour dialog's list (mended): 12 polyhedra give 12 sites of 14
// characters and 12 colours, the slots reused in turn.
TEST_F(PolyhedraMode, ColourListHoldsEveryPolyhedron) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  for (int k = 1; k <= 12; ++k) add_at(1);
  std::vector<int> colours;
  const std::string sites = polyhedra_site_list(colours);
  EXPECT_EQ(sites.size(), 12u * 14u);
  EXPECT_EQ(sites.substr(11 * 14, 14), "Na1           ");
  ASSERT_EQ(colours.size(), 12u);
  EXPECT_EQ(colours[10], 1);
  EXPECT_EQ(colours[11], 2);
  std::vector<int> chosen(12, 5);
  chosen[11] = 9;
  set_polyhedra_colours(chosen);
  EXPECT_EQ(polytable.colour[12], 9);
  EXPECT_EQ(polyset.polyhedra_mode, 0);
}

// Leaving the mode restores the style, labels, view distance and display.
TEST_F(PolyhedraMode, LeavingRestoresTheViewer) {
  load(rock_salt());
  RecordingGateway gw;
  viewopt.plot_style = kStyleSticks;
  viewopt.labels = 0;
  viewopt.perspective_distance = 150.0f;
  const int ndisp = dispmodel.ndisp;
  const auto radius = dispmodel.radius;
  enter_polyhedra_mode(0, kStyleSticks);
  add_at(1);
  build_polyhedra_display();
  ASSERT_NE(dispmodel.ndisp, ndisp);
  leave_polyhedra_mode();
  EXPECT_EQ(viewopt.plot_style, kStyleSticks);
  EXPECT_EQ(viewopt.labels, 0);
  EXPECT_EQ(viewopt.perspective_distance, 150.0f);
  EXPECT_EQ(dispmodel.ndisp, ndisp);
  for (int i = 1; i <= ndisp; ++i) {
    EXPECT_EQ(dispmodel.radius[ux(i)], radius[ux(i)]) << i;
    EXPECT_EQ(dispmodel.source[ux(i)], i);
  }
  EXPECT_EQ(viewopt.margins, viewopt.default_margins);
  EXPECT_EQ(polytable.nrecorded, -1);
  EXPECT_EQ(viewopt.polyhedra, 0);
}

// The AddPol road through the pick handlers: pick mode 30 with the
// services installed, a press on Na, OK (the pick list saved), the
// polyhedron at the pick; pick mode 30 again rebuilds every preview; the
// reset with n > 0 leaves the mode.
TEST_F(PolyhedraMode, AddPolThroughThePickHandlers) {
  load(rock_salt());
  RecordingGateway gw;
  const ViewerServices keep = viewer_services();
  install_polyhedra_services();
  enter_polyhedra_mode(0, kStyleSimple);
  draw_structure(1);
  set_pick_mode(30);
  int x = screenpts.screen[1][0], y = screenpts.screen[1][1];
  pick_info(x, y);
  ASSERT_EQ(pickstate.npick, 1);
  ASSERT_EQ(pickstate.pick[1], 1);
  EXPECT_EQ(do_pick_action(), 0);
  EXPECT_EQ(add_polyhedron_at_pick(), 1);
  ASSERT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polytable.last[1], 6);
  build_polyhedra_display();
  ASSERT_EQ(polyset.nrecords, 112);
  // AddPol again: back to the defining state with the preview of Na1.
  gw.clear();
  set_pick_mode(30);
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polyset.nrecords, 8);
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(gw.count(14), 8);  // the preview's outlines
  // The end of a drag rings the centre.
  gw.clear();
  view_drag_start(10, 10, 1);
  view_drag_motion(20, 10);
  view_drag_end(1);
  EXPECT_EQ(viewopt.labels, 1);
  // After the redraw's last flush: the filled disc and the ring (requests
  // 11 and 10) and the label.
  const auto& rec = gw.records();
  std::size_t last_flush = 0;
  for (std::size_t k = 0; k < rec.size(); ++k)
    if (rec[k].code == 1003) last_flush = k;
  int rings = 0;
  for (std::size_t k = last_flush + 1; k + 1 < rec.size(); ++k)
    if (rec[k].code == 11 && rec[k + 1].code == 10) ++rings;
  EXPECT_GE(rings, 1);
  reset_pick_and_redraw(1);
  EXPECT_EQ(polytable.npoly, 0);
  EXPECT_EQ(polyset.polyhedra_mode, 0);
  EXPECT_EQ(viewopt.polyhedra, 0);
  viewer_services() = keep;
}

// Exit with the polyhedra view shown: the model atoms come back before
// the commit (their labels, radii and positions).
TEST_F(PolyhedraMode, ExitRestoresTheModelAtoms) {
  load(rock_salt());
  RecordingGateway gw;
  const auto label1 = dispmodel.label[1];
  const float radius1 = dispmodel.radius[1];
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  build_polyhedra_display();
  ASSERT_NE(dispmodel.label[1], label1);  // point 1 is a Cl vertex now
  finalise_model_on_exit();
  EXPECT_EQ(dispmodel.ndisp, 2);
  EXPECT_EQ(dispmodel.label[1], label1);
  EXPECT_EQ(dispmodel.radius[1], radius1);
  EXPECT_EQ(viewopt.restricted_area, 0);
}

// The quick picture (mended): every visible triangle's three sides in one
// segment request, also beyond the 3333 triangles of a fixed list.
TEST_F(PolyhedraMode, QuickPictureHoldsEveryTriangle) {
  RecordingGateway gw;
  reset_display_model();
  const int n = 2500;
  dispmodel.ndisp = n;
  for (int i = 1; i <= n; ++i) {
    dispmodel.xyz[ux(i)] = {0.01f * i, 0.02f * (i % 7), 0.03f * (i % 5)};
    dispmodel.radius[ux(i)] = 0.3f;
    screenpts.screen[ux(i)] = {i % 400, i % 300, 4};
  }
  const int records = 4000;
  for (int r = 1; r <= records; ++r) {
    const int a = 1 + (r * 7) % (n - 2);
    polyset.record[ux(r)] = {add_unique_edge(a, a + 1), add_unique_edge(a + 1, a + 2), add_unique_edge(a, a + 2),
                             1000 + r};
    polyset.colour[ux(r)] = 1 + r % 9;
  }
  polyset.nrecords = records;
  dispmodel.radius[5] = -0.3f;  // hidden: its triangles are left out
  int hidden = 0;
  for (int r = 1; r <= records; ++r) {
    const int a = 1 + (r * 7) % (n - 2);
    if (a <= 5 && a + 2 >= 5) ++hidden;
  }
  draw_polyhedra_edges();
  ASSERT_EQ(gw.count(1001), 1);
  EXPECT_EQ(static_cast<int>(gw.of(1001)[0].segments.size()), 3 * (records - hidden));
  EXPECT_EQ(gw.of(1001)[0].n, 3 * (records - hidden));
}

// The vertex list's limit (mended): an AddPol beyond 4000 vertex entries is
// refused, the table unchanged; a drag in the polyhedra view draws the
// quick picture.
TEST_F(PolyhedraMode, VertexListLimitAndTheDragPicture) {
  load(rock_salt());
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  polytable.nvertices = kMaxVertexEntries - 3;
  polytable.last[1] = polytable.nvertices;
  add_at(1);
  EXPECT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polytable.nvertices, kMaxVertexEntries - 3);
  EXPECT_TRUE(has_message("No more polyhedra: the vertex list holds 4000 entries."));

  reset_polyhedra();
  load(rock_salt());
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  build_polyhedra_display();
  ASSERT_EQ(polyset.nrecords, 112);
  gw.clear();
  view_drag_start(100, 100, 1);
  view_drag_motion(110, 100);
  const auto quick = gw.of(1001);
  ASSERT_GE(quick.size(), 1u);
  EXPECT_EQ(quick.back().segments.size(), 3u * 112u);
  EXPECT_EQ(gw.count(15), 0);  // no filled faces while dragging
  gw.clear();
  view_drag_end(1);
  // The drag's style comes back as 3 (9 lies outside 1..8); the view
  // owned by the polyhedra draws them again.
  EXPECT_EQ(viewopt.saved_style, kStylePolyhedra);
  EXPECT_EQ(gw.count(15), 112);
}

// DelPol of the first of two polyhedra: the second moves down with its
// colour and the view is rebuilt.  Polyhedra chosen again while the mode
// is on keeps the save of the mode's start (leaving restores the model).
TEST_F(PolyhedraMode, DeleteOneAndEnterAgain) {
  load(rock_salt());
  RecordingGateway gw;
  const auto radius1 = dispmodel.radius[1];
  const auto label2 = dispmodel.label[2];
  enter_polyhedra_mode(0, kStyleSticks);
  add_at(1);
  add_at(1);
  polytable.colour[1] = 3;
  polytable.colour[2] = 7;
  build_polyhedra_display();
  g_choice.tick = {1};
  g_choice.answers.assign(10, 1);
  delete_polyhedra();
  ASSERT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polytable.colour[1], 7);
  EXPECT_EQ(polytable.first[1], 1);
  EXPECT_EQ(polytable.last[1], 6);
  EXPECT_EQ(polyset.nrecords, 112);
  EXPECT_EQ(polyset.polyhedra_mode, 0);
  // The plot style dialog's Polyhedra again, in the polyhedra view.
  enter_polyhedra_mode(0, kStyleSimple);
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(polytable.npoly, 1);
  leave_polyhedra_mode();
  EXPECT_EQ(viewopt.plot_style, kStyleSticks);
  EXPECT_EQ(dispmodel.ndisp, 2);
  EXPECT_EQ(dispmodel.radius[1], radius1);
  EXPECT_EQ(dispmodel.label[2], label2);
}

// Lone atoms (Draw Atoms on): an atom no polyhedron uses (K on 8c) gets a
// point record at each of its images in the box, as gemmi's operators
// place them; with Draw Atoms off only the triangles are made.
TEST_F(PolyhedraMode, LoneAtomImagesInTheBox) {
  ModelFixture fx = rock_salt();
  fx.content = {{"na", 4}, {"cl", 4}, {"k", 8}};
  fx.atoms.push_back(ModelAtom{3, 0.25, 0.25, 0.25});
  load(fx);
  RecordingGateway gw;
  enter_polyhedra_mode(0, kStyleSimple);
  add_at(1);
  ASSERT_EQ(polytable.last[1], 6);
  gw.clear();
  build_polyhedra_display();
  const auto oracle = gemmi_centres("model/tests/data/rocksalt_8c_images_gemmi.txt");
  ASSERT_EQ(oracle.size(), 64u);
  std::vector<std::array<double, 3>> lone;
  for (int r = 1; r <= polyset.nrecords; ++r) {
    const auto& rec = polyset.record[ux(r)];
    const auto& e = polyset.edge[ux(std::abs(rec[0]))];
    if (e[0] != e[1]) continue;
    EXPECT_EQ(polygeom.p_atom[ux(e[0])], 3);
    lone.push_back(polygeom.p[ux(e[0])]);
  }
  EXPECT_EQ(polyset.nrecords, 112 + 64);
  ASSERT_EQ(lone.size(), 64u);
  std::sort(lone.begin(), lone.end());
  for (std::size_t k = 0; k < 64; ++k)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(lone[k][ux(j)], oracle[k][ux(j)], 1e-6) << k;
  // The faces, and each lone atom as a shaded ball.
  EXPECT_EQ(gw.count(15), 112);
  EXPECT_EQ(gw.count(1002), 64);

  viewopt.draw_atoms = -1;
  build_polyhedra_display();
  EXPECT_EQ(polyset.nrecords, 112);
}

}  // namespace
}  // namespace pulx
