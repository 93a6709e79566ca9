// Gamma and digamma functions for the profile code (Pearson VII
// normalisation and its derivative with respect to the power m).
#pragma once

namespace pulx {

// The gamma function of the C++ library (std::tgamma).
double gamma_function(double x);

// The digamma function psi(x) = d ln Gamma(x) / dx: the asymptotic series
// for x >= 10, the recurrence psi(x) = psi(x + 1) - 1/x below, and the
// reflection formula for negative arguments.  Poles (0, -1, -2, ...) give
// a quiet NaN.  Relative accuracy about 1e-14 away from the positive root
// near 1.4616, where the absolute accuracy is about 1e-15.
double digamma(double x);

}  // namespace pulx
