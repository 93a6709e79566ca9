/*
 * Diagonalises a symmetric matrix by cyclic Jacobi rotations on a working copy. The same rotations
 * build up in v, whose columns become the eigenvectors. Sweeps repeat until the off-diagonal part
 * is negligible, then values and columns are put out in descending order of eigenvalue. The
 * outputs are written only on success.
 */
#include "numeric/symmetric_eigen.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pulx {

bool symmetric_eigen(const std::vector<double>& a_in, int n, std::vector<double>& values,
                     std::vector<double>& vectors) {
  if (n <= 0 || a_in.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) return false;
  const auto N = static_cast<std::size_t>(n);
  std::vector<double> a(a_in.begin(), a_in.begin() + static_cast<std::ptrdiff_t>(N * N));
  // A NaN would keep the convergence test false through all 100 sweeps.
  for (double v : a)
    if (!std::isfinite(v)) return false;
  std::vector<double> v(N * N, 0.0);
  for (std::size_t i = 0; i < N; ++i) v[i * N + i] = 1.0;
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * N + j]; };

  bool converged = false;
  for (int sweep = 0; sweep < 100 && !converged; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
      diag += at(i, i) * at(i, i);
      for (std::size_t j = i + 1; j < N; ++j) off += at(i, j) * at(i, j);
    }
    // Both sums hold squares, so 1e-30 means an off-diagonal norm about 1e-15 of the diagonal's.
    if (off <= 1e-30 * std::max(diag, 1e-300)) {
      converged = true;
      break;
    }
    for (std::size_t p = 0; p + 1 < N; ++p)
      for (std::size_t q = p + 1; q < N; ++q) {
        const double apq = at(p, q);
        if (apq == 0.0) continue;
        // The rotation that zeroes (p, q): tan of its angle, the smaller
        // root of t^2 + 2 theta t - 1 = 0.
        const double theta = (at(q, q) - at(p, p)) / (2.0 * apq);
        // Equal diagonals give theta = 0 and t = 1, a 45 degree turn: {2, 1; 1, 2} becomes
        // diagonal 1, 3.
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // Columns first, then rows on the updated values: together they form J^T A J, which keeps
        // a symmetric.
        for (std::size_t k = 0; k < N; ++k) {
          const double akp = at(k, p), akq = at(k, q);
          at(k, p) = c * akp - s * akq;
          at(k, q) = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < N; ++k) {
          const double apk = at(p, k), aqk = at(q, k);
          at(p, k) = c * apk - s * aqk;
          at(q, k) = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < N; ++k) {
          const double vkp = v[k * N + p], vkq = v[k * N + q];
          v[k * N + p] = c * vkp - s * vkq;
          v[k * N + q] = s * vkp + c * vkq;
        }
      }
  }
  if (!converged) return false;
  std::vector<std::size_t> order(N);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Only indices are sorted, so each eigenvalue can still find its column of v.
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return at(x, x) > at(y, y); });
  values.assign(N, 0.0);
  vectors.assign(N * N, 0.0);
  for (std::size_t k = 0; k < N; ++k) {
    values[k] = at(order[k], order[k]);
    for (std::size_t i = 0; i < N; ++i) vectors[i * N + k] = v[i * N + order[k]];
  }
  return true;
}

}  // namespace pulx
