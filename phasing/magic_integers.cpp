/*
 * Builds the magic-integer sequence from sums of Fibonacci numbers and derives the number of sweep
 * intervals from a volume formula that takes its gamma value from gamma_of_half.
 */
#include "phasing/magic_integers.h"

#include <cmath>

namespace pulx {

double gamma_of_half(int m) {
  double v = (m % 2 != 0) ? std::sqrt(M_PI) : 1.0;
  if (m > 2)
    for (int k = (m % 2 != 0) ? 3 : 4; k <= m; k += 2) v *= (k - 2) / 2.0;
  return v;
}

MagicIntegers magic_integer_sequence(int n) {
  MagicIntegers s;
  s.n = n;
  if (n < 2) {
    s.mi[1] = 1;
    s.intervals = 4;
    s.dx = 90.0f;
    return s;
  }
  n = n > 12 ? 12 : n;
  s.n = n;
  std::array<long long, 13> f{};
  f[1] = f[2] = 1;
  for (int k = 3; k <= n - 1; ++k) f[static_cast<std::size_t>(k)] = f[static_cast<std::size_t>(k - 1)] + f[static_cast<std::size_t>(k - 2)];
  long long sum = 1;
  for (int k = 1; k <= n - 1; ++k) sum += f[static_cast<std::size_t>(k)];
  // The integers fall from mi(1) by successive Fibonacci numbers: n = 3 gives 5, 4, 3 and n = 4
  // gives 9, 8, 7, 5.
  s.mi[1] = static_cast<int>(2 * sum - 1);
  for (int j = 1; j <= n - 1; ++j)
    s.mi[static_cast<std::size_t>(j + 1)] = s.mi[static_cast<std::size_t>(j)] - static_cast<int>(f[static_cast<std::size_t>(j)]);
  double q = 0.0;
  for (int j = 1; j <= n; ++j) q += static_cast<double>(s.mi[static_cast<std::size_t>(j)]) * s.mi[static_cast<std::size_t>(j)];
  const double t = (std::log(gamma_of_half(n + 1)) - 0.5 * n * std::log(q)) / (n - 1);
  const int d = static_cast<int>(1.0 / (std::exp(t) * 2.0 / std::sqrt(M_PI)));
  // Takes the next even number above d. For n = 2 the quotient is 13, which may truncate to 12 or
  // 13; both give 14.
  s.intervals = (d + 1) % 2 == 0 ? d + 1 : d + 2;
  s.dx = 360.0f / static_cast<float>(s.intervals);
  return s;
}

}  // namespace pulx
