// The crystal geometry library and the axis rotations against gemmi,
// numpy and scipy (tools/oracles/dspace_geometry_fixture.py writes
// fixtures/geometry_oracle.txt), and their fixed fall-backs as a table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using V3 = std::array<float, 3>;

struct Oracle {
  std::map<std::string, std::vector<std::vector<double>>> rows;  // key -> numbers of each line
  std::vector<std::string> ssd_groups;                            // symbol of each "ssd" line
};

const Oracle& oracle() {
  static const Oracle o = [] {
    Oracle r;
    std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/tests/fixtures/geometry_oracle.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string key;
      s >> key;
      if (key == "ssd") {
        const std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
        r.ssd_groups.push_back(line.substr(q1 + 1, q2 - q1 - 1));
        s.str(line.substr(q2 + 1));
        s.clear();
      }
      std::vector<double> v;
      double x;
      while (s >> x) v.push_back(x);
      r.rows[key].push_back(v);
    }
    return r;
  }();
  return o;
}

void set_cell(const double* c) {
  cellmet.a = static_cast<float>(c[0]);
  cellmet.b = static_cast<float>(c[1]);
  cellmet.c = static_cast<float>(c[2]);
  cellmet.alpha = static_cast<float>(c[3]);
  cellmet.beta = static_cast<float>(c[4]);
  cellmet.gamma = static_cast<float>(c[5]);
  reset_specmet();
}

V3 v3(const double* p) { return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}; }

// (i, j), 1-based, of a column-ordered 3 x 3 matrix.
float el(const std::array<float, 9>& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }

// M N = I, det M = V, G = M^T M (the metric of metric_tensor_2) for 20
// random cells of every crystal system.
TEST(CrystalGeometry, ConversionMatricesOfRandomCells) {
  const auto& cells = oracle().rows.at("cell");
  ASSERT_EQ(cells.size(), 120u);
  double worst_identity = 0.0;
  for (const auto& c : cells) {
    const double* p = c.data() + 1;
    SCOPED_TRACE("system " + std::to_string(static_cast<int>(c[0])) + " cell " + std::to_string(p[0]) + " " +
                 std::to_string(p[3]) + " " + std::to_string(p[4]) + " " + std::to_string(p[5]));
    set_cell(p);
    orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
    deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
    float prod[9];
    multiply_3x3(orthmat.m.data(), orthmat.n.data(), prod);
    for (int k = 0; k < 9; ++k) {
      const double e = std::fabs(prod[k] - (k % 4 == 0 ? 1.0 : 0.0));
      worst_identity = std::max(worst_identity, e);
      EXPECT_LT(e, 1e-6) << "element " << k;
    }
    const auto& m = orthmat.m;
    const double det = el(m, 1, 1) * (el(m, 2, 2) * el(m, 3, 3) - el(m, 3, 2) * el(m, 2, 3)) -
                       el(m, 1, 2) * (el(m, 2, 1) * el(m, 3, 3) - el(m, 3, 1) * el(m, 2, 3)) +
                       el(m, 1, 3) * (el(m, 2, 1) * el(m, 3, 2) - el(m, 3, 1) * el(m, 2, 2));
    EXPECT_NEAR(det, c[7], 1e-5 * c[7]);
    metric_tensor_2();
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double g = 0.0;
        for (int k = 1; k <= 3; ++k) g += static_cast<double>(el(m, k, i)) * el(m, k, j);
        EXPECT_NEAR(el(metric.g, i, j), g, 1e-5 * std::sqrt(el(metric.g, i, i) * el(metric.g, j, j)));
      }
    // b along y, c in the y-z plane.
    EXPECT_EQ(el(m, 1, 2), 0.0f);
    EXPECT_EQ(el(m, 3, 2), 0.0f);
    EXPECT_EQ(el(m, 1, 3), 0.0f);
    EXPECT_GT(el(m, 1, 1), 0.0f);
  }
  std::cout << "M N: largest deviation from the identity " << worst_identity << "\n";
}

TEST(CrystalGeometry, CubicAndHexagonalFrames) {
  orthogonalisation_matrix(5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f);
  deorthogonalisation_matrix(5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f);
  const float diag[3] = {5.0f, 6.0f, 7.0f};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(el(orthmat.m, i, j), i == j ? diag[i - 1] : 0.0f, 1e-6f * 7.0f) << i << j;
      EXPECT_NEAR(el(orthmat.n, i, j), i == j ? 1.0f / diag[i - 1] : 0.0f, 1e-6f) << i << j;
    }
  orthogonalisation_matrix(4.0f, 4.0f, 9.0f, 90.0f, 90.0f, 120.0f);
  EXPECT_NEAR(el(orthmat.m, 1, 1), 4.0 * std::sin(120.0 * M_PI / 180.0), 1e-5);
  EXPECT_NEAR(el(orthmat.m, 2, 1), -2.0, 1e-5);
  EXPECT_NEAR(el(orthmat.m, 3, 1), 0.0, 1e-5);
}

// Distances without images against gemmi, and the reciprocal metric and
// volume against gemmi's reciprocal cell, in three cells.
TEST(CrystalGeometry, DistancesAndReciprocalMetricAgreeWithGemmi) {
  const auto& dist = oracle().rows.at("dist");
  ASSERT_EQ(dist.size(), 600u);
  double worst = 0.0;
  for (const auto& r : dist) {
    set_cell(r.data());
    metric_tensor_2();
    const V3 x1 = v3(r.data() + 6), x2 = v3(r.data() + 9);
    float d = 0.0f;
    metric_distance(metric.g.data(), x1.data(), x2.data(), d);
    const double rel = std::fabs(d - r[12]) / r[12];
    worst = std::max(worst, rel);
    EXPECT_LT(rel, 1e-4) << r[12];
  }
  std::cout << "metric_distance: largest relative deviation from gemmi " << worst << "\n";
  const auto& recip = oracle().rows.at("recip");
  ASSERT_EQ(recip.size(), 3u);
  for (const auto& r : recip) {
    set_cell(r.data());
    float gr[9], v = 0.0f, gr2[9], v2 = 0.0f;
    reciprocal_metric_tensor(gr, v);
    const double star[3] = {r[6], r[7], r[8]};
    const double ang[3][3] = {{0, r[11], r[10]}, {r[11], 0, r[9]}, {r[10], r[9], 0}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double want = i == j ? star[i] * star[j] : star[i] * star[j] * std::cos(ang[i][j] * M_PI / 180.0);
        EXPECT_NEAR(gr[i + 3 * j], want, 1e-5 * star[i] * star[j]) << i << j;
      }
    EXPECT_NEAR(v, r[12], 1e-5 * r[12]);
    // Twice in a row: the same matrix and volume, the cell untouched.
    reciprocal_metric_tensor(gr2, v2);
    EXPECT_EQ(v, v2);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(gr[k], gr2[k]);
    EXPECT_EQ(cellmet.a, static_cast<float>(r[0]));
  }
}

// Both torsion forms return minus the IUPAC dihedral of the chain.
TEST(CrystalGeometry, TorsionsAreMinusTheIupacDihedral) {
  const auto& tors = oracle().rows.at("tors");
  ASSERT_EQ(tors.size(), 100u);
  double worst_acos = 0.0, worst_atan2 = 0.0;
  for (const auto& r : tors) {
    set_cell(r.data());
    metric_tensor_2();
    V3 p[4];
    for (int k = 0; k < 4; ++k) p[k] = v3(r.data() + 6 + 3 * k);
    float e[3][3];
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) e[b][k] = p[b + 1][static_cast<std::size_t>(k)] - p[b][static_cast<std::size_t>(k)];
    float t1 = 0.0f, t2 = 0.0f, gr[9], v = 0.0f;
    torsion_acos(metric.g.data(), e[0], e[1], e[2], t1);
    torsion_atan2(metric.g.data(), gr, e[0], e[1], e[2], t2, v);
    const double want = -r[18];
    const double d1 = std::fabs(t1 * 180.0 / M_PI - want), d2 = std::fabs(t2 * 180.0 / M_PI - want);
    worst_acos = std::max(worst_acos, d1);
    worst_atan2 = std::max(worst_atan2, d2);
    EXPECT_LT(d1, 0.05) << "IUPAC " << r[18];
    EXPECT_LT(d2, 0.05) << "IUPAC " << r[18];
  }
  std::cout << "torsions: largest deviation " << worst_acos << " deg (acos), " << worst_atan2 << " deg (atan2)\n";
}

// Minus the IUPAC dihedral of four Cartesian points (an independent
// computation for the cases below).
double minus_iupac(const double p[4][3]) {
  double b0[3], b1[3], b2[3];
  for (int k = 0; k < 3; ++k) {
    b0[k] = p[0][k] - p[1][k];
    b1[k] = p[2][k] - p[1][k];
    b2[k] = p[3][k] - p[2][k];
  }
  const double n = std::sqrt(b1[0] * b1[0] + b1[1] * b1[1] + b1[2] * b1[2]);
  for (double& x : b1) x /= n;
  const double d0 = b0[0] * b1[0] + b0[1] * b1[1] + b0[2] * b1[2], d2 = b2[0] * b1[0] + b2[1] * b1[1] + b2[2] * b1[2];
  double v[3], w[3];
  for (int k = 0; k < 3; ++k) v[k] = b0[k] - d0 * b1[k], w[k] = b2[k] - d2 * b1[k];
  const double x = v[0] * w[0] + v[1] * w[1] + v[2] * w[2];
  const double c[3] = {b1[1] * v[2] - b1[2] * v[1], b1[2] * v[0] - b1[0] * v[2], b1[0] * v[1] - b1[1] * v[0]};
  const double y = c[0] * w[0] + c[1] * w[1] + c[2] * w[2];
  return -std::atan2(y, x);
}

// The fixed fall-backs, in a cubic cell of 10 A (points in A / 10).
TEST(CrystalGeometry, EdgeCases) {
  const double cell[6] = {10, 10, 10, 90, 90, 90};
  set_cell(cell);
  metric_tensor_2();
  const float* g = metric.g.data();
  struct Torsion {
    const char* name;
    double p[4][3];  // angstrom
    float acos_form, atan2_form;  // expected; NAN: the independent dihedral
  } torsions[] = {
      {"planar cis", {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.0014236f, 0.0f},
      {"planar trans", {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}}, static_cast<float>(M_PI) - 0.0014236f,
       static_cast<float>(M_PI)},
      {"linear first bond angle", {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, NAN, 0.0f},
      {"linear second bond angle", {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, NAN, 0.0f},
      // A right first bond angle: the torsion is the geometry's, not 0.
      {"right bond angles", {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0.7, 0.7}}, NAN, NAN},
      {"right first angle, general", {{0, 1.2, 0}, {0, 0, 0}, {1.4, 0, 0}, {2.1, 0.5, -0.9}}, NAN, NAN},
  };
  for (const Torsion& t : torsions) {
    SCOPED_TRACE(t.name);
    float x[4][3], e[3][3];
    for (int a = 0; a < 4; ++a)
      for (int k = 0; k < 3; ++k) x[a][k] = static_cast<float>(t.p[a][k] / 10.0);
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) e[b][k] = x[b + 1][k] - x[b][k];
    float t1 = 0.0f, t2 = 0.0f, gr[9], v = 0.0f;
    torsion_acos(g, e[0], e[1], e[2], t1);
    torsion_atan2(g, gr, e[0], e[1], e[2], t2, v);
    const double independent = minus_iupac(t.p);
    if (!std::isnan(t.acos_form)) EXPECT_NEAR(t1, t.acos_form, 2e-7);
    if (std::isnan(t.atan2_form))
      EXPECT_NEAR(t2, independent, 1e-5);
    else if (t.atan2_form != 0.0f)
      EXPECT_NEAR(std::fabs(t2), t.atan2_form, 1e-6);
    else
      EXPECT_EQ(t2, 0.0f);
    EXPECT_NEAR(v, 1000.0f, 1e-3f);
  }
  // The acos form never reaches 0 or pi.
  {
    float e1[3] = {0.0f, -0.1f, 0.0f}, e2[3] = {0.1f, 0.0f, 0.0f}, e3[3] = {0.0f, 0.1f, 0.0f}, t = 0.0f;
    torsion_acos(g, e1, e2, e3, t);
    EXPECT_NEAR(t, 0.0014236f, 2e-7);
    float zero[3] = {0.0f, 0.0f, 0.0f};
    torsion_acos(g, zero, e2, e3, t);
    EXPECT_EQ(t, 0.0f);  // a bond of zero length
  }
  struct Angle {
    const char* name;
    float p1[3], p0[3], p2[3];
    float want;
  } angles[] = {
      {"cosine 0.9999995", {0.1f, 0.0f, 0.0f}, {0, 0, 0}, {0.1f, 0.0001f, 0.0f}, 0.0f},
      {"right angle", {0.1f, 0.0f, 0.0f}, {0, 0, 0}, {0.0f, 0.13f, 0.0f}, std::acos(0.0f)},
      {"p1 = p0", {0.3f, 0.2f, 0.1f}, {0.3f, 0.2f, 0.1f}, {0.0f, 0.13f, 0.0f}, 0.0f},
      {"opposite", {0.1f, 0.0f, 0.0f}, {0, 0, 0}, {-0.2f, 0.0f, 0.0f}, std::acos(-1.0f)},
  };
  for (const Angle& a : angles) {
    SCOPED_TRACE(a.name);
    float theta = -1.0f;
    metric_angle(g, a.p1, a.p0, a.p2, theta);
    EXPECT_EQ(theta, a.want);
  }
  // A lattice translation apart: its length, no reduction.
  const double mono[6] = {7.1, 9.3, 6.2, 90, 104, 90};
  set_cell(mono);
  metric_tensor_2();
  const float x1[3] = {0.1f, 0.2f, 0.3f}, x2[3] = {1.1f, 0.2f, 1.3f};
  float d = 0.0f;
  metric_distance(metric.g.data(), x1, x2, d);
  const double want = std::sqrt(7.1 * 7.1 + 6.2 * 6.2 + 2 * 7.1 * 6.2 * std::cos(104.0 * M_PI / 180.0));
  EXPECT_NEAR(d, want, 1e-5 * want);
  float s = 0.0f;
  metric_dot(metric.g.data(), x1, x1, s);
  float self = 0.0f;
  metric_distance(metric.g.data(), x1, std::array<float, 3>{0, 0, 0}.data(), self);
  EXPECT_NEAR(s, self * self, 1e-5);
  // The products and the scaled vector product.
  const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};  // columns
  const float vv[3] = {1, -1, 2};
  float w[3], wt[3], w2[3], p[9];
  matrix_times_vector(m, vv, w);
  matrix_times_vector_2(m, vv, w2);
  transpose_times_vector(m, vv, wt);
  EXPECT_EQ(std::vector<float>(w, w + 3), (std::vector<float>{11, 13, 17}));
  EXPECT_EQ(std::vector<float>(w2, w2 + 3), (std::vector<float>{11, 13, 17}));
  EXPECT_EQ(std::vector<float>(wt, wt + 3), (std::vector<float>{5, 11, 19}));
  multiply_3x3(m, m, p);
  EXPECT_EQ(p[0], 1 * 1 + 4 * 2 + 7 * 3);   // (1,1)
  EXPECT_EQ(p[7], 2 * 7 + 5 * 8 + 8 * 10);  // (2,3): row 2 . column 3
  const float u1[3] = {1, 0, 0}, u2[3] = {0, 1, 0};
  cross_product_scaled(2.5f, u1, u2, w);
  EXPECT_EQ(std::vector<float>(w, w + 3), (std::vector<float>{0, 0, 2.5f}));
}

// A turn by theta about an axis through P (back x turn) against scipy's
// rotation vector; theta = 0 is the identity; the axis along x.
TEST(AxisRotations, TurnAboutAnAxisThroughAPoint) {
  const auto& rot = oracle().rows.at("rot");
  ASSERT_EQ(rot.size(), 20u);
  double worst = 0.0;
  auto turn = [](const float a[3], const float p[3], float theta, const float v[3], float out[3]) {
    const float l = std::sqrt(a[1] * a[1] + a[2] * a[2]);
    axis_frame_rotation_matrix(p, a[0], a[1], a[2], l, theta);
    axis_frame_back_matrix(p, a[0], a[1], a[2], l);
    float r[16];
    multiply_4x4(hmat.back.data(), hmat.turn.data(), r);
    const float h[4] = {v[0], v[1], v[2], 1.0f};
    apply_homogeneous_4x4(r, h, out);
  };
  for (const auto& r : rot) {
    const V3 a = v3(r.data()), p = v3(r.data() + 3), v = v3(r.data() + 7);
    float out[3];
    turn(a.data(), p.data(), static_cast<float>(r[6]), v.data(), out);
    for (int k = 0; k < 3; ++k) {
      worst = std::max(worst, std::fabs(out[k] - r[10 + k]));
      EXPECT_NEAR(out[k], r[10 + k], 1e-4 * std::max(1.0, std::fabs(r[10 + k])));
    }
    float same[3];
    turn(a.data(), p.data(), 0.0f, v.data(), same);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(same[k], v[static_cast<std::size_t>(k)], 1e-5);
  }
  std::cout << "axis turns: largest deviation from scipy " << worst << " A\n";
  // Along +x and -x (L = 0): a quarter turn about x through P.
  const float p[3] = {1.0f, 2.0f, 3.0f}, v[3] = {5.0f, 3.0f, 3.0f};  // v - P = (4, 1, 0)
  for (float sx : {1.0f, -1.0f}) {
    SCOPED_TRACE(sx);
    const float a[3] = {sx, 0.0f, 0.0f};
    float out[3];
    turn(a, p, static_cast<float>(M_PI / 2), v, out);
    // +90 degrees about +x turns y into z; about -x, into -z.
    EXPECT_NEAR(out[0], 5.0f, 1e-6);
    EXPECT_NEAR(out[1], 2.0f, 1e-6);
    EXPECT_NEAR(out[2], 3.0f + sx, 1e-6);
    // The frame is right-handed: e1 x e2 = a.
    const float* b = hmat.back.data();
    const float e1[3] = {b[0], b[1], b[2]}, e2[3] = {b[4], b[5], b[6]};
    EXPECT_FLOAT_EQ(e1[1] * e2[2] - e1[2] * e2[1], sx);
  }
  // The Cartesian axis rotations.
  rotation_about_x(0.3f);
  rotation_about_z(0.3f);
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  EXPECT_EQ(rotmat.x, (std::array<float, 9>{1, 0, 0, 0, c, s, 0, -s, c}));
  EXPECT_EQ(rotmat.z, (std::array<float, 9>{c, s, 0, -s, c, 0, 0, 0, 1}));
}

// The shortest distance over every image and lattice translation against
// a numpy search (gemmi's operators).  The R centring vectors of the
// program's table are 0.6666 and 0.3333, so in R -3 the images through a
// centring lie up to about 1e-3 A away from the exact ones.
TEST(CrystalGeometry, ShortestSymmetryDistanceAgreesWithNumpy) {
  const auto& ssd = oracle().rows.at("ssd");
  const auto& groups = oracle().ssd_groups;
  ASSERT_EQ(ssd.size(), 400u);
  std::map<std::string, double> worst;
  std::string current;
  for (std::size_t k = 0; k < ssd.size(); ++k) {
    const auto& r = ssd[k];
    if (groups[k] != current) {
      current = groups[k];
      ASSERT_EQ(set_space_group(current), 0) << current;
    }
    set_cell(r.data());
    setup_cell_metric();
    const V3 x1 = v3(r.data() + 6), x2 = v3(r.data() + 9);
    float d = -1.0f;
    shortest_symmetry_distance(x1.data(), x2.data(), d);
    const double tolerance = current == "r -3" ? 1.5e-3 : 1e-4;
    worst[current] = std::max(worst[current], std::fabs(d - r[12]));
    EXPECT_NEAR(d, r[12], tolerance) << current;
    float self = -1.0f;
    shortest_symmetry_distance(x1.data(), x1.data(), self);
    EXPECT_NEAR(self, 0.0f, 1e-4) << current;
  }
  for (const auto& [group, w] : worst) std::cout << "shortest_symmetry_distance " << group << ": " << w << " A\n";
  // x and -x + (1, 1, 1) in P -1.
  ASSERT_EQ(set_space_group("p -1"), 0);
  const double cell[6] = {7.3, 8.1, 9.2, 80, 95, 101};
  set_cell(cell);
  setup_cell_metric();
  const float x[3] = {0.13f, 0.71f, 0.42f}, y[3] = {1.0f - 0.13f, 1.0f - 0.71f, 1.0f - 0.42f};
  float d = -1.0f;
  shortest_symmetry_distance(x, y, d);
  EXPECT_NEAR(d, 0.0f, 1e-5);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The nearest whole number without the library call is nearbyint's, ties
// to even, on the values where a shortcut could slip: halves, the float
// just below a half, the edge of the shortcut's range and beyond it, the
// drifted coordinates of a long search, values that are not finite; and on
// a million random differences of fractional coordinates.
TEST(CrystalGeometry, NearestWholeIsNearbyint) {
  const float below_half = std::nextafter(0.5f, 0.0f);
  const std::vector<float> values = {0.0f,      -0.0f,      0.3f,       -0.3f,       0.5f,        -0.5f,
                                     1.5f,      -1.5f,      2.5f,       -2.5f,       below_half,  -below_half,
                                     601.19f,   -612.74f,   591.5f,     4194303.5f,  -4194302.5f, 4194304.0f,
                                     4194305.0f, 1.0e9f,    -3.0e30f,   1.0e-40f,    INFINITY,    -INFINITY};
  for (float v : values) {
    const float want = std::nearbyint(v), got = nearest_whole(v);
    EXPECT_EQ(want, got) << v;
    // Only a zero may change its sign; the size of the difference never
    // changes.
    const float dw = std::fabs(v - want), dg = std::fabs(v - got);
    if (std::isfinite(v)) EXPECT_EQ(std::memcmp(&dw, &dg, sizeof dw), 0) << v;
  }
  EXPECT_TRUE(std::isnan(nearest_whole(NAN)));
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
  int differ = 0;
  for (int k = 0; k < 1000000; ++k) {
    const float e = coordinate(rng) - coordinate(rng);
    if (std::nearbyint(e) != nearest_whole(e)) ++differ;
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace pulx
