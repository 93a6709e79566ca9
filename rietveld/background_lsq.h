// The least squares of the background: the coefficients of the background
// function (rietveld/background_curve.h) fitted to the m points of
// PuntiBack (2-theta, intensity, weight), the agreement of the fit, and the
// automatic choice of the number of coefficients.
//
// The normal equations are local arrays of background_lsq (double
// precision), not the RefMatrix set of a refinement cycle, so a fit never
// meets a cycle's matrices.  A fit whose points cannot fix n coefficients
// (fewer distinct 2-theta of non-zero weight than coefficients, no points,
// or a decomposition that fails) shows "Warning" / "Singular least squares
// matrix" and leaves every coefficient as it was.
#pragma once

namespace pulx {

// Fits c(1..n); c(n+1..36) are not touched.  n below 1 fits nothing.
// Returns false after the singular warning.
bool background_lsq(int n);
// Rp and Rwp of the fit into rietagree (the values at the points must be
// current: calc_background_at_points).
void background_fit_agreement();
// Tries n = 1 .. the type's limit (12 polynomial, 25 Chebyshev, 12 cosine
// series; another type keeps the limit of the call before) and keeps the
// smallest (Rp + Rwp) / 2, the smaller n on a tie; then the curve.
void auto_background_terms();

// The limit of the previous call (tests).
struct BackgroundAuto {
  int limit = 0;
};
extern BackgroundAuto bkgauto;
void reset_bkgauto();

}  // namespace pulx
