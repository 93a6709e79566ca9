#include "pattern/alpha2_stripping.h"

#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "pattern/module_arrays.h"

namespace pulx {
namespace {

struct BarRow {
  int n;
  float ratio[7];
  float weight[7];
};

// Wavelength ratios to alpha1 and weights, in the order the bars are
// applied; every row removes 0.5316272 of the alpha1 intensity.
constexpr BarRow kBars3 = {3,
                           {1.0023535f, 1.0024536f, 1.0025789f},
                           {-0.15276647f, -0.2686876f, -0.1101731f}};
constexpr BarRow kBars5 = {5,
                           {1.0022783f, 1.002391f, 1.0024536f, 1.0025287f, 1.0026414f},
                           {-0.0555895f, -0.097177f, -0.2686876f, -0.0601904f, -0.0499827f}};
constexpr BarRow kBars7 = {
    7,
    {1.0022408f, 1.002316f, 1.0023911f, 1.0024536f, 1.0025163f, 1.0025914f, 1.0026665f},
    {-0.02497642f, -0.0546633f, -0.07312673f, -0.2686876f, -0.02667936f, -0.04970387f,
     -0.03378987f}};

constexpr float kDegToRad = 0.017453294f;
constexpr float kRadToDeg = 57.295776f;

}  // namespace

void strip_alpha2(int hist_bars, const float* tth, float* obs, int n) {
  const BarRow& row = hist_bars == 7 ? kBars7 : hist_bars == 5 ? kBars5 : kBars3;
  if (n <= 0) return;
  // Arrays are used 1-based below: y[1..n].
  const float* t = tth - 1;
  float* y = obs - 1;
  auto theta = [&](int k) { return 0.5f * t[k]; };

  float m = 1.0e9f;
  for (int k = 1; k <= n; ++k) m = std::min(m, y[k]);
  for (int k = 1; k <= n; ++k) y[k] -= m;

  for (int i = 1; i <= n; ++i) {
    float yi = y[i];
    if (yi < 0.0f) continue;
    float s = std::sin(theta(i) * kDegToRad);
    int k = i + 1;
    bool done = false;
    for (int j = 0; j < row.n && !done; ++j) {
      float arg = row.ratio[j] * s;
      // Past 90 degrees of theta there is no alpha2 image: nothing to take.
      if (arg >= 1.0f) {
        done = true;
        break;
      }
      float phi = std::asin(arg) * kRadToDeg;
      float a = yi * row.weight[j];
      if (k >= n) {
        done = true;
        break;
      }
      while (theta(k) <= phi) {
        ++k;
        if (k >= n) {
          done = true;
          break;
        }
      }
      if (done) break;
      float delta = theta(k) - theta(k - 1);
      y[k - 1] += a * (theta(k) - phi) / delta;
      y[k] += a * (phi - theta(k - 1)) / delta;
    }
    if (done) {
      // The alpha2 position of this point lies beyond the pattern: the
      // stripping ends here.
      break;
    }
  }
  for (int k = 1; k <= n; ++k) y[k] += m;
}

void strip_alpha2(int hist_bars) {
  if (npoints > 0) strip_alpha2(hist_bars, counts.column(kTth), counts.column(kObs), npoints);
  listing_blank();
  listing_line("   Alpha2 stripping has been made with a" + ff::i(hist_bars, 4) + " bars histograms   ");
}

}  // namespace pulx
