// Nearest-image distances and angles, the Euler matrix against scipy
// (tools/oracles/polyhedra_geometry_fixture.py writes
// fixtures/euler_matrix.txt), the rigid turn of atoms, and the inverse
// operation of every operator of P 41 21 2 and P 31 2 1.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "model/structure_model.h"
#include "polyhedra/image_geometry.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// The cell and everything derived from it live in shared state, so a test that reads metric.g,
// orthmat.m or orthmat.n calls this first. cellmet is filled before the setup calls because
// setup_cell_metric and metric_tensor_2 take no arguments and can't be handed the new values.
void set_cell(float a, float b, float c, float al, float be, float ga) {
  cellmet.a = a, cellmet.b = b, cellmet.c = c;
  cellmet.alpha = al, cellmet.beta = be, cellmet.gamma = ga;
  reset_specmet();
  setup_cell_metric();
  metric_tensor_2();
  orthogonalisation_matrix(a, b, c, al, be, ga);
  deorthogonalisation_matrix(a, b, c, al, be, ga);
}

TEST(ImageGeometry, EulerMatrixIsTheTransposedZxzRotation) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/polyhedra/tests/fixtures/euler_matrix.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  double worst = 0.0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    // Lines with another first word are skipped, and so are blank ones, which leave key empty.
    if (key != "euler") continue;
    float phi, theta, psi;
    s >> phi >> theta >> psi;
    float m[9];
    euler_matrix(m, phi, theta, psi);
    for (int k = 0; k < 9; ++k) {
      double want;
      s >> want;
      worst = std::max(worst, std::fabs(m[k] - want));
      EXPECT_NEAR(m[k], want, 1e-6) << "row " << rows << " element " << k;
    }
    ++rows;
  }
  // Without this count a truncated fixture would pass, since the loop would simply compare fewer
  // rows.
  EXPECT_EQ(rows, 50);
  std::cout << "euler_matrix: largest deviation from scipy " << worst << "\n";
  float m[9];
  euler_matrix(m, 0.0f, 0.0f, 0.0f);
  // Elements 0, 4 and 8 are the diagonal of the 3 x 3 matrix, whether it is stored by rows or by
  // columns. Exact comparison works because the sine and cosine of zero are exactly 0 and 1.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], (k % 4 == 0) ? 1.0f : 0.0f);
}

TEST(ImageGeometry, DistancesAndAnglesTakeTheNearestImage) {
  set_cell(10.0f, 10.0f, 10.0f, 90.0f, 90.0f, 90.0f);
  const float* g = metric.g.data();
  // The plain difference in x is 0.9 of the 10 A edge, or 9 A; through the cell face it is 0.1,
  // hence the expected 1 A.
  const float p[3] = {0.95f, 0.5f, 0.5f}, q[3] = {0.05f, 0.5f, 0.5f};
  float d = 0.0f;
  image_distance(g, p, q, d);
  EXPECT_NEAR(d, 1.0f, 1e-5);
  struct Case {
    const char* name;
    float a[3], b[3], e[3];
    float want;
  } cases[] = {
      {"collinear", {0.1f, 0.5f, 0.5f}, {0.3f, 0.5f, 0.5f}, {0.6f, 0.5f, 0.5f}, std::acos(-1.0f)},
      {"collinear across the cell edge", {0.9f, 0.5f, 0.5f}, {0.05f, 0.5f, 0.5f}, {0.2f, 0.5f, 0.5f},
       std::acos(-1.0f)},
      {"right angle", {0.2f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.9f, 0.5f}, std::acos(0.0f)},
      {"coincident middle point", {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {0.5f, 0.9f, 0.5f}, 0.0f},
      {"first point coincides with the middle one", {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, {0.5f, 0.1f, 0.2f}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 makes a call that leaves the output untouched fail, even in the cases that
    // expect 0.
    float angle = -1.0f;
    image_angle(g, c.a, c.b, c.e, angle);
    // The comparison is exact, so a last-bit change in the computed angle fails here. Across the
    // cell edge, 0.9 to 0.05 and 0.05 to 0.2 are both steps of 0.15, which gives a straight angle.
    // A middle point one whole cell from the first leaves an arm of zero length, and the result
    // must then be 0 rather than NaN.
    EXPECT_EQ(angle, c.want);
  }
  // An oblique cell: the angle of a general triple against the Cartesian
  // one.
  set_cell(6.1f, 7.3f, 8.2f, 80.0f, 95.0f, 105.0f);
  // No coordinate differs from the middle point's by more than 0.15, so the plain differences
  // below are already the nearest images. Points more than half a cell apart would need wrapping
  // before the Cartesian check.
  const float a[3] = {0.31f, 0.12f, 0.77f}, b[3] = {0.45f, 0.20f, 0.70f}, e[3] = {0.50f, 0.05f, 0.55f};
  float angle = 0.0f;
  image_angle(metric.g.data(), a, b, e, angle);
  float u[3], v[3], du[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, dv[3] = {e[0] - b[0], e[1] - b[1], e[2] - b[2]};
  matrix_times_vector(orthmat.m.data(), du, u);
  matrix_times_vector(orthmat.m.data(), dv, v);
  const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                   std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  EXPECT_NEAR(angle, std::acos(c), 2e-6);
}

// A rigid turn keeps every distance to the pivot and between the atoms,
// and moves each atom to M (x - p) + p.
TEST(ImageGeometry, RotateAtomRangeIsARigidTurnAboutThePivot) {
  // With beta at 101 degrees the fractional axes are not orthogonal, so a turn applied directly to
  // fractional coordinates would show up.
  set_cell(7.5f, 8.0f, 9.5f, 90.0f, 101.0f, 90.0f);
  reset_atom_model();
  const float pos[4][3] = {{0.4f, 0.4f, 0.4f}, {0.55f, 0.41f, 0.38f}, {0.38f, 0.6f, 0.45f}, {0.35f, 0.33f, 0.22f}};
  for (int i = 1; i <= 4; ++i)
    atomlist.coord[static_cast<std::size_t>(i)] = {pos[i - 1][0], pos[i - 1][1], pos[i - 1][2], 7.0f, 0.5f};
  atomlist.code[2] = 801;
  const float angles[3] = {0.7f, 1.9f, -2.3f};
  rotate_atom_range(angles, 1, 2, 4);
  float m[9];
  euler_matrix(m, angles[0], angles[1], angles[2]);
  for (int i = 2; i <= 4; ++i) {
    const float d[3] = {pos[i - 1][0] - pos[0][0], pos[i - 1][1] - pos[0][1], pos[i - 1][2] - pos[0][2]};
    float cart[3], turned[3], want[3];
    // The expected shift goes from fractional to Cartesian through orthmat.m, is turned there, and
    // comes back through orthmat.n.
    matrix_times_vector(orthmat.m.data(), d, cart);
    matrix_times_vector(m, cart, turned);
    matrix_times_vector(orthmat.n.data(), turned, want);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], pos[0][k] + want[k], 1e-5);
    float before = 0.0f, after = 0.0f;
    metric_distance(metric.g.data(), pos[0], pos[i - 1], before);
    const float now[3] = {atomlist.coord[static_cast<std::size_t>(i)][0], atomlist.coord[static_cast<std::size_t>(i)][1],
                          atomlist.coord[static_cast<std::size_t>(i)][2]};
    metric_distance(metric.g.data(), pos[0], now, after);
    // This check does not depend on euler_matrix, which the expected position above shares with
    // the code under test; a matrix that stretched lengths could pass there but not here.
    EXPECT_NEAR(after, before, 1e-4);
  }
  // The pivot, the occupancy and the code stay.
  EXPECT_EQ(atomlist.coord[1][0], 0.4f);
  EXPECT_EQ(atomlist.coord[2][4], 0.5f);
  EXPECT_EQ(atomlist.code[2], 801);
}

// inverse_operator_image undoes apply_operator_and_centring (up to a
// lattice translation) for every operator, screw axes included.  With the
// forward translation it would not for any operator that has one.
TEST(ImageGeometry, InverseOperatorImageUndoesEveryOperator) {
  for (const char* group : {"p 41 21 2", "p 31 2 1", "i 41/a"}) {
    SCOPED_TRACE(group);
    ASSERT_EQ(set_space_group(group), 0);
    // Gamma depends on symblock.crystal_system, so the space group has to be set before the cell.
    set_cell(5.0f, 5.0f, 7.0f, 90.0f, 90.0f, symblock.crystal_system == 5 ? 120.0f : 90.0f);
    int with_translation = 0;
    // The lower bound of 1 keeps one pass over the operators when n_centring is 0.
    for (int t = 1; t <= std::max(specmet.n_centring, 1); ++t)
      for (int k = 1; k <= symblock.n_ops(); ++k) {
        // A general position is needed: on a symmetry element an operator could map the point to
        // itself and hide a wrong inverse.
        const float x0[3] = {0.2391f, 0.1044f, 0.1787f};
        float x[3] = {x0[0], x0[1], x0[2]};
        apply_operator_and_centring(x, k, t);
        inverse_operator_image(x, k, t);
        for (int i = 0; i < 3; ++i) {
          const float r = x[i] - x0[i];
          // Whole cells are removed before comparing: a difference of -1 becomes 0 and passes,
          // while a leftover quarter translation of 0.25 stays 0.25 and fails.
          EXPECT_NEAR(r - std::nearbyint(r), 0.0f, 1e-5) << "operator " << k << " centring " << t;
        }
        if (symblock.trn(k, 1) != 0.0f || symblock.trn(k, 2) != 0.0f || symblock.trn(k, 3) != 0.0f) ++with_translation;
      }
    // Guards the purpose of the loop, since a group whose operators had no translation could not
    // tell the inverse translation from the forward one.
    EXPECT_GT(with_translation, 0);
    // The identity and the first centring add nothing.
    float x[3] = {0.1f, 0.2f, 0.3f};
    inverse_operator_image(x, 1, 1);
    EXPECT_EQ(x[0], 0.1f);
    EXPECT_EQ(x[2], 0.3f);
  }
}

}  // namespace
}  // namespace pulx
