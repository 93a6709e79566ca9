// Agreement of the extracted moduli with those of a reference structure
// (runs with calculated structure factors, "calc"): by intensity class, by
// size of the overlap group and as one correlation coefficient.  A
// diagnostic for the developer; no stage calls it.
#pragma once

namespace pulx {

// For the reflections of the list after a fit: A = K sqrt(I / (m Lp)) (I
// the current intensity, or the difference-mode intensity in a difference
// mode, K the reference scale of the full pattern), B the reference
// modulus, S = A / size of the overlap group (groups of the profile FWHM
// with factor 0.1).  Writes to the listing the Rf of five intensity
// classes of S between its smallest and largest value, the Rf of each
// group size, and the correlation of A with B.
//
// Five classes of equal width D = (Smax - Smin)/5 from the top; the top
// class reaches Smax + 0.1 so that it holds Smax, the bottom one starts at
// Smin.  When all S are equal (D = 0) the top class holds every
// reflection.  An Rf whose sum of B is not positive is 0.
void extraction_r_analysis();

// Pearson correlation of x[0..n-1] and y[0..n-1].  When x or y has no
// spread (all its values equal, or n < 2) there is no correlation to
// measure and r is 0.
float correlation_coefficient(const float* x, const float* y, int n, float& r);

// With the GUI: asks "Do you want to continue the refinement on the same
// range?" and answers 1 for yes, else 0; without it answers 0 at once.
int ask_continue_same_range(int& answer);

}  // namespace pulx
