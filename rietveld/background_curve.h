// The background of the Rietveld stage: one function of 2-theta with up to
// 36 coefficients c(1..n) (`rietglob`): 1 a polynomial in (T / origin - 1),
// 2 a Chebyshev series on the pattern range (the constant counted with one
// half, as numeric/'s chebyshev_eval does), 3 a cosine series in T
// (degrees); any other type is 0.  Its evaluation at every point and at the
// background points, the automatic background points of the stage's start
// and the Fit action of the pattern window.  The least squares are
// rietveld/background_lsq.h.
//
// T is the zero-corrected 2-theta (counts column 7).  The Chebyshev
// variable of the curve and of the points maps the range lowered by twice
// the zero shift onto -1 .. 1 (the points' variable clipped to it); the fit
// maps the points with the stored first and last 2-theta.
#pragma once

namespace pulx {

// Column 7 := 2-theta - 2 zero, and the background of every point into
// the background column.
void calc_background_curve();
// The function at the m background points of PuntiBack into its value
// column.
void calc_background_at_points();
// The Fit action: the points sorted by 2-theta, fitted (the automatic
// choice of n when the automatic-coefficients switch is 1), the curve.
void fit_background_to_points();
// The stage's start without saved parameters: automatic points, origin at
// the middle of the range, the automatic choice of n and its fit.
void init_background();
// The automatic background points into `backpts` (m = k + 2 points for k
// slices of one per two degrees, at least 40 and at most one per pattern
// point).  A pattern of fewer than 3 points gets none (m = 0) and a
// listing line.
void estimate_background_points();
// The k-slice minimum search over n values: the smallest value of each of
// the k slices of n / k values (the remainder at the end left out) and the
// position of its first occurrence.  k is at most n.
void slice_minima(const float* values, const float* positions, int n, float* min_positions, float* min_values, int k);
// out(i) = the mean of in(i - h .. i + h), the ends repeated beyond them.
void smooth_moving_average(float* out, const float* in, int n, int h);
// The whole background curve from the pattern alone (smoothing and
// clipping until it settles); no stage calls it.
void estimate_background_curve();

}  // namespace pulx
