// Background of each interval of the extraction: a polynomial in
// x = 2-theta/T0 - 1 (T0 the 2-theta of the interval's lowest count) of at
// most 11 coefficients, fitted by weighted least squares through
// interpolation points chosen from the counts: sub-range minima, points
// where the curve rises above the counts, averages of the reflection-free
// stretches (weight 5) and the deepest local minima, with end anchors.
//
// Works on the blocks `intervals`, `extrbgpoly`, `extrbgpts`, `bgwork` and
// the pattern and reflections bound in extrlink.  The origin word of
// patrange holds T0 of the entry being processed.
#pragma once

namespace pulx {

// Computes, lists (print level above 0) and stores the background of
// interval entries 1 .. count-1.  halfwidth = 0.5 x profile-range factor x
// sqrt(p1), degrees.  status becomes negative on a singular fit or when a
// work array cannot be obtained; the entries already done keep their
// results.
void interval_backgrounds(float halfwidth, int& status);

// Weighted polynomial fit through bgwork points 1..npts for entry `entry`.
// mode 1 computes the weights from the shape of the point sequence, 2 and 3
// use the weights as they are, 4 as well and skips the 2.5 ratio filter.
// Without a fixed order the orders 5..11 are tried and the one with the
// smallest relative deviation wins (the larger on a tie).  Sets the current
// coefficients and the entry's ncoef and autocount; ncoef receives the last
// order tried.  A singular system sets status to -1.
void fit_background_polynomial(int& npts, int& ncoef, int mode, int entry, int& status);

// First pass of an automatic entry: sorts the points, inserts the lowest
// pattern points between neighbours, sorts and thins.
void refine_background_points(int& npts);

// Smooths the reflection-free stretches of the entry's counts in place,
// replaces the points inside them by weight-5 segment averages and refits.
void smooth_background_gaps(int& npts, int entry, float halfwidth, int& status);

// Adds the deepest local minima of every 10-degree window and the end
// anchors of the first and last interval, lifts low counts, and refits.
// A singular refit keeps the previous coefficients and is not reported;
// only a work array that cannot be obtained sets status to -1.
void add_background_minima(int& npts, int& ncoef, int entry, int& status);

// Value of the background polynomial of `ncoef` current coefficients at
// 2-theta tth for the origin t0.
double background_polynomial(const float* coef, int ncoef, double tth, double t0);

}  // namespace pulx
