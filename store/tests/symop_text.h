// Test helper: an operator of symblock as a coordinate triplet such as
// "-x+1/2,y,-z+1/2" (hexagonal rows as "x-y", "-x+y").
#pragma once

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "store/symblock.h"

namespace pulx::test {

inline std::string fraction(float t) {
  int n = static_cast<int>(std::lround(t * 24.0f)) % 24;
  if (n < 0) n += 24;
  if (n == 0) return "";
  const int g = std::gcd(n, 24);
  return "+" + std::to_string(n / g) + "/" + std::to_string(24 / g);
}

inline std::string op_text(int n) {
  std::string out;
  for (int i = 1; i <= 3; ++i) {
    std::string row;
    const char* names = "xyz";
    for (int j = 1; j <= 3; ++j) {
      const int e = symblock.rot(n, i, j);
      if (e == 0) continue;
      if (e < 0) row += "-";
      else if (!row.empty()) row += "+";
      if (std::abs(e) != 1) row += std::to_string(std::abs(e));
      row += names[j - 1];
    }
    if (row.empty()) row = "0";
    out += row + fraction(symblock.trn(n, i));
    if (i < 3) out += ",";
  }
  return out;
}

}  // namespace pulx::test
