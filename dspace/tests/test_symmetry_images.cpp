// The geometry the polyhedra procedure takes from this library against
// numpy, gemmi and scipy (tools/oracles/polyhedra_geometry_fixture.py writes
// fixtures/polyhedra_geometry.txt): the metric tensor of a triclinic cell,
// turns about an axis through a point (the axis along +x and -x included),
// the shortest symmetry distance in four groups with centrings and
// inversions, and the edges of the image routines, the integer inverse and
// the chain's internal coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/chain_coordinates.h"
#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

struct Rows {
  std::map<std::string, std::vector<std::vector<double>>> rows;
  std::vector<std::string> groups;  // symbol of each "ssd" row
};

const Rows& fixture() {
  static const Rows o = [] {
    Rows r;
    std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/tests/fixtures/polyhedra_geometry.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string key;
      s >> key;
      if (key == "ssd") {
        const std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
        r.groups.push_back(line.substr(q1 + 1, q2 - q1 - 1));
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

TEST(SymmetryImages, MetricTensorOfATriclinicCell) {
  const auto& r = fixture().rows.at("metric").at(0);
  set_cell(r.data());
  metric_tensor_2();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(metric.g[static_cast<std::size_t>(k)], r[6 + k], 1e-5 * 80.0) << k;
  // Symmetric, and the diagonal holds the squared edges.
  EXPECT_EQ(metric.g[1], metric.g[3]);
  EXPECT_NEAR(metric.g[8], r[2] * r[2], 1e-4);
}

// back x turn of the axis frame is the turn by +theta about the axis
// through P (scipy's rotation vector); theta = 0 is the identity; an axis
// along +x or -x has the frames (y, z) and (z, y).
TEST(SymmetryImages, AxisFrameTurnsAgreeWithScipy) {
  const auto& rot = fixture().rows.at("rot");
  ASSERT_EQ(rot.size(), 52u);
  double worst = 0.0;
  for (const auto& r : rot) {
    const float a[3] = {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
    const float p[3] = {static_cast<float>(r[3]), static_cast<float>(r[4]), static_cast<float>(r[5])};
    const float v[4] = {static_cast<float>(r[7]), static_cast<float>(r[8]), static_cast<float>(r[9]), 1.0f};
    const float l = std::sqrt(a[1] * a[1] + a[2] * a[2]);
    for (float theta : {static_cast<float>(r[6]), 0.0f}) {
      axis_frame_rotation_matrix(p, a[0], a[1], a[2], l, theta);
      axis_frame_back_matrix(p, a[0], a[1], a[2], l);
      float m[16], out[3];
      multiply_4x4(hmat.back.data(), hmat.turn.data(), m);
      apply_homogeneous_4x4(m, v, out);
      for (int k = 0; k < 3; ++k) {
        const double want = theta == 0.0f ? v[k] : r[10 + k];
        worst = std::max(worst, std::fabs(out[k] - want));
        EXPECT_NEAR(out[k], want, 2e-5 * std::max(1.0, std::fabs(want)));
      }
    }
  }
  std::cout << "axis-frame turns: largest deviation from scipy " << worst << " A\n";
  const float p[3] = {0.0f, 0.0f, 0.0f};
  axis_frame_back_matrix(p, -1.0f, 0.0f, 0.0f, 0.0f);
  const float* b = hmat.back.data();
  EXPECT_EQ((std::array<float, 3>{b[0], b[1], b[2]}), (std::array<float, 3>{0, 0, 1}));  // e1
  EXPECT_EQ((std::array<float, 3>{b[4], b[5], b[6]}), (std::array<float, 3>{0, 1, 0}));  // e2
  axis_frame_back_matrix(p, 1.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ((std::array<float, 3>{b[0], b[1], b[2]}), (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ((std::array<float, 3>{b[4], b[5], b[6]}), (std::array<float, 3>{0, 0, 1}));
}

// 200 random pairs in each of four groups against a brute force over
// gemmi's operators and the lattice translations about the nearest cell.
TEST(SymmetryImages, ShortestSymmetryDistanceAgreesWithBruteForce) {
  const auto& ssd = fixture().rows.at("ssd");
  const auto& groups = fixture().groups;
  ASSERT_EQ(ssd.size(), 800u);
  std::map<std::string, double> worst;
  std::map<std::string, int> count;
  std::string current;
  for (std::size_t k = 0; k < ssd.size(); ++k) {
    const auto& r = ssd[k];
    if (groups[k] != current) {
      current = groups[k];
      ASSERT_EQ(set_space_group(current), 0) << current;
      set_cell(r.data());
      setup_cell_metric();
    }
    const float x1[3] = {static_cast<float>(r[6]), static_cast<float>(r[7]), static_cast<float>(r[8])};
    const float x2[3] = {static_cast<float>(r[9]), static_cast<float>(r[10]), static_cast<float>(r[11])};
    float d = -1.0f;
    shortest_symmetry_distance(x1, x2, d);
    worst[current] = std::max(worst[current], std::fabs(d - r[12]));
    ++count[current];
    EXPECT_NEAR(d, r[12], 1e-4) << current << " pair " << k;
  }
  EXPECT_EQ(count.size(), 4u);
  for (const auto& [g, n] : count) EXPECT_EQ(n, 200) << g;
  for (const auto& [g, w] : worst) std::cout << "shortest_symmetry_distance " << g << ": " << w << " A\n";
}

// The stored inverted half is apply_symmetry_op's sign -1, and every
// operator's integer inverse undoes it.
TEST(SymmetryImages, OperatorsWithCentringsAndTheirInverses) {
  for (const char* g : {"p 42/m n m", "i 41/a", "f d 3 m", "p 31 2 1"}) {
    SCOPED_TRACE(g);
    ASSERT_EQ(set_space_group(g), 0);
    const double cell[6] = {7.0, 7.0, 9.0, 90, 90, symblock.crystal_system == 5 ? 120.0 : 90.0};
    set_cell(cell);
    setup_cell_metric();
    const float x0[3] = {0.123f, 0.345f, 0.789f};
    const int ns = symblock.n_sym;
    for (int c = 1; c <= specmet.n_centring; ++c)
      for (int k = 1; k <= symblock.n_ops(); ++k) {
        float x[3] = {x0[0], x0[1], x0[2]}, y[3];
        apply_operator_and_centring(x, k, c);
        apply_symmetry_op(x0, k > ns ? k - ns : k, k > ns ? -1 : 1, y, c);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], y[i], 1e-6) << k << " " << c;
        int m[3][3], inv[3][3], det = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) m[i][j] = symblock.rot(k, i + 1, j + 1);
        integer_matrix_inverse(m, det, inv);
        EXPECT_EQ(std::abs(det), 1);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            int s = 0;
            for (int l = 0; l < 3; ++l) s += m[i][l] * inv[l][j];
            EXPECT_EQ(s, i == j ? 1 : 0);
          }
      }
  }
}

TEST(SymmetryImages, IntegerInverseEdges) {
  // The mirror x = y: det -1, the inverse (itself) is minus the transposed
  // cofactor matrix.
  const int m[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  int inv[3][3], det = 0;
  integer_matrix_inverse(m, det, inv);
  EXPECT_EQ(det, -1);
  const int cof_t[3][3] = {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}};  // transposed cofactors, by hand
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(inv[i][j], -cof_t[i][j]);
      EXPECT_EQ(inv[i][j], m[i][j]);
    }
  // A general matrix of det 2 (integer division of the cofactors).
  const int g[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  integer_matrix_inverse(g, det, inv);
  EXPECT_EQ(det, 2);
  EXPECT_EQ(inv[1][1], 1);  // 2 / 2
  EXPECT_EQ(inv[0][0], 0);  // 1 / 2
  // A singular matrix: nothing divides by zero, the inverse is zero.
  const int s[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}};
  integer_matrix_inverse(s, det, inv);
  EXPECT_EQ(det, 0);
  for (const auto& row : inv)
    for (int v : row) EXPECT_EQ(v, 0);
}

TEST(SymmetryImages, NearestImageAxisByAxis) {
  const double cell[6] = {10, 10, 10, 90, 90, 90};
  set_cell(cell);
  metric_tensor_2();
  struct Case {
    float dx;      // x1 - x2 along a
    float kept;    // the difference kept
  } cases[] = {{0.5f, 0.5f}, {-0.5f, -0.5f}, {0.9f, -0.1f}, {2.6f, 0.6f}, {-1.6f, 0.4f}, {1.4f, 0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    const float x1[3] = {c.dx + 0.1f, 0.2f, 0.3f};
    float x2[3] = {0.1f, 0.2f, 0.3f}, d = -1.0f;
    nearest_image_distance(metric.g.data(), x1, x2, d);
    EXPECT_NEAR(d, 10.0f * std::fabs(c.kept), 1e-4);
    EXPECT_NEAR(x2[0], x1[0] - c.kept, 1e-6);  // x2 moved to x1 minus the difference
  }
  // The plain distance reduces nothing.
  const float a[3] = {0.9f, 0.0f, 0.0f}, b[3] = {0.0f, 0.0f, 0.0f};
  float d = 0.0f;
  metric_distance_2(metric.g.data(), a, b, d);
  EXPECT_NEAR(d, 9.0f, 1e-5);
}

// Distances, angles (degrees) and torsions (minus the IUPAC angle) of a
// four-atom chain measured on the atom list.
TEST(SymmetryImages, ChainInternalCoordinates) {
  const double cell[6] = {10, 10, 10, 90, 90, 90};
  set_cell(cell);
  metric_tensor_2();
  reset_atom_model();
  const double p[4][3] = {{0.1, 0.2, 0.3}, {0.2, 0.2, 0.3}, {0.2, 0.35, 0.3}, {0.3, 0.35, 0.38}};
  for (int a = 0; a < 4; ++a)
    atomlist.coord[static_cast<std::size_t>(10 + a)] = {static_cast<float>(p[a][0]), static_cast<float>(p[a][1]),
                                                         static_cast<float>(p[a][2]), 1.0f, 1.0f};
  reset_chainint();
  chainint.count = 4;
  for (int k = 1; k <= 4; ++k) chainint.row[static_cast<std::size_t>(k)].atom = 9 + k;
  ASSERT_EQ(chain_internal_coordinates(), 0);
  const auto& r = chainint.row;
  EXPECT_EQ(r[1].distance, 0.0f);
  EXPECT_NEAR(r[2].distance, 1.0f, 1e-5);
  EXPECT_NEAR(r[3].distance, 1.5f, 1e-5);
  EXPECT_NEAR(r[3].angle, 90.0f, 1e-3);
  EXPECT_EQ(r[2].angle, 0.0f);
  // The torsion of the difference vectors e1 = x4 - x3, e2 = x3 - x2,
  // e3 = x2 - x1: minus the IUPAC angle of bonds e1, e2, e3.
  double e[3][3];
  for (int i = 0; i < 3; ++i) {
    e[0][i] = 10 * (p[3][i] - p[2][i]);
    e[1][i] = 10 * (p[2][i] - p[1][i]);
    e[2][i] = 10 * (p[1][i] - p[0][i]);
  }
  auto cross = [](const double* u, const double* v, double* w) {
    w[0] = u[1] * v[2] - u[2] * v[1], w[1] = u[2] * v[0] - u[0] * v[2], w[2] = u[0] * v[1] - u[1] * v[0];
  };
  double n1[3], n2[3];
  cross(e[0], e[1], n1);
  cross(e[1], e[2], n2);
  const double l2 = std::sqrt(e[1][0] * e[1][0] + e[1][1] * e[1][1] + e[1][2] * e[1][2]);
  const double y = l2 * (e[0][0] * n2[0] + e[0][1] * n2[1] + e[0][2] * n2[2]);
  const double x = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
  const double iupac = std::atan2(y, x) * 180.0 / M_PI;
  EXPECT_NEAR(r[4].torsion, -iupac, 1e-3);
  EXPECT_GT(std::fabs(iupac), 1.0);
  // An atom number outside the list writes nothing.
  chainint.row[2].atom = 0;
  chainint.row[4].torsion = 123.0f;
  EXPECT_EQ(chain_internal_coordinates(), -1);
  EXPECT_EQ(chainint.row[4].torsion, 123.0f);
}

}  // namespace
}  // namespace pulx
