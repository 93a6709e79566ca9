#include "normal/trig_table.h"

#include <cmath>

namespace pulx {

TrigTab trigtab;

void fill_trigtab() {
  if (trigtab.filled) return;
  for (int j = 0; j < kTrigEntries; ++j) {
    double a = 2.0 * M_PI * j / kTrigEntries;
    trigtab.cos_t[static_cast<std::size_t>(j + 1)] = static_cast<float>(std::cos(a));
    trigtab.sin_t[static_cast<std::size_t>(j + 1)] = static_cast<float>(std::sin(a));
  }
  trigtab.filled = true;
}

int trig_entry(double cycles) {
  double frac = cycles - std::floor(cycles);
  int idx = static_cast<int>(kTrigEntries * frac + 0.5) + 1;
  return idx > kTrigEntries ? 1 : idx;
}

}  // namespace pulx
