// Dense linear algebra of the science side, in single precision: Gauss-
// Jordan inversion with full pivoting, Crout LU decomposition with implicit
// row scaling and its back-substitution, and a matrix product with free
// strides.  Matrices are stored by columns: element (i, j) of a matrix with
// leading dimension np is at a[(i-1) + np (j-1)], indices 1-based.
#pragma once

#include "numeric/lu_decompose.h"

namespace pulx {

// a := inverse of its n x n part; the m columns of b (leading dimension
// mp... rows np) := the solutions of a x = b.  Returns 0, or -1 for a
// singular matrix ("Singular matrix" / "Singular matrix." on the console
// and the listing); a and b are then not meaningful.  The elimination does
// not stop to wait for the user, so a batch run never hangs on it.
int invert_matrix_gj(float* a, int n, int np, float* b, int m, int mp);

// The same elimination as a solver that reports instead of printing: a
// (leading dimension np) := the inverse of its n x n part, the m columns of
// b (leading dimension np; m = 0 allowed) := the solutions of a x = b.
// status := -1 for a singular matrix (a column chosen as pivot twice, or a
// zero pivot), with a and b left part-way; otherwise status is left as the
// caller set it.  Rows n+1..np are never touched.  mp is not used.  An
// order n above kGaussJordanOrder is refused with status -1, a and b
// untouched.
inline constexpr int kGaussJordanOrder = 3006;
void gauss_jordan_solve(float* a, int n, int np, float* b, int m, int mp, int& status);

// Leading dimension 3, n <= 3: a := inverse, b (3 x m) := solutions,
// det := determinant.  Returns 0, or a positive value when a pivot column
// is met twice (singular; det then incomplete).
int gauss_jordan_invert(float* a, int n, float* b, int m, float& det);

// lu_decompose and lu_backsubstitute: numeric/lu_decompose.h.

// P (m x n, leading dimension m) := A B, with A(i,l) read at
// A[(i-1) sAi + (l-1) sAl] and B(l,j) at B[(l-1) sBl + (j-1) sBj].
void strided_matmul(const float* A, const float* B, float* P, int m, int k, int n, int sAl, int sAi,
                    int sBl, int sBj);

}  // namespace pulx
