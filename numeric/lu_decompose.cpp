/*
 * Factors a small single-precision matrix in place, column by column, and solves systems with the
 * factors. lu_decompose must succeed before lu_backsubstitute is called with the same a, np and
 * indx; several right-hand sides can then share one decomposition, since solving changes only b.
 */
#include "numeric/lu_decompose.h"

#include <cmath>
#include <vector>

#include "core/message_box.h"

namespace pulx {

// For rows (1, 2) and (4, 3) the weights in column 1 are 0.5 and 1, so the rows are exchanged: U
// becomes 4, 3, 1.25, L holds 0.25, indx is {2, 2} and d is -1.
void lu_decompose(float* a, int n, int np, int* indx, float& d, int& status) {
  auto A = [&](int i, int j) -> float& { return a[(i - 1) + np * (j - 1)]; };
  std::vector<float> scale(n + 1);
  d = 1.0f;
  for (int i = 1; i <= n; ++i) {
    float big = 0.0f;
    for (int j = 1; j <= n; ++j) big = std::max(big, std::fabs(A(i, j)));
    if (big == 0.0f) {
      report_error("Singular least squares matrix");
      status = -1;
      return;
    }
    scale[i] = 1.0f / big;
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      float sum = A(i, j);
      for (int k = 1; k < i; ++k) sum -= A(i, k) * A(k, j);
      A(i, j) = sum;
    }
    float big = 0.0f;
    int imax = j;
    for (int i = j; i <= n; ++i) {
      float sum = A(i, j);
      for (int k = 1; k < j; ++k) sum -= A(i, k) * A(k, j);
      A(i, j) = sum;
      float weight = scale[i] * std::fabs(sum);
      if (weight >= big) {  // a later row of equal weight wins
        big = weight;
        imax = i;
      }
    }
    if (imax != j) {
      // The whole row moves, including the multipliers left of column j, so that L stays in step
      // with the permuted matrix.
      for (int k = 1; k <= n; ++k) std::swap(A(imax, k), A(j, k));
      d = -d;
      scale[imax] = scale[j];
    }
    indx[j - 1] = imax;
    if (A(j, j) == 0.0f) A(j, j) = 1.0e-20f;
    if (j < n) {
      float inv = 1.0f / A(j, j);
      for (int i = j + 1; i <= n; ++i) A(i, j) *= inv;
    }
  }
}

void lu_backsubstitute(const float* a, int n, int np, const int* indx, float* b) {
  auto A = [&](int i, int j) { return a[(i - 1) + np * (j - 1)]; };
  int ii = 0;
  for (int i = 1; i <= n; ++i) {
    int ip = indx[i - 1];
    float sum = b[ip - 1];
    b[ip - 1] = b[i - 1];
    if (ii != 0) {
      for (int j = ii; j < i; ++j) sum -= A(i, j) * b[j - 1];
    } else if (sum != 0.0f) {
      ii = i;
    }
    b[i - 1] = sum;
  }
  for (int i = n; i >= 1; --i) {
    float sum = b[i - 1];
    for (int j = i + 1; j <= n; ++j) sum -= A(i, j) * b[j - 1];
    b[i - 1] = sum / A(i, i);
  }
}

}  // namespace pulx
