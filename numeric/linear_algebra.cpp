#include "numeric/linear_algebra.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"

namespace pulx {

namespace {

// The message of a singular matrix: the console (where it used to pause)
// and the listing, so that a batch run records why its results are void.
void singular(const char* text) {
  io::console_line(text);
  listing_line(text);
}

// One Gauss-Jordan step on pivot (icol, icol): the pivot row of A (n
// columns) and B (m columns) is scaled by the pivot's inverse, and column
// icol is cleared from every other row.  A and B are 1-based accessors.
template <class MatA, class MatB>
void eliminate_column(MatA& A, MatB& B, int n, int m, int icol) {
  const float pivinv = 1.0f / A(icol, icol);
  A(icol, icol) = 1.0f;
  for (int l = 1; l <= n; ++l) A(icol, l) *= pivinv;
  for (int l = 1; l <= m; ++l) B(icol, l) *= pivinv;
  for (int ll = 1; ll <= n; ++ll) {
    if (ll == icol) continue;
    const float dum = A(ll, icol);
    A(ll, icol) = 0.0f;
    for (int l = 1; l <= n; ++l) A(ll, l) -= A(icol, l) * dum;
    for (int l = 1; l <= m; ++l) B(ll, l) -= B(icol, l) * dum;
  }
}

// Undoes the row interchanges of the pivoting as column interchanges of
// the inverse, the last one first.
template <class MatA>
void unscramble_columns(MatA& A, int n, const int* indxr, const int* indxc) {
  for (int l = n; l >= 1; --l)
    if (indxr[l] != indxc[l])
      for (int k = 1; k <= n; ++k) std::swap(A(k, indxr[l]), A(k, indxc[l]));
}

// Gauss-Jordan elimination with full pivoting on the leading n x n part of
// a (leading dimension np) and the m right-hand-side columns of b (same
// leading dimension); rows and columns beyond n are never touched.  The
// pivot is the largest magnitude among the rows and columns not yet used,
// searched row by row and column by column, the last of equal magnitudes
// winning.  A column met as pivot twice and a zero pivot mark a singular
// matrix: `report` (the inversion of the numerical library) writes the
// message and goes on past the first, as that routine always has; without
// it both end the elimination at once with -1.
int gauss_jordan_elimination(float* a, int n, int np, float* b, int m, bool report) {
  auto A = [a, np](int i, int j) -> float& { return a[(i - 1) + np * (j - 1)]; };
  auto B = [b, np](int i, int j) -> float& { return b[(i - 1) + np * (j - 1)]; };
  std::vector<int> ipiv(n + 1, 0), indxr(n + 1, 0), indxc(n + 1, 0);
  int status = 0;
  for (int i = 1; i <= n; ++i) {
    float big = 0.0f;
    int irow = 1, icol = 1;
    for (int j = 1; j <= n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0) {
          if (std::fabs(A(j, k)) >= big) {
            big = std::fabs(A(j, k));
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          if (!report) return -1;
          singular("Singular matrix");
          status = -1;
        }
      }
    }
    ++ipiv[icol];
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) std::swap(A(irow, l), A(icol, l));
      for (int l = 1; l <= m; ++l) std::swap(B(irow, l), B(icol, l));
    }
    indxr[i] = irow;
    indxc[i] = icol;
    if (A(icol, icol) == 0.0f) {
      if (report) singular("Singular matrix.");
      return -1;  // going on would divide by zero
    }
    eliminate_column(A, B, n, m, icol);
  }
  unscramble_columns(A, n, indxr.data(), indxc.data());
  return status;
}

}  // namespace

int invert_matrix_gj(float* a, int n, int np, float* b, int m, int mp) {
  (void)mp;
  return gauss_jordan_elimination(a, n, np, b, m, true);
}

void gauss_jordan_solve(float* a, int n, int np, float* b, int m, int mp, int& status) {
  (void)mp;
  // The solver's contract holds for at most kGaussJordanOrder unknowns (the
  // size of its pivot lists); a larger system is refused, not solved.
  if (n > kGaussJordanOrder) {
    status = -1;
    return;
  }
  if (gauss_jordan_elimination(a, n, np, b, m, false) != 0) status = -1;
}

int gauss_jordan_invert(float* a, int n, float* b, int m, float& det) {
  auto A = [a](int i, int j) -> float& { return a[(i - 1) + 3 * (j - 1)]; };
  auto B = [b](int i, int j) -> float& { return b[(i - 1) + 3 * (j - 1)]; };
  int ipiv[4] = {0, 0, 0, 0}, indxr[4] = {0, 0, 0, 0}, indxc[4] = {0, 0, 0, 0};
  det = 1.0f;
  // A step that finds no element above zero keeps the previous pivot
  // position, whose column is then used twice: that is how a singular
  // matrix is recognised.
  int irow = 1, icol = 1;
  for (int i = 1; i <= n; ++i) {
    float big = 0.0f;
    for (int j = 1; j <= n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0) {
          if (std::fabs(A(j, k)) > big) {
            big = std::fabs(A(j, k));
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          return 1;
        }
      }
    }
    ++ipiv[icol];
    if (ipiv[icol] > 1) return 1;
    if (irow != icol) {
      det = -det;
      for (int l = 1; l <= n; ++l) std::swap(A(irow, l), A(icol, l));
      for (int l = 1; l <= m; ++l) std::swap(B(irow, l), B(icol, l));
    }
    indxr[i] = irow;
    indxc[i] = icol;
    det *= A(icol, icol);
    eliminate_column(A, B, n, m, icol);
  }
  unscramble_columns(A, n, indxr, indxc);
  return 0;
}

void strided_matmul(const float* A, const float* B, float* P, int m, int k, int n, int sAl, int sAi,
                    int sBl, int sBj) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) {
      float sum = 0.0f;
      for (int l = 1; l <= k; ++l) sum += A[(i - 1) * sAi + (l - 1) * sAl] * B[(l - 1) * sBl + (j - 1) * sBj];
      P[(i - 1) + m * (j - 1)] = sum;
    }
}

}  // namespace pulx
