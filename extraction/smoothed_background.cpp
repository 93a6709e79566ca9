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
    for (int pass = 0; pass < 25; ++pass) {
      for (int i = 1; i <= n; ++i) {
        const int lo = std::max(1, i - m), hi = std::min(n, i + m);
        double s = 0.0;
        for (int j = lo; j <= hi; ++j) s += y[j];
        const float a = static_cast<float>(s / (hi - lo + 1));
        if (a < y[i]) y[i] = a;
      }
    }
  }
  for (int i = 1; i <= n; ++i) L.bkg(i) = std::min(L.obs(i), y[i]);
  L.origin() = lowest;
  extrswitch.noba = 1;
}

}  // namespace pulx
