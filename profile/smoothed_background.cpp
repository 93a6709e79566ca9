#include "profile/smoothed_background.h"

#include <algorithm>
#include <vector>

namespace pulx {

float smoothed_minimum_background(const float* counts, float* background, int n, float step, float hw) {
  if (n < 1) return 0.0f;
  std::vector<float> y(n + 1);
  double sum = 0.0;
  float lowest = 9999999.0f;
  for (int i = 1; i <= n; ++i) {
    y[i] = counts[i - 1];
    sum += y[i];
    lowest = std::min(lowest, y[i]);
  }
  const float mean = static_cast<float>(sum / n);
  const float cap = mean + 2.0f * (mean - lowest);
  for (int i = 1; i <= n; ++i) y[i] = std::min(y[i], cap);

  const int m = step > 0.0f ? static_cast<int>(hw / step) : 0;
  if (m > 0) {
    // A running sum of the window lo..hi: it moves by one point per step
    // and follows each value as it is lowered, so a pass costs O(n)
    // whatever the window.  The values are floats and the sum a double,
    // which holds their sums exactly for counts of any realistic size; it
    // is taken afresh at the start of every pass all the same.
    for (int pass = 0; pass < 25; ++pass) {
      int lo = 1, hi = std::min(n, 1 + m);
      double s = 0.0;
      for (int j = lo; j <= hi; ++j) s += y[j];
      for (int i = 1; i <= n; ++i) {
        const int want_lo = std::max(1, i - m), want_hi = std::min(n, i + m);
        while (hi < want_hi) s += y[++hi];
        while (lo < want_lo) s -= y[lo++];
        const float a = static_cast<float>(s / (hi - lo + 1));
        if (a < y[i]) {
          s += static_cast<double>(a) - y[i];
          y[i] = a;
        }
      }
    }
  }
  for (int i = 1; i <= n; ++i) background[i - 1] = std::min(counts[i - 1], y[i]);
  return lowest;
}

}  // namespace pulx
