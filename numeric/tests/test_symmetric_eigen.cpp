// The Jacobi eigen-decomposition of small symmetric matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numeric/symmetric_eigen.h"

namespace pulx {
namespace {

// Random symmetric matrices of 1 to 7 rows, some of them singular (built
// from fewer vectors than rows): A v = lambda v for every pair, the vectors
// orthonormal, the values descending, and their sum the trace.
TEST(SymmetricEigen, RandomMatricesAreDecomposed) {
  std::mt19937 gen(2718);
  std::normal_distribution<double> g(0.0, 1.0);
  for (int n = 1; n <= 7; ++n)
    for (int rank : {n, n > 2 ? n - 2 : n}) {
      std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
      for (int r = 0; r < rank; ++r) {
        std::vector<double> u(static_cast<std::size_t>(n));
        for (double& x : u) x = g(gen);
        const double w = std::exp(2.0 * g(gen));  // spread the scales
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(i * n + j)] += w * u[i] * u[j];
      }
      std::vector<double> values, vectors;
      ASSERT_TRUE(symmetric_eigen(a, n, values, vectors)) << n;
      double trace = 0.0, norm = 0.0;
      for (int i = 0; i < n; ++i) trace += a[static_cast<std::size_t>(i * n + i)];
      for (double x : a) norm = std::max(norm, std::fabs(x));
      double sum = 0.0;
      for (int k = 0; k < n; ++k) {
        sum += values[k];
        if (k > 0) EXPECT_GE(values[k - 1], values[k]);
        for (int i = 0; i < n; ++i) {
          double av = 0.0;
          for (int j = 0; j < n; ++j) av += a[static_cast<std::size_t>(i * n + j)] * vectors[static_cast<std::size_t>(j * n + k)];
          EXPECT_NEAR(av, values[k] * vectors[static_cast<std::size_t>(i * n + k)], 1e-10 * norm) << n << " " << k;
        }
        for (int l = 0; l < n; ++l) {
          double dot = 0.0;
          for (int i = 0; i < n; ++i)
            dot += vectors[static_cast<std::size_t>(i * n + k)] * vectors[static_cast<std::size_t>(i * n + l)];
          EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12);
        }
      }
      EXPECT_NEAR(sum, trace, 1e-10 * norm * n);
      // A singular matrix has n - rank eigenvalues at zero.
      if (rank < n) EXPECT_NEAR(values[n - 1], 0.0, 1e-10 * norm);
    }
}

TEST(SymmetricEigen, RefusesWhatItCannotDecompose) {
  std::vector<double> values, vectors;
  EXPECT_FALSE(symmetric_eigen({}, 0, values, vectors));
  EXPECT_FALSE(symmetric_eigen({1.0, 2.0}, 2, values, vectors));  // too short
  EXPECT_FALSE(symmetric_eigen({1.0, NAN, NAN, 1.0}, 2, values, vectors));
}

}  // namespace
}  // namespace pulx
