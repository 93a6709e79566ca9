/*
 * Lists how far the current phases lie from reference phases, as means over ranges of a key.
 * Usable reflections are collected as pairs of key and index, and the paired sort orders them so
 * that one pass can assign them to ranges. Each range gathers plain and weighted sums, which are
 * added up from the top range down for the cumulative columns. Division is left to the printing,
 * so sums can be merged freely before it.
 */
#include "fourier/phase_error_distribution.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"

namespace pulx {

void sort_reals_paired(int direction, float* values, int start, int n, int* companion) {
  if (n <= 1) return;
  // 1-based positions as the callers count them.
  float* v = values - 1;
  int* c = companion - 1;
  // The gap shrinks as n/2, n/4 and so on, never below 1: for n = 10 it is 5, 2, 1. Each gap is
  // repeated until a pass makes no exchange, and the final gap of 1 compares neighbours, which
  // guarantees the order.
  for (int d = 2;; d *= 2) {
    const int g = std::max(1, n / d);
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (int i = std::max(1, start); i <= n - g; ++i) {
        // The comparisons are strict; exchanging equal values would keep the `while` loop running
        // forever.
        const bool swap = direction >= 0 ? v[i + g] < v[i] : v[i] < v[i + g];
        if (!swap) continue;
        std::swap(v[i], v[i + g]);
        std::swap(c[i], c[i + g]);
        exchanged = true;
      }
    }
    if (g == 1) return;
  }
}

namespace {

double folded_error(double a) {
  // Folds an angle in degrees to 0 .. 180, the same for both signs: 350 gives 10, and -190 gives
  // 170.
  double e = std::fabs(std::fmod(a, 360.0));
  if (e > 180.0) e = 360.0 - e;
  return e;
}

struct RangeSums {
  int count = 0;
  double er1 = 0, er2 = 0, wer1 = 0, wer2 = 0, w = 0;
  void add(const RangeSums& o) {
    count += o.count;
    er1 += o.er1;
    er2 += o.er2;
    wer1 += o.wer1;
    wer2 += o.wer2;
    w += o.w;
  }
  // mean er1, weighted mean er1, mean er2, weighted mean er2
  std::string means() const {
    // The fallback divisors of 1 avoid a division by zero; an empty range prints four zeros.
    const double n = count > 0 ? count : 1.0, sw = w > 0 ? w : 1.0;
    if (count <= 0) return ff::f(0, 7, 2) + ff::f(0, 7, 2) + ff::f(0, 7, 2) + ff::f(0, 7, 2);
    return ff::f(er1 / n, 7, 2) + ff::f(wer1 / sw, 7, 2) + ff::f(er2 / n, 7, 2) + ff::f(wer2 / sw, 7, 2);
  }
};

}  // namespace

void phase_error_distribution(std::string_view label, const float* key, const int* hkl, int count, int start,
                              const int* reference_phase, const int* current_phase, const float shift[4],
                              const float* w, int n_ranges, float upper_limit) {
  if (jobopts.reference_switch == 0 || count <= 0) return;
  const int nr = n_ranges <= 0 ? 10 : n_ranges;
  std::vector<float> keys;
  std::vector<int> refl;
  float kmin = 99999.0f, kmax = -99999.0f;
  for (int i = 1; i <= count; ++i) {
    if (i < start || !(w[i - 1] > 0.0f)) continue;
    keys.push_back(key[i - 1]);
    // Stores the 1-based index, which the range loop turns back to 0-based after the sort.
    refl.push_back(i);
    kmin = std::min(kmin, key[i - 1]);
    kmax = std::max(kmax, key[i - 1]);
  }
  // Equal keys leave no span to divide into ranges.
  if (keys.empty() || kmax == kmin) return;
  sort_reals_paired(1, keys.data(), 1, static_cast<int>(keys.size()), refl.data());
  const float u = upper_limit > 0.0f ? upper_limit : kmax;
  const float r = u - kmin;
  // The span is rounded to a whole number when that is above zero: 12.3 over ten ranges gives
  // steps of 1.2, while 0.4 rounds to 0 and gives 0.04.
  const float rounded = std::round(r);
  const float step = rounded > 0.0f ? rounded / nr : r / nr;
  std::vector<float> edge(nr + 2);
  edge[0] = kmin;
  // Inner edges count from the smallest key cut to one decimal, so 0.37 starts them at 0.3, while
  // the first edge keeps the key itself.
  float e = std::trunc(10.0f * kmin) / 10.0f;
  for (int k = 1; k <= nr - 1; ++k) {
    e += step;
    edge[k] = e;
  }
  edge[nr] = u;
  // The extra range nr + 1 takes keys above the upper limit.
  edge[nr + 1] = kmax;
  std::vector<RangeSums> range(nr + 3), cum(nr + 3);
  // The keys are increasing, so `at` only moves forward. A key equal to an edge belongs to the
  // range below it.
  int at = 1;
  for (std::size_t s = 0; s < keys.size(); ++s) {
    while (at < nr + 1 && edge[at] < keys[s]) ++at;
    const int i = refl[s] - 1;
    // The origin shift is in cell fractions and the phases are in degrees: h = 2 with a shift of
    // 0.25 adds 180.
    const double a = reference_phase[i] + 360.0 * (hkl[3 * i] * static_cast<double>(shift[0]) +
                                                   hkl[3 * i + 1] * static_cast<double>(shift[1]) +
                                                   hkl[3 * i + 2] * static_cast<double>(shift[2]));
    const double er1 = folded_error(a - current_phase[i]), er2 = folded_error(a + current_phase[i]);
    RangeSums& g = range[at];
    ++g.count;
    g.er1 += er1;
    g.er2 += er2;
    g.wer1 += w[i] * er1;
    g.wer2 += w[i] * er2;
    g.w += w[i];
  }
  // The vectors have nr + 3 entries, so `cum[nr + 2]` exists and is still zero when the sum
  // starts.
  for (int k = nr + 1; k >= 1; --k) {
    cum[k] = range[k];
    cum[k].add(cum[k + 1]);
  }
  if (cum[1].count == 0) return;
  if (jobopts.reference_switch == 1)
    listing_line(ff::x(11) + ff::a(label, 11) + ff::x(6) + "HIS" + "  <er1> <w-er1>" + " <er2> <w-er2>" + "|" +
                 "   CUM" + "  <er1> <w-er1>" + " <er2> <w-er2>");
  for (int k = 1; k <= nr + 1; ++k) {
    if (range[k].count <= 0) continue;
    listing_line(ff::f(edge[k - 1], 10, 4) + "  - " + ff::f(edge[k], 10, 4) + ff::i(range[k].count, 7) +
                 range[k].means() + " |" + ff::i(cum[k].count, 7) + cum[k].means());
  }
  listing_line(ff::x(24) + std::string(42, '.'));
  listing_line(ff::x(24) + ff::i(cum[1].count, 7) + cum[1].means());
  listing_blank();
}

}  // namespace pulx
