// The missing-cation bridges in process: the chain placement against
// geometry computed independently (tools/oracles/bridge_fixture.py: a P 1
// and a P 21/c cell, cation pairs 3.0 and 8.0 A apart, distances taken
// here through numpy's orthogonalisation matrix), the local frame against
// values measured on stored atoms, the ring closure's linear branch, the
// builder's choice of routine, the trial grid of bridge_free_cations and
// the vertex routines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/chain_coordinates.h"
#include "dspace/crystal_geometry.h"
#include "dspace/zmatrix_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "polyhedra/bridge_chain_placement.h"
#include "polyhedra/bridge_trials.h"
#include "polyhedra/bridge_vertices.h"
#include "polyhedra/missing_cation_bridges.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/tests/polyhedra_crystal.h"
#include "polyhedra/vertex_solvers.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::add_atom;
using testkit::request;
using testkit::set_crystal;
using P3 = std::array<float, 3>;
using D3 = std::array<double, 3>;

fs::path fixture(const std::string& f) { return fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures" / f; }

// bridge_cells.txt as read.
struct Cell {
  std::array<double, 6> cell{};
  std::array<double, 9> orth{};  // row by row
  std::map<std::string, std::array<double, 6>> pair;
};
std::map<std::string, Cell> read_cells() {
  std::map<std::string, Cell> out;
  std::ifstream in(fixture("bridge_cells.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag, name;
    s >> tag >> name;
    Cell& c = out[name];
    if (tag == "cell")
      for (double& v : c.cell) s >> v;
    if (tag == "orth")
      for (double& v : c.orth) s >> v;
    if (tag == "pair") {
      std::string kind;
      s >> kind;
      for (double& v : c.pair[kind]) s >> v;
    }
  }
  return out;
}

double cart_distance(const Cell& c, const P3& x, const P3& y) {
  double d2 = 0;
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (int j = 0; j < 3; ++j) v += c.orth[static_cast<std::size_t>(3 * i + j)] * (x[static_cast<std::size_t>(j)] - y[static_cast<std::size_t>(j)]);
    d2 += v * v;
  }
  return std::sqrt(d2);
}

double cart_angle(const Cell& c, const P3& a, const P3& centre, const P3& b) {
  const double ab = cart_distance(c, a, b), ac = cart_distance(c, a, centre), bc = cart_distance(c, b, centre);
  return std::acos((ac * ac + bc * bc - ab * ab) / (2 * ac * bc)) * 180.0 / M_PI;
}

class Bridges : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_bridges_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    runstate.gfxwanted = 0;
    reset_polyhedra_blocks();
    reset_module_arrays();
    reset_reflcnt();
    reset_zmatrix_blocks();
    reset_chainint();
    fouropts.default_b = 1.0f;
    testkit::set_five_point_pattern();
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_polyhedra_blocks();
    reset_module_arrays();
    reset_atom_model();
    reset_fouropts();
    reset_zmatrix_blocks();
    fs::remove_all(dir_);
  }
  std::string listing() const {
    io::flush_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The crystal of a fixture cell with Si at A and B (atoms 1 and 2) and
  // bridge request 1 between them (tetrahedral Si at d).
  void crystal(const std::string& name, const std::string& kind, float d = 1.61f) {
    const Cell& c = cells().at(name);
    set_crystal(name == "p1" ? "p 1" : "p 21/c", c.cell, {{"si", 0.1, 0.1, 0.1}, {"o", 0.3, 0.3, 0.3}});
    const auto& p = c.pair.at(kind);
    add_atom("si", p[0], p[1], p[2]);
    add_atom("si", p[3], p[4], p[5]);
    polydir.nbridge = 1;
    BridgeRequest& q = polydir.bridge[1];
    q.first = 1, q.second = 2, q.kind = 1, q.distance = d, q.species = "si  ", q.tol1 = 0.2f, q.tol2 = 0.2f;
    alloc_polyhedra_tables(1);
  }
  static const std::map<std::string, Cell>& cells() {
    static const std::map<std::string, Cell> c = read_cells();
    return c;
  }
  P3 pos(int i) const {
    const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    return {a[0], a[1], a[2]};
  }
  fs::path dir_;
};

void set_row(int k, int atom, float d, float a, float t) {
  zmatrix.iz(k) = atom;
  zmatrix.zint(1, k) = d, zmatrix.zint(2, k) = a, zmatrix.zint(3, k) = t;
}

// A chain O1-M-O2-B-A with drawn values, as bridge_free_cations draws them.
void draw_chain(std::mt19937& rng, float d, float db, float dab) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  auto angle = [&](float l) {
    const float lo = 2.0f * std::asin(0.6f / l);
    return (lo + (float(M_PI) - lo) * u(rng)) * 57.29578f;
  };
  auto torsion = [&] { return (u(rng) <= 0.5f ? -180.0f : 180.0f) * u(rng); };
  zmatrix.nz = 5;
  set_row(1, 4, 0, 0, 0);
  set_row(2, 3, d, 0, 0);
  set_row(3, 5, d, 109.47f, 0);
  set_row(4, 2, db, angle(db), torsion());
  set_row(5, 1, dab, angle(dab), torsion());
  zmatwork.phi = 2 * M_PI * u(rng);
  zmatwork.theta = 2 * M_PI * u(rng);
  zmatwork.psi = 2 * M_PI * u(rng);
}

// Whenever the placement succeeds: |A - O1| = r_A, M-O1 = M-O2 = d, the
// chain's own values kept, B untouched, the placed A within 0.1 A of A.
TEST_F(Bridges, PlacementKeepsTheChainAndTheCations) {
  struct Case {
    const char* cell;
    bool a_requested;  // A a tetrahedron request at 1.70 A
    float ra;
  };
  for (const Case& c : std::vector<Case>{{"p1", false, 1.8f}, {"p1", true, 1.70f}, {"p21c", false, 1.8f},
                                          {"p21c", true, 1.70f}}) {
    SCOPED_TRACE(std::string(c.cell) + (c.a_requested ? " A requested" : " A free"));
    TearDown();
    SetUp();
    crystal(c.cell, "reach");
    if (c.a_requested) request(1, 1, 1.70f, 0.2f, 0.13f);
    const Cell& cell = cells().at(c.cell);
    const P3 a = pos(1), b = pos(2);
    EXPECT_NEAR(cart_distance(cell, a, b), 3.0, 1e-4);
    std::mt19937 rng(681);
    int placed = 0;
    for (int t = 0; t < 400; ++t) {
      const float db = 1.4f + 0.6f * std::uniform_real_distribution<float>(0, 1)(rng);
      float dab = 0.0f;
      metric_distance(metric.g.data(), a.data(), b.data(), dab);
      draw_chain(rng, 1.61f, db, dab);
      int st = 7;
      place_bridge_chain(1, st);
      ASSERT_TRUE(st == 0 || st == -1) << st;
      EXPECT_EQ(pos(2), b);  // B exactly where it was
      if (st != 0) continue;
      ++placed;
      const BridgePlacement& p = bridgeplaced;
      EXPECT_NEAR(cart_distance(cell, a, p.o1), c.ra, 1e-3);
      EXPECT_NEAR(cart_distance(cell, p.m, p.o1), 1.61, 1e-3);
      EXPECT_NEAR(cart_distance(cell, p.m, p.o2), 1.61, 1e-3);
      EXPECT_NEAR(cart_distance(cell, b, p.o2), db, 1e-3);
      EXPECT_NEAR(cart_angle(cell, p.o1, p.m, p.o2), 109.47, 0.02);
      EXPECT_NEAR(cart_angle(cell, b, p.o2, p.m), zmatrix.zint(2, 4), 0.02);
      EXPECT_LE(cart_distance(cell, p.a, a), 0.1);
    }
    // Placements do happen (a figure of this seed: most chains close).
    EXPECT_GT(placed, 40) << placed;
  }
}

// Two cations 8 A apart: no chain reaches, every draw gives -1.
TEST_F(Bridges, CationsBeyondReachNeverPlace) {
  for (const char* name : {"p1", "p21c"}) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    crystal(name, "far");
    std::mt19937 rng(682);
    float dab = 0.0f;
    metric_distance(metric.g.data(), pos(1).data(), pos(2).data(), dab);
    EXPECT_NEAR(dab, 8.0f, 1e-3f);
    for (int t = 0; t < 300; ++t) {
      draw_chain(rng, 1.61f, 1.4f + 0.6f * std::uniform_real_distribution<float>(0, 1)(rng), dab);
      int st = 0;
      place_bridge_chain(1, st);
      EXPECT_EQ(st, -1);
    }
  }
}

// The local frame rebuilds a chain from the values measured on its atoms
// (chain_internal_coordinates): every distance between two of its atoms
// and the handedness of every four consecutive ones as in the crystal.
TEST_F(Bridges, LocalFrameRebuildsMeasuredChains) {
  for (const char* name : {"p1", "p21c"}) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    const Cell& cell = cells().at(name);
    set_crystal(name == std::string("p1") ? "p 1" : "p 21/c", cell.cell, {{"si", 0.1, 0.1, 0.1}, {"o", 0.3, 0.3, 0.3}});
    std::mt19937 rng(683);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int rep = 0; rep < 20; ++rep) {
      reset_atom_model();
      // A random walk of 7 atoms with bonds of 1.5-2.2 A.
      std::vector<P3> x;
      D3 c{2.0, 3.0, 4.0};
      for (int k = 0; k < 7; ++k) {
        D3 step{u(rng), u(rng), u(rng)};
        const double l = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
        const double len = 1.5 + 0.35 * (u(rng) + 1);
        for (int i = 0; i < 3; ++i) c[static_cast<std::size_t>(i)] += step[static_cast<std::size_t>(i)] / l * len;
        // Cartesian -> fractional through numpy's matrix (upper triangular).
        const auto& m = cell.orth;
        const double fz = c[2] / m[8], fy = (c[1] - m[5] * fz) / m[4], fx = (c[0] - m[1] * fy - m[2] * fz) / m[0];
        x.push_back({float(fx), float(fy), float(fz)});
        add_atom("o", fx, fy, fz);
      }
      const int n = 7;
      chainint.count = n;
      for (int k = 1; k <= n; ++k) chainint.row[static_cast<std::size_t>(k)].atom = k;
      ASSERT_EQ(chain_internal_coordinates(), 0);
      zmatrix.nz = n;
      for (int k = 1; k <= n; ++k) {
        const ChainRow& r = chainint.row[static_cast<std::size_t>(k)];
        set_row(k, k, r.distance, r.angle, r.torsion);
      }
      const std::vector<P3> l = chain_local_coordinates(n);
      auto ld = [&](int i, int j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += std::pow(double(l[std::size_t(i)][std::size_t(k)]) - l[std::size_t(j)][std::size_t(k)], 2);
        return std::sqrt(s);
      };
      for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
          EXPECT_NEAR(ld(i, j), cart_distance(cell, x[std::size_t(i - 1)], x[std::size_t(j - 1)]), 2e-3) << i << " " << j;
      // Handedness: the sign of the triple product of three consecutive bonds.
      auto cart = [&](const P3& f) {
        const auto& m = cell.orth;
        return D3{m[0] * f[0] + m[1] * f[1] + m[2] * f[2], m[4] * f[1] + m[5] * f[2], m[8] * f[2]};
      };
      auto triple = [](const D3& p0, const D3& p1, const D3& p2, const D3& p3) {
        const D3 a{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, b{p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]},
            c{p3[0] - p2[0], p3[1] - p2[1], p3[2] - p2[2]};
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
      };
      auto d3 = [](const P3& p) { return D3{p[0], p[1], p[2]}; };
      // The handedness of the frame (numpy's and the program's Cartesian
      // frames are both right-handed).
      for (int k = 1; k + 3 <= n; ++k) {
        const double t_cell = triple(cart(x[std::size_t(k - 1)]), cart(x[std::size_t(k)]), cart(x[std::size_t(k + 1)]),
                                     cart(x[std::size_t(k + 2)]));
        const double t_loc = triple(d3(l[std::size_t(k)]), d3(l[std::size_t(k + 1)]), d3(l[std::size_t(k + 2)]),
                                    d3(l[std::size_t(k + 3)]));
        if (std::fabs(t_cell) > 0.05) EXPECT_GT(t_cell * t_loc, 0.0) << k;
      }
    }
  }
}

// The ring closure: the + root of the quadratic, and its linear branch
// when g = f (the quadratic's leading coefficient vanishes; dividing by it
// gave an infinite u).
TEST(BridgeRingClosure, RootsSatisfyTheClosureEquation) {
  struct Case {
    double e, f, g;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{3.0, -2.0, 1.0, true},
                                          {1.5, 4.0, 4.0, true},            // g = f: linear
                                          {-2.5, 1.0, 1.0 + 1e-9, true},    // g = f within rounding
                                          {1e-9, 2.0, 2.0, false},          // g = f and e = 0
                                          {0.5, 3.0, 5.0, false}}) {        // negative discriminant
    SCOPED_TRACE(std::to_string(c.e) + " " + std::to_string(c.f) + " " + std::to_string(c.g));
    double u = 0;
    ASSERT_EQ(ring_closure_root(c.e, c.f, c.g, u), c.ok);
    if (!c.ok) continue;
    ASSERT_TRUE(std::isfinite(u));
    const double th = M_PI / 2 + 2 * std::atan(u);
    // e cos(theta) - f sin(theta) = g: |A - O1| = r_A.
    EXPECT_NEAR(c.e * std::cos(th) - c.f * std::sin(th), c.g, 1e-6);
  }
}

// A chain whose closure has g = f places through the linear branch: A
// put at the distance from B that makes the quadratic's leading
// coefficient zero.
TEST_F(Bridges, GEqualFPlacesThroughTheLinearBranch) {
  crystal("p1", "reach");
  const Cell& cell = cells().at("p1");
  std::mt19937 rng(684);
  int tried = 0, placed = 0;
  for (int t = 0; t < 200 && placed < 5; ++t) {
    draw_chain(rng, 1.61f, 1.6f, 3.0f);
    zmatrix.zint(2, 5) = 90.0f;
    const auto l = chain_local_coordinates(5);
    const double x = l[1][0], y = l[1][1], z = l[1][2], r = 1.8;
    // g - f = |O1|^2 + dAB^2 - r^2 + 2 y dAB = 0.
    const double disc = y * y - (x * x + y * y + z * z - r * r);
    if (disc < 0) continue;
    const double dab = -y + std::sqrt(disc);
    if (dab < 2.5 || dab > 5.0) continue;
    ++tried;
    // A at dab from B along a fixed direction.
    const P3 b = pos(2);
    const P3 a{b[0] + float(dab / 7.3), b[1], b[2]};
    atomlist.coord[1][0] = a[0], atomlist.coord[1][1] = a[1], atomlist.coord[1][2] = a[2];
    float d = 0;
    metric_distance(metric.g.data(), a.data(), b.data(), d);
    zmatrix.zint(1, 5) = d;
    int st = 0;
    place_bridge_chain(1, st);
    if (st != 0) continue;
    ++placed;
    EXPECT_NEAR(cart_distance(cell, a, bridgeplaced.o1), 1.8, 1e-3);
  }
  EXPECT_GT(tried, 0);
  EXPECT_GT(placed, 0);
}

// The builder's choice, by the vertex counts and kinds of A and B, the
// repeats of a pair and the third cation of request 1.
TEST_F(Bridges, ChoiceOfTheBridgeRoutine) {
  using R = BridgeRoutine;
  struct Case {
    const char* name;
    int na, nb;
    int kind_a, kind_b;  // 0 none, 1 tetrahedron request, 2 octahedron request
    R routine;
    int x;
  };
  const std::vector<Case> cases = {
      {"0 0", 0, 0, 0, 0, R::kFreeCations, 0},
      {"0 1", 0, 1, 0, 0, R::kOneSingleVertex, 2},
      {"1 0", 1, 0, 0, 0, R::kOneSingleVertex, 1},
      {"1 1", 1, 1, 0, 0, R::kTwoSingleVertices, 0},
      {"0 2, B requested", 0, 2, 0, 1, R::kOnePolyhedron, 2},
      {"0 3, B free", 0, 3, 0, 0, R::kNothing, 0},
      {"2 0, A requested", 2, 0, 2, 0, R::kOnePolyhedron, 1},
      {"4 0, A free", 4, 0, 0, 0, R::kNothing, 0},
      {"1 2", 1, 2, 0, 0, R::kPolyhedronAndVertex, 2},
      {"3 1", 3, 1, 0, 0, R::kPolyhedronAndVertex, 1},
      {"2 2", 2, 2, 0, 0, R::kTwoPolyhedra, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    crystal("p1", "reach");
    if (c.kind_a) request(c.kind_a, 1, 1.6f, 0.2f, 0.2f);
    if (c.kind_b) request(c.kind_b, 2, 1.6f, 0.2f, 0.2f);
    vcount(1) = c.na, vcount(2) = c.nb;
    const BridgeChoice ch = choose_bridge_routine(1, natom());
    EXPECT_EQ(bridge_routine_name(ch.routine), bridge_routine_name(c.routine));
    EXPECT_EQ(ch.x, c.x);
  }

  // Repeats: request 2 on the pair of request 1 (same order) is a repeat,
  // the reversed pair is not; a repeat with polyhedra on its cations goes
  // by the repeat table.
  struct Repeat {
    const char* name;
    int first, second, na, nb, kind_a, kind_b;
    R routine;
    int repeat_of;
  };
  for (const Repeat& c : std::vector<Repeat>{
           {"same pair, bare", 1, 2, 0, 0, 0, 0, R::kRepeatedPair, 1},
           {"reversed pair", 2, 1, 0, 0, 0, 0, R::kFreeCations, 0},
           {"same pair, B polyhedron", 1, 2, 0, 2, 0, 1, R::kOnePolyhedron, 1},
           {"same pair, A polyhedron and B vertex", 1, 2, 2, 1, 1, 0, R::kPolyhedronAndVertex, 1},
           {"same pair, two polyhedra", 1, 2, 2, 3, 1, 0, R::kTwoPolyhedra, 1},
           {"same pair, polyhedra of free cations", 1, 2, 2, 2, 0, 0, R::kRepeatedPair, 1},
       }) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    crystal("p1", "reach");
    polydir.nbridge = 2;
    polydir.bridge[2] = polydir.bridge[1];
    polydir.bridge[2].first = c.first, polydir.bridge[2].second = c.second;
    if (c.kind_a) request(c.kind_a, c.first, 1.6f, 0.2f, 0.2f);
    if (c.kind_b) request(c.kind_b, c.second, 1.6f, 0.2f, 0.2f);
    vcount(c.first) = c.na, vcount(c.second) = c.nb;
    const BridgeChoice ch = choose_bridge_routine(2, natom());
    EXPECT_EQ(bridge_routine_name(ch.routine), bridge_routine_name(c.routine));
    EXPECT_EQ(ch.repeat_of, c.repeat_of);
  }

  // The third cation: request 1 only; a later atom overrides an earlier
  // one; a link to a cation in no request does not count.
  TearDown();
  SetUp();
  crystal("p1", "reach");
  for (int k = 0; k < 3; ++k) add_atom("si", 0.1 * k, 0.9, 0.5);  // atoms 3, 4, 5
  request(1, 1, 1.6f, 0.2f, 0.2f);                                  // A tetrahedral, B free
  alloc_polyhedra_tables(1);
  // Rows: 1 centred on 3 linked to A; 2 on 4 linked to B (free: no); 3 on
  // 5 linked to A.
  const int centre[3] = {3, 4, 5}, partner[3] = {1, 2, 1};
  polydir.npairs = 3;
  for (int r = 1; r <= 3; ++r) {
    LINKORD(r) = r;
    NLINK(r) = 2;
    LINKAT(1, r) = centre[r - 1];
    LINKAT(2, r) = partner[r - 1];
    LINKOP(2, r) = 1;
    LINKCE(2, r) = 1;
  }
  BridgeChoice ch = choose_bridge_routine(1, natom());
  EXPECT_EQ(ch.routine, R::kThirdCation);
  EXPECT_EQ(ch.third_a, 5);  // atom 5 overrides atom 3
  EXPECT_EQ(ch.third_b, 0);
  // Through neither the identity operator nor centring 1: no link.
  LINKOP(2, 3) = 2, LINKCE(2, 3) = 2;
  ch = choose_bridge_routine(1, natom());
  EXPECT_EQ(ch.third_a, 3);
  // Request 2 on another pair never looks for a third cation.
  polydir.nbridge = 2;
  polydir.bridge[2] = polydir.bridge[1];
  polydir.bridge[2].first = 2, polydir.bridge[2].second = 1;
  ch = choose_bridge_routine(2, natom());
  EXPECT_EQ(ch.routine, R::kFreeCations);
  EXPECT_EQ(ch.third_a, 0);
}

// The trial grid of bridge_free_cations read from its status-line
// counter: 5.5.8.1.8 = 1600 a pass, c1 = 1 (320) for a requested B,
// 3.3.5.1.5 = 225 after "smon", two passes for an octahedral request.
TEST_F(Bridges, FreeCationTrialGrid) {
  struct Case {
    const char* name;
    int mode;
    bool b_requested;
    int kind;
    int total;
  };
  for (const Case& c : std::vector<Case>{{"default", 0, false, 1, 1600},
                                          {"fmon", 2, false, 1, 1600},
                                          {"requested B", 0, true, 1, 320},
                                          {"smon", 1, false, 1, 225},
                                          {"octahedral smon", 1, false, 2, 450},
                                          {"octahedral", 0, false, 2, 3200}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    crystal("p1", "reach");
    polydir.trial_mode = c.mode;
    polydir.bridge[1].kind = c.kind;
    if (c.kind == 2) polydir.bridge[1].distance = 1.9f;
    if (c.b_requested) request(1, 2, 1.61f, 0.2f, 0.2f);
    int n = natom(), st = 9;
    bridge_free_cations(1, n, 0, c.b_requested ? 1 : 0, st);
    EXPECT_EQ(bridgeprogress.total, c.total);
    EXPECT_EQ(bridgeprogress.counter, c.total);
    EXPECT_EQ(free_cation_trial_total(c.mode, c.b_requested, c.kind), c.total);
    EXPECT_TRUE(st == 0 || st == -1);
  }
}

// A kept bridge: M and its anions after the cations, O1 and O2 the first
// vertices of M, O1 a vertex of A and O2 of B, M a tetrahedron request,
// bridgeat filled, M-O = d and every new atom clear of the old ones.
TEST_F(Bridges, AKeptFreeCationBridgeIsRegistered) {
  crystal("p1", "reach");
  polydir.trial_mode = 1;
  const Cell& cell = cells().at("p1");
  int n = natom(), st = 9;
  bridge_free_cations(1, n, 0, 0, st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(n, 7);  // M, O1, O2 and two built anions
  EXPECT_EQ(natom(), 7);
  const auto at = polydir.bridgeat[1];
  EXPECT_EQ(at[0], 3);
  EXPECT_EQ(at[1], 4);
  EXPECT_EQ(at[2], 5);
  EXPECT_EQ(polydir.ntetra, 1);
  EXPECT_EQ(polydir.tetra[1].cation, 3);
  EXPECT_FLOAT_EQ(polydir.tetra[1].distance, 1.61f);
  ASSERT_GE(vcount(3), 2);
  EXPECT_EQ(VERTAT(3, 1), 4);
  EXPECT_EQ(VERTAT(3, 2), 5);
  EXPECT_EQ(vcount(1), 1);
  EXPECT_EQ(VERTAT(1, 1), 4);
  EXPECT_EQ(VERTAT(2, 1), 5);
  for (int k = 4; k <= 7; ++k) EXPECT_NEAR(cart_distance(cell, pos(3), pos(k)), 1.61, 2e-3) << k;
  EXPECT_NEAR(cart_distance(cell, pos(1), pos(4)), 1.8, 1e-3);
  EXPECT_GE(cart_distance(cell, pos(3), pos(1)), 2.0);
  EXPECT_GE(cart_distance(cell, pos(3), pos(2)), 2.0);
  for (int k = 3; k <= 7; ++k)
    for (int l = 1; l <= 2; ++l) EXPECT_GE(cart_distance(cell, pos(k), pos(l)), 0.6);
  for (int k = 1; k <= 7; ++k) {
    EXPECT_GE(biso(k), 0.5f);
    EXPECT_LE(biso(k), 5.0f);
  }
}

// The species of M, or oxygen, missing from the cell content: the request
// is refused and named on the listing (the new atoms had no species).
TEST_F(Bridges, SpeciesMissingFromTheCellContentIsRefused) {
  crystal("p1", "reach");
  polydir.bridge[1].species = "ge  ";
  int n = natom(), st = 0;
  bridge_free_cations(1, n, 0, 0, st);
  EXPECT_EQ(st, kBridgeRefused);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(natom(), 2);
  EXPECT_NE(listing().find(" The species ge of the missing cation is not in the cell content"), std::string::npos);
  // Through the builder the stage is told to end, not to try again.
  EXPECT_EQ(build_missing_cation_bridges(), kBridgesUnavailable);

  TearDown();
  SetUp();
  const Cell& c = cells().at("p1");
  set_crystal("p 1", c.cell, {{"si", 0.1, 0.1, 0.1}});
  add_atom("si", 0.1, 0.1, 0.1);
  add_atom("si", 0.4, 0.1, 0.1);
  polydir.nbridge = 1;
  polydir.bridge[1] = {1, 2, 1, 1.61f, "si  ", 0.2f, 0.2f, std::string(80, ' ')};
  n = natom();
  bridge_free_cations(1, n, 0, 0, st);
  EXPECT_EQ(st, kBridgeRefused);
  EXPECT_NE(listing().find(" The species o of the bridging anions is not in the cell content"), std::string::npos);
}

// The vertex routines on small cases.
TEST_F(Bridges, VertexRoutines) {
  // An anion on an existing vertex is not added again; a full tetrahedron
  // takes no further offer.
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  const int c = add_atom("si", 0.5, 0.5, 0.5);
  request(1, c, 1.6f, 0.2f, 0.2f);
  alloc_polyhedra_tables(1);
  const double s = 1.6 / std::sqrt(3.0) / 10.0;
  const P3 v[4] = {{float(0.5 + s), float(0.5 + s), float(0.5 + s)},
                   {float(0.5 + s), float(0.5 - s), float(0.5 - s)},
                   {float(0.5 - s), float(0.5 + s), float(0.5 - s)},
                   {float(0.5 - s), float(0.5 - s), float(0.5 + s)}};
  offer_vertex_to_tetrahedra(v[0].data(), 10);
  EXPECT_EQ(vcount(c), 1);
  offer_vertex_to_tetrahedra(v[0].data(), 11);  // on vertex 1
  EXPECT_EQ(vcount(c), 1);
  for (int k = 1; k < 4; ++k) offer_vertex_to_tetrahedra(v[k].data(), 11 + k);
  EXPECT_EQ(vcount(c), 4);
  EXPECT_EQ(VERTAT(c, 4), 14);
  const P3 extra{float(0.5 + 0.16), 0.5f, 0.5f};  // 1.6 A away, but the tetrahedron is full
  offer_vertex_to_tetrahedra(extra.data(), 20);
  EXPECT_EQ(vcount(c), 4);
  // An anion at the wrong distance is offered in vain.
  vcount(c) = 0;
  const P3 far{0.9f, 0.5f, 0.5f};
  offer_vertex_to_tetrahedra(far.data(), 21);
  EXPECT_EQ(vcount(c), 0);

  // Onto a two-fold axis (along b through the origin): 0.3 A from its
  // image the point moves to the midpoint, 0.7 A it stays.
  TearDown();
  SetUp();
  set_crystal("p 1 2 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  struct Merge {
    float x;
    float after;
  };
  for (const Merge& m : std::vector<Merge>{{0.015f, 0.0f}, {0.035f, 0.035f}}) {
    float p[3] = {m.x, 0.3f, 0.0f};
    merge_onto_special_position(p);
    EXPECT_NEAR(p[0], m.after, 1e-6) << m.x;
    EXPECT_NEAR(p[1], 0.3f, 1e-6);
  }

  // Images of a new vertex of M at the 222 site: with one vertex stored,
  // the two images that fit are both appended; with four stored and wide
  // windows the count grows past 4 without storing.
  TearDown();
  SetUp();
  set_crystal("p 2 2 2", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  add_atom("si", 0, 0, 0);  // M
  polydir.nbridge = 1;
  polydir.bridge[1] = {1, 1, 1, 1.6f, "si  ", 0.1f, 0.1f, std::string(80, ' ')};
  VertexBuffer list{};
  list[1] = {float(s), float(s), float(s), 0};
  int count = 2;
  float p[3] = {float(s), float(-s), float(-s)};
  add_vertex_images_tetrahedral(p, 1, 1, count, 0, list);
  EXPECT_EQ(count, 4);
  EXPECT_NEAR(list[2][0], s, 1e-6);
  EXPECT_NEAR(list[2][1], -s, 1e-6);
  // the other two corners of the tetrahedron, in either order
  auto is_corner = [&](const std::array<float, 4>& e, double x, double y, double z) {
    return std::fabs(e[0] - x) < 1e-6 && std::fabs(e[1] - y) < 1e-6 && std::fabs(e[2] - z) < 1e-6;
  };
  EXPECT_TRUE((is_corner(list[3], -s, -s, s) && is_corner(list[4], -s, s, -s)) ||
              (is_corner(list[4], -s, -s, s) && is_corner(list[3], -s, s, -s)));

  polydir.bridge[1].tol2 = 0.9f;
  VertexBuffer full{};
  full[1] = {0.16f, 0, 0, 0}, full[2] = {0, 0.16f, 0, 0}, full[3] = {0, 0, 0.16f, 0};
  full[5] = {9, 9, 9, 9};
  count = 4;
  float q[3] = {float(s), float(s), float(s)};
  add_vertex_images_tetrahedral(q, 1, 1, count, 0, full);
  EXPECT_EQ(count, 7);            // three images fit
  EXPECT_EQ(full[5][0], 9.0f);    // but only four are stored
  EXPECT_NEAR(full[4][0], s, 1e-6);

  // Anions of the model around M: an existing anion at M's distance and
  // angles is found, one too near O1 is not.
  TearDown();
  SetUp();
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  const int o_existing = add_atom("o", 0.5 - s, 0.5 + s, 0.5 - s);  // atom 1
  const int m_atom = add_atom("si", 0.5, 0.5, 0.5);                  // n = 1: M is atom 2
  add_atom("o", 0.5 + s, 0.5 + s, 0.5 + s);                          // O1
  add_atom("o", 0.5 + s, 0.5 - s, 0.5 - s);                          // O2
  EXPECT_EQ(m_atom, 2);
  polydir.nbridge = 1;
  polydir.bridge[1] = {1, 1, 1, 1.6f, "si  ", 0.2f, 0.2f, std::string(80, ' ')};
  std::vector<P3> found;
  int nf = 0;
  find_bridge_vertices_tetrahedral(pos(o_existing).data(), 1, 1, nf, found, o_existing);
  ASSERT_EQ(nf, 1);
  EXPECT_NEAR(found[0][0], 0.5 - s, 1e-6);
  const P3 near_o1{float(0.5 + s + 0.03), float(0.5 + s), float(0.5 + s - 0.02)};
  find_bridge_vertices_tetrahedral(near_o1.data(), 1, 1, nf, found, 9);
  EXPECT_EQ(nf, 1);
}

// The twins: a chain whose values were measured on stored atoms
// (chain_internal_coordinates: metric_distance, metric_angle,
// torsion_atan2) lands every located atom of the chain on its stored
// position, and the new M, O1, O2 on theirs, within 1e-3 A (P 21/c, the
// distances through numpy's matrix).
TEST_F(Bridges, TwinsLandMeasuredChainsOnTheirAtoms) {
  enum Twin { kVertexA, kVertexB, kVertexBoth, kPolyhedronA, kPolyhedronB, kPolyhedronVertexA, kRepeat };
  struct Case {
    const char* name;
    Twin twin;
  };
  const Cell& cell = cells().at("p21c");
  std::mt19937 rng(685);
  std::uniform_real_distribution<double> u(-1, 1);
  auto frac = [&](const D3& c) {
    const auto& m = cell.orth;
    const double fz = c[2] / m[8], fy = (c[1] - m[5] * fz) / m[4], fx = (c[0] - m[1] * fy - m[2] * fz) / m[0];
    return P3{float(fx), float(fy), float(fz)};
  };
  for (const Case& c : std::vector<Case>{{"vertex on A", kVertexA},
                                          {"vertex on B", kVertexB},
                                          {"vertices on both", kVertexBoth},
                                          {"polyhedron A", kPolyhedronA},
                                          {"polyhedron B", kPolyhedronB},
                                          {"polyhedron A and vertex B", kPolyhedronVertexA},
                                          {"repeat", kRepeat}}) {
    for (int rep = 0; rep < 10; ++rep) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(rep));
      TearDown();
      SetUp();
      set_crystal("p 21/c", cell.cell, {{"si", 0.1, 0.1, 0.1}, {"o", 0.3, 0.3, 0.3}});
      // The true atoms, bonds of 1.61 A in random directions at least 60
      // degrees from the bond before, every pair at least 1.2 A apart.
      enum { A = 1, B, OA, OB, MK, O1K, O2K, M, O1, O2 };
      std::vector<D3> x(11);
      auto step = [&](const D3& from, const D3* before) {
        for (;;) {
          D3 d{u(rng), u(rng), u(rng)};
          const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          if (l < 0.2) continue;
          for (double& v : d) v /= l;
          if (before) {
            D3 b{from[0] - (*before)[0], from[1] - (*before)[1], from[2] - (*before)[2]};
            const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            if ((d[0] * b[0] + d[1] * b[1] + d[2] * b[2]) / lb > 0.5) continue;  // angle at `from` above 120
          }
          return D3{from[0] + 1.61 * d[0], from[1] + 1.61 * d[1], from[2] + 1.61 * d[2]};
        }
      };
      for (;;) {
        x[A] = {3.0, 4.0, 5.0};
        x[O1] = step(x[A], nullptr);
        x[M] = step(x[O1], &x[A]);
        x[O2] = step(x[M], &x[O1]);
        x[B] = step(x[O2], &x[M]);
        x[OA] = step(x[A], &x[O1]);
        x[OB] = step(x[B], &x[O2]);
        x[O1K] = step(x[A], &x[O1]);
        x[MK] = step(x[O1K], &x[A]);
        x[O2K] = step(x[MK], &x[O1K]);
        bool apart = true;
        for (int i = 1; i <= 10; ++i)
          for (int j = i + 1; j <= 10; ++j) {
            const double d = std::sqrt(std::pow(x[i][0] - x[j][0], 2) + std::pow(x[i][1] - x[j][1], 2) +
                                       std::pow(x[i][2] - x[j][2], 2));
            if (d < 1.2) apart = false;
          }
        if (apart) break;
      }
      for (int i = 1; i <= 10; ++i) {
        const P3 f = frac(x[static_cast<std::size_t>(i)]);
        add_atom(i <= 2 || i == MK || i == M ? "si" : "o", f[0], f[1], f[2]);
      }
      polydir.nbridge = 1;
      polydir.bridge[1] = {A, B, 1, 1.61f, "si  ", 0.2f, 0.2f, std::string(80, ' ')};
      alloc_polyhedra_tables(1);
      append_vertex(A, pos(OA).data(), OA);
      append_vertex(B, pos(OB).data(), OB);
      std::vector<int> chain;
      switch (c.twin) {
        case kVertexA: chain = {O2, M, O1, A, OA, B}; break;
        case kVertexB: chain = {O1, M, O2, B, OB, A}; break;
        case kVertexBoth: chain = {O1, M, O2, B, OB, OA, A}; break;
        case kPolyhedronA: chain = {O2, M, O1, A, OA, B}; break;
        case kPolyhedronB: chain = {O1, M, O2, B, OB, A}; break;
        case kPolyhedronVertexA: chain = {O2, M, O1, A, OA, OB, B}; break;
        case kRepeat: chain = {O2, M, O1, A, O1K, MK, O2K, B}; break;
      }
      const int n = static_cast<int>(chain.size());
      chainint.count = n;
      for (int k = 1; k <= n; ++k) chainint.row[static_cast<std::size_t>(k)].atom = chain[static_cast<std::size_t>(k - 1)];
      ASSERT_EQ(chain_internal_coordinates(), 0);
      zmatrix.nz = n;
      for (int k = 1; k <= n; ++k) {
        const ChainRow& r = chainint.row[static_cast<std::size_t>(k)];
        set_row(k, r.atom, r.distance, r.angle, r.torsion);
      }
      // The new atoms are not where the placement could read them.
      const P3 truth_m = pos(M), truth_o1 = pos(O1), truth_o2 = pos(O2);
      for (int k : {M, O1, O2}) atomlist.coord[static_cast<std::size_t>(k)] = {0, 0, 0, 0, 0};
      int st = 9;
      switch (c.twin) {
        case kVertexA: place_bridge_chain_vertex(1, 1, st); break;
        case kVertexB: place_bridge_chain_vertex(1, 2, st); break;
        case kVertexBoth: place_bridge_chain_vertex(1, 3, st); break;
        case kPolyhedronA: place_bridge_chain_polyhedron(1, 1, truth_o1.data(), pos(OA).data(), st); break;
        case kPolyhedronB: place_bridge_chain_polyhedron(1, 2, truth_o2.data(), pos(OB).data(), st); break;
        case kPolyhedronVertexA: place_bridge_chain_polyhedron_vertex(1, 1, truth_o1.data(), pos(OA).data(), st); break;
        case kRepeat: place_bridge_chain_repeat(1, O2K, 0, st); break;
      }
      ASSERT_EQ(st, 0);
      ASSERT_EQ(static_cast<int>(bridgeplaced.rows.size()), n + 1);
      for (int k = 1; k <= n; ++k) {
        const int atom = chain[static_cast<std::size_t>(k - 1)];
        const P3 want = atom == M ? truth_m : atom == O1 ? truth_o1 : atom == O2 ? truth_o2 : pos(atom);
        EXPECT_LE(cart_distance(cell, bridgeplaced.rows[static_cast<std::size_t>(k)], want), 1e-3) << "row " << k;
      }
      EXPECT_LE(cart_distance(cell, bridgeplaced.m, truth_m), 1e-3);
      EXPECT_LE(cart_distance(cell, bridgeplaced.o1, truth_o1), 1e-3);
      EXPECT_LE(cart_distance(cell, bridgeplaced.o2, truth_o2), 1e-3);
    }
  }
}

// The polyhedron routines' trial counts from the status-line counter,
// and what they keep: a tetrahedral X with two missing vertices tries
// 2 x 125 placements (2 x 27 with "smon"), bridge_polyhedron_and_vertex
// 125 in every mode, bridge_two_polyhedra 2 x (2 + 2) pairs; a full X
// tries nothing.
TEST_F(Bridges, PolyhedronRoutinesTrialCounts) {
  enum Routine { kOne, kAndVertex, kTwo };
  struct Case {
    const char* name;
    Routine routine;
    int mode;
    int va, vb;  // stored vertices of A and B
    int total;
  };
  const double s = 1.61 / std::sqrt(3.0);
  // The four tetrahedral directions (Cartesian), scaled to 1.61 A.
  const D3 dirs[4] = {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
  for (const Case& c : std::vector<Case>{{"one polyhedron", kOne, 0, 2, 0, 250},
                                          {"one polyhedron smon", kOne, 1, 2, 0, 54},
                                          {"full polyhedron", kOne, 0, 4, 0, 0},
                                          {"polyhedron and vertex", kAndVertex, 0, 3, 1, 125},
                                          {"polyhedron and vertex smon", kAndVertex, 1, 3, 1, 125},
                                          {"polyhedron and vertex fmon", kAndVertex, 2, 3, 1, 125},
                                          {"two polyhedra", kTwo, 0, 2, 2, 8}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    crystal("p1", "mid");  // 5.7 A apart, as in the bridge model
    request(1, 1, 1.61f, 0.2f, 0.2f);
    request(1, 2, 1.61f, 0.2f, 0.2f);
    polydir.trial_mode = c.mode;
    // Stored vertices as atoms of the model, turned differently for A and B.
    auto add_vertices = [&](int cation, int count, bool flip) {
      const P3 p = pos(cation);
      float cp[3];
      matrix_times_vector(orthmat.m.data(), p.data(), cp);
      for (int k = 0; k < count; ++k) {
        const D3& d = dirs[k];
        const float v[3] = {float(cp[0] + (flip ? -d[0] : d[0])), float(cp[1] + d[1]), float(cp[2] + d[2])};
        float f[3];
        matrix_times_vector(orthmat.n.data(), v, f);
        const int atom = add_atom("o", f[0], f[1], f[2]);
        append_vertex(cation, pos(atom).data(), atom);
      }
    };
    add_vertices(1, c.va, false);
    add_vertices(2, c.vb, true);
    const int n0 = natom();
    int n = n0, st = 9;
    switch (c.routine) {
      case kOne: bridge_one_polyhedron(1, n, 1, 1, 1, st); break;
      case kAndVertex: bridge_polyhedron_and_vertex(1, n, 1, 1, 1, st); break;
      case kTwo: bridge_two_polyhedra(1, n, 1, 1, st); break;
    }
    EXPECT_EQ(bridgeprogress.total, c.total);
    EXPECT_EQ(bridgeprogress.counter, c.total);
    if (c.total == 0) {
      EXPECT_EQ(st, -1);
      EXPECT_EQ(n, n0);
      continue;
    }
    EXPECT_TRUE(st == 0 || st == -1);
  }
}

// The polyhedron routines on the bridge model (bridge_model.txt): A and B
// tetrahedral with stored vertices that leave their bridging O1 and O2 as
// missing vertices; each routine keeps a bridge whose O on a stored
// vertex of B is that atom, never a second atom on it.
TEST_F(Bridges, PolyhedronRoutinesKeepBridges) {
  enum Routine { kOne, kAndVertex, kTwo, kSingle, kTwoSingle };
  struct Case {
    const char* name;
    Routine routine;
    int va, vb;
    bool b_shares;  // B's stored vertices include the true O2
  };
  std::map<std::string, D3> site;
  {
    std::ifstream in(fixture("bridge_model.txt"));
    std::string tag, label;
    D3 x;
    while (in >> tag >> label) {
      if (tag != "site") continue;
      in >> x[0] >> x[1] >> x[2];
      site[label] = {x[0] * 10, x[1] * 10, x[2] * 10};  // Cartesian, the 10 A cube
    }
  }
  ASSERT_EQ(site.size(), 7u);
  // The tetrahedron of a cation c with vertex t: t and three more.
  auto tetrahedron = [](const D3& c, const D3& t) {
    D3 u{t[0] - c[0], t[1] - c[1], t[2] - c[2]};
    const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u) v /= l;
    D3 w{u[1], -u[0], 0};
    const double lw = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    for (double& v : w) v /= lw;
    const D3 z{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    std::vector<D3> out = {t};
    const double ct = std::cos(109.4712 * M_PI / 180), st = std::sin(109.4712 * M_PI / 180);
    for (int k = 0; k < 3; ++k) {
      const double ph = 2 * M_PI * k / 3 + 0.3;
      D3 v{};
      for (int i = 0; i < 3; ++i) v[i] = c[i] + l * (ct * u[i] + st * (std::cos(ph) * w[i] + std::sin(ph) * z[i]));
      out.push_back(v);
    }
    return out;
  };
  for (const Case& c : std::vector<Case>{{"one polyhedron", kOne, 2, 0, false},
                                          {"polyhedron and vertex", kAndVertex, 3, 1, false},
                                          {"two polyhedra", kTwo, 2, 2, true},
                                          {"one single vertex", kSingle, 1, 0, false},
                                          {"two single vertices", kTwoSingle, 1, 1, false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0.1, 0.1, 0.1}, {"o", 0.3, 0.3, 0.3}});
    add_atom("si", site["si1"][0] / 10, site["si1"][1] / 10, site["si1"][2] / 10);
    add_atom("si", site["si2"][0] / 10, site["si2"][1] / 10, site["si2"][2] / 10);
    polydir.nbridge = 1;
    polydir.bridge[1] = {1, 2, 1, 1.61f, "si  ", 0.2f, 0.2f, std::string(80, ' ')};
    polydir.trial_mode = 0;
    request(1, 1, 1.61f, 0.2f, 0.2f);
    request(1, 2, 1.61f, 0.2f, 0.2f);
    alloc_polyhedra_tables(1);
    const auto ta = tetrahedron(site["si1"], site["o1"]), tb = tetrahedron(site["si2"], site["o2"]);
    auto store = [&](int cation, const std::vector<D3>& t, int count, bool first_too) {
      for (int k = 0; k < count; ++k) {
        const D3& v = t[static_cast<std::size_t>(first_too ? k : k + 1)];
        const int atom = add_atom("o", v[0] / 10, v[1] / 10, v[2] / 10);
        append_vertex(cation, pos(atom).data(), atom);
      }
    };
    store(1, ta, c.va, false);
    store(2, tb, c.vb, c.b_shares);
    const int n0 = natom();
    EXPECT_EQ(bridge_routine_name(choose_bridge_routine(1, n0).routine),
              c.routine == kOne           ? "bridge_one_polyhedron"
              : c.routine == kAndVertex   ? "bridge_polyhedron_and_vertex"
              : c.routine == kTwo         ? "bridge_two_polyhedra"
              : c.routine == kSingle      ? "bridge_one_single_vertex"
                                          : "bridge_two_single_vertices");
    int n = n0, st = 9;
    switch (c.routine) {
      case kOne: bridge_one_polyhedron(1, n, 1, 1, 1, st); break;
      case kAndVertex: bridge_polyhedron_and_vertex(1, n, 1, 1, 1, st); break;
      case kTwo: bridge_two_polyhedra(1, n, 1, 1, st); break;
      case kSingle: bridge_one_single_vertex(1, n, 1, st); break;
      case kTwoSingle: bridge_two_single_vertices(1, n, st); break;
    }
    ASSERT_EQ(st, 0) << bridgeprogress.counter;
    const auto at = polydir.bridgeat[1];
    EXPECT_EQ(at[0], n0 + 1);
    // M-O1 and M-O2 at the request's distance (the ring of two polyhedra
    // closes within the tolerance).
    const Cell& cell = cells().at("p1");
    auto cd = [&](int i, int j) {
      const P3 a = pos(i), b = pos(j);
      double s2 = 0;
      for (int k = 0; k < 3; ++k) s2 += std::pow(10.0 * (a[k] - b[k] - std::round(a[k] - b[k])), 2);
      return std::sqrt(s2);
    };
    (void)cell;
    EXPECT_NEAR(cd(at[0], at[1]), 1.61, c.routine == kTwo ? 0.33 : 1e-3);
    EXPECT_NEAR(cd(at[0], at[2]), 1.61, c.routine == kTwo ? 0.33 : 1e-3);
    EXPECT_GE(cd(at[0], 1), 2.0);
    EXPECT_GE(cd(at[0], 2), 2.0);
    EXPECT_EQ(VERTAT(at[0], 1), at[1]);
    EXPECT_EQ(VERTAT(at[0], 2), at[2]);
    EXPECT_EQ(VERTAT(1, vcount(1)), at[1]);
    EXPECT_EQ(VERTAT(2, vcount(2)), at[2]);
    // No new atom on an old one.
    for (int k = n0 + 1; k <= n; ++k)
      for (int l = 1; l <= n0; ++l) EXPECT_GE(cd(k, l), 0.6) << k << " " << l;
    std::printf("%s: atoms %d -> %d, bridge M %d O1 %d O2 %d, M from the true Si %.3f A\n", c.name, n0, n, at[0],
                at[1], at[2],
                std::sqrt(std::pow(10 * pos(at[0])[0] - site["si3"][0], 2) + std::pow(10 * pos(at[0])[1] - site["si3"][1], 2) +
                          std::pow(10 * pos(at[0])[2] - site["si3"][2], 2)));
  }
}

// The single-vertex and repeated-pair routines' trial counts, read from
// the status-line counter: fixed levels of a requested cation once, an
// octahedral one's angle level in two passes, 7 values a level for two
// single vertices, 6 / 7 for a repeat ("smon": 3 / 4).
TEST_F(Bridges, SingleVertexAndRepeatTrialCounts) {
  enum Routine { kOne, kTwo, kRepeat };
  struct Case {
    const char* name;
    Routine routine;
    int mode;
    int kind_x;  // request kind of the vertex cation (A for one and repeat, B for two)
    int total;
  };
  for (const Case& c : std::vector<Case>{{"one vertex, tetrahedral X", kOne, 0, 1, 625},
                                          {"one vertex, tetrahedral X, smon", kOne, 1, 1, 81},
                                          {"one vertex, octahedral X", kOne, 0, 2, 1250},
                                          {"one vertex, free X, smon", kOne, 1, 0, 729},
                                          {"two vertices, tetrahedral B", kTwo, 0, 1, 2401},
                                          {"two vertices, tetrahedral B, smon", kTwo, 1, 1, 81},
                                          {"repeat, tetrahedral A, smon", kRepeat, 1, 1, 108},
                                          {"repeat, tetrahedral A", kRepeat, 0, 1, 1512}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    crystal("p1", "reach");
    polydir.trial_mode = c.mode;
    const int xc = c.routine == kTwo ? 2 : 1;
    if (c.kind_x) request(c.kind_x, xc, c.kind_x == 1 ? 1.61f : 1.9f, 0.2f, 0.2f);
    int n = natom(), st = 9;
    if (c.routine == kRepeat) {
      // Request 1 bridged first; request 2 repeats its pair.
      const int mode = polydir.trial_mode;
      polydir.trial_mode = 1;
      bridge_free_cations(1, n, c.kind_x, 0, st);
      ASSERT_EQ(st, 0);
      polydir.trial_mode = mode;
      polydir.nbridge = 2;
      polydir.bridge[2] = polydir.bridge[1];
      EXPECT_EQ(choose_bridge_routine(2, n).repeat_of, 1);
      bridge_repeated_pair(2, n, c.kind_x, 0, 1, st);
      EXPECT_EQ(free_cation_trial_total(1, false, 1), 225);
      EXPECT_EQ(repeated_pair_trial_total(c.mode, c.kind_x, 1), c.total);
    } else {
      // Stored vertices: one on A (and one on B), 1.61 A away.
      const int v1 = add_atom("o", pos(1)[0] - 0.2, pos(1)[1], pos(1)[2]);
      append_vertex(1, pos(v1).data(), v1);
      if (c.routine == kTwo) {
        const int v2 = add_atom("o", pos(2)[0] + 0.2, pos(2)[1], pos(2)[2]);
        append_vertex(2, pos(v2).data(), v2);
        bridge_two_single_vertices(1, n, st);
      } else {
        bridge_one_single_vertex(1, n, 1, st);
      }
      EXPECT_EQ(single_vertex_trial_total(c.mode, c.kind_x, 1, c.routine == kTwo), c.total);
    }
    EXPECT_EQ(bridgeprogress.total, c.total);
    EXPECT_EQ(bridgeprogress.counter, c.total);
    EXPECT_TRUE(st == 0 || st == -1);
  }
}

// bridge_third_cation on the bridge model with a third cation beyond A
// and one beyond B: each link adds an anion shared by the linked cation
// and its third one, the link of B first, registered with both.
TEST_F(Bridges, ThirdCationLinksAddSharedAnions) {
  std::map<std::string, D3> site;
  {
    std::ifstream in(fixture("bridge_model.txt"));
    std::string tag, label;
    D3 x;
    while (in >> tag >> label) {
      if (tag != "site") continue;
      in >> x[0] >> x[1] >> x[2];
      site[label] = x;
    }
  }
  set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0.1, 0.1, 0.1}, {"o", 0.3, 0.3, 0.3}});
  const D3 a = site["si1"], b = site["si2"], m = site["si3"];
  auto beyond = [&](const D3& c) {  // 0.31 (3.1 A) on from c, away from M
    D3 u{c[0] - m[0], c[1] - m[1], c[2] - m[2]};
    const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    return D3{c[0] + 0.31 * u[0] / l, c[1] + 0.31 * u[1] / l, c[2] + 0.31 * u[2] / l};
  };
  add_atom("si", a[0], a[1], a[2]);
  add_atom("si", b[0], b[1], b[2]);
  const D3 ta = beyond(a), tb = beyond(b);
  const int t_a = add_atom("si", ta[0], ta[1], ta[2]);
  const int t_b = add_atom("si", tb[0], tb[1], tb[2]);
  polydir.nbridge = 1;
  polydir.bridge[1] = {1, 2, 1, 1.61f, "si  ", 0.2f, 0.2f, std::string(80, ' ')};
  // A and B at 1.8 A, which the 5.7 A between them lets the chain close on.
  request(1, 1, 1.8f, 0.2f, 0.2f);
  request(1, 2, 1.8f, 0.2f, 0.2f);
  request(1, t_a, 2.4f, 0.3f, 0.9f);
  request(1, t_b, 2.4f, 0.3f, 0.9f);
  alloc_polyhedra_tables(1);
  polydir.trial_mode = 0;
  const int n0 = natom();
  int n = n0, st = 9;
  bridge_third_cation(1, n, 1, 1, t_b, t_a, 1, 1, st);
  EXPECT_EQ(bridgeprogress.total, 320);  // a requested B: its bond level once
  ASSERT_EQ(st, 0);
  // M, O1, O2, the built anions, then the anion of B's link and of A's.
  const int link_b = n - 1, link_a = n;
  auto has_vertex = [](int c, int atom) {
    for (int k = 1; k <= vcount(c); ++k)
      if (VERTAT(c, k) == atom) return true;
    return false;
  };
  EXPECT_TRUE(has_vertex(2, link_b));
  EXPECT_TRUE(has_vertex(t_b, link_b));
  EXPECT_TRUE(has_vertex(1, link_a));
  EXPECT_TRUE(has_vertex(t_a, link_a));
  auto cd = [&](int i, int j) {
    double s2 = 0;
    for (int k = 0; k < 3; ++k) s2 += std::pow(10.0 * (pos(i)[k] - pos(j)[k]), 2);
    return std::sqrt(s2);
  };
  EXPECT_NEAR(cd(2, link_b), 1.8, 1e-3);
  EXPECT_NEAR(cd(1, link_a), 1.8, 1e-3);
  EXPECT_GE(cd(t_b, link_b), 0.7 * 2.4 - 1e-4);
  EXPECT_LE(cd(t_b, link_b), 1.3 * 2.4 + 1e-4);
  EXPECT_GE(cd(t_a, link_a), 0.7 * 2.4 - 1e-4);
  EXPECT_LE(cd(t_a, link_a), 1.3 * 2.4 + 1e-4);
  EXPECT_EQ(n, n0 + 1 + 2 + 2 + 2);
}

// Images in the order centring, sign, operator: in P 2/m the image under
// the two-fold axis (+1) comes before the inversion and the mirror (-1).
TEST_F(Bridges, ImagesUnderMinusOneComeAfterThoseUnderPlusOne) {
  set_crystal("p 1 2/m 1", {10, 10, 10, 90, 90, 90}, {{"si", 0.1, 0.2, 0.3}, {"o", 0.3, 0.3, 0.3}});
  add_atom("si", 0, 0, 0);     // M at the 2/m site (n = 0)
  add_atom("o", 0.2, 0, 0);    // O1 along x
  add_atom("o", 0, 0, 0.2);    // O2 along z
  polydir.nbridge = 1;
  // Wide angle windows: every image of P below is a vertex of M.
  polydir.bridge[1] = {1, 2, 2, 2.0f, "si  ", 0.1f, 0.5f, std::string(80, ' ')};
  const double l = std::sqrt(0.3 * 0.3 + 0.9 * 0.9 + 0.3 * 0.3);
  const float p[3] = {float(0.2 * 0.3 / l), float(0.2 * 0.9 / l), float(0.2 * 0.3 / l)};
  std::vector<P3> list;
  int count = 0;
  find_bridge_vertices_octahedral(p, 1, 0, count, list, 9);
  ASSERT_EQ(count, 4);
  auto is = [&](const P3& e, float x, float y, float z) {
    return std::fabs(e[0] - x) < 1e-5 && std::fabs(e[1] - y) < 1e-5 && std::fabs(e[2] - z) < 1e-5;
  };
  EXPECT_TRUE(is(list[0], p[0], p[1], p[2]));      // the point itself
  EXPECT_TRUE(is(list[1], -p[0], p[1], -p[2]));    // the two-fold axis, sign +1
  EXPECT_TRUE(is(list[2], -p[0], -p[1], -p[2]));   // the inversion, sign -1
  EXPECT_TRUE(is(list[3], p[0], -p[1], p[2]));     // the mirror, sign -1
}

// A singular 6 x 6 system: the placement gives -1.
TEST(BridgeSixBySix, SingularSystemIsRefused) {
  const float rhs[2][3] = {{1, 2, 3}, {4, 5, 6}};
  float c2[3], c3[3];
  const float a_ok[2] = {1.0f, 0.5f}, b_ok[2] = {2.0f, -1.0f};
  ASSERT_TRUE(solve_two_columns(a_ok, b_ok, rhs, c2, c3));
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(a_ok[0] * c2[j] + b_ok[0] * c3[j], rhs[0][j], 1e-5);
    EXPECT_NEAR(a_ok[1] * c2[j] + b_ok[1] * c3[j], rhs[1][j], 1e-5);
  }
  const float a[2] = {1.0f, 2.0f}, b[2] = {2.0f, 4.0f};  // the two rows proportional
  EXPECT_FALSE(solve_two_columns(a, b, rhs, c2, c3));
}

// A flat chain through a polyhedron and a vertex: X and O_b both in the
// plane of the frame, so the 6 x 6 system is singular and the placement
// gives -1.
TEST_F(Bridges, FlatPolyhedronVertexChainDoesNotPlace) {
  crystal("p1", "mid");
  const int ov = add_atom("o", pos(2)[0] + 0.1, pos(2)[1], pos(2)[2]);
  append_vertex(2, pos(ov).data(), ov);
  zmatrix.nz = 7;
  set_row(1, 9, 0, 0, 0);
  set_row(2, 8, 1.61f, 0, 0);
  set_row(3, 10, 1.61f, 109.47f, 0);
  set_row(4, 1, 1.61f, 140.0f, 0);
  set_row(5, 11, 1.61f, 109.47f, 0);
  set_row(6, ov, 2.6f, 100.0f, 0);
  set_row(7, 2, 1.61f, 120.0f, 0);
  const float p[3] = {pos(1)[0] + 0.1f, pos(1)[1], pos(1)[2]}, v[3] = {pos(1)[0], pos(1)[1] + 0.1f, pos(1)[2]};
  int st = 0;
  place_bridge_chain_polyhedron_vertex(1, 1, p, v, st);
  EXPECT_EQ(st, -1);
  // The same chain with a torsion out of the plane is not singular.
  set_row(6, ov, 2.6f, 100.0f, 60.0f);
  set_row(7, 2, 1.61f, 120.0f, 35.0f);
  const auto l = chain_local_coordinates(7);
  EXPECT_GT(std::fabs(l[4][2]) + std::fabs(l[3][2]), 1e-3);
}

}  // namespace
}  // namespace pulx
