// The rotations of the rigid-body moves: the z-x-z and axis-angle matrices
// against scipy (tools/oracles/dspace_rotation_fixture.py), the folded
// Euler angles, the random quaternion rotation and its jump switches, the
// small Euler rotation and the link frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/search/rigid_body_rotations.h"
#include "dspace/search/search_state.h"

namespace pulx {
namespace {

using M3 = std::array<float, 9>;

// Indices are one-based and storage runs column by column: el(r, 2, 1) reads r[1] and el(r, 1, 2)
// reads r[3]. The literal matrices in the tests below follow the same layout.
float el(const M3& r, int i, int j) { return r[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }

// Applied to a column vector, the result acts as b first and a second.
M3 product(const M3& a, const M3& b) {
  M3 p{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += el(a, i, k) * el(b, k, j);
      p[static_cast<std::size_t>((i - 1) + 3 * (j - 1))] = s;
    }
  return p;
}

// Cofactor expansion along the first row. It is needed beside orthogonality(), which accepts a
// reflection as readily as a rotation: the determinant is +1 for a rotation and -1 for a
// reflection.
float det(const M3& r) {
  return el(r, 1, 1) * (el(r, 2, 2) * el(r, 3, 3) - el(r, 2, 3) * el(r, 3, 2)) -
         el(r, 1, 2) * (el(r, 2, 1) * el(r, 3, 3) - el(r, 2, 3) * el(r, 3, 1)) +
         el(r, 1, 3) * (el(r, 2, 1) * el(r, 3, 2) - el(r, 2, 2) * el(r, 3, 1));
}

// max |R^T R - I|.
float orthogonality(const M3& r) {
  float worst = 0.0f;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      // Dot product of columns i and j, so the check covers unit lengths (i == j) as well as right
      // angles.
      for (int k = 1; k <= 3; ++k) s += el(r, k, i) * el(r, k, j);
      worst = std::max(worst, std::fabs(s - (i == j ? 1.0f : 0.0f)));
    }
  return worst;
}

struct Row {
  std::string kind;
  // The three angles in the argument order of the function that kind selects.
  double a[3];
  double m[9];  // row by row
};

std::vector<Row> fixture() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/rotations.txt");
  // A failed expectation does not stop the test; a file that cannot be opened gives no rows, and
  // the caller's row counts then fail too.
  EXPECT_TRUE(in.good());
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    s >> r.kind;
    for (double& v : r.a) s >> v;
    for (double& v : r.m) s >> v;
    rows.push_back(r);
  }
  return rows;
}

// The two layouts differ: element (1, 2) is r[3] but m[1]. The subtraction is done in double and
// only the result is narrowed.
float max_difference(const M3& r, const double m[9]) {
  float worst = 0.0f;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      worst = std::max(worst, static_cast<float>(std::fabs(el(r, i, j) - m[(i - 1) * 3 + (j - 1)])));
  return worst;
}

class RigidBodyRotations : public test::ListingTest {
 protected:
  // The rotations read and write global state, so each test begins from a reset; the link frame,
  // for one, returns to the identity.
  void SetUp() override {
    ListingTest::SetUp();
    reset_annealing_state();
    reset_search_state();
  }
};

TEST_F(RigidBodyRotations, EulerAndAxisAngleMatricesAgreeWithScipy) {
  const std::vector<Row> rows = fixture();
  int euler = 0, axis = 0;
  float worst = 0.0f;
  for (const Row& row : rows) {
    M3 r{};
    if (row.kind == "euler") {
      euler_rotation(r.data(), static_cast<float>(row.a[0]), static_cast<float>(row.a[1]), static_cast<float>(row.a[2]));
      ++euler;
    } else {
      // Any kind other than "euler" lands here, so a mislabelled row shows up in the counts after
      // the loop.
      axis_angle_rotation(r.data(), static_cast<float>(row.a[0]), static_cast<float>(row.a[1]),
                          static_cast<float>(row.a[2]));
      ++axis;
    }
    const float d = max_difference(r, row.m);
    worst = std::max(worst, d);
    EXPECT_LT(d, 2e-6f) << row.kind << " " << row.a[0] << " " << row.a[1] << " " << row.a[2];
  }
  // Without these counts an empty or shortened fixture would pass, since the loop would have
  // nothing to compare.
  EXPECT_EQ(euler, 8);
  EXPECT_EQ(axis, 22);
  std::cout << "rotations against scipy: largest element difference " << worst << "\n";

  // The identities and the turn about y of theta = 0, written out.
  M3 r{};
  euler_rotation(r.data(), 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(r, (M3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The first argument is the angle of turn, so zero gives the identity whatever the axis angles
  // are.
  axis_angle_rotation(r.data(), 0.0f, 0.8f, -2.1f);
  EXPECT_EQ(r, (M3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const float w = 0.6f;
  axis_angle_rotation(r.data(), w, 0.0f, 1.3f);
  // The rotation by -w about y: x' = cos w x - sin w z.
  const M3 about_y{std::cos(w), 0, std::sin(w), 0, 1, 0, -std::sin(w), 0, std::cos(w)};
  // about_y is listed by columns: its first three numbers are column 1, (cos w, 0, sin w). Read as
  // rows it would be the opposite turn.
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(r[k], about_y[k], 1e-6f) << k;
}

TEST_F(RigidBodyRotations, CanonicalAnglesAreFoldedAndGiveTheSameMatrix) {
  float phi = 4.0f, theta = 1.0f, psi = 0.5f;
  M3 folded{}, plain{};
  // The angles are passed by reference and come back folded, which is why the plain matrix below
  // is built from the literals again.
  euler_rotation_canonical(folded.data(), phi, theta, psi);
  // The fold shifts phi and psi by pi and negates theta modulo 2 pi: 4.0 - pi = 0.8584, 2 pi - 1.0
  // = 5.2832 and 0.5 + pi = 3.6416. For z-x-z angles this leaves the rotation unchanged.
  EXPECT_NEAR(phi, 0.8584f, 1e-4f);
  EXPECT_NEAR(theta, 5.2832f, 1e-4f);
  EXPECT_NEAR(psi, 3.6416f, 1e-4f);
  euler_rotation(plain.data(), 4.0f, 1.0f, 0.5f);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(folded[k], plain[k], 2e-6f) << k;
}

TEST_F(RigidBodyRotations, QuaternionRotationsAreProperAndJumpsClearTheirSwitches) {
  std::int32_t s1 = 67543, s2 = 67543;
  float worst = 0.0f;
  double mean_turn = 0.0;
  for (int k = 0; k < 1000; ++k) {
    M3 r{};
    random_quaternion_rotation(r.data(), s1, s2);
    worst = std::max(worst, orthogonality(r));
    EXPECT_NEAR(det(r), 1.0f, 1e-5f);
    // The angle of turn is acos((trace - 1) / 2): trace 3 gives 0, trace 1 gives pi/2. The clamp
    // keeps rounding from pushing the argument past 1, where acos returns NaN.
    mean_turn += std::acos(std::clamp(0.5f * (el(r, 1, 1) + el(r, 2, 2) + el(r, 3, 3) - 1.0f), -1.0f, 1.0f)) / 1000.0;
  }
  EXPECT_LT(worst, 1e-5f);
  // Without jumps the turns are moderate (q0 close to 1).
  EXPECT_GT(mean_turn, 0.2);
  EXPECT_LT(mean_turn, 1.2);
  std::cout << "random_quaternion_rotation: mean turn " << mean_turn << " rad over 1000 draws\n";
  EXPECT_TRUE(listing().empty());

  // The four quaternion switches are consecutive from kJumpQ0. One call uses up all of them,
  // writing one listing line for each, so the next call draws ordinarily again.
  for (int j = 0; j < 4; ++j) jumpsw.sw[static_cast<std::size_t>(kJumpQ0 + j)] = 1;
  M3 r{};
  random_quaternion_rotation(r.data(), s1, s2);
  EXPECT_LT(orthogonality(r), 1e-5f);
  int lines = 0;
  for (const std::string& l : listing())
    if (l.rfind("gen: quat", 0) == 0) ++lines;
  EXPECT_EQ(lines, 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(jumpsw.sw[static_cast<std::size_t>(kJumpQ0 + j)], 0) << j;
}

TEST_F(RigidBodyRotations, SmallEulerRotationIsProperAndSmall) {
  std::int32_t s1 = 67543, s2 = 67543;
  float largest = 0.0f;
  for (int k = 0; k < 200; ++k) {
    M3 r{};
    small_euler_rotation(r.data(), s1, s2);
    EXPECT_LT(orthogonality(r), 1e-5f);
    EXPECT_NEAR(det(r), 1.0f, 1e-5f);
    largest = std::max(largest, std::acos(std::clamp(0.5f * (el(r, 1, 1) + el(r, 2, 2) + el(r, 3, 3) - 1.0f), -1.0f, 1.0f)));
  }
  // A bound on the largest turn seen in 200 draws from these fixed seeds, about 34 degrees.
  EXPECT_LT(largest, 0.6f);
}

TEST_F(RigidBodyRotations, LinkFrameCarriesItsDirectionOntoY) {
  const float u[3] = {1.3f, -0.4f, 2.2f};
  link_frame(u);
  const M3 a = linkframe.a, b = linkframe.b;
  const float len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (int i = 1; i <= 3; ++i) {
    const float v = el(a, i, 1) * u[0] + el(a, i, 2) * u[1] + el(a, i, 3) * u[2];
    EXPECT_NEAR(v, i == 2 ? len : 0.0f, 1e-5f) << i;
  }
  // The frame is orthogonal but contains a reflection, hence -1 and not +1.
  EXPECT_NEAR(det(a), -1.0f, 1e-5f);
  EXPECT_LT(orthogonality(a), 1e-6f);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(el(b, i, j), el(a, j, i));
  M3 r{};
  axis_angle_rotation(r.data(), 0.7f, 1.1f, -0.3f);
  // Into the frame, turn there, and back. The two reflections cancel, (-1)(1)(-1) = 1, so the
  // whole is a proper rotation.
  const M3 bra = product(b, product(r, a));
  EXPECT_NEAR(det(bra), 1.0f, 1e-5f);
  EXPECT_LT(orthogonality(bra), 1e-5f);

  // A direction along y leaves the frame as it was.
  const float along_y[3] = {0.0f, 2.0f, 5.0e-7f};
  // The x and z parts are small enough to count as zero, so the frame of the previous call stays;
  // after the reset below, that is the identity.
  link_frame(along_y);
  EXPECT_EQ(linkframe.a, a);
  reset_search_state();
  link_frame(along_y);
  EXPECT_EQ(linkframe.a, (M3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST_F(RigidBodyRotations, DrawsTakeTheUniformBeforeTheSign) {
  // The step and the jump from the same seeds: u first, then the sign on
  // the new seed word.
  std::int32_t a1 = 67543, a2 = 67543, b1 = 67543, b2 = 67543, c1 = 67543, c2 = 67543;
  // Three seed pairs start equal, so each function consumes the same stream and the results can be
  // compared.
  const float step = laplace_step(a1, a2, 15.0f);
  const float jump = jump_draw(b1, b2);
  const float u = uniform_draw(c1, c2);
  // The sign takes only the first seed word, already advanced by uniform_draw; drawing it earlier
  // would change both values.
  const int s = random_sign(c1);
  EXPECT_NEAR(u, 0.0613431f, 1e-7f);
  // With u = 0.0613431, -log(u) is about 2.791, so the step has size 0.186 while the jump has size
  // u itself.
  EXPECT_FLOAT_EQ(step, -std::log(u) * static_cast<float>(s) / 15.0f);
  EXPECT_FLOAT_EQ(jump, static_cast<float>(s) * u);
  EXPECT_EQ(a1, c1);
  EXPECT_EQ(b2, c2);
}

}  // namespace
}  // namespace pulx
