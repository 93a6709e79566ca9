// The difference analysis that ends an unsuccessful monoclinic test outside
// adaptive mode: for the first lines and all their differences in
// sin^2(theta), how many other values of the set lie near an integer
// multiple of each, the most frequent first.
#include <algorithm>
#include <array>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "indexing/kaldo_state.h"
#include "indexing/trial_engine.h"

namespace pulx {

// All work is done on integers in units of 1e-5. The line values and their differences go into one
// list, each entry is scored against the others, and up to 20 entries are printed in order of
// score.
void difference_analysis() {
  KaldoCom& kc = kaldocom;
  const int out = kc.long_unit;
  const int n = std::clamp(kc.use, 0, kKaldoUseMax);
  io::write_line(out, " PROGRAM FOR DIFFERENCE ANALYSIS");
  io::write_line(out, " PROGRAM  I1  REF: P.-E. Werner, Z. Kristallogr. 120 (1964) 375 (differences of sin**2 theta)");
  io::write_line(out, " Number of sine square(Theta) used=" + ff::i(n, 5));
  io::write_line(out, "  Delta=X/16 if this is less than" + ff::f(kc.d2, 10, 5) + " otherwise Delta=" +
                          ff::f(kc.d2, 10, 5));
  // n lines give n(n+1)/2 entries, so 20 lines need 210, plus the unused slot 0. A larger n would
  // need larger arrays.
  std::array<int, 211> value{}, mult{};
  int len = 0;
  const auto& q = kc.int_lines;
  for (int m = n; m >= 2; --m) {
    value[static_cast<std::size_t>(++len)] = q[static_cast<std::size_t>(m)];
    for (int i = m - 1; i >= 1; --i)
      value[static_cast<std::size_t>(++len)] = std::abs(q[static_cast<std::size_t>(m)] - q[static_cast<std::size_t>(i)]);
  }
  if (n >= 1) value[static_cast<std::size_t>(++len)] = q[1];
  for (int i = 1; i <= len; ++i) {
    const int x = value[static_cast<std::size_t>(i)];
    // The window narrows for small values: with d2_int = 60, x = 800 gets 50 and x = 1600 gets 60.
    const int delta = std::min(x / 16, kc.d2_int);
    int count = 0;
    for (int j = 1; j <= len; ++j) {
      const int y = value[static_cast<std::size_t>(j)];
      // Only the entry itself and smaller values are skipped, so an equal value elsewhere in the
      // list counts as multiple 1.
      if (j == i || y < x) continue;
      // Two equal lines give a difference of 0, which must not reach the division below.
      if (x <= 0) {
        count += y <= delta ? 1 : 0;
        continue;
      }
      // The smallest multiple x q (q >= 1) with x q + delta >= y.
      const int mq = std::max(1, (y - delta + x - 1) / x);
      // With x = 1000 and delta = 50, y = 2030 gives mq = 2 and counts, while y = 2060 gives mq =
      // 3 and fails, since 2950 is above it.
      if (x * mq - delta <= y) ++count;
    }
    mult[static_cast<std::size_t>(i)] = count;
  }
  io::write_line(out, "   Nr mult. Diff.Table");
  io::write_line(kc.second_unit, " No solution accepted.....THINK! ");
  // The last line is taken as the largest, so the lines must be in increasing order.
  const float largest = static_cast<float>(n >= 1 ? q[static_cast<std::size_t>(n)] : 0);
  for (int row = 1; row <= std::min(len, 20); ++row) {
    int best = 1;
    for (int i = 2; i <= len; ++i)
      if (mult[static_cast<std::size_t>(i)] > mult[static_cast<std::size_t>(best)]) best = i;
    const int v = value[static_cast<std::size_t>(best)];
    int k = 10;
    float scale = 1.0f;
    // Picks the print column by size, each column reaching down to two thirds of the one before. A
    // value of half the largest gets k = 2 and 72 blanks, and small values stay at the left.
    for (int kk = 1; kk <= 9; ++kk) {
      scale *= 0.66667f;
      if (scale * largest <= static_cast<float>(v)) {
        k = kk;
        break;
      }
    }
    io::write_line(out, ff::i(row, 5) + ff::i(mult[static_cast<std::size_t>(best)], 5) + ff::x(9 * (10 - k)) +
                            ff::f(static_cast<double>(v) / 1.0e5, 9, 6));
    // A score of -1 lies below every real count, so a printed entry is not chosen again.
    mult[static_cast<std::size_t>(best)] = -1;
  }
  io::write_line(out, " No solution accepted.....THINK! ");
  io::write_line(out, " Test finished");
}

}  // namespace pulx
