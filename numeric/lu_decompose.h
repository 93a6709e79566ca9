// LU decomposition and back-substitution for the small least-squares
// normal equations of the profile and background fits.
//
// Matrices are stored by columns: with leading dimension np, element
// (i, j) (1-based) lies at a[(i - 1) + np * (j - 1)].  Row numbers in
// indx are 1-based, as the callers' tables are.
#pragma once

namespace pulx {

// Crout's method with implicit row scaling (each row weighed by 1/max|a_ij|)
// and partial pivoting, in place.  On return a holds L (unit diagonal, not
// stored) below the diagonal and U on and above it, of the row-permuted
// matrix; indx[j-1] is the row exchanged with row j at step j, and d is +1
// or -1 for an even or odd number of exchanges.  A row of zeros shows
// "Singular least squares matrix" (ERROR) and sets status to -1; otherwise
// status is left as the caller set it.  A zero pivot met during the
// elimination is replaced by 1e-20 so that the decomposition completes.
void lu_decompose(float* a, int n, int np, int* indx, float& d, int& status);

// Solves a x = b with the factors and indx of lu_decompose; x replaces b.
void lu_backsubstitute(const float* a, int n, int np, const int* indx, float* b);

}  // namespace pulx
