// The placement of tetrahedra and octahedra: the completion of a cation's
// polyhedron from two true vertices against an independent numpy
// construction and the true O sites of berlinite, cristobalite and rutile
// (tools/oracles/polyhedra_structures_fixture.py writes
// fixtures/placement.txt); registration, sharing, the contact limits and
// the orders of the trial and of the completion as a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_placement.h"
#include "polyhedra/profile_fom.h"
#include "polyhedra/tests/polyhedra_crystal.h"
#include "polyhedra/vertex_sharing.h"
#include "polyhedra/vertex_solvers.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::add_atom;
using testkit::request;
using testkit::set_crystal;
using P3 = std::array<float, 3>;

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_polyplace_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    runstate.gfxwanted = 0;
    reset_polyhedra_blocks();
    reset_module_arrays();
    reset_reflcnt();
    fouropts.default_b = 0.5f;
    testkit::set_five_point_pattern();
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_polyhedra_blocks();
    reset_module_arrays();
    reset_atom_model();
    reset_fouropts();
    fs::remove_all(dir_);
  }
  void tables() { alloc_polyhedra_tables(1); }
  P3 pos(int i) const {
    const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    return {a[0], a[1], a[2]};
  }
  float distance(const P3& a, const P3& b) const {
    float d = 0.0f;
    metric_distance(metric.g.data(), a.data(), b.data(), d);
    return d;
  }
  float degrees_at(const P3& c, const P3& a, const P3& b) const {
    float t = 0.0f;
    image_angle(metric.g.data(), a.data(), c.data(), b.data(), t);
    return t * 57.29578f;
  }
  // Fractional position of the Cartesian offset v from atom c.
  P3 at(int c, const float v[3]) const {
    float f[3];
    matrix_times_vector(orthmat.n.data(), v, f);
    const P3 p = pos(c);
    return {p[0] + f[0], p[1] + f[1], p[2] + f[2]};
  }
  // Vertices `which` (0-based) of the regular polyhedron about cation c, as
  // oxygen atoms registered with c; `sign` -1 inverts them through c.
  void give_vertices(int c, int kind, float d, const std::vector<int>& which, float sign = 1.0f) {
    float v[18];
    const float o[3] = {0, 0, 0};
    const int full = kind == 1 ? 4 : 6;
    if (kind == 1)
      tetrahedron_vertices(o, v, d);
    else
      octahedron_vertices(o, v, d, d);
    for (int k : which) {
      const float cart[3] = {sign * v[k], sign * v[full + k], sign * v[2 * full + k]};
      const P3 x = at(c, cart);
      const int a = add_atom("o", x[0], x[1], x[2]);
      ASSERT_TRUE(append_vertex(c, x.data(), a));
    }
  }
  fs::path dir_;
};

// ---------------------------------------------------------------------------

struct PlaceRow {
  std::string name, cation;
  int kind = 1;
  float d = 0;
  std::array<double, 6> cell{};
  P3 centre{};
  std::vector<P3> given, truth, built;
  std::vector<std::array<int, 2>> pairs;
};

std::vector<PlaceRow> place_rows() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/polyhedra/tests/fixtures/placement.txt");
  std::vector<PlaceRow> rows;
  std::string line;
  auto p3 = [](std::istringstream& s) {
    P3 p{};
    s >> p[0] >> p[1] >> p[2];
    return p;
  };
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    PlaceRow r;
    if (!(s >> key) || key != "place") continue;
    s >> r.name >> r.cation >> r.kind >> r.d;
    for (double& c : r.cell) s >> c;
    r.centre = p3(s);
    const int full = r.kind == 1 ? 4 : 6;
    for (int k = 0; k < 2; ++k) r.given.push_back(p3(s));
    for (int k = 0; k < full; ++k) r.truth.push_back(p3(s));
    for (int k = 0; k < full - 2; ++k) r.built.push_back(p3(s));
    for (int k = 0; k < full - 2; ++k) {
      std::array<int, 2> q{};
      s >> q[0] >> q[1];
      r.pairs.push_back(q);
    }
    rows.push_back(r);
  }
  return rows;
}

// In P 1, each cation with its two true vertices registered: the
// placement adds the others where the independent construction puts them,
// at d from the cation, at the ideal angles with the vertices they are
// built on, and near the true O sites (0.10 A; 0.31 A for rutile's
// distorted octahedron from an apical and an equatorial vertex).
TEST_F(Placement, CompletionFromTwoTrueVertices) {
  const std::vector<PlaceRow> rows = place_rows();
  ASSERT_EQ(rows.size(), 4u);
  for (const PlaceRow& r : rows) {
    SCOPED_TRACE(r.name + " " + r.cation);
    reset_polyhedra_blocks();
    set_crystal("p 1", r.cell, {{r.cation == "Ti" ? "ti" : r.cation == "Si" ? "si" : r.cation == "Al" ? "al" : "p", 0, 0, 0},
                               {"o", 0.5, 0.5, 0.5}});
    const std::string sp = r.cation == "Ti" ? "ti" : r.cation == "Si" ? "si" : r.cation == "Al" ? "al" : "p";
    const int c = add_atom(sp, r.centre[0], r.centre[1], r.centre[2]);
    request(r.kind, c, r.d, 0.2f, r.kind == 1 ? 0.13f : 0.17f);
    tables();
    for (const P3& g : r.given) {
      const int a = add_atom("o", g[0], g[1], g[2]);
      ASSERT_TRUE(append_vertex(c, g.data(), a));
    }
    int status = 0;
    if (r.kind == 1)
      place_tetrahedron(1, status);
    else
      place_octahedron(1, status);
    ASSERT_EQ(status, 0);
    const int full = r.kind == 1 ? 4 : 6;
    ASSERT_EQ(vcount(c), full);
    ASSERT_EQ(natom(), 1 + full);
    const float tolerance = r.name == "rutile" ? 0.31f : 0.10f;
    float farthest = 0.0f;
    for (int k = 0; k < full - 2; ++k) {
      const int atom = 4 + k;
      const P3 x = pos(atom);
      EXPECT_EQ(VERTAT(c, 3 + k), atom);
      EXPECT_LT(distance(x, r.built[static_cast<std::size_t>(k)]), 1e-3f) << "vertex " << 3 + k;
      EXPECT_NEAR(distance(x, r.centre), r.d, 1e-4f);
      const float ideal = r.kind == 1 ? 109.47f : 90.0f;
      for (int q : r.pairs[static_cast<std::size_t>(k)])
        EXPECT_NEAR(degrees_at(r.centre, x, vertex_position(c, q)), ideal, 0.01f) << "with vertex " << q;
      float nearest = 1e9f;
      for (const P3& t : r.truth) nearest = std::min(nearest, distance(x, t));
      farthest = std::max(farthest, nearest);
      EXPECT_LT(nearest, tolerance);
      // A new oxygen anion: code, height, B from the overall B, occupancy.
      EXPECT_EQ(atomlist.code[static_cast<std::size_t>(atom)], testkit::species_number("o") * 100 + 1);
      EXPECT_EQ(atomlist.coord[static_cast<std::size_t>(atom)][3], 101.0f * testkit::species_number("o") + 1.0f);
      EXPECT_EQ(atomlist.coord[static_cast<std::size_t>(atom)][4], 1.0f);
      EXPECT_EQ(biso(atom), 1.5f);
      EXPECT_EQ(addflag(atom), 1);
    }
    // Octahedra: every angle 90 or 180 degrees among the new vertices.
    if (r.kind == 2)
      for (int a = 3; a <= full; ++a)
        for (int b = a + 1; b <= full; ++b) {
          const float t = degrees_at(r.centre, vertex_position(c, a), vertex_position(c, b));
          EXPECT_NEAR(std::fabs(t - 135.0f), 45.0f, 0.01f) << a << " " << b;
        }
    std::cout << r.name << " " << r.cation << ": new vertices within " << farthest << " A of a true O\n";
  }
}

// ---------------------------------------------------------------------------

// Two tetrahedron cations 3.2 A apart with d = 1.6: the first anion built
// between them becomes the second cation's first vertex.
TEST_F(Placement, SharedFirstAnion) {
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  add_atom("si", 0.5, 0.5, 0.5);
  add_atom("si", 0.82, 0.5, 0.5);
  request(1, 1, 1.6f, 0.2f, 0.13f);
  request(1, 2, 1.6f, 0.2f, 0.13f);
  tables();
  int status = 0;
  place_tetrahedron(1, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(vcount(1), 4);
  ASSERT_EQ(vcount(2), 1);
  EXPECT_EQ(VERTAT(2, 1), 3);
  EXPECT_NEAR(distance(vertex_position(2, 1), pos(2)), 1.6f, 1e-4f);
  // The whole trial completes the second tetrahedron around the shared
  // corner: seven anions for two tetrahedra.
  complete_polyhedra_trial(1, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(vcount(2), 4);
  EXPECT_EQ(natom(), 2 + 7);
  for (int c : {1, 2})
    for (int k = 1; k <= 4; ++k) {
      EXPECT_NEAR(distance(vertex_position(c, k), pos(c)), 1.6f, 1e-4f);
      for (int l = k + 1; l <= 4; ++l)
        EXPECT_NEAR(degrees_at(pos(c), vertex_position(c, k), vertex_position(c, l)), 109.47f, 0.05f);
    }
  EXPECT_EQ(polysol.trial_evaluation, polystate.evaluations);
  EXPECT_GT(modelsnap.first_length, 0);
  EXPECT_EQ(std::string(atomlabels[9].data(), 2), "O7");
}

// An anion 0.3 A from its image under a twofold axis is moved onto the axis
// (occupancy 1/2); one 0.7 A away is not.  A cation on the axis takes an
// anion and its image as two vertices from one registration.
TEST_F(Placement, MergeOntoATwofoldAxisAndRegisteredImages) {
  set_crystal("p 1 2 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  struct Case {
    const char* name;
    float x;
    bool merged;
  } cases[] = {{"0.3 A from its image", 0.015f, true}, {"0.7 A from its image", 0.035f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_polyhedra_blocks();
    reset_atom_model();
    add_atom("si", 0.0, 0.46, 0.0);
    request(1, 1, 1.6f, 0.2f, 0.13f);
    tables();
    float x[3] = {c.x, 0.3f, 0.0f};
    const int a = append_oxygen_anion(x);
    ASSERT_EQ(a, 2);
    ASSERT_TRUE(append_vertex(1, x, a));
    int added = 0;
    register_tetrahedral_vertex(x, 1, 1, added);
    EXPECT_FLOAT_EQ(pos(2)[0], c.merged ? 0.0f : c.x);
    EXPECT_FLOAT_EQ(VERTXYZ(1, 1, 1), c.merged ? 0.0f : c.x);
    EXPECT_FLOAT_EQ(atomlist.coord[2][4], c.merged ? 0.5f : 1.0f);
    EXPECT_EQ(added, 0);
  }
  // A vertex making 109.47 degrees with its own twofold image.
  reset_polyhedra_blocks();
  reset_atom_model();
  add_atom("si", 0.0, 0.5, 0.0);
  request(1, 1, 1.6f, 0.2f, 0.13f);
  tables();
  const float d = 1.6f;
  float x[3] = {d * std::sqrt(2.0f / 3.0f) / 10.0f, 0.5f + d / std::sqrt(3.0f) / 10.0f, 0.0f};
  const int a = append_oxygen_anion(x);
  ASSERT_TRUE(append_vertex(1, x, a));
  int added = 0;
  register_tetrahedral_vertex(x, 1, 1, added);
  EXPECT_EQ(added, 1);
  ASSERT_EQ(vcount(1), 2);
  EXPECT_EQ(VERTAT(1, 2), a);
  EXPECT_NEAR(VERTXYZ(1, 2, 1), -x[0], 1e-6f);
  EXPECT_NEAR(degrees_at(pos(1), vertex_position(1, 1), vertex_position(1, 2)), 109.47f, 0.01f);
}

// The contact limit is 0.6 A, 0.4 with bridge requests; the vertex
// separation 0.6 and 0.5.
TEST_F(Placement, BridgeRequestsLowerTheContactLimit) {
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  for (int bridges : {0, 1}) {
    SCOPED_TRACE(bridges);
    reset_polyhedra_blocks();
    reset_atom_model();
    add_atom("si", 0.5, 0.5, 0.5);
    add_atom("o", 0.71, 0.5, 0.5);  // 0.5 A from the first vertex at (0.66, 0.5, 0.5)
    request(1, 1, 1.6f, 0.2f, 0.13f);
    polydir.nbridge = bridges;
    tables();
    EXPECT_EQ(contact_limit(), bridges ? 0.4f : 0.6f);
    EXPECT_EQ(separation_limit(), bridges ? 0.5f : 0.6f);
    int status = 0;
    place_tetrahedron(1, status);
    EXPECT_EQ(status, bridges ? 0 : -1);
    EXPECT_EQ(vcount(1), bridges ? 4 : 0);
  }
}

// A first vertex along z: the second is built in the plane x = 0.
TEST_F(Placement, FirstVertexAlongZ) {
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  add_atom("si", 0.5, 0.5, 0.5);
  request(1, 1, 1.6f, 0.2f, 0.13f);
  tables();
  const int a = add_atom("o", 0.5, 0.5, 0.66);
  const float v[3] = {0.5f, 0.5f, 0.66f};
  ASSERT_TRUE(append_vertex(1, v, a));
  int status = 0;
  place_tetrahedron(1, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(vcount(1), 4);
  EXPECT_NEAR(vertex_position(1, 2)[0], 0.5f, 1e-6f);  // Cartesian x = a x here
  for (int k = 2; k <= 4; ++k)
    EXPECT_NEAR(degrees_at(pos(1), vertex_position(1, 1), vertex_position(1, k)), 109.47f, 0.01f);
}

// The completion's order: most vertices first; a trans pair lowers an
// octahedron's key by 1; a placement that added vertices starts the order
// again; a tie between a tetrahedron and an octahedron goes to the
// octahedron in a tetrahedral pass; cations without vertices wait for the
// final pass.
TEST_F(Placement, CompletionOrder) {
  set_crystal("p 1", {40, 40, 40, 90, 90, 90}, {{"si", 0, 0, 0}, {"ti", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  {
    SCOPED_TRACE("trans pair after cis pair");
    add_atom("ti", 0.2, 0.2, 0.2);  // 1: trans, listed first
    add_atom("ti", 0.7, 0.7, 0.7);  // 2: cis
    request(2, 1, 2.0f, 0.2f, 0.17f);
    request(2, 2, 2.0f, 0.2f, 0.17f);
    tables();
    give_vertices(1, 2, 2.0f, {4, 5});
    give_vertices(2, 2, 2.0f, {0, 1});
    const int n0 = natom();
    int status = 0;
    complete_polyhedra(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(vcount(1), 6);
    EXPECT_EQ(vcount(2), 6);
    EXPECT_EQ(VERTAT(2, 3), n0 + 1);  // the cis octahedron first
  }
  {
    SCOPED_TRACE("a shared vertex moves a cation ahead");
    reset_polyhedra_blocks();
    reset_atom_model();
    add_atom("si", 0.3, 0.3, 0.3);  // A: three vertices
    add_atom("si", 0.7, 0.3, 0.3);  // B: two
    // C: opposite A's missing vertex, its tetrahedron A's inverted through
    // that vertex.
    float v[12];
    const float o[3] = {0, 0, 0};
    tetrahedron_vertices(o, v, 1.6f);
    const float u4[3] = {2.0f * v[3], 2.0f * v[7], 2.0f * v[11]};
    const P3 c = at(1, u4);
    add_atom("si", c[0], c[1], c[2]);
    for (int k = 1; k <= 3; ++k) request(1, k, 1.6f, 0.2f, 0.13f);
    tables();
    give_vertices(1, 1, 1.6f, {0, 1, 2});
    give_vertices(2, 1, 1.6f, {0, 1});
    give_vertices(3, 1, 1.6f, {0, 1}, -1.0f);
    const int n0 = natom();
    int status = 0;
    complete_polyhedra(status);
    ASSERT_EQ(status, 0);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(vcount(k), 4);
    EXPECT_EQ(VERTAT(1, 4), n0 + 1);
    EXPECT_EQ(VERTAT(3, 3), n0 + 1);  // A's new anion, shared
    EXPECT_EQ(VERTAT(3, 4), n0 + 2);  // C before B after the restart
    EXPECT_EQ(VERTAT(2, 3), n0 + 3);
  }
  {
    SCOPED_TRACE("tie in a tetrahedral pass");
    reset_polyhedra_blocks();
    reset_atom_model();
    add_atom("si", 0.2, 0.2, 0.2);
    add_atom("ti", 0.7, 0.7, 0.7);
    request(1, 1, 1.6f, 0.2f, 0.13f);
    request(2, 2, 2.0f, 0.2f, 0.17f);
    tables();
    give_vertices(1, 1, 1.6f, {0, 1, 2});
    give_vertices(2, 2, 2.0f, {0, 1, 4});
    const int n0 = natom();
    int status = 0;
    complete_polyhedra(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(VERTAT(2, 4), n0 + 1);  // the octahedron first
    EXPECT_EQ(vcount(1), 4);
    EXPECT_EQ(vcount(2), 6);
  }
  {
    SCOPED_TRACE("no vertex added in the passes");
    reset_polyhedra_blocks();
    reset_atom_model();
    add_atom("si", 0.2, 0.2, 0.2);
    add_atom("si", 0.7, 0.7, 0.7);
    request(1, 1, 1.6f, 0.2f, 0.13f);
    request(1, 2, 1.6f, 0.2f, 0.13f);
    tables();
    give_vertices(2, 1, 1.6f, {0});
    const int n0 = natom();
    int status = 0;
    complete_polyhedra(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(VERTAT(2, 2), n0 + 1);  // the final pass: most vertices first
    EXPECT_EQ(vcount(1), 4);
    EXPECT_EQ(vcount(2), 4);
    EXPECT_EQ(polysol.trial_evaluation, polystate.evaluations);
  }
}

// The trial's first order: a trans pair counts one less, so the cis
// octahedron is served first; the trial rates the model.
TEST_F(Placement, TrialOrderAndFigureOfMerit) {
  set_crystal("p 1", {40, 40, 40, 90, 90, 90}, {{"ti", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  add_atom("ti", 0.2, 0.2, 0.2);
  add_atom("ti", 0.7, 0.7, 0.7);
  request(2, 1, 2.0f, 0.2f, 0.17f);
  request(2, 2, 2.0f, 0.2f, 0.17f);
  tables();
  give_vertices(1, 2, 2.0f, {4, 5});
  give_vertices(2, 2, 2.0f, {0, 1});
  const int n0 = natom();
  int status = 0;
  complete_polyhedra_trial(7, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(VERTAT(2, 3), n0 + 1);
  EXPECT_EQ(natom(), n0 + 8);
  EXPECT_EQ(polysol.trial_evaluation, 1);
  float fom = 0.0f;
  ASSERT_EQ(profile_fom(fom, 0), 0);
  EXPECT_FLOAT_EQ(polysol.trial_fom, fom);
  // The copy taken at the start holds the vertex lists as they were.
  EXPECT_EQ(trialcopy.vcount[1], 2);
  restore_trial_vertices();
  EXPECT_EQ(vcount(1), 2);
}

// The anion neighbours of a requested cation count every symmetry image
// of every oxygen (two lattice translates of one image included), each
// point once: the true frameworks have 4 (6) in the windows; a cation on a
// twofold axis given four independent anions has their images too (ten
// anions); a missing anion, or angles outside a narrow window, fail the
// test; a request without tolerance keeps rounding's slack.
TEST_F(Placement, AnionNeighboursCountImages) {
  const float d = 1.61f;
  float tv[12];
  const float o[3] = {0, 0, 0};
  tetrahedron_vertices(o, tv, d);
  struct Cation {
    const char* species;
    double x, y, z;
    int kind;
    float d, t2;
    int neighbours;  // expected count
  };
  struct Case {
    const char* name;
    const char* group;
    std::array<double, 6> cell;
    std::vector<Cation> cations;
    std::vector<testkit::CrystalAtom> anions;
    bool regular_tetrahedron;  // four independent anions about cation 1
    bool complete;
  };
  const std::vector<Case> cases = {
      {"cristobalite", "p 41 21 2", {4.978, 4.978, 6.948, 90, 90, 90},
       {{"si", 0.3003, 0.3003, 0.0, 1, 1.61f, 0.13f, 4}}, {{"o", 0.2392, 0.1044, 0.1787}}, false, true},
      {"berlinite", "p 31 2 1", {4.942, 4.942, 10.97, 90, 90, 120},
       {{"al", 0.4664, 0.0, 1.0 / 3.0, 1, 1.73f, 0.13f, 4}, {"p", 0.4669, 0.0, 5.0 / 6.0, 1, 1.52f, 0.13f, 4}},
       {{"o", 0.4157, 0.2922, 0.3977}, {"o", 0.4163, 0.2576, 0.8837}}, false, true},
      {"rutile, two translates of one image", "p 42/m n m", {4.594, 4.594, 2.959, 90, 90, 90},
       {{"ti", 0, 0, 0, 2, 1.96f, 0.17f, 6}}, {{"o", 0.3053, 0.3053, 0.0}}, false, true},
      {"rutile, angles outside a narrow window", "p 42/m n m", {4.594, 4.594, 2.959, 90, 90, 90},
       {{"ti", 0, 0, 0, 2, 1.96f, 0.02f, 6}}, {{"o", 0.3053, 0.3053, 0.0}}, false, false},
      {"berlinite without its second anion", "p 31 2 1", {4.942, 4.942, 10.97, 90, 90, 120},
       {{"al", 0.4664, 0.0, 1.0 / 3.0, 1, 1.73f, 0.13f, 2}, {"p", 0.4669, 0.0, 5.0 / 6.0, 1, 1.52f, 0.13f, 2}},
       {{"o", 0.4157, 0.2922, 0.3977}}, false, false},
      {"cristobalite, four independent anions", "p 41 21 2", {4.978, 4.978, 6.948, 90, 90, 90},
       {{"si", 0.3003, 0.3003, 0.0, 1, 1.61f, 0.13f, 10}}, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_polyhedra_blocks();
    std::vector<testkit::CrystalAtom> content;
    for (const Cation& k : c.cations) content.push_back({k.species, k.x, k.y, k.z});
    content.push_back({"o", 0.1, 0.2, 0.3});
    set_crystal(c.group, c.cell, content);
    for (const Cation& k : c.cations) {
      const int i = add_atom(k.species, k.x, k.y, k.z);
      request(k.kind, i, k.d, 0.2f, k.t2);
    }
    tables();
    for (const testkit::CrystalAtom& a : c.anions) add_atom("o", a.x, a.y, a.z);
    if (c.regular_tetrahedron)
      for (int m = 0; m < 4; ++m) {
        const float cart[3] = {tv[m], tv[4 + m], tv[8 + m]};
        const P3 x = at(1, cart);
        add_atom("o", x[0], x[1], x[2]);
      }
    int tetra = 0, octa = 0;
    for (const Cation& k : c.cations) {
      const int kind = k.kind, r = kind == 1 ? ++tetra : ++octa;
      const auto v = anion_neighbours(kind, r);
      EXPECT_EQ(static_cast<int>(v.size()), k.neighbours) << k.species;
      for (const auto& u : v)
        EXPECT_NEAR(std::hypot(u[0], u[1], u[2]), k.d, 0.2f * k.d + 1e-4f) << k.species;
      std::cout << c.name << ": " << k.species << " has " << v.size() << " anions in its window\n";
    }
    EXPECT_EQ(coordination_complete(), c.complete);
  }
  // Requests without tolerance: the regular tetrahedron the placement
  // builds is in its windows less rounding; an anion 0.01 A out is not.
  for (const float out : {0.0f, 0.01f}) {
    SCOPED_TRACE(out);
    reset_polyhedra_blocks();
    set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
    add_atom("si", 0.5, 0.5, 0.5);
    request(1, 1, d, 0.0f, 0.0f);
    tables();
    for (int m = 0; m < 4; ++m) {
      const float s = m == 0 ? (d + out) / d : 1.0f;
      const float cart[3] = {s * tv[m], s * tv[4 + m], s * tv[8 + m]};
      const P3 x = at(1, cart);
      add_atom("o", x[0], x[1], x[2]);
    }
    EXPECT_EQ(anion_neighbours(1, 1).size(), out == 0.0f ? 4u : 3u);
    EXPECT_EQ(coordination_complete(), out == 0.0f);
  }
}

// A trial about a cation on a twofold axis places four independent anions
// whose images are also at the bond distance: eight anions around the
// cation, so the trial fails before it is rated.
TEST_F(Placement, TrialWithImageNeighboursFails) {
  set_crystal("p 1 2 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  add_atom("si", 0.0, 0.5, 0.0);
  request(1, 1, 1.6f, 0.2f, 0.13f);
  tables();
  int status = 0;
  complete_polyhedra_trial(1, status);
  EXPECT_EQ(vcount(1), 4);
  EXPECT_EQ(anion_neighbours(1, 1).size(), 8u);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(polystate.evaluations, 0);
  EXPECT_EQ(modelsnap.first_length, 0);
}

// A cell content without oxygen: no anion can be placed, said once.
TEST_F(Placement, NoOxygenInTheContent) {
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}});
  add_atom("si", 0.5, 0.5, 0.5);
  request(1, 1, 1.6f, 0.2f, 0.13f);
  tables();
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    place_tetrahedron(1, status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(natom(), 1);
  }
  io::close_unit(kListingUnit);
  std::ifstream in(dir_ / "listing.out");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), " No oxygen in the cell content: the polyhedra cannot be completed\n");
}

// Mended: a placement that would append an atom beyond the 500 the
// procedure holds fails, and the limit is reported once.
TEST_F(Placement, FiveHundredAtomLimit) {
  set_crystal("p 1", {40, 40, 40, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  add_atom("si", 0.5, 0.5, 0.5);
  for (int i = 2; i <= 499; ++i) add_atom("si", 0.05 + 0.0018 * i, 0.05, 0.05);
  request(1, 1, 1.6f, 0.2f, 0.13f);
  tables();
  int status = 0;
  place_tetrahedron(1, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(natom(), 500);
  EXPECT_EQ(vcount(1), 1);
  status = 0;
  place_tetrahedron(1, status);
  EXPECT_EQ(status, -1);
  io::close_unit(kListingUnit);
  std::ifstream in(dir_ / "listing.out");
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const std::string line = " The polyhedra procedure holds at most 500 atoms";
  ASSERT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

}  // namespace
}  // namespace pulx
