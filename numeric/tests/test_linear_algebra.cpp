// Dense linear algebra, the size-checked LU solver, Chebyshev series and
// the index sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/linear_algebra.h"
#include "numeric/lu_chebyshev_sort.h"

namespace pulx {
namespace {

// Column-major n x n from row lists.
std::vector<float> by_columns(std::initializer_list<std::initializer_list<float>> rows) {
  // The order n is the number of rows, so each row must also hold n values; a longer one would
  // write past the end of a.
  const int n = static_cast<int>(rows.size());
  std::vector<float> a(n * n);
  int i = 0;
  for (const auto& row : rows) {
    int j = 0;
    for (float v : row) a[i + n * j++] = v;
    ++i;
  }
  return a;
}

std::vector<float> random_matrix(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> a(n * n);
  for (auto& v : a) v = u(rng);
  // Off-diagonal entries of a row add up to at most n - 1 in magnitude and the shifted diagonal is
  // at least n - 1, so the rows stay diagonally dominant and the tight tolerances below can be
  // met.
  for (int i = 0; i < n; ++i) a[i + n * i] += static_cast<float>(n);  // well conditioned
  return a;
}

float max_identity_error(const std::vector<float>& a, const std::vector<float>& inv, int n) {
  float err = 0.0f;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      float s = 0.0f;
      for (int k = 0; k < n; ++k) s += a[i + n * k] * inv[k + n * j];
      err = std::max(err, std::fabs(s - (i == j ? 1.0f : 0.0f)));
    }
  return err;
}

TEST(GaussJordan, SmallCasesAndRandomInverses) {
  // The zero diagonal forces an exchange before the first division, and the matrix is its own
  // inverse, so the result must equal the input exactly.
  auto swap2 = by_columns({{0, 1}, {1, 0}});
  float none = 0;
  EXPECT_EQ(invert_matrix_gj(swap2.data(), 2, 2, &none, 0, 0), 0);
  EXPECT_EQ(swap2, by_columns({{0, 1}, {1, 0}}));
  auto diag = by_columns({{2, 0}, {0, 4}});
  EXPECT_EQ(invert_matrix_gj(diag.data(), 2, 2, &none, 0, 0), 0);
  EXPECT_FLOAT_EQ(diag[0], 0.5f);
  EXPECT_FLOAT_EQ(diag[3], 0.25f);

  std::mt19937 rng(7);
  for (int n : {1, 3, 7, 20}) {
    auto a = random_matrix(n, rng);
    auto inv = a;
    std::vector<float> b(n, 1.0f);
    ASSERT_EQ(invert_matrix_gj(inv.data(), n, n, b.data(), 1, 1), 0);
    EXPECT_LT(max_identity_error(a, inv, n), 1e-5f) << n;
    // b holds the solution of a x = (1, ..., 1).
    for (int i = 0; i < n; ++i) {
      float s = 0;
      for (int k = 0; k < n; ++k) s += a[i + n * k] * b[k];
      EXPECT_NEAR(s, 1.0f, 1e-5f);
    }
  }
  // A singular matrix is reported, never silently "inverted".
  auto sing = by_columns({{1, 2}, {2, 4}});
  // The second row is twice the first, which leaves a pivot of exactly zero after one elimination
  // step, 4 - 2 * 2 = 0. The message goes to standard output, so the capture must begin before the
  // call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(invert_matrix_gj(sing.data(), 2, 2, &none, 0, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Singular matrix"), std::string::npos);
}

TEST(GaussJordan, ThreeRowFormWithDeterminant) {
  auto a = by_columns({{2, 0, 0}, {0, 3, 0}, {0, 0, 4}});
  // The right-hand side equals the diagonal, so the solution is all ones; the determinant is 2 * 3
  // * 4 = 24.
  float b[3] = {2, 3, 4};
  float det = 0;
  EXPECT_EQ(gauss_jordan_invert(a.data(), 3, b, 1, det), 0);
  EXPECT_FLOAT_EQ(det, 24.0f);
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_NEAR(a[4], 1.0f / 3.0f, 1e-7f);
  EXPECT_FLOAT_EQ(a[8], 0.25f);
  EXPECT_FLOAT_EQ(b[0], 1.0f);
  EXPECT_FLOAT_EQ(b[1], 1.0f);
  EXPECT_FLOAT_EQ(b[2], 1.0f);

  auto p = by_columns({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
  EXPECT_EQ(gauss_jordan_invert(p.data(), 3, nullptr, 0, det), 0);
  EXPECT_FLOAT_EQ(det, -1.0f);
  EXPECT_EQ(p, by_columns({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}));

  // A cell-like matrix: the determinant is the volume.
  auto m = by_columns({{5, 0, 1}, {0, 6, 0}, {0, 0, 7}});
  const auto orig = m;
  EXPECT_EQ(gauss_jordan_invert(m.data(), 3, nullptr, 0, det), 0);
  EXPECT_NEAR(det, 210.0f, 1e-3f);
  EXPECT_LT(max_identity_error(orig, m, 3), 1e-6f);

  auto sing = by_columns({{1, 2, 3}, {2, 4, 6}, {0, 0, 0}});
  // A singular matrix gives a positive return value here, whereas invert_matrix_gj returns -1.
  EXPECT_GT(gauss_jordan_invert(sing.data(), 3, nullptr, 0, det), 0);
}

TEST(CroutLU, DecomposeAndSolve) {
  // Rows (0, 2) and (3, 0): solve b = (4, 9) to x = (3, 2).
  auto a = by_columns({{0, 2}, {3, 0}});
  int indx[2];
  float d = 0;
  int status = 0;
  // The decomposition overwrites a with its factors and notes the row exchanges in indx. The back
  // substitution needs both unchanged and replaces b by the solution, which checks as 2 * 2 = 4
  // and 3 * 3 = 9.
  lu_decompose(a.data(), 2, 2, indx, d, status);
  EXPECT_EQ(status, 0);
  float b[2] = {4, 9};
  lu_backsubstitute(a.data(), 2, 2, indx, b);
  EXPECT_FLOAT_EQ(b[0], 3.0f);
  EXPECT_FLOAT_EQ(b[1], 2.0f);

  // The identity stays, indx = 1..n, d = 1.
  auto id = by_columns({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  int ix[3];
  lu_decompose(id.data(), 3, 3, ix, d, status);
  EXPECT_EQ(id, by_columns({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(ix[0], 1);
  EXPECT_EQ(ix[1], 2);
  EXPECT_EQ(ix[2], 3);
  EXPECT_EQ(d, 1.0f);

  // Equal weights: the later row wins here (unlike ludcmp).
  auto tie = by_columns({{1, 1}, {1, -1}});
  // Both rows have 1 as largest magnitude and 1 in the first column, so their scaled weights are
  // equal. Taking row 2 records indx[0] = 2 and costs one exchange, which flips d to -1.
  lu_decompose(tie.data(), 2, 2, indx, d, status);
  EXPECT_EQ(indx[0], 2);
  EXPECT_EQ(d, -1.0f);

  // Random systems against the residual.
  std::mt19937 rng(3);
  for (int n : {4, 12, 40}) {
    auto m = random_matrix(n, rng);
    auto lu = m;
    std::vector<int> ip(n);
    status = 0;
    lu_decompose(lu.data(), n, n, ip.data(), d, status);
    ASSERT_EQ(status, 0);
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i + 1);
    // x goes in as the right-hand side 1, 2, ..., n and comes out as the solution; its product
    // with the unfactored m must give the right-hand side back.
    lu_backsubstitute(lu.data(), n, n, ip.data(), x.data());
    for (int i = 0; i < n; ++i) {
      float s = 0;
      for (int k = 0; k < n; ++k) s += m[i + n * k] * x[k];
      EXPECT_NEAR(s, static_cast<float>(i + 1), 2e-4f * n);
    }
  }

  auto zero_row = by_columns({{1, 2}, {0, 0}});
  status = 0;
  testing::internal::CaptureStdout();
  lu_decompose(zero_row.data(), 2, 2, indx, d, status);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("Singular least squares matrix"), std::string::npos);
}

TEST(StridedProduct, MetricAndScalar) {
  // A A^T of a column-stored 3 x 3 with strides 3, 1, 3, 1.
  auto m = by_columns({{1, 2, 3}, {0, 4, 5}, {0, 0, 6}});
  float p[9];
  // In column storage a step of 3 moves along a row and a step of 1 to the next row, so the same
  // strides for both factors pair rows with rows: the first element is 1 + 4 + 9 = 14.
  strided_matmul(m.data(), m.data(), p, 3, 3, 3, 3, 1, 3, 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += m[i + 3 * k] * m[j + 3 * k];
      EXPECT_FLOAT_EQ(p[i + 3 * j], s);
    }
  float a = 3, b = 7, c = 0;
  strided_matmul(&a, &b, &c, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_FLOAT_EQ(c, 21.0f);
}

TEST(DoubleLU, TiesChecksAndSolve) {
  double a1[4] = {0, 3, 2, 0};  // rows (0, 2), (3, 0) by columns
  std::int32_t ix[2];
  double d = 0;
  // Starts at 9, so a 0 afterwards must have been written by ludcmp.
  int status = 9;
  ludcmp(MatView<double>(a1, 2, 2), VecView<std::int32_t>{ix, 2}, d, status);
  EXPECT_EQ(status, 0);
  // Pivot rows count from 1. Column one takes row 2, and column two has just row 2 left, so there
  // is a single exchange and d is -1.
  EXPECT_EQ(ix[0], 2);
  EXPECT_EQ(ix[1], 2);
  EXPECT_EQ(d, -1.0);
  double b[2] = {4, 9};
  lubksb(MatView<const double>(a1, 2, 2), VecView<const std::int32_t>{ix, 2}, VecView<double>{b, 2});
  EXPECT_DOUBLE_EQ(b[0], 3.0);
  EXPECT_DOUBLE_EQ(b[1], 2.0);

  double tie[4] = {1, 1, 1, -1};  // rows (1, 1), (1, -1)
  // With equal weights the earlier row is kept, so no exchange takes place and d stays 1.
  ludcmp(MatView<double>(tie, 2, 2), VecView<std::int32_t>{ix, 2}, d, status);
  EXPECT_EQ(ix[0], 1);
  EXPECT_EQ(d, 1.0);

  double zr[4] = {1, 0, 2, 0};  // second row zero
  // A copy of the input, to show that a refused matrix comes back unchanged.
  const double keep[4] = {1, 0, 2, 0};
  ludcmp(MatView<double>(zr, 2, 2), VecView<std::int32_t>{ix, 2}, d, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(d, 1.0);
  EXPECT_TRUE(std::equal(zr, zr + 4, keep));

  // One decomposition, several right-hand sides; random 30 x 30.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 30;
  std::vector<double> m(n * n), lu;
  for (auto& v : m) v = u(rng);
  for (int i = 0; i < n; ++i) m[i + n * i] += n;
  lu = m;
  std::vector<std::int32_t> ip(n);
  ludcmp(MatView<double>(lu.data(), n, n), VecView<std::int32_t>{ip.data(), n}, d, status);
  ASSERT_EQ(status, 0);
  // lubksb takes the factors and pivots as const views, so one decomposition serves all three
  // right-hand sides; x is overwritten, hence the copy in want.
  for (int rhs = 0; rhs < 3; ++rhs) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = u(rng);
    const auto want = x;
    lubksb(MatView<const double>(lu.data(), n, n), VecView<const std::int32_t>{ip.data(), n},
           VecView<double>{x.data(), n});
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += m[i + n * k] * x[k];
      EXPECT_NEAR(s, want[i], 1e-12);
    }
  }
}

TEST(DoubleLU, MismatchedExtentsStopTheProgram) {
  double a[4] = {1, 0, 0, 1};
  std::int32_t ix[2] = {1, 2};
  double b[2] = {1, 1};
  // The death test runs the call in a child process, so the exit does not end the test program.
  // Here the pivot list has one entry for a matrix of order 2; below, the matrix is not square.
  EXPECT_EXIT(lubksb(MatView<const double>(a, 2, 2), VecView<const std::int32_t>{ix, 1}, VecView<double>{b, 2}),
              testing::ExitedWithCode(1), "");
  double d;
  int st;
  EXPECT_EXIT(ludcmp(MatView<double>(a, 2, 1), VecView<std::int32_t>{ix, 2}, d, st), testing::ExitedWithCode(1), "");
}

TEST(Chebyshev, SeriesValues) {
  // The constant coefficient counts half, so a single 2 gives the value 1.
  const float c1[1] = {2};
  EXPECT_FLOAT_EQ(chebyshev_eval(-1, 1, VecView<const float>{c1, 1}, 0.3f), 1.0f);
  const float c2[2] = {0, 1};
  EXPECT_FLOAT_EQ(chebyshev_eval(-1, 1, VecView<const float>{c2, 2}, 0.3f), 0.3f);
  const float c3[3] = {0, 0, 1};
  EXPECT_FLOAT_EQ(chebyshev_eval(-1, 1, VecView<const float>{c3, 3}, 0.5f), -0.5f);
  // The argument lies outside [-1, 1] and is still evaluated, not clamped: T_2(2) = 2 * 4 - 1 = 7.
  EXPECT_FLOAT_EQ(chebyshev_eval(-1, 1, VecView<const float>{c3, 3}, 2.0f), 7.0f);
  // A general series against the cosine form T_k(cos t) = cos(k t).
  const float c[6] = {0.4f, -1.2f, 0.7f, 0.25f, -0.1f, 0.05f};
  for (float t : {0.1f, 1.0f, 2.5f}) {
    // The loop adds the whole of c[0], so half of it is taken off in advance to match the series
    // convention.
    double want = -0.5 * c[0];
    for (int k = 0; k < 6; ++k) want += c[k] * std::cos(k * t);
    // On [10, 30] the abscissa maps to y = cos t.
    const float x = 20.0f + 10.0f * std::cos(t);
    EXPECT_NEAR(chebyshev_eval(10, 30, VecView<const float>{c, 6}, x), want, 2e-5);
  }
}

TEST(IndexSort, SmallAndLargeInputs) {
  auto sorted = [](std::vector<std::int32_t> keys) {
    std::vector<std::int32_t> idx(keys.size());
    indexx_sp(VecView<const std::int32_t>{keys.data(), static_cast<int>(keys.size())},
              VecView<std::int32_t>{idx.data(), static_cast<int>(idx.size())});
    return idx;
  };
  // The result lists positions counted from 1: the smallest key, 10, is at position 2, then 20 at
  // 3 and 30 at 1.
  EXPECT_EQ(sorted({30, 10, 20}), (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_EQ(sorted({5, 5, 1}), (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_TRUE(sorted({}).empty());

  std::mt19937 rng(5);
  for (int n : {16, 17, 100, 5000}) {
    std::vector<std::int32_t> keys(n);
    std::uniform_int_distribution<int> u(-50, 50);
    for (auto& k : keys) k = u(rng);
    auto idx = sorted(keys);
    // Sorted, the indices must read 1 to n; this catches a lost or repeated index, which the order
    // check below could miss.
    std::vector<std::int32_t> perm(idx);
    std::sort(perm.begin(), perm.end());
    std::vector<std::int32_t> want(n);
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(perm, want) << "not a permutation, n = " << n;
    for (int i = 1; i < n; ++i) EXPECT_LE(keys[idx[i - 1] - 1], keys[idx[i] - 1]);
  }
  // Already sorted and reversed inputs (the worst cases of a naive pivot).
  std::vector<std::int32_t> up(20000), down(20000);
  std::iota(up.begin(), up.end(), 0);
  // Filling from the back gives 19999 down to 0, so the smallest key sits at position 20000.
  std::iota(down.rbegin(), down.rend(), 0);
  auto iu = sorted(up), id = sorted(down);
  EXPECT_EQ(iu.front(), 1);
  EXPECT_EQ(id.front(), 20000);
}

}  // namespace
}  // namespace pulx
