// The reporting Gauss-Jordan solver: the pivot choice, singular matrices,
// the leading dimension and 50 random 9 x 9 systems against numpy
// (tools/oracles/dspace_geometry_fixture.py writes data/gauss_jordan_solve.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/linear_algebra.h"

namespace pulx {
namespace {

// Checks a solver that replaces the matrix by its inverse and the right-hand side by the solution,
// and reports failure through status. Matrices are stored by columns, element (i, j) at a[i + np *
// j], where np may exceed the order n. Small systems are verified by hand-worked numbers, larger
// ones against reference solutions read from text files. Since the call destroys its input, a test
// that needs the original matrix copies it first, and fill values mark storage that must stay
// unchanged.
TEST(GaussJordanSolve, TwoByTwoPivotsOnTheLargestMagnitude) {
  // Rows (0, 2) and (3, 0): the first pivot is the 3 in row 2, column 1.
  float a[4] = {0.0f, 3.0f, 2.0f, 0.0f};
  float b[2] = {4.0f, 9.0f};
  int status = 0;
  gauss_jordan_solve(a, 2, 2, b, 1, 1, status);
  EXPECT_EQ(status, 0);
  // Row 1 reads 2 y = 4 and row 2 reads 3 x = 9, so the solution is (3, 2). It must come out in
  // the order of the unknowns, although the rows were exchanged for the pivot.
  EXPECT_FLOAT_EQ(b[0], 3.0f);
  EXPECT_FLOAT_EQ(b[1], 2.0f);
  // The inverse, rows (0, 1/3) and (1/2, 0).
  EXPECT_FLOAT_EQ(a[0], 0.0f);
  EXPECT_FLOAT_EQ(a[1], 0.5f);
  EXPECT_FLOAT_EQ(a[2], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(a[3], 0.0f);
}

TEST(GaussJordanSolve, EdgeCases) {
  {
    SCOPED_TRACE("two equal rows");
    // Stored by columns, the rows are (1, 2, 3), (4, 5, 6) and (1, 2, 3), so elimination runs out
    // of nonzero pivots.
    float a[9] = {1, 4, 1, 2, 5, 2, 3, 6, 3};  // rows 1 and 3 equal
    float b[3] = {1, 2, 3};
    int status = 0;
    gauss_jordan_solve(a, 3, 3, b, 1, 1, status);
    EXPECT_EQ(status, -1);
  }
  {
    SCOPED_TRACE("status left as the caller set it on success");
    float a[1] = {4.0f};
    float b[1] = {2.0f};
    // Success does not write status, so a caller must set it before the call to be able to tell
    // success from failure.
    int status = 7;
    gauss_jordan_solve(a, 1, 1, b, 1, 1, status);
    EXPECT_EQ(status, 7);
    EXPECT_FLOAT_EQ(a[0], 0.25f);
    EXPECT_FLOAT_EQ(b[0], 0.5f);
  }
  {
    SCOPED_TRACE("m = 0: the inverse alone");
    float a[4] = {2.0f, 1.0f, 1.0f, 3.0f};  // rows (2, 1), (1, 3), determinant 5
    int status = 0;
    // With no right-hand sides b is not needed and may be null. The inverse is (3, -1; -1, 2) / 5,
    // which gives 0.6, -0.2, -0.2 and 0.4.
    gauss_jordan_solve(a, 2, 2, nullptr, 0, 1, status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(a[0], 0.6f, 1e-6);
    EXPECT_NEAR(a[1], -0.2f, 1e-6);
    EXPECT_NEAR(a[2], -0.2f, 1e-6);
    EXPECT_NEAR(a[3], 0.4f, 1e-6);
  }
  {
    SCOPED_TRACE("a zero matrix");
    float a[4] = {0, 0, 0, 0};
    float b[2] = {1, 1};
    int status = 0;
    gauss_jordan_solve(a, 2, 2, b, 1, 1, status);
    EXPECT_EQ(status, -1);
  }
}

// n = 6 in arrays of leading dimension 9: rows 7 to 9 of a and b keep
// their values, and the solution is that of the 6 x 6 part.
TEST(GaussJordanSolve, LeadingDimensionLargerThanTheOrder) {
  const int np = 9, n = 6;
  // 77 and 55 mark the storage outside the 6 x 6 part, so a solver that confused n with np would
  // disturb them.
  std::vector<float> a(np * np, 77.0f), b(np, 55.0f);
  std::vector<float> x(n);
  for (int j = 0; j < n; ++j) x[j] = 0.5f * j - 1.0f;
  // The added terms are at most 0.3 * 4 = 1.2, so five off-diagonal entries sum to at most 6
  // against a diagonal of at least 8. The matrix is therefore diagonally dominant and cannot be
  // singular.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i + np * j] = (i == j ? 8.0f : 0.0f) + 0.3f * static_cast<float>((i * 7 + j * 3) % 5);
  // The right-hand side is computed from the chosen x, running from -1 to 1.5 in steps of 0.5, so
  // the exact answer is known without a second solver.
  for (int i = 0; i < n; ++i) {
    float s = 0.0f;
    for (int j = 0; j < n; ++j) s += a[i + np * j] * x[j];
    b[i] = s;
  }
  int status = 0;
  gauss_jordan_solve(a.data(), n, np, b.data(), 1, 1, status);
  ASSERT_EQ(status, 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-5) << i;
  for (int i = n; i < np; ++i) {
    EXPECT_EQ(b[i], 55.0f) << i;
    for (int j = 0; j < np; ++j) EXPECT_EQ(a[i + np * j], 77.0f) << i << " " << j;
  }
  // Columns beyond n are not touched either.
  for (int j = n; j < np; ++j)
    for (int i = 0; i < np; ++i) EXPECT_EQ(a[i + np * j], 77.0f);
}

TEST(GaussJordanSolve, RandomNineByNineSystemsAgreeWithNumpy) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/numeric/tests/data/gauss_jordan_solve.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int systems = 0;
  double worst = 0.0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    // Lines with another first word, and blank lines, are skipped.
    if (key != "gj") continue;
    // A line carries 81 matrix values in storage order, then 9 right-hand sides, then the 9
    // reference unknowns.
    std::vector<float> a(81), b(9);
    std::vector<double> x(9);
    for (float& v : a) s >> v;
    for (float& v : b) s >> v;
    for (double& v : x) s >> v;
    const std::vector<float> a0 = a;
    int status = 0;
    gauss_jordan_solve(a.data(), 9, 9, b.data(), 1, 1, status);
    ASSERT_EQ(status, 0) << "system " << systems;
    // Errors are measured against the largest unknown, so an unknown close to zero does not
    // inflate the ratio.
    double xmax = 0.0;
    for (double v : x) xmax = std::max(xmax, std::fabs(v));
    for (int i = 0; i < 9; ++i) {
      const double rel = std::fabs(b[i] - x[i]) / xmax;
      worst = std::max(worst, rel);
      EXPECT_LT(rel, 1e-4) << "system " << systems << " row " << i;
    }
    // a now holds the inverse: a0 a = I.
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) {
        // Summed in double, so the check adds little rounding of its own to that of the float
        // inverse.
        double s2 = 0.0;
        for (int k = 0; k < 9; ++k) s2 += static_cast<double>(a0[i + 9 * k]) * a[k + 9 * j];
        EXPECT_NEAR(s2, i == j ? 1.0 : 0.0, 1e-4);
      }
    ++systems;
  }
  // Without this count an empty or shortened data file would pass unnoticed.
  EXPECT_EQ(systems, 50);
  std::cout << "gauss_jordan_solve: largest error relative to the largest unknown " << worst << "\n";
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// 100 random well-conditioned 6 x 6 systems in arrays of leading dimension
// 9 (as the bridge placements call it) against numpy.linalg.solve and inv
// (tools/oracles/polyhedra_geometry_fixture.py writes
// data/gauss_jordan_solve_6.txt); rows and columns 7-9 stay untouched.
TEST(GaussJordanSolve, SixBySixSystemsInNineRowArraysAgreeWithNumpy) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/numeric/tests/data/gauss_jordan_solve_6.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int systems = 0;
  double worst = 0.0;
  constexpr int n = 6, np = 9;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key != "gj6") continue;
    // The fill values -7.5 and 3.25 mark rows and columns 7 to 9 and are compared exactly
    // afterwards.
    std::vector<float> a(np * np, -7.5f), b(np, 3.25f);
    std::vector<double> x(n), inv(n * n);
    // The file lists the 36 values column by column; the index i + 9 * j spreads them out, leaving
    // three marked rows below each column.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) s >> a[static_cast<std::size_t>(i + np * j)];
    for (int i = 0; i < n; ++i) s >> b[static_cast<std::size_t>(i)];
    for (double& v : x) s >> v;
    for (double& v : inv) s >> v;
    int status = 0;
    gauss_jordan_solve(a.data(), n, np, b.data(), 1, np, status);
    ASSERT_EQ(status, 0) << "system " << systems;
    auto rel = [](double got, double want, double scale) { return std::fabs(got - want) / scale; };
    // Solution and inverse each get their own scale, since their magnitudes are unrelated.
    double xmax = 0.0, imax = 0.0;
    for (double v : x) xmax = std::max(xmax, std::fabs(v));
    for (double v : inv) imax = std::max(imax, std::fabs(v));
    for (int i = 0; i < n; ++i) {
      const double r = rel(b[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], xmax);
      worst = std::max(worst, r);
      EXPECT_LT(r, 1e-4) << "system " << systems << " row " << i;
      for (int j = 0; j < n; ++j) {
        // The reference inverse is packed with step 6, the result has step 9: element (2, 1),
        // counted from 0, is inv[8] and a[11].
        const double ri = rel(a[static_cast<std::size_t>(i + np * j)], inv[static_cast<std::size_t>(i + n * j)], imax);
        worst = std::max(worst, ri);
        EXPECT_LT(ri, 1e-4) << "system " << systems << " inverse " << i << " " << j;
      }
    }
    // Rows 7 to 9 are checked over all nine columns here and columns 7 to 9 over all nine rows
    // below; together they cover everything outside the 6 x 6 part.
    for (int i = n; i < np; ++i) {
      EXPECT_EQ(b[static_cast<std::size_t>(i)], 3.25f);
      for (int j = 0; j < np; ++j) EXPECT_EQ(a[static_cast<std::size_t>(i + np * j)], -7.5f);
    }
    for (int j = n; j < np; ++j)
      for (int i = 0; i < np; ++i) EXPECT_EQ(a[static_cast<std::size_t>(i + np * j)], -7.5f);
    ++systems;
  }
  EXPECT_EQ(systems, 100);
  std::cout << "gauss_jordan_solve 6 x 6: largest relative error " << worst << "\n";
}

// The work lists of the solver hold 3006 pivots: a larger order is refused
// at once (a and b untouched) instead of being eliminated.
TEST(GaussJordanSolve, OrderAboveTheWorkListsIsRefused) {
  const int n = kGaussJordanOrder + 1;
  std::vector<float> a(static_cast<std::size_t>(n) * n, 0.0f), b(static_cast<std::size_t>(n), 1.0f);
  // The step n + 1 walks down the diagonal and gives twice the identity, which is easily solvable,
  // so a status of -1 can only come from the order.
  for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * (n + 1)] = 2.0f;
  int status = 0;
  gauss_jordan_solve(a.data(), n, n, b.data(), 1, n, status);
  EXPECT_EQ(status, -1);
  // Had the elimination run, a[0] and b[0] would both have become 0.5.
  EXPECT_EQ(a[0], 2.0f);
  EXPECT_EQ(b[0], 1.0f);
}

}  // namespace
}  // namespace pulx
