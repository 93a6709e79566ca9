// The growth and turning of polyhedra from a bridge vertex, the pair
// bridges and their restart bookkeeping, in process: the octahedral vertex
// builders, add_polyhedron_vertices (unchanged cases, the vertex order of
// the octahedron, the B of new anions, a locked centre, 200 failed turns),
// bridge_apex_point (its two messages and the triangle it solves), and
// bridge_trial's resumption from the last served row.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "numeric/random_uniform.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "polyhedra/cation_connectivity.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/pair_bridges.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedron_growth.h"
#include "polyhedra/tests/polyhedra_crystal.h"
#include "polyhedra/vertex_sharing.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::add_atom;
using testkit::request;
using testkit::set_crystal;
using P3 = std::array<float, 3>;

float norm(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class Growth : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_polygrow_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    runstate.gfxwanted = 0;
    reset_polyhedra_blocks();
    reset_bridge_state();
    reset_module_arrays();
    reset_reflcnt();
    fouropts.default_b = 0.5f;
    testkit::set_five_point_pattern();
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_polyhedra_blocks();
    reset_bridge_state();
    reset_module_arrays();
    reset_atom_model();
    reset_fouropts();
    fs::remove_all(dir_);
  }
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  P3 pos(int i) const {
    const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    return {a[0], a[1], a[2]};
  }
  // Cartesian vector from atom c to the fractional point x (nearest image
  // per axis).
  P3 cart_from(int c, const P3& x) const {
    float d[3];
    const P3 p = pos(c);
    for (int i = 0; i < 3; ++i) d[i] = x[i] - p[i] - std::round(x[i] - p[i]);
    P3 v{};
    matrix_times_vector(orthmat.m.data(), d, v.data());
    return v;
  }
  P3 at(int c, const float v[3]) const {
    float f[3];
    matrix_times_vector(orthmat.n.data(), v, f);
    const P3 p = pos(c);
    return {p[0] + f[0], p[1] + f[1], p[2] + f[2]};
  }
  // Row r: centre c (LINKOP 100 / 200, distance d) and partners.
  void row(int r, int c, int op, float d, const std::vector<std::pair<int, float>>& partners) {
    NLINK(r) = 1 + static_cast<int>(partners.size());
    LINKAT(1, r) = c;
    LINKOP(1, r) = op;
    LINKCE(1, r) = 1;
    LINKD(1, r) = d;
    for (int i = 1; i <= 3; ++i) LINKXYZ(i, 1, r) = pos(c)[static_cast<std::size_t>(i - 1)];
    int e = 2;
    for (const auto& [p, dp] : partners) {
      LINKAT(e, r) = p;
      LINKOP(e, r) = 1;
      LINKCE(e, r) = 1;
      LINKD(e, r) = dp;
      for (int i = 1; i <= 3; ++i) LINKXYZ(i, e, r) = pos(p)[static_cast<std::size_t>(i - 1)];
      ++e;
    }
    LINKORD(r) = r;
    polydir.npairs = std::max(polydir.npairs, r);
  }
  // An anion at Cartesian offset v from cation c, registered as its vertex.
  int vertex(int c, const float v[3]) {
    const P3 x = at(c, v);
    const int a = add_atom("o", x[0], x[1], x[2]);
    EXPECT_TRUE(append_vertex(c, x.data(), a));
    return a;
  }
  fs::path dir_;
};

// ---------------------------------------------------------------------------
// The right-angle builders: perpendicular, of length d, on the asked side.

TEST(RightAngleVertices, OneVector) {
  struct Case {
    P3 u;
    int flag;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{{1.2f, 0.5f, -0.7f}, 0, true},
                                         {{1.2f, 0.5f, -0.7f}, 1, true},
                                         {{-0.3f, 2.0f, 0.4f}, 0, true},
                                         {{0.0f, 1.0f, 0.5f}, 0, false}}) {
    float w[3] = {9, 9, 9};
    int status = 0;
    vertex_at_right_angle(c.u.data(), 1.96f, 1.5708f, w, c.flag, status);
    if (!c.ok) {
      EXPECT_EQ(status, -1);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(norm(w), 1.96f, 1e-5f);
    EXPECT_NEAR(dot(w, c.u.data()), 0.0f, 1e-5f);
    EXPECT_EQ(w[2], 0.0f);
    EXPECT_EQ(w[1] > 0.0f, c.flag == 0);
  }
}

TEST(RightAngleVertices, TwoVectors) {
  struct Case {
    P3 u1, u2;
    float angle;
    int flag;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{1.0f, 0.2f, 0.1f}, {0.1f, 1.0f, -0.3f}, 1.5708f, 0, true},   // general
      {{1.0f, 0.2f, 0.1f}, {0.1f, 1.0f, -0.3f}, 1.5708f, 1, true},
      {{0.0f, 1.0f, 0.2f}, {1.0f, 0.0f, 0.5f}, 1.5708f, 0, true},    // u1 in the plane x = 0
      {{1.0f, 0.3f, 0.0f}, {0.0f, 0.4f, 1.0f}, 1.5708f, 0, true},    // u2 in the plane x = 0
      {{0.6f, 0.8f, 0.3f}, {-0.6f, -0.8f, -0.3f}, 1.5705f, 0, true}, // antiparallel, right angle
      {{0.6f, 0.8f, 0.3f}, {-0.6f, -0.8f, -0.3f}, 1.9f, 0, false},   // antiparallel, other angle
      {{0.6f, 0.8f, 0.3f}, {1.2f, 1.6f, -0.5f}, 1.5708f, 0, false},  // parallel in x-y, not opposite
  };
  for (const Case& c : cases) {
    float w[3] = {0, 0, 0};
    int status = 0;
    vertex_at_right_angles(c.u1.data(), c.u2.data(), 2.0f, c.angle, w, c.flag, status);
    if (!c.ok) {
      EXPECT_EQ(status, -1);
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(norm(w), 2.0f, 1e-4f);
    EXPECT_NEAR(dot(w, c.u1.data()), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(w, c.u2.data()), 0.0f, 1e-4f);
    const float cross_z = c.u1[0] * c.u2[1] - c.u1[1] * c.u2[0];
    const float z_of_u2xw = c.u2[0] * w[1] - c.u2[1] * w[0];
    if (std::fabs(cross_z) > 1e-3f && std::fabs(z_of_u2xw) > 1e-4f) EXPECT_EQ(w[2] > 0.0f, c.flag == 0);
  }
}

// ---------------------------------------------------------------------------

TEST_F(Growth, UnchangedCases) {
  set_crystal("p 1", {12, 12, 12, 90, 90, 90}, {{"ti", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  const int ti = add_atom("ti", 0.5, 0.5, 0.5);
  const int ti2 = add_atom("ti", 0.5, 0.5, 0.8);
  request(2, ti, 1.96f, 0.2f, 0.17f);
  request(2, ti2, 1.96f, 0.2f, 0.17f);
  alloc_polyhedra_tables(1);
  const float v1[3] = {1.96f, 0, 0};
  vertex(ti, v1);
  // One vertex and the only partner complete.
  vcount(ti2) = 6;
  row(1, ti, 200, 1.96f, {{ti2, 1.96f}});
  const int atoms = natom();
  int status = 0;
  add_polyhedron_vertices(1, 909.0f, 801, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(natom(), atoms);
  EXPECT_EQ(vcount(ti), 1);
  // All six vertices already.
  vcount(ti2) = 0;
  vcount(ti) = 6;
  add_polyhedron_vertices(1, 909.0f, 801, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(natom(), atoms);
  EXPECT_EQ(vcount(ti), 6);
  // No vertex yet (a row the trial did not bridge): nothing to grow from.
  vcount(ti) = 0;
  add_polyhedron_vertices(1, 909.0f, 801, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(natom(), atoms);
  EXPECT_EQ(vcount(ti), 0);
  // A centre code that is neither a tetrahedron nor an octahedron.
  vcount(ti) = 1;
  LINKOP(1, 1) = 7;
  add_polyhedron_vertices(1, 909.0f, 801, status);
  EXPECT_EQ(natom(), atoms);
}

// The octahedron grown from one vertex: slot 3 along the cross product of
// slots 1 and 2, slot 4 opposite slot 1 (built first on slot 1 itself),
// every vertex at d and 90 / 180 degrees; the new anions' B follows the
// overall B (3 x, within 1..5), height and code come from the call.
TEST_F(Growth, OctahedronFromOneVertex) {
  struct Case {
    float overall_b, b;
  };
  for (const Case& bc : std::vector<Case>{{0.2f, 1.0f}, {1.0f, 3.0f}, {2.0f, 5.0f}}) {
    reset_polyhedra_blocks();
    set_crystal("p 1", {12, 12, 12, 90, 90, 90}, {{"ti", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
    fouropts.default_b = bc.overall_b;
    const int ti = add_atom("ti", 0.45, 0.52, 0.5);
    const int ti2 = add_atom("ti", 0.75, 0.52, 0.5);
    request(2, ti, 1.96f, 0.2f, 0.17f);
    request(2, ti2, 1.96f, 0.2f, 0.17f);
    polydir.prin = 1;
    alloc_polyhedra_tables(1);
    const float v1[3] = {1.2f, 1.0f, 1.1f};
    const float s = 1.96f / norm(v1);
    const float u1[3] = {v1[0] * s, v1[1] * s, v1[2] * s};
    const int first = vertex(ti, u1);
    row(1, ti, 200, 1.96f, {{ti2, 1.96f}});
    int status = 0;
    add_polyhedron_vertices(1, 909.0f, 801, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(vcount(ti), 6);
    ASSERT_EQ(natom(), first + 5);
    std::vector<P3> v;
    for (int a = first; a <= natom(); ++a) {
      v.push_back(cart_from(ti, pos(a)));
      EXPECT_NEAR(norm(v.back().data()), 1.96f, 2e-3f);
      if (a > first) {
        EXPECT_NEAR(biso(a), bc.b, 1e-6f);
        EXPECT_EQ(atomlist.code[static_cast<std::size_t>(a)], 801);
        EXPECT_EQ(atomlist.coord[static_cast<std::size_t>(a)][3], 909.0f);
        EXPECT_EQ(addflag(a), 1);
      }
    }
    const P3& a1 = v[0];
    const P3& a2 = v[1];
    const float cr[3] = {a1[1] * a2[2] - a1[2] * a2[1], a1[2] * a2[0] - a1[0] * a2[2], a1[0] * a2[1] - a1[1] * a2[0]};
    EXPECT_NEAR(std::fabs(dot(cr, v[2].data())) / (norm(cr) * 1.96f), 1.0f, 1e-4f);  // slot 3
    EXPECT_NEAR(dot(v[3].data(), v[0].data()) / (1.96f * 1.96f), -1.0f, 1e-4f);      // slot 4
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t j = i + 1; j < v.size(); ++j) {
        const float c = dot(v[i].data(), v[j].data()) / (1.96f * 1.96f);
        EXPECT_TRUE(std::fabs(c) < 1e-3f || std::fabs(c + 1.0f) < 1e-3f) << i << " " << j << " " << c;
      }
    const std::string text = listing();
    EXPECT_NE(text.find("                 Octahedron to rotate"), std::string::npos);
    EXPECT_NE(text.find("                  Rotated Polyhedron "), std::string::npos);
    EXPECT_NE(text.find("\n Adding more atoms.....\n"), std::string::npos);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
  }
}

// A partner at entry 3 that no vertex can reach: 200 random turns, then
// -1 and nothing appended.  The same with the centre on an inversion
// centre, where vertex 1's image is a vertex already (locked): no turn is
// drawn at all.
TEST_F(Growth, TurnsAndTheLockedCentre) {
  struct Case {
    const char* group;
    P3 centre;
    int draws;
    bool appends;  // a failed locked orientation still appends its vertices
  };
  for (const Case& c :
       std::vector<Case>{{"p 1", {0.45f, 0.52f, 0.5f}, 200, false}, {"p -1", {0.5f, 0.5f, 0.5f}, 0, true}}) {
    reset_polyhedra_blocks();
    set_crystal(c.group, {12, 12, 12, 90, 90, 90}, {{"ti", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
    const int ti = add_atom("ti", c.centre[0], c.centre[1], c.centre[2]);
    const int far = add_atom("ti", c.centre[0] + 0.4f, c.centre[1], c.centre[2]);
    request(2, ti, 1.96f, 0.2f, 0.17f);
    request(2, far, 1.96f, 0.2f, 0.17f);
    polydir.prin = 1;
    alloc_polyhedra_tables(1);
    const float k = 1.96f / std::sqrt(3.5f);
    const float v1[3] = {0.5f * k, 1.0f * k, 1.5f * k};
    vertex(ti, v1);
    // The partner's window is 1.96 +- 20 %; it stands 4.8 A away along x.
    row(1, ti, 200, 1.96f, {{ti, 1.96f}, {far, 1.96f}});
    const int atoms = natom();
    int expected_seed = 67543;
    for (int k = 0; k < c.draws; ++k) {
      float u = 0.0f;
      std::int32_t next = 0;
      random_uniform(expected_seed, next, u);
      expected_seed = next;
    }
    int status = 0;
    add_polyhedron_vertices(1, 909.0f, 801, status);
    EXPECT_EQ(status, -1) << c.group;
    if (!c.appends) EXPECT_EQ(natom(), atoms) << c.group;
    EXPECT_EQ(polystate.seed1, expected_seed) << c.group;
    // The polyhedron was built and handed to the turns, which never found
    // an orientation.
    const std::string text = listing();
    EXPECT_NE(text.find("Octahedron to rotate"), std::string::npos) << c.group;
    EXPECT_EQ(text.find("Rotated Polyhedron"), std::string::npos) << c.group;
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
  }
}

// ---------------------------------------------------------------------------

TEST_F(Growth, BridgeApexMessagesAndTriangle) {
  {
    const float v[3] = {4.0f, 0.0f, 0.0f};
    float p[3];
    int status = 0;
    bridge_apex_point(3, 7, v, 1.9f, 2.0f, p, 0, status);
    EXPECT_EQ(status, -1);
    status = 0;
    bridge_apex_point(0, 7, v, 1.9f, 2.0f, p, 0, status);
    EXPECT_EQ(status, -1);
    status = 0;
    bridge_apex_point(3, 7, v, 0.5f, 4.8f, p, 0, status);  // no triangle either
    EXPECT_EQ(status, -1);
    const std::string text = listing();
    EXPECT_NE(text.find("\n *** Increase the coordination distance   1.900 of cation  3\n"
                        " and/or the coordination distance   2.000 of the cation  7 *** \n"),
              std::string::npos);
    EXPECT_NE(text.find("\n *** Increase the cation-anion distances,   1.900   2.000 *** \n"), std::string::npos);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
  }
  struct Case {
    P3 v;
    int zero_axis;  // the coordinate plane
  };
  for (const Case& c : std::vector<Case>{{{3.0f, 0.0f, 0.0f}, 1},
                                         {{0.0f, 3.0f, 0.0f}, 2},
                                         {{0.0f, 0.0f, 3.0f}, 0},
                                         {{1.2f, 2.5f, 0.0f}, 2},
                                         {{0.0f, 1.5f, 2.4f}, 0},
                                         {{1.0f, 0.0f, 2.6f}, 1}}) {
    for (int root = 0; root <= 1; ++root) {
      float p[3];
      int status = 0;
      bridge_apex_point(1, 2, c.v.data(), 1.61f, 1.73f, p, root, status);
      ASSERT_EQ(status, 0);
      const float q[3] = {p[0] - c.v[0], p[1] - c.v[1], p[2] - c.v[2]};
      EXPECT_NEAR(norm(p), 1.61f, 1e-4f);
      EXPECT_NEAR(norm(q), 1.73f, 1e-4f);
      EXPECT_EQ(p[c.zero_axis], 0.0f);
    }
  }
}

// Two pairs of tetrahedral cations far apart in P 1: the first trial
// serves the row of each pair's first cation.  With a stray atom where a
// vertex of the second pair's polyhedron goes, the trial fails and the
// restart row becomes the last row served; the next trial keeps the first
// bridge, turns the second about its cation-cation axis (still 1.61 A from
// both cations) and counts one failure.  At 50 failures the restart row
// and the counter go back to 1 and 0 and the trial fails.
TEST_F(Growth, BridgeTrialRestartBookkeeping) {
  auto set_up = [&](bool stray, P3 stray_at) {
    reset_polyhedra_blocks();
    reset_bridge_state();
    set_crystal("p 1", {20, 20, 20, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
    add_atom("si", 0.20, 0.25, 0.25);
    add_atom("si", 0.35, 0.25, 0.25);
    add_atom("si", 0.70, 0.75, 0.75);
    add_atom("si", 0.70, 0.90, 0.75);
    for (int c = 1; c <= 4; ++c) request(1, c, 1.61f, 0.2f, 0.13f);
    if (stray) {
      const int s = add_atom("si", stray_at[0], stray_at[1], stray_at[2]);
      atomlist.code[static_cast<std::size_t>(s)] = 0;
    }
    alloc_polyhedra_tables(1);
    int status = 0;
    polydir.npairs = 0;
    build_cation_connectivity(status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(polydir.npairs, 4);
  };
  set_up(false, {});
  int failures = 0, trial = 0, stage = 0;
  bridge_trial(1, failures, trial, stage);
  ASSERT_EQ(trial, 0);
  ASSERT_EQ(stage, 0);
  EXPECT_EQ(bridgestate.restart, 1);
  ASSERT_EQ(natom(), 4 + 2 + 6 + 6);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(vcount(c), 4);
  int served = 0, last_served = 0;
  for (int p = 1; p <= 4; ++p)
    if (bridgestate.rows[static_cast<std::size_t>(p)].done) ++served, last_served = p;
  EXPECT_EQ(served, 2);
  const int second_anion = bridgestate.rows[static_cast<std::size_t>(last_served)].anion;
  const int second_centre = LINKAT(1, LINKORD(last_served));
  // An anion of the second pair's polyhedron that is not its bridge.
  int target = 0;
  for (int a = 5; a <= natom() && target == 0; ++a) {
    if (a == second_anion || a == bridgestate.rows[1].anion) continue;
    float d = 0.0f;
    const P3 c = pos(second_centre), x = pos(a);
    metric_distance(metric.g.data(), c.data(), x.data(), d);
    if (d < 2.0f) target = a;
  }
  ASSERT_NE(target, 0);
  const P3 stray_at = pos(target);

  set_up(true, stray_at);
  polydir.prin = 1;
  failures = 0, trial = 0, stage = 0;
  bridge_trial(1, failures, trial, stage);
  ASSERT_EQ(trial, -1);
  EXPECT_EQ(stage, 0);
  EXPECT_EQ(bridgestate.restart, last_served);
  EXPECT_NE(listing().find("\n Failed attempt\n"), std::string::npos);
  ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
  const int first_anion = bridgestate.rows[1].anion;
  const P3 first_pos = pos(first_anion), second_pos = pos(bridgestate.rows[static_cast<std::size_t>(last_served)].anion);

  trial = 0;
  bridge_trial(2, failures, trial, stage);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(pos(first_anion), first_pos);
  const int anion2 = bridgestate.rows[static_cast<std::size_t>(last_served)].anion;
  const P3 turned = pos(anion2);
  EXPECT_NE(turned, second_pos);
  const int row2 = LINKORD(last_served);
  for (int e = 1; e <= 2; ++e) {
    const P3 c = pos(LINKAT(e, row2));
    float d = 0.0f;
    metric_distance(metric.g.data(), c.data(), turned.data(), d);
    EXPECT_NEAR(d, 1.61f, 2e-3f);
  }

  // An atom within 0.6 A of where the first row's bridge anion would go:
  // that row stays unserved in this trial (its partner's row serves the
  // pair instead, from the other cation).
  set_up(true, first_pos);
  const int before = natom();
  failures = 0, trial = 0, stage = 0;
  bridge_trial(1, failures, trial, stage);
  EXPECT_EQ(stage, 0);
  EXPECT_FALSE(bridgestate.rows[1].done);
  for (int a = before + 1; a <= natom(); ++a) {
    float d = 0.0f;
    const P3 x = pos(a);
    metric_distance(metric.g.data(), x.data(), first_pos.data(), d);
    EXPECT_GE(d, 0.6f) << a;
  }
  ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);

  // The fiftieth failed resumption.
  set_up(true, stray_at);
  polydir.prin = 1;
  failures = 0, trial = 0, stage = 0;
  bridge_trial(1, failures, trial, stage);
  ASSERT_EQ(trial, -1);
  bridge_trial(2, failures, trial, stage);
  const int anion_again = bridgestate.rows[static_cast<std::size_t>(last_served)].anion;
  bridgestate.restart = last_served;
  failures = 49;
  natom() = std::max(natom(), anion_again + 1);
  trial = 0;
  bridge_trial(3, failures, trial, stage);
  EXPECT_EQ(trial, -1);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bridgestate.restart, 1);
}

}  // namespace
}  // namespace pulx
