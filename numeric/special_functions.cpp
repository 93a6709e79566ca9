#include "numeric/special_functions.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace pulx {

double gamma_function(double x) { return std::tgamma(x); }

double digamma(double x) {
  if (std::isnan(x)) return x;
  if (x <= 0.0 && x == std::floor(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x < 0.0) {
    // psi(x) = psi(1 - x) - pi / tan(pi x)
    const double pi = std::numbers::pi;
    return digamma(1.0 - x) - pi / std::tan(pi * x);
  }
  double shift = 0.0;
  while (x < 10.0) {
    shift -= 1.0 / x;
    x += 1.0;
  }
  // Asymptotic series: ln x - 1/(2x) - sum B_2k / (2k x^2k), to k = 7; the
  // first term left out is below 5e-17 for x >= 10.
  const double r = 1.0 / (x * x);
  const double series =
      r * (1.0 / 12 -
           r * (1.0 / 120 -
                r * (1.0 / 252 -
                     r * (1.0 / 240 - r * (1.0 / 132 - r * (691.0 / 32760 - r * (1.0 / 12)))))));
  return shift + std::log(x) - 0.5 / x - series;
}

}  // namespace pulx
