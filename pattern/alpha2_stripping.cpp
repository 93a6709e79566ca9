#include "pattern/alpha2_stripping.h"

#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"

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

// Weighted mean ratio and total weight of a row: where the row puts the
// alpha2 line and how much of alpha1 it takes.
void row_centre(const BarRow& row, double& mean, double& total) {
  double sw = 0.0, swr = 0.0;
  for (int j = 0; j < row.n; ++j) {
    sw += row.weight[j];
    swr += static_cast<double>(row.weight[j]) * row.ratio[j];
  }
  mean = swr / sw;
  total = -sw;
}

// K-alpha1 and K-alpha2 wavelengths (Angstrom) of the common anodes:
// International Tables for Crystallography Vol. C (2004), Table 4.2.2.1;
// Cr, Fe, Co and Cu there are the values of G. Hoelzer, M. Fritsch,
// M. Deutsch, J. Haertwig and E. Foerster, Phys. Rev. A 56 (1997) 4554.
constexpr Anode kAnodes[] = {
    {"Cr", 2.289760, 2.293663}, {"Fe", 1.936042, 1.939980}, {"Co", 1.789010, 1.792850},
    {"Cu", 1.540598, 1.544426}, {"Mo", 0.709319, 0.713609}, {"Ag", 0.5594075, 0.563798},
};
// The nominal I(K-alpha2) / I(K-alpha1) of a tube, taken for an anode of
// the table; the bar rows remove 0.5316 of alpha1 at this ratio.
constexpr double kConventionalRatio = 0.5;
constexpr double kNominalRatio = 0.5;

}  // namespace

const Anode* anode_for_wavelength(double wavelength) {
  for (const Anode& a : kAnodes)
    if (std::fabs(wavelength - a.ka1) <= 0.005 * a.ka1) return &a;
  return nullptr;
}

bool alpha2_line_for(double wavelength, double second, double ratio, Alpha2Line& line) {
  if (!(wavelength > 0.0)) return false;
  if (second > 0.0) {
    line = {second / wavelength, ratio};
    return true;
  }
  const Anode* a = anode_for_wavelength(wavelength);
  if (!a) return false;
  line = {a->ka2 / a->ka1, kConventionalRatio};
  return true;
}

std::string anode_names() {
  std::string s;
  for (const Anode& a : kAnodes) s += std::string(s.empty() ? "" : ", ") + a.name;
  return s;
}

void strip_alpha2(int hist_bars, const float* tth, float* obs, int n) {
  const BarRow& row = hist_bars == 7 ? kBars7 : hist_bars == 5 ? kBars5 : kBars3;
  double mean = 0.0, total = 0.0;
  row_centre(row, mean, total);
  strip_alpha2(hist_bars, Alpha2Line{mean, kNominalRatio}, tth, obs, n);
}

void strip_alpha2(int hist_bars, const Alpha2Line& line, const float* tth, float* obs, int n) {
  // The row's shape moved to the doublet's wavelength ratio.  The rows
  // were built for a tube of the nominal intensity ratio 0.5 whose alpha2
  // line (with its tails) carries 0.5316 of alpha1: a ratio given on
  // "wave" scales the weights relative to that nominal 0.5.
  const BarRow& base = hist_bars == 7 ? kBars7 : hist_bars == 5 ? kBars5 : kBars3;
  double mean = 0.0, total = 0.0;
  row_centre(base, mean, total);
  BarRow row = base;
  for (int j = 0; j < row.n; ++j) {
    row.ratio[j] = static_cast<float>(base.ratio[j] - mean + line.wavelength_ratio);
    row.weight[j] = static_cast<float>(base.weight[j] * (line.intensity_ratio / kNominalRatio));
  }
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

MeasuredCounts measuredcounts;

void strip_alpha2(int hist_bars) {
  Alpha2Line line;
  if (!alpha2_line_for(datasets.wavelength, datasets.alpha2_wavelength, datasets.alpha2_ratio, line)) {
    // The %data checks refuse "alph" without a known doublet; say so
    // should another caller get here.
    listing_blank();
    listing_line("   Alpha2 stripping has not been made: the alpha2 wavelength is not known   ");
    return;
  }
  if (npoints > 0) {
    const std::size_t n = static_cast<std::size_t>(npoints);
    measuredcounts.tth.assign(counts.column(kTth), counts.column(kTth) + n);
    measuredcounts.counts.assign(counts.column(kObs), counts.column(kObs) + n);
    strip_alpha2(hist_bars, line, counts.column(kTth), counts.column(kObs), npoints);
  }
  dataopts.alpha2_stripped = 1;
  listing_blank();
  listing_line("   Alpha2 stripping has been made with a" + ff::i(hist_bars, 4) + " bars histograms   ");
}

}  // namespace pulx
