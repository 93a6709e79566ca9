// The model-building constructions on given points, against numpy's
// regular hexagon, tetrahedron and brute-force symmetry image
// (tools/oracles/model_building_numpy.py ->
// model/tests/data/model_building_numpy.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_constructions.h"

namespace pulx {
namespace {

// Checks ring completion, ring regularising, tetrahedron corners and nearest symmetry images
// against reference points read from a text file. The fixture parses that file afresh for each of
// its tests and keeps the hexagon's six vertices, from which the ring tests select picks by vertex
// number. Ring building runs in a fixed order: ring_pick_vertices assigns the picks to vertices,
// ring_template_atoms uses that assignment and fills a second list, and ring_template_bonds needs
// both lists. Tests that need no reference data stand outside the fixture and make their own
// points.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Maps each record's key to its numbers. A file that cannot be opened gives an empty map rather
// than an error, which SetUp then reports; a repeated key keeps its last record.
std::map<std::string, std::vector<double>> oracle() {
  std::map<std::string, std::vector<double>> m;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/model/tests/data/model_building_numpy.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    std::vector<double> v;
    // Reading stops at the first token that is not a number.
    for (double x; s >> x;) v.push_back(x);
    // Keyed records ("move_near 1 ...") get the index in the key.
    if ((key.rfind("move_", 0) == 0 && key != "move_ref") || key == "tric_ring" || key == "tric_extra" ||
        key == "chain" || key == "chain_image") {
      // "move_near 1 x y z" is stored as "move_near1" with only its coordinates left. move_ref is
      // exempt because it has no index: its first number is already a coordinate.
      key += std::to_string(static_cast<int>(v[0]));
      v.erase(v.begin());
    }
    m[key] = v;
  }
  return m;
}

// k counts points from 0, so point k takes the numbers 3k to 3k+2; v must hold at least 3(k+1)
// values.
Vec3d pt(const std::vector<double>& v, int k) { return {v[ux(3 * k)], v[ux(3 * k + 1)], v[ux(3 * k + 2)]}; }
double dist(const Vec3d& a, const Vec3d& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// The picks of the hexagon's vertices `vs` (1-based) and the ring bonds
// among them.
struct Picks {
  std::vector<Vec3d> pos;
  std::vector<std::array<int, 2>> bonds;
};
// Bonds hold 0-based positions in `vs`, not vertex numbers, so they follow the order of picking.
Picks picks_of(const std::vector<Vec3d>& hex, const std::vector<int>& vs) {
  Picks p;
  for (int v : vs) p.pos.push_back(hex[ux(v - 1)]);
  for (std::size_t i = 0; i < vs.size(); ++i)
    for (std::size_t j = i + 1; j < vs.size(); ++j) {
      const int d = std::abs(vs[i] - vs[j]);
      // Neighbours differ by 1, or by 5 across the closing edge 6-1. Picks {1, 2, 4} differ by 1,
      // 3 and 2, which gives the single bond {0, 1}.
      if (d == 1 || d == 5) p.bonds.push_back({static_cast<int>(i), static_cast<int>(j)});
    }
  return p;
}

class Constructions : public ::testing::Test {
 protected:
  void SetUp() override {
    o = oracle();
    // This must come before o["hex139"] is used: operator[] would insert an empty vector for a
    // missing key and pt would read past its end. A fatal failure here also keeps the test body
    // from running.
    ASSERT_EQ(o.count("hex139"), 1u) << "fixture missing";
    for (int k = 0; k < 6; ++k) hex.push_back(pt(o["hex139"], k));
  }
  std::map<std::string, std::vector<double>> o;
  std::vector<Vec3d> hex;
};

// The cases of the ring table on the exact hexagon: which vertices are
// picked, which the new atoms take, and how many ring bonds are added.
TEST_F(Constructions, RingCasesGiveTheMissingVertices) {
  struct Row {
    int ring_case;
    std::vector<int> picked;
    std::vector<int> expected_new;
    // The hexagon's six edges less those already among the picks: {1, 2, 3} has two, so four are
    // added; {1, 3, 5} has none, so all six are.
    std::size_t bonds;
  };
  // The order of the new atoms counts, since they are compared one by one. Reversing {1, 2, 3} to
  // {3, 2, 1} swaps the first two, so the first new atom is still the neighbour of the first pick.
  const std::vector<Row> rows = {
      {1, {1, 2, 3}, {6, 4, 5}, 4}, {1, {3, 2, 1}, {4, 6, 5}, 4},    {2, {1, 3, 5}, {2, 4, 6}, 6},
      {3, {1, 2, 4}, {6, 3, 5}, 5}, {3, {2, 1, 4}, {6, 3, 5}, 5},    {4, {1, 2, 3, 4}, {5, 6}, 3},
      {5, {3, 4, 5, 1}, {2, 6}, 4}, {5, {1, 5, 4, 3}, {6, 2}, 4},    {6, {1, 2, 3, 4, 5}, {6}, 2},
      {6, {3, 5, 1, 4, 2}, {6}, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("case " + std::to_string(r.ring_case) + " first pick " + std::to_string(r.picked[0]));
    const Picks p = picks_of(hex, r.picked);
    std::vector<int> vertex, nv;
    ASSERT_TRUE(ring_pick_vertices(r.ring_case, p.pos, p.bonds, vertex));
    const auto atoms = ring_template_atoms(r.ring_case, p.pos, vertex, 1.39, nv);
    ASSERT_EQ(atoms.size(), r.expected_new.size());
    for (std::size_t k = 0; k < atoms.size(); ++k)
      EXPECT_LT(dist(atoms[k], hex[ux(r.expected_new[k] - 1)]), 1e-4) << "new atom " << k + 1;
    const auto bonds = ring_template_bonds(vertex, nv);
    EXPECT_EQ(bonds.size(), r.bonds);
    // Every new bond is a ring edge of length 1.39.
    std::vector<Vec3d> all = p.pos;
    // Bond indices run through the picks first and then the new atoms, so with three picks the
    // first new atom is index 3. Appending in another order would measure the wrong pairs.
    all.insert(all.end(), atoms.begin(), atoms.end());
    for (const auto& b : bonds) EXPECT_NEAR(dist(all[ux(b[0])], all[ux(b[1])]), 1.39, 1e-4);
  }
}

TEST_F(Constructions, RingCaseOneWithAnotherLengthAndCaseTwoIgnoresIt) {
  const Picks p = picks_of(hex, {1, 2, 3});
  std::vector<int> vertex, nv;
  ASSERT_TRUE(ring_pick_vertices(1, p.pos, p.bonds, vertex));
  const auto atoms = ring_template_atoms(1, p.pos, vertex, 1.50, nv);
  // In a regular hexagon the centre is the sum of two next-but-one vertices minus the vertex
  // between them. The length passed is the new atoms' distance from this centre, while the picks
  // stay at 1.39.
  const Vec3d centre = {p.pos[0][0] + p.pos[2][0] - p.pos[1][0], p.pos[0][1] + p.pos[2][1] - p.pos[1][1],
                        p.pos[0][2] + p.pos[2][2] - p.pos[1][2]};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(dist(atoms[ux(k)], centre), 1.50, 1e-6);
    EXPECT_LT(dist(atoms[ux(k)], pt(o["hex150_from139"], k)), 1e-4);
  }
  // Case 2: the inversions of the picks through their centroid, whatever L.
  const Picks q = picks_of(hex, {1, 3, 5});
  ASSERT_TRUE(ring_pick_vertices(2, q.pos, q.bonds, vertex));
  for (double L : {0.9, 1.39, 1.6}) {
    const auto a = ring_template_atoms(2, q.pos, vertex, L, nv);
    EXPECT_LT(dist(a[0], hex[1]), 1e-4);
    EXPECT_LT(dist(a[1], hex[3]), 1e-4);
    EXPECT_LT(dist(a[2], hex[5]), 1e-4);
  }
}

TEST_F(Constructions, PicksThatDoNotFitTheCaseAreRefused) {
  struct Row {
    int ring_case;
    std::vector<int> picked;
  };
  // Most rows have the right number of picks in the wrong arrangement, such as the two separate
  // pairs {1, 2, 4, 5} for case 4, which takes a chain of four. The last two rows have too few
  // picks.
  const std::vector<Row> rows = {{2, {1, 2, 3}}, {1, {1, 3, 5}}, {3, {1, 3, 5}}, {3, {1, 2, 3}},
                                 {4, {1, 2, 4, 5}}, {5, {1, 2, 3, 4}}, {6, {1, 2, 3}}, {4, {1, 2, 3}}};
  for (const auto& r : rows) {
    SCOPED_TRACE("case " + std::to_string(r.ring_case));
    const Picks p = picks_of(hex, r.picked);
    // The marker 99 shows that a refusal leaves the caller's vector untouched.
    std::vector<int> vertex{99};
    EXPECT_FALSE(ring_pick_vertices(r.ring_case, p.pos, p.bonds, vertex));
    EXPECT_EQ(vertex, std::vector<int>{99});
  }
}

// The scale's value as shown (three decimals) is the bond length passed:
// 1.001 x 1000 lies just below 1001 in double precision.
TEST(RingResultCode, ThousandthsAreRoundedToTheValueShown) {
  EXPECT_EQ(static_cast<int>(1000.0 * 1.001), 1000);  // the truncation that loses a thousandth
  // The code is ten times the length in thousandths plus the case: 1.39 gives 1390, then 13900 +
  // 1.
  EXPECT_EQ(ring_result_code(1, 1.39), 1 + 13900);
  EXPECT_EQ(ring_result_code(3, 1.001), 3 + 10010);
  // As a float 1.39 is slightly below its decimal value, so truncating its thousandths would give
  // 1389.
  EXPECT_EQ(ring_result_code(1, static_cast<float>(1.39)), 1 + 13900);
  int fixed = 0;
  for (int t = 900; t <= 1600; ++t) {
    const double v = t / 1000.0;
    // Integer division by ten drops the case digit and leaves the thousandths.
    EXPECT_EQ(ring_result_code(2, v) / 10, t);
    fixed += static_cast<int>(1000.0 * v) != t;
  }
  // Proves that the range contains lengths which truncation would get wrong; otherwise the loop
  // would not exercise the rounding.
  EXPECT_GT(fixed, 0);
}

TEST_F(Constructions, RegularisingAPerfectHexagonLeavesItInPlace) {
  std::array<Vec3d, 6> ring{}, out{};
  // Successive entries are mostly not ring neighbours, so the ring order has to be found from the
  // points, and each result must return at its own input index.
  const int order[6] = {1, 4, 2, 6, 3, 5};
  for (int k = 0; k < 6; ++k) ring[ux(k)] = hex[ux(order[k] - 1)];
  std::string why;
  ASSERT_TRUE(regularize_ring_points(ring, 1.39, out, why)) << why;
  for (int k = 0; k < 6; ++k) EXPECT_LT(dist(out[ux(k)], ring[ux(k)]), 1e-4) << k;
}

// 300 rings with up to 0.3 A of noise, picked in random order: every
// result is a regular hexagon, the first pick stays, and every atom keeps
// one place of its own.
TEST_F(Constructions, RegularisingNoisyRingsAlwaysGivesARegularRing) {
  // The seed fixes the generator's raw numbers, but the shuffle and the distributions may turn
  // them into different rings with another standard library.
  std::mt19937 gen(1146);
  // The noise applies to each coordinate, so an atom can move by up to 0.3 x sqrt(3), about 0.52
  // A.
  std::uniform_real_distribution<double> noise(-0.3, 0.3), length(0.9, 1.6);
  int irregular = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::array<int, 6> order{0, 1, 2, 3, 4, 5};
    std::shuffle(order.begin(), order.end(), gen);
    std::array<Vec3d, 6> ring{}, out{};
    for (int k = 0; k < 6; ++k)
      for (int c = 0; c < 3; ++c) ring[ux(k)][ux(c)] = hex[ux(order[ux(k)])][ux(c)] + noise(gen);
    const double L = length(gen);
    std::string why;
    ASSERT_TRUE(regularize_ring_points(ring, L, out, why)) << why;
    EXPECT_LT(dist(out[0], ring[0]), 1e-9);
    // Around the ring: the neighbours of each atom at L, the opposite at 2L.
    bool regular = true;
    for (int i = 0; i < 6; ++i) {
      // In a regular hexagon of side L an atom has two others at L, two at sqrt(3) L and one at
      // 2L; for 1.39 these are 1.39, 2.41 and 2.78. Two atoms on one vertex are 0 apart, which
      // fits no class, so sharing a place fails too.
      int at_l = 0, at_2l = 0, at_r3 = 0;
      for (int j = 0; j < 6; ++j) {
        if (j == i) continue;
        const double d = dist(out[ux(i)], out[ux(j)]);
        at_l += std::fabs(d - L) < 1e-3;
        at_r3 += std::fabs(d - std::sqrt(3.0) * L) < 1e-3;
        at_2l += std::fabs(d - 2 * L) < 1e-3;
      }
      regular = regular && at_l == 2 && at_r3 == 2 && at_2l == 1;
    }
    irregular += !regular;
  }
  EXPECT_EQ(irregular, 0);
}

TEST(Regularise, FirstAtomAtTheCentreIsRefused) {
  std::array<Vec3d, 6> ring{}, out{};
  for (int k = 1; k < 6; ++k) ring[ux(k)] = {std::cos(k * 1.2), std::sin(k * 1.2), 0};
  Vec3d c{0, 0, 0};
  for (int k = 1; k < 6; ++k)
    for (int i = 0; i < 3; ++i) c[ux(i)] += ring[ux(k)][ux(i)] / 6.0;
  // c is the sum of the other five over 6, so this is their mean. Adding a point at the mean
  // leaves the mean unchanged: the centroid of all six falls on atom 0, and no direction from the
  // centre to it exists.
  ring[0] = {c[0] * 6.0 / 5.0, c[1] * 6.0 / 5.0, c[2] * 6.0 / 5.0};
  std::string why;
  EXPECT_FALSE(regularize_ring_points(ring, 1.39, out, why));
  EXPECT_NE(why.find("centre"), std::string::npos);
}

TEST_F(Constructions, TetrahedronGivesTheTwoMissingCorners) {
  const auto& t = o["tetra"];
  const Vec3d z = pt(t, 0);
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{1, 2}, {3, 1}, {2, 4}}) {
    const auto n = tetrahedron_corners(z, pt(t, a), pt(t, b));
    std::vector<int> others;
    for (int k = 1; k <= 4; ++k)
      if (k != a && k != b) others.push_back(k);
    const double d00 = dist(n[0], pt(t, others[0])), d01 = dist(n[0], pt(t, others[1]));
    // The order of the two corners is left open: n[0] is matched to the nearer one and n[1] must
    // then hit the other, so returning one corner twice fails.
    const int first = d00 < d01 ? others[0] : others[1], second = d00 < d01 ? others[1] : others[0];
    EXPECT_LT(dist(n[0], pt(t, first)), 1e-4);
    EXPECT_LT(dist(n[1], pt(t, second)), 1e-4);
  }
}

// The P 21/c operators of the fixture, the metric of its cell.
std::vector<SymOp> p21c() {
  return {SymOp{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, SymOp{{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0.5, 0.5}},
          SymOp{{-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0}}, SymOp{{1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0.5, 0.5}}};
}
// Row-major matrix from fractional to Cartesian coordinates, with a along x and b in the xy plane.
// The input is a, b, c and then the angles in degrees.
std::array<double, 9> metric(const std::vector<double>& c) {
  const double d = M_PI / 180, ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d),
               sg = std::sin(c[5] * d);
  // Volume of a cell with these angles and unit edges.
  const double v = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {c[0], c[1] * cg, c[2] * cb, 0, c[1] * sg, c[2] * (ca - cb * cg) / sg, 0, 0, c[2] * v / sg};
}

TEST_F(Constructions, NearestImageAgreesWithBruteForce) {
  const auto mo = metric(o["p21c_cell"]);
  const Vec3d ref = pt(o["move_ref"], 0);
  struct Row {
    std::string group;
    std::string expected;
  };
  for (const auto& r : std::vector<Row>{{"move_near", "move_near"}, {"move_group", "move_near"},
                                        {"move_group_op", "move_best"}}) {
    SCOPED_TRACE(r.group);
    // The image is chosen from the first atom alone and then applied to all three, so the group
    // moves as one body.
    const auto img = nearest_image(pt(o[r.group + "1"], 0), ref, p21c(), {}, mo);
    if (r.group == "move_near") {
      EXPECT_EQ(img.op, 0);
      EXPECT_EQ(img.cell, (std::array<int, 3>{0, 0, 0}));
    }
    for (int i = 1; i <= 3; ++i) {
      const Vec3d y = apply_image(p21c()[ux(img.op)], {0, 0, 0}, img.cell, pt(o[r.group + std::to_string(i)], 0));
      const Vec3d e = pt(o[r.expected + std::to_string(i)], 0);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(y[ux(c)], e[ux(c)], 1e-9);
    }
  }
  // U carried by the twofold axis -x, y+1/2, -z+1/2.
  const auto& u = o["u_in"];
  // The fixture lists U as 11, 22, 33, 12, 13, 23; this spreads it into the full symmetric matrix.
  // The axis's rotation, diagonal (-1, 1, -1), changes the sign of 12 and 23 and keeps 13.
  const std::array<double, 9> um = {u[0], u[3], u[4], u[3], u[1], u[5], u[4], u[5], u[2]};
  const auto r = rotate_u(p21c()[1], um);
  const auto& e = o["u_2fold"];
  const double expect[9] = {e[0], e[3], e[4], e[3], e[1], e[5], e[4], e[5], e[2]};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[ux(k)], expect[k], 1e-5);
}

}  // namespace
}  // namespace pulx
