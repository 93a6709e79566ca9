#include "normal/trig_table.h"

#include <cmath>

#include "core/run_blocks.h"

namespace pulx {

int trig_entry(double cycles) {
  double frac = cycles - std::floor(cycles);
  int idx = static_cast<int>(kTrigEntries * frac + 0.5) + 1;
  return idx > kTrigEntries ? 1 : idx;
}

void trig_values(int entry, double& cos_value, double& sin_value) {
  int j = entry - 1;
  if (consts.sine_table.size() >= 45000) {
    sin_value = consts.sine_table[static_cast<std::size_t>(j)];
    cos_value = consts.sine_table[static_cast<std::size_t>(j + 9000)];
  } else {
    // Before the start-up has filled the table (unit tests): the same angle.
    double a = j * 0.01 * M_PI / 180.0;
    sin_value = std::sin(a);
    cos_value = std::cos(a);
  }
}

}  // namespace pulx
