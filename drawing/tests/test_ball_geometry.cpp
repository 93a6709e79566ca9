// The plane geometry of the ball and ellipsoid drawings against
// independent references: the cubic and quartic solvers against
// numpy.roots, the ellipse intersection against 20,000-point polygons
// (fixtures of tools/oracles/drawing_balls_numpy.py), the interval
// normalisers, the ball model, the bond bands and the projected ellipses
// of an anisotropic atom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "drawing/ball_model.h"
#include "drawing/bond_bands.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/ellipse_geometry.h"
#include "drawing/hiding_tests.h"
#include "drawing/outline_drawing.h"
#include "drawing/projected_ellipses.h"
#include "numeric/linear_algebra.h"
#include "store/cell_lists.h"
#include "store/workspace.h"

namespace pulx {
namespace {

constexpr double kPi = 3.141592653589793;

std::string fixture(const std::string& name) { return std::string(PULX_SOURCE_DIR) + "/drawing/tests/fixtures/" + name; }

double circular_gap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 2.0 * kPi);
  return std::min(d, 2.0 * kPi - d);
}

// --- solvers ----------------------------------------------------------------

TEST(BallSolvers, CubicWithThreeIntegerRoots) {
  std::array<double, 3> re{}, im{};
  int status = -1;
  solve_cubic(-6.0, 11.0, -6.0, re, im, status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(re[0], 1.0, 1e-6);
  EXPECT_NEAR(re[1], 2.0, 1e-6);
  EXPECT_NEAR(re[2], 3.0, 1e-6);
  for (double v : im) EXPECT_EQ(v, 0.0);
  // One real root (2) and the pair -0.5 +- i sqrt(3)/2 ... of z^3 - 8:
  // status 1, the cube root taken with the power 0.333333.
  solve_cubic(0.0, 0.0, -8.0, re, im, status);
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(re[0], 2.0, 1e-5);
  EXPECT_NEAR(re[1], -1.0, 1e-5);
  EXPECT_NEAR(std::fabs(im[1]), std::sqrt(3.0), 1e-5);
  // A negative smallest root: status 4.
  solve_cubic(0.0, -1.0, 0.0, re, im, status);  // z^3 - z: -1, 0, 1
  EXPECT_EQ(status, 4);
}

// 200 quartics with four, two or no real roots (numpy.roots of the same
// single-precision coefficients): the status gives the count and the real
// roots agree within 1e-4 relative.
TEST(BallSolvers, QuarticsAgreeWithNumpy) {
  std::ifstream in(fixture("quartics.txt"));
  ASSERT_TRUE(in) << "no quartics fixture";
  std::string line;
  int cases = 0, by_count[5] = {0, 0, 0, 0, 0};
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto bar = line.find('|');
    std::istringstream c(line.substr(0, bar)), r(line.substr(bar + 1));
    double k[5];
    for (double& v : k) c >> v;
    std::vector<double> want;
    for (double v; r >> v;) want.push_back(v);
    std::array<double, 4> root{};
    int status = -1;
    solv4(k[0], k[1], k[2], k[3], k[4], root, status);
    const int count = status == 0 ? 4 : status == 1 ? 2 : status == 4 ? 0 : -1;
    ASSERT_EQ(count, static_cast<int>(want.size())) << line;
    std::vector<double> got(root.begin(), root.begin() + count);
    std::sort(got.begin(), got.end());
    for (int i = 0; i < count; ++i)
      EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)],
                  1e-4 * std::max(1.0, std::fabs(want[static_cast<std::size_t>(i)])))
          << line;
    ++by_count[count];
    ++cases;
  }
  EXPECT_EQ(cases, 200);
  EXPECT_GT(by_count[0], 60);
  EXPECT_GT(by_count[2], 60);
  EXPECT_GT(by_count[4], 60);
  // Two real roots whose resolvent's real root (2e-6) falls below the
  // threshold and is set to 0: both roots, not one of them twice.
  {
    std::array<double, 4> root{};
    int status = -1;
    solv4(1.5211118459701538, 12.213842391967773, 39.36370849609375, 59.59171676635742, 33.82313919067383, root,
          status);
    ASSERT_EQ(status, 1);
    const double lo = std::min(root[0], root[1]), hi = std::max(root[0], root[1]);
    EXPECT_NEAR(lo, -2.638496838, 1e-4 * 2.64);
    EXPECT_NEAR(hi, -1.373436146, 1e-4 * 1.38);
  }
  // A leading coefficient below 1e-5: no roots, nothing written.
  std::array<double, 4> root{9, 9, 9, 9};
  int status = 0;
  solv4(1e-6, 1.0, 0.0, -1.0, 0.0, root, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(root[0], 9.0);
}

// --- ellipse intersection ---------------------------------------------------

struct Pair {
  std::string tag, kind;
  Point2 c1{}, c2{};
  Ellipse2 e1{}, e2{};
  std::vector<std::array<double, 2>> arcs;
};

std::vector<Pair> read_pairs() {
  std::vector<Pair> out;
  std::ifstream in(fixture("ellipse_pairs.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    Pair p;
    float m11, m12, m22;
    w >> p.tag >> p.c1[0] >> p.c1[1] >> m11 >> m12 >> m22;
    p.e1 = {m11, m12, m12, m22};
    w >> p.c2[0] >> p.c2[1] >> m11 >> m12 >> m22;
    p.e2 = {m11, m12, m12, m22};
    int n = 0;
    w >> p.kind >> n;
    for (int k = 0; k < n; ++k) {
      std::array<double, 2> a{};
      w >> a[0] >> a[1];
      p.arcs.push_back(a);
    }
    out.push_back(p);
  }
  return out;
}

// `ellint` on 500 random pairs (disjoint, crossing in two or four points,
// one inside the other, concentric) and on the two pairs whose crossings
// lie straight above or below centre 1: the arcs of ellipse 1 inside
// ellipse 2 agree with the polygons within 1e-3 rad.
TEST(EllipseIntersection, AgreesWithPolygons) {
  const auto pairs = read_pairs();
  ASSERT_EQ(pairs.size(), 502u) << "no ellipse pairs fixture";
  int four = 0, two = 0, vertical = 0;
  for (const Pair& p : pairs) {
    int n = -1, status = 0;
    std::array<float, 4> angle{};
    Conic6 conic{};
    ellint(p.c1, p.c2, p.e1, p.e2, n, angle, status, conic);
    const std::string what = p.tag + " " + p.kind + " " + std::to_string(p.c1[0]) + " " + std::to_string(p.c1[1]);
    if (p.kind != "arcs") {
      EXPECT_EQ(n, 0) << what;
      // Ellipse 1 wholly inside ellipse 2: no crossing, centre 1 inside.
      if (p.kind == "all") {
        EXPECT_EQ(status, 4) << what;
        EXPECT_LT(conic[5], 0.0f) << what;
      }
      continue;
    }
    ASSERT_EQ(n, 2 * static_cast<int>(p.arcs.size())) << what;
    for (const auto& want : p.arcs) {
      bool matched = false;
      for (int k = 0; k < n; k += 2)
        if (circular_gap(angle[static_cast<std::size_t>(k)], want[0]) < 1e-3 &&
            circular_gap(angle[static_cast<std::size_t>(k + 1)], want[1]) < 1e-3)
          matched = true;
      EXPECT_TRUE(matched) << what << " want " << want[0] << " -> " << want[1] << " got " << angle[0] << " "
                           << angle[1] << " " << angle[2] << " " << angle[3];
    }
    (n == 4 ? four : two)++;
    if (p.tag == "vertical") ++vertical;
  }
  EXPECT_GT(four, 50);
  EXPECT_GT(two, 100);
  EXPECT_EQ(vertical, 2);
}

// Two equal circles at (0, 0) and (R, R) cross at (R, 0) and (0, R), the
// second straight above centre 1: its slope is unbounded, the quartic's
// leading term vanishes (so the quartic alone finds nothing), and the arc
// 0 -> pi/2 is found in another frame.
TEST(EllipseIntersection, CrossingStraightAboveTheCentre) {
  const float r = 1.3f, m = 1.0f / (r * r);
  int n = 0, status = 0;
  std::array<float, 4> angle{};
  Conic6 conic{};
  ellint({0.0f, 0.0f}, {r, r}, {m, 0, 0, m}, {m, 0, 0, m}, n, angle, status, conic);
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(circular_gap(angle[0], 0.0), 0.0, 1e-3);
  EXPECT_NEAR(angle[1], kPi / 2, 1e-3);
  // The quartic in the slope has no m^4 term here.
  const double e = conic[4], f = conic[5];
  const double gamma = m + f * m;
  EXPECT_LT(std::fabs(m * e * e - gamma * gamma), 1e-5);
}

TEST(EllipseIntersection, ArcsAndSmallHelpers) {
  float s = 0.0f, e = 0.0f;
  // The counterclockwise arc of less than half a turn, either order.
  short_arc({1.0f, 0.0f}, {0.0f, 1.0f}, s, e);
  EXPECT_FLOAT_EQ(s, 0.0f);
  EXPECT_NEAR(e, kPi / 2, 1e-6);
  short_arc({0.0f, 1.0f}, {1.0f, 0.0f}, s, e);
  EXPECT_NEAR(e, kPi / 2, 1e-6);
  short_arc({0.0f, 0.00005f}, {1.0f, 0.0f}, s, e);  // a point at the centre
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(e, 0.0f);
  // The arc facing W, through angle 0.
  arc1({0.0f, -1.0f}, {0.0f, 1.0f}, {2.0f, 0.0f}, s, e);
  EXPECT_NEAR(s, 3 * kPi / 2, 1e-6);
  EXPECT_NEAR(e, kPi / 2, 1e-6);
  arc1({0.0f, -1.0f}, {0.0f, 1.0f}, {-2.0f, 0.0f}, s, e);
  EXPECT_NEAR(s, kPi / 2, 1e-6);
  EXPECT_NEAR(e, 3 * kPi / 2, 1e-6);
  // Parallel vectors have no normal.
  const Vec3 zero = unit_normal({1.0f, 2.0f, 3.0f}, {2.0f, 4.0f, 6.0f});
  EXPECT_EQ(zero, (Vec3{0.0f, 0.0f, 0.0f}));
  const Vec3 z = unit_normal({2.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f});
  EXPECT_EQ(z, (Vec3{0.0f, 0.0f, 1.0f}));
  const Conic6 g = translated_conic(1.0f, 0.0f, 1.0f, 2.0f, 0.0f);
  EXPECT_EQ(g, (Conic6{1.0f, 0.0f, 1.0f, -4.0f, 0.0f, 3.0f}));
  const Point2 near = nearer_on_conic({1.0f, 0.0f}, {3.0f, 0.0f}, g);
  EXPECT_EQ(near, (Point2{1.0f, 0.0f}));
}

// --- interval lists ---------------------------------------------------------

// The normalisers read two values past the content: the arrays here are
// exactly as large as the drawing makes them, so that AddressSanitizer sees
// any read beyond.
TEST(IntervalLists, HiddenArcsToVisible) {
  struct Case {
    std::vector<float> hidden;
    std::vector<std::array<float, 2>> visible;
  };
  const float two_pi = kTwoPiF;
  const std::vector<Case> cases = {
      {{5.9f, 0.3f, 1.0f, 2.0f}, {{0.3f, 1.0f}, {2.0f, 5.9f}}},
      {{two_pi, 0.0f}, {{0.0f, two_pi}}},
      {{1.0f, 2.0f}, {{2.0f, 1.0f}}},
      // Overlapping and nested arcs merge.
      {{1.0f, 2.0f, 1.5f, 3.0f, 1.2f, 1.4f}, {{3.0f, 1.0f}}},
      // Arcs that join end to start.
      {{1.0f, 2.0f, 2.0f, 3.0f, 4.0f, 5.0f}, {{3.0f, 4.0f}, {5.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    const int angles = static_cast<int>(c.hidden.size());
    std::unique_ptr<float[]> a(new float[static_cast<std::size_t>(visible_arc_room(angles))]());
    std::copy(c.hidden.begin(), c.hidden.end(), a.get());
    int n = angles + 1;
    hidden_arcs_to_visible(a.get(), n);
    ASSERT_EQ((n - 1) / 2, static_cast<int>(c.visible.size())) << c.hidden[0];
    for (std::size_t k = 0; k < c.visible.size(); ++k) {
      EXPECT_FLOAT_EQ(a[2 * k + 1], c.visible[k][0]) << c.hidden[0] << " arc " << k;
      EXPECT_FLOAT_EQ(a[2 * k + 2], c.visible[k][1]) << c.hidden[0] << " arc " << k;
    }
  }
}

TEST(IntervalLists, MergeSegmentIntervals) {
  struct Case {
    std::vector<float> hidden;
    std::vector<std::array<float, 2>> visible;
    int merges;
  };
  const std::vector<Case> cases = {
      {{0.2f, 0.5f, 0.4f, 0.8f}, {{0.0f, 0.2f}, {0.8f, 1.0f}}, 1},
      {{0.0f, 0.3f}, {{0.3f, 1.0f}}, 1},
      {{0.6f, 1.0f}, {{0.0f, 0.6f}}, 1},
      {{-0.5f, 0.2f, 0.9f, 1.7f}, {{0.2f, 0.9f}}, 2},
      {{0.1f, 0.2f, 0.5f, 0.6f}, {{0.0f, 0.1f}, {0.2f, 0.5f}, {0.6f, 1.0f}}, 0},
      {{0.0f, 1.0f}, {}, 2},
  };
  for (const Case& c : cases) {
    int m = static_cast<int>(c.hidden.size()), n = m + 4;
    std::unique_ptr<float[]> t(new float[static_cast<std::size_t>(n + 2)]());
    t[2 + static_cast<std::size_t>(m)] = t[3 + static_cast<std::size_t>(m)] = 1.0f;
    std::copy(c.hidden.begin(), c.hidden.end(), t.get() + 2);
    EXPECT_EQ(merge_segment_intervals(m, n, t.get()), c.merges) << c.hidden[0];
    ASSERT_EQ((n - 2) / 2, static_cast<int>(c.visible.size())) << c.hidden[0];
    for (std::size_t k = 0; k < c.visible.size(); ++k) {
      EXPECT_FLOAT_EQ(t[2 * k + 1], c.visible[k][0]) << c.hidden[0];
      EXPECT_FLOAT_EQ(t[2 * k + 2], c.visible[k][1]) << c.hidden[0];
    }
  }
}

// --- hiding tests -----------------------------------------------------------

TEST(HidingTests, SegmentsOutlinesAndStrips) {
  const Ellipse2 unit{1.0f, 0.0f, 0.0f, 1.0f};
  float t1 = 0.0f, t2 = 0.0f;
  line_ellipse_params(1.0f, 0.0f, 1.0f, {-2.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, t1, t2);
  EXPECT_FLOAT_EQ(t1, 0.25f);
  EXPECT_FLOAT_EQ(t2, 0.75f);
  line_ellipse_params(1.0f, 0.0f, 1.0f, {-2.0f, 3.0f, 0.0f}, {2.0f, 3.0f, 0.0f}, t1, t2);  // misses
  EXPECT_EQ(t1, 0.0f);
  EXPECT_EQ(t2, 0.0f);
  line_ellipse_params(1.0f, 0.0f, 1.0f, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, t1, t2);  // starts on it
  EXPECT_EQ(t1, -10000.0f);

  // A segment starting behind the centre and missing the outline gets the
  // empty interval; one through it the part inside; one inside wholly
  // counts.
  int counter = 0, n = 0;
  std::array<float, 2> iv{};
  segment_behind_outline({0, 0, 0}, {-2.0f, 3.0f, -1.0f}, {2.0f, 3.0f, -1.0f}, unit, counter, n, iv);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(iv, (std::array<float, 2>{0.0f, 0.0f}));
  segment_behind_outline({0, 0, 0}, {-2.0f, 0.0f, -1.0f}, {2.0f, 0.0f, -1.0f}, unit, counter, n, iv);
  EXPECT_EQ(n, 2);
  EXPECT_FLOAT_EQ(iv[0], 0.25f);
  EXPECT_FLOAT_EQ(iv[1], 0.75f);
  segment_behind_outline({0, 0, 0}, {-0.2f, 0.0f, -1.0f}, {0.3f, 0.0f, -1.0f}, unit, counter, n, iv);
  EXPECT_EQ(counter, 1);
  segment_behind_outline({0, 0, 0}, {-2.0f, 0.0f, 1.0f}, {2.0f, 0.0f, -1.0f}, unit, counter, n, iv);
  EXPECT_EQ(n, 0);  // starts in front of the centre

  // A strip of a bond at depth 1 over a segment at depth 0.
  const std::vector<Vec3> u = {{-1.0f, -0.2f, 1.0f}, {-1.0f, 0.0f, 1.0f}, {-1.0f, 0.2f, 1.0f}};
  const std::vector<Vec3> v = {{1.0f, -0.2f, 1.0f}, {1.0f, 0.0f, 1.0f}, {1.0f, 0.2f, 1.0f}};
  int count = 0;
  segment_behind_bond(u, v, {0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 3, count, iv);
  EXPECT_EQ(count, 2);
  EXPECT_NEAR(iv[0], 0.4f, 1e-6);
  EXPECT_NEAR(iv[1], 0.6f, 1e-6);
  segment_behind_bond(u, v, {0.0f, -1.0f, 2.0f}, {0.0f, 1.0f, 2.0f}, 3, count, iv);  // in front
  EXPECT_EQ(count, 0);
  // One crossing: the part from the crossing to the end inside.
  float a = 0.0f, b = 0.0f;
  segment_behind_quad({u[0], u[2], v[2], v[0]}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, a, b, count);
  EXPECT_EQ(count, 2);
  EXPECT_NEAR(a, 0.8f, 1e-6);
  EXPECT_FLOAT_EQ(b, 1.0f);
  int r1 = 0, r2 = 0;
  points_in_quad({u[0], u[2], v[2], v[0]}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.2f, 0.0f}, r1, r2);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r2, 0);
  // Band lines crossing the outline twice in front hide two arcs; a band
  // beside the outline hides none of it.
  {
    const Vec3 normal{0.0f, 0.0f, 1.0f};
    const std::vector<Vec3> over_u = {{-2.0f, -0.3f, 1.0f}, {-2.0f, 0.0f, 1.0f}, {-2.0f, 0.3f, 1.0f}};
    const std::vector<Vec3> over_v = {{2.0f, -0.3f, 1.0f}, {2.0f, 0.0f, 1.0f}, {2.0f, 0.3f, 1.0f}};
    std::array<float, 4> angle{};
    int n4 = 0;
    bond_line_crossings(unit, normal, {0, 0, 0}, over_u, over_v, 3, angle, n4);
    ASSERT_EQ(n4, 4);
    // The arcs where the outer lines enter on the left and leave on the
    // right: pi - a -> pi + a and 2 pi - a -> a, a = asin(0.3).
    const double a = std::asin(0.3);
    EXPECT_NEAR(angle[0], kPi - a, 1e-5);
    EXPECT_NEAR(angle[1], kPi + a, 1e-5);
    EXPECT_NEAR(angle[2], 2.0 * kPi - a, 1e-5);
    EXPECT_NEAR(angle[3], a, 1e-5);
    std::vector<Vec3> beside_u = over_u, beside_v = over_v;
    for (auto* l : {&beside_u, &beside_v})
      for (Vec3& p : *l) p[1] += 3.0f;
    bond_line_crossings(unit, normal, {0, 0, 0}, beside_u, beside_v, 3, angle, n4);
    EXPECT_EQ(n4, 0);
  }
  float t = 0.0f, s = 0.0f;
  line_crossing({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, t, s);
  EXPECT_EQ(t, -10.0f);
  int eq = 0;
  same_point_2d({1.0f, 2.0f, 0.0f}, {1.00005f, 2.0f, 5.0f}, eq);
  EXPECT_EQ(eq, 1);
}

// --- ball model and bands ----------------------------------------------------

class BallModel : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_drawing_blocks();
    listptr.list_index = 1;
    listptr.limit = kStoreArrayWords;
    store.reserve_words(20000);
    // Species section: H (Z 1), C (6), Al (13).
    specptr = SpeciesPtr{};
    specptr.first_record = 100;
    specptr.record_length = 22;
    specptr.count = 3;
    const float z[3] = {1.0f, 6.0f, 13.0f};
    for (int k = 0; k < 3; ++k) store.r(static_cast<std::size_t>(100 + 22 * k + 13)) = z[k];
    listptr.list_index = 1000;
  }
  // A walked list of atoms at the given points (plot units), species k.
  void atoms(const std::vector<std::pair<Vec3, int>>& a) {
    listwalk = ListWalk{listptr.list_index, listptr.list_index, rec::kLength, static_cast<int>(a.size())};
    for (std::size_t k = 0; k < a.size(); ++k) {
      const int r = listptr.list_index + static_cast<int>(k) * rec::kLength;
      for (int w = 0; w < rec::kLength; ++w) store.r(static_cast<std::size_t>(r + w)) = 0.0f;
      put_atom_position(a[k].first[0], a[k].first[1], a[k].first[2], r);
      store.r(static_cast<std::size_t>(r + rec::kSpecies)) = static_cast<float>(a[k].second);
      store.r(static_cast<std::size_t>(r + rec::kRadius)) = 0.3f;
    }
    listptr.list_index += static_cast<int>(a.size()) * rec::kLength;
    drawlist.head = 1;  // head word 11 = 0: no stored bonds
    store.r(12) = 0.0f;
  }
  float radius_word(int k) const { return store.r(static_cast<std::size_t>(listwalk.first + k * rec::kLength + rec::kRadius)); }
};

// The ball sizes of the element classes: Z 1 gets B 1.0, Z 6 4.0, Z 13
// 9.0, no species 0.005; the drawn radius is 1.5382 sqrt(B / 8 pi^2) times
// the scale, and the record then holds 1 / R and the quadric I / R^2.
TEST_F(BallModel, RadiiOfTheElementClasses) {
  struct Case {
    int species;
    float b;
  };
  const std::vector<Case> cases = {{0, 1.0f}, {1, 4.0f}, {2, 9.0f}, {-1, 0.005f}, {7, 0.005f}};
  EXPECT_EQ(ball_b_value(13.0f, true), 9.0f);
  EXPECT_EQ(ball_b_value(12.0f, true), 4.0f);
  EXPECT_EQ(ball_b_value(1.0f, true), 1.0f);
  EXPECT_EQ(ball_b_value(82.0f, false), 0.005f);
  std::vector<std::pair<Vec3, int>> a;
  for (std::size_t k = 0; k < cases.size(); ++k) a.push_back({{static_cast<float>(k), 0.0f, 0.0f}, cases[k].species});
  atoms(a);
  drawpar.scale = 1.0f;
  drawpar.longest_bond = 7.0f;
  int bond_flag = 0, status = 0;
  WAB(1, bond_flag, status, 0.3f);
  ASSERT_EQ(status, 1);
  EXPECT_EQ(bond_flag, -1);
  EXPECT_EQ(drawpar.pair_start, drawpar.pair_end);
  EXPECT_EQ(drawpar.longest_bond, 7.0f);  // no bonds: left as it was
  EXPECT_EQ(drawpar.line_width, 0.3f);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const double big_r = 1.5382 * std::sqrt(cases[k].b / (8.0 * kPi * kPi));
    EXPECT_NEAR(1.0 / radius_word(static_cast<int>(k)), big_r, 1e-5 * big_r) << k;
    float s = 0.0f;
    Mat3 e{};
    get_atom_tensor(listwalk.first + static_cast<int>(k) * rec::kLength, s, e);
    EXPECT_NEAR(at(e, 1, 1), 1.0 / (big_r * big_r), 2e-4 / (big_r * big_r)) << k;
    EXPECT_NEAR(at(e, 3, 3), at(e, 1, 1), 1e-6f * at(e, 1, 1)) << k;
    EXPECT_EQ(at(e, 1, 2), 0.0f);
  }
  // A heavy atom at scale 1: 0.519.
  EXPECT_NEAR(1.0 / radius_word(2), 0.519, 5e-4);
}

TEST_F(BallModel, EmptySceneAndBondsOfNegativeKind) {
  atoms({});
  int bond_flag = 0, status = 0;
  WAB(1, bond_flag, status, 0.3f);
  EXPECT_EQ(status, -1);

  // Two atoms and a bond section whose one triple has a negative kind.
  atoms({{{0, 0, 0}, 1}, {{1, 0, 0}, 1}});
  drawpar.scale = 1.0f;
  store.r(12) = 1.0f;
  drawlist.work_bonds = listptr.list_index;
  store.i(static_cast<std::size_t>(drawlist.work_bonds)) = 1;
  store.i(static_cast<std::size_t>(drawlist.work_bonds + 1)) = 1;
  store.i(static_cast<std::size_t>(drawlist.work_bonds + 2)) = 2;
  store.i(static_cast<std::size_t>(drawlist.work_bonds + 3)) = -1;
  listptr.list_index += 4;
  WAB(1, bond_flag, status, 0.3f);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bond_flag, 1);
  EXPECT_EQ(drawpar.pair_start, drawpar.pair_end);
  EXPECT_EQ(drawpar.longest_bond, -100.0f);
}

// Two balls of radius 1 at one depth, 3 apart along x: seven lines, the
// middle one (theta = 3 pi / 2) 0.25 above the axis; every line from the
// surface of ball 1 to that of ball 2.
TEST_F(BallModel, BandBetweenTwoBallsAtOneDepth) {
  Mat3 e = identity_3x3();
  const Ellipse2 circle{1.0f, 0.0f, 0.0f, 1.0f};
  drawpar.bond_lines = 6;
  drawpar.bond_radius_factor = 0.25f;
  drawpar.scale = 1.0f;
  int h1 = -1, h2 = -1;
  const auto band = bond_band_geometry(e, e, circle, circle, {0, 0, 0}, {3, 0, 0}, 0, 1.0f, 1.0f, h1, h2);
  ASSERT_EQ(band.size(), 7u);
  EXPECT_EQ(h1, 0);
  EXPECT_EQ(h2, 0);
  EXPECT_NEAR(band[3].start[2], 0.25f, 1e-6);
  EXPECT_NEAR(band[3].start[1], 0.0f, 1e-6);
  EXPECT_NEAR(band[3].end[2], 0.25f, 1e-6);
  for (std::size_t k = 0; k < 7; ++k) {
    const Vec3& s = band[k].start;
    const Vec3& t = band[k].end;
    const double theta = kPi + static_cast<double>(k) * kPi / 6.0;
    EXPECT_NEAR(std::hypot(s[0], s[1], s[2]), 1.0, 1e-5) << k;          // on ball 1
    EXPECT_NEAR(std::hypot(t[0], t[1], t[2]), 1.0, 1e-5) << k;          // on ball 2 (relative)
    EXPECT_NEAR(s[1], -0.25 * std::cos(theta), 1e-5) << k;
    EXPECT_NEAR(s[2], 0.25 * std::sin(theta) * -1.0, 1e-5) << k;        // the front half
    EXPECT_GT(s[0], 0.0f);
    EXPECT_LT(t[0], 0.0f);
  }
}

// A nearer ball overlapping the farther one so much that every line ends
// inside the nearer outline: h1 = L and the bond is not written.
TEST_F(BallModel, BondHiddenBehindItsOwnAtomIsLeftOut) {
  atoms({{{5, 5, 3}, 1}, {{5.3f, 5, 1}, 1}});
  drawpar.scale = 1.0f;
  store.r(12) = 1.0f;
  drawlist.work_bonds = listptr.list_index;
  store.i(static_cast<std::size_t>(drawlist.work_bonds)) = 1;
  store.i(static_cast<std::size_t>(drawlist.work_bonds + 1)) = 1;
  store.i(static_cast<std::size_t>(drawlist.work_bonds + 2)) = 2;
  store.i(static_cast<std::size_t>(drawlist.work_bonds + 3)) = 0;
  listptr.list_index += 4;
  int bond_flag = 0, status = 0;
  WAB(2, bond_flag, status, 0.3f);
  ASSERT_EQ(bond_flag, 1);
  ASSERT_EQ(SAE1(2), 0);
  EXPECT_EQ(ellipse_record_count(), 2);
  ASSERT_EQ(SAE2(2, bond_flag), 0);
  EXPECT_EQ(drawptr.band_count, 0);
  EXPECT_EQ(bond_flag, -1);
  // Apart, the same bond is written: 2 + 8 x 7 words.
  atoms({{{5, 5, 3}, 1}, {{7, 5, 1}, 1}});
  store.r(12) = 1.0f;
  bond_flag = 0;
  const int pairs_at = listptr.list_index;
  store.i(static_cast<std::size_t>(pairs_at)) = 1;
  store.i(static_cast<std::size_t>(pairs_at + 1)) = 1;
  store.i(static_cast<std::size_t>(pairs_at + 2)) = 2;
  store.i(static_cast<std::size_t>(pairs_at + 3)) = 0;
  drawlist.work_bonds = pairs_at;
  listptr.list_index += 4;
  WAB(2, bond_flag, status, 0.3f);
  ASSERT_EQ(SAE1(2), 0);
  ASSERT_EQ(SAE2(2, bond_flag), 0);
  EXPECT_EQ(drawptr.band_count, 1);
  EXPECT_EQ(drawptr.band_length, 58);
  EXPECT_EQ(bond_flag, 1);
}

// A band record of `lines` band lines (starts u, ends v) appended to the
// band list.
void add_band(const std::vector<Vec3>& u, const std::vector<Vec3>& v) {
  const int lines = static_cast<int>(u.size());
  if (drawptr.band_count == 0) {
    drawptr.band_start = listptr.list_index;
    drawptr.band_length = 2 + 8 * lines;
  }
  const int w = listptr.list_index;
  store.r(static_cast<std::size_t>(w)) = 1.0f;
  store.r(static_cast<std::size_t>(w + 1)) = 2.0f;
  for (int k = 0; k < lines; ++k)
    for (int c = 0; c < 3; ++c) {
      store.r(static_cast<std::size_t>(w + 2 + 8 * k + c)) = u[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
      store.r(static_cast<std::size_t>(w + 6 + 8 * k + c)) = v[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
    }
  listptr.list_index = w + drawptr.band_length;
  drawptr.band_end = listptr.list_index - 1;
  ++drawptr.band_count;
}

// The outline list of one ball of radius 1 at (5, 5, 0) under the given bands.
std::vector<float> outline_record() {
  const int w = drawptr.outline_start;
  const int count = static_cast<int>(store.r(static_cast<std::size_t>(w + 1)));
  std::vector<float> a;
  for (int k = 0; k < count; ++k) a.push_back(store.r(static_cast<std::size_t>(w + 2 + k)));
  return a;
}

// A band with a single strip edge crossing the outline in front gives a
// degenerate arc (its second point is missing): it hides nothing, and the
// atom keeps its whole outline instead of being read as hidden whole.
TEST_F(BallModel, OutlineUnderABandThatCrossesItOnce) {
  atoms({{{5, 5, 0}, 1}});
  drawpar.scale = 1.0f / (kProbabilityFactor * std::sqrt(4.0f / eight_pi_squared()));
  int bond_flag = 0, status = 0;
  WAB(2, bond_flag, status, 0.3f);
  ASSERT_EQ(SAE1(2), 0);
  ASSERT_NEAR(unpack_ellipse_record(ellipse_record_index(1), 2).major, 1.0f, 1e-5f);
  add_band({{5.0f, 5.0f, 0.5f}, {5.0f, 5.1f, -0.5f}}, {{7.0f, 5.0f, 0.5f}, {7.0f, 5.1f, -0.5f}});
  ASSERT_EQ(SAE3(2, 1), 0);
  EXPECT_EQ(outline_record(), (std::vector<float>{kTwoPiF, 0.0f}));
}

// An outline hidden in more than 5,000 places: the work list grows.
TEST_F(BallModel, OutlineListGrows) {
  atoms({{{5, 5, 0}, 1}});
  drawpar.scale = 1.0f / (kProbabilityFactor * std::sqrt(4.0f / eight_pi_squared()));
  int bond_flag = 0, status = 0;
  WAB(2, bond_flag, status, 0.3f);
  ASSERT_EQ(SAE1(2), 0);
  // 1,300 bands of three lines across the ball, in front of it, each
  // turned a little: four angles each.
  for (int b = 0; b < 1300; ++b) {
    const float phi = 0.001f * static_cast<float>(b);
    const float c = std::cos(phi), s = std::sin(phi);
    std::vector<Vec3> u, v;
    for (float y : {-0.3f, 0.0f, 0.3f}) {
      u.push_back({5.0f - 2.0f * c - y * s, 5.0f - 2.0f * s + y * c, 1.0f});
      v.push_back({5.0f + 2.0f * c - y * s, 5.0f + 2.0f * s + y * c, 1.0f});
    }
    add_band(u, v);
  }
  ASSERT_EQ(SAE3(2, 1), 0);
  EXPECT_EQ(outline_record().size(), 5200u);
  plotdev.device = kDeviceScreen;  // no display: nothing drawn, the list released
  const int release = drawptr.outline_release;
  SAE31(2, 2);
  EXPECT_EQ(listptr.list_index, release);
}

// --- projected ellipses -------------------------------------------------------

// An axis lying in the drawing plane: its section is seen edge-on, a
// segment whose ends touch the outline, also when the axis is x (case 2)
// or y (case 3) and the section's plane is tilted about it.
TEST_F(BallModel, EdgeOnSectionsTouchTheOutline) {
  const Mat3 case2 = {4.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.8f, 0.0f, 0.8f, 1.5f};
  const Mat3 case3 = {2.0f, 0.0f, 0.7f, 0.0f, 4.0f, 0.0f, 0.7f, 0.0f, 1.5f};
  for (const auto& [e, code, seg] : {std::tuple{case2, 2, 0}, std::tuple{case3, 3, 1}}) {
    atoms({{{5, 5, 5}, 1}});
    put_atom_tensor(1.0f, e, listwalk.first);
    store.r(static_cast<std::size_t>(listwalk.first + rec::kAniso)) = 1.0f;
    Mat3 copy = e;
    std::array<float, 3> semi{};
    std::array<Vec3, 3> axis{};
    EXPECT_EQ(ellipsoid_axes(3, copy, 1.0f, semi, axis), code);
    ASSERT_EQ(SAE1(3), 0);
    const EllipseRecord r = unpack_ellipse_record(ellipse_record_index(1), 3);
    const SectionRecord& s = r.section[static_cast<std::size_t>(seg)];
    ASSERT_EQ(s.kind, SectionRecord::kSegment) << code;
    for (const Point2& p : {s.p1, s.p2}) {
      const float g = r.outline[0] * p[0] * p[0] + 2.0f * r.outline[1] * p[0] * p[1] + r.outline[3] * p[1] * p[1];
      EXPECT_NEAR(g, 1.0f, 1e-4f) << "case " << code << " end " << p[0] << " " << p[1];
    }
    EXPECT_NEAR(s.p1[0], -s.p2[0], 1e-6f);
    EXPECT_NEAR(s.p1[1], -s.p2[1], 1e-6f);
  }
}


// A ball record: 19 words, the fixed triad, the circle (1/R^2, 0, 1/R^2).
TEST_F(BallModel, BallRecord) {
  atoms({{{1, 2, 3}, 1}, {{4, 2, 3}, 0}});
  drawpar.scale = 2.0f;
  int bond_flag = 0, status = 0;
  WAB(2, bond_flag, status, 0.3f);
  ASSERT_EQ(SAE1(2), 0);
  EXPECT_EQ(drawptr.ellipse_length, kBallRecord);
  EXPECT_EQ(ellipse_record_count(), 2);
  const EllipseRecord r = unpack_ellipse_record(ellipse_record_index(2), 2);
  const float big_r = 1.0f / radius_word(1);
  EXPECT_EQ(r.atom, 2);
  EXPECT_NEAR(r.semi[0], big_r, 1e-5f);
  EXPECT_NEAR(r.major, big_r, 1e-5f);
  EXPECT_NEAR(r.minor, big_r, 1e-5f);
  EXPECT_EQ(r.angle, 0.0f);
  EXPECT_NEAR(r.outline[0], 1.0f / (big_r * big_r), 1e-3f);
  EXPECT_EQ(r.outline[1], 0.0f);
  EXPECT_EQ(r.axis[1], kFixedTriad[1]);
}

// An ellipsoid record of U = diag(0.04, 0.01, 0.0225) A^2 seen along z:
// the outline's semi-axes are 1.5382 s 0.2 and 1.5382 s 0.1 (an ellipse,
// not the circle of the first semi-axis); the first two sections are
// segments across y and x, the third is the outline.
TEST_F(BallModel, AxisAlignedEllipsoidIsDrawnAsAnEllipsoid) {
  atoms({{{5, 5, 5}, 1}});
  const float s = 2.5f, c = kProbabilityFactor;
  const float u[3] = {0.04f, 0.01f, 0.0225f};
  Mat3 e{};
  for (int i = 1; i <= 3; ++i) at(e, i, i) = 1.0f / (c * c * s * s * u[i - 1]);
  put_atom_tensor(1.0f, e, listwalk.first);
  store.r(static_cast<std::size_t>(listwalk.first + rec::kAniso)) = 1.0f;
  ASSERT_EQ(SAE1(3), 0);
  EXPECT_EQ(drawptr.ellipse_length, kEllipsoidRecord);
  const EllipseRecord r = unpack_ellipse_record(ellipse_record_index(1), 3);
  EXPECT_NEAR(r.major, c * s * 0.2f, 1e-5f);
  EXPECT_NEAR(r.minor, c * s * 0.1f, 1e-5f);
  EXPECT_NEAR(r.semi[2], c * s * 0.15f, 1e-5f);
  EXPECT_EQ(r.section[0].kind, SectionRecord::kSegment);
  EXPECT_NEAR(std::fabs(r.section[0].p1[1]), c * s * 0.1f, 1e-5f);
  EXPECT_EQ(r.section[0].p1[0], 0.0f);
  EXPECT_EQ(r.section[1].kind, SectionRecord::kSegment);
  EXPECT_NEAR(std::fabs(r.section[1].p1[0]), c * s * 0.2f, 1e-5f);
  EXPECT_EQ(r.section[2].kind, SectionRecord::kOutline);
  // Flag 0 keeps the sphere shortcut: a circle of the first semi-axis.
  store.r(static_cast<std::size_t>(listwalk.first + rec::kAniso)) = 0.0f;
  put_atom_tensor(1.0f, e, listwalk.first);
  listptr.list_index = drawptr.ellipse_end + 1;
  ASSERT_EQ(SAE1(3), 0);
  const EllipseRecord iso = unpack_ellipse_record(ellipse_record_index(1), 3);
  EXPECT_NEAR(iso.major, c * s * 0.2f, 1e-5f);
  EXPECT_NEAR(iso.minor, c * s * 0.2f, 1e-5f);
  // Its sections are the great circles of the triad: R and R |u_z|.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(iso.section[static_cast<std::size_t>(k)].major, c * s * 0.2f, 1e-4f) << k;
    EXPECT_NEAR(iso.section[static_cast<std::size_t>(k)].minor, c * s * 0.2f * kFixedTriad[static_cast<std::size_t>(k)][2],
                1e-4f)
        << k;
  }
}

// A general ellipsoid: its axes are E's eigenvectors, its outline is the
// projection, and every section touches the outline at its t1 and t2.
// Also for an axially symmetric tensor (a repeated eigenvalue), whose two
// equal axes are any orthonormal pair across the third.
TEST_F(BallModel, GeneralEllipsoidAxesAndSections) {
  const Vec3 n = unit_normal({1, 0, 0}, {0, 1, 0});
  ASSERT_EQ(n, (Vec3{0, 0, 1}));
  const Mat3 rot = axis_angle_rotation({1.0f, 1.0f, 1.0f}, static_cast<float>(kPi / 6));
  for (const auto& diag : {std::array<float, 3>{0.04f, 0.01f, 0.0225f}, std::array<float, 3>{0.02f, 0.02f, 0.01f}}) {
    Mat3 u{};
    for (int i = 1; i <= 3; ++i) at(u, i, i) = diag[static_cast<std::size_t>(i - 1)];
    similarity_transform_3x3(rot, u);
    Mat3 e = u;
    float det = 0.0f, none[3] = {0, 0, 0};
    ASSERT_EQ(gauss_jordan_invert(e.data(), 3, none, 0, det), 0);
    std::array<float, 3> semi{};
    std::array<Vec3, 3> axis{};
    Mat3 ec = e;
    ASSERT_EQ(ellipsoid_axes(3, ec, 1.0f, semi, axis), 1);
    for (int i = 0; i < 3; ++i) {
      const Vec3& a = axis[static_cast<std::size_t>(i)];
      const Vec3 ea = apply_3x3(e, a);
      const float lambda = 1.0f / (semi[static_cast<std::size_t>(i)] * semi[static_cast<std::size_t>(i)]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(ea[static_cast<std::size_t>(c)], lambda * a[static_cast<std::size_t>(c)], 2e-3 * lambda);
      EXPECT_NEAR(std::hypot(a[0], a[1], a[2]), 1.0, 1e-5);
      for (int j = 0; j < i; ++j) {
        const Vec3& b = axis[static_cast<std::size_t>(j)];
        EXPECT_NEAR(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 0.0, 1e-4);
      }
    }
    // The record: the outline is the projection (the inverse of the x-y
    // block of E^-1), and each section touches it at t1 and t2.
    atoms({{{5, 5, 5}, 1}});
    put_atom_tensor(1.0f, e, listwalk.first);
    store.r(static_cast<std::size_t>(listwalk.first + rec::kAniso)) = 1.0f;
    ASSERT_EQ(SAE1(3), 0);
    const EllipseRecord r = unpack_ellipse_record(ellipse_record_index(1), 3);
    const double det2 = static_cast<double>(at(u, 1, 1)) * at(u, 2, 2) - static_cast<double>(at(u, 1, 2)) * at(u, 1, 2);
    EXPECT_NEAR(r.outline[0], at(u, 2, 2) / det2, 1e-3 * std::fabs(at(u, 2, 2) / det2));
    EXPECT_NEAR(r.outline[1], -at(u, 1, 2) / det2, 1e-3 * std::fabs(at(u, 2, 2) / det2));
    auto radius = [](const Ellipse2& c, double t) {
      const double x = std::cos(t), y = std::sin(t);
      return 1.0 / std::sqrt(c[0] * x * x + 2.0 * c[1] * x * y + c[3] * y * y);
    };
    for (int k = 0; k < 3; ++k) {
      const SectionRecord& sec = r.section[static_cast<std::size_t>(k)];
      ASSERT_EQ(sec.kind, SectionRecord::kEllipse) << k;
      for (double t : {static_cast<double>(sec.t1), static_cast<double>(sec.t2)})
        EXPECT_NEAR(radius(sec.conic, t), radius(r.outline, t), 1e-3 * radius(r.outline, t)) << k;
      EXPECT_NEAR(circular_gap(sec.t1, sec.t2), kPi, 1e-4) << k;
    }
  }
}

}  // namespace
}  // namespace pulx
