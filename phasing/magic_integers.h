// Magic integers: the phases of n general symbols are sampled along one
// line through the n-dimensional phase space, phi_j = mi(j) x (mod 360),
// the sweep of x being cut into N intervals.  The integers come from the
// Fibonacci numbers; N from the volume the line must fill.
#pragma once

#include <array>

namespace pulx {

// Gamma(m / 2) for a whole number m >= 1.
double gamma_of_half(int m);

struct MagicIntegers {
  int n = 0;                 // general symbols
  std::array<int, 13> mi{};  // mi(1..n)
  int intervals = 4;         // N, even
  float dx = 90.0f;          // 360 / N
};

// The sequence for n general symbols (n below 2 gives mi(1) = 1, N = 4).
MagicIntegers magic_integer_sequence(int n);

}  // namespace pulx
