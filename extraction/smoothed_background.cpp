#include "extraction/smoothed_background.h"

#include <algorithm>
#include <vector>

#include "extraction/extraction_blocks.h"

namespace pulx {

void smoothed_minimum_background(float hw) {
  const ExtrLink& L = extrlink;
  const int n = L.npoints;
  if (n < 1) return;
  std::vector<float> y(n + 1);
  double sum = 0.0;
  float lowest = 9999999.0f;
  for (int i = 1; i <= n; ++i) {
    y[i] = L.obs(i);
    sum += y[i];
    lowest = std::min(lowest, y[i]);
  }
  const float mean = static_cast<float>(sum / n);
  const float cap = mean + 2.0f * (mean - lowest);
  for (int i = 1; i <= n; ++i) y[i] = std::min(y[i], cap);

  const int m = L.step() > 0.0f ? static_cast<int>(hw / L.step()) : 0;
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
  for (int i = 1; i <= n; ++i) L.bkg(i) = std::min(L.obs(i), y[i]);
  L.origin() = lowest;
  extrswitch.noba = 1;
}

}  // namespace pulx
