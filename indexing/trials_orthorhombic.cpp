// Orthorhombic trials: the dominant-zone test (lines 1 and 2 in the zone
// (hk0), completed by the first line outside it) and the general test over
// sets of three base lines, in one engine call.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "indexing/cell_solvers.h"
#include "indexing/index_enumerators.h"
#include "indexing/kaldo_state.h"
#include "indexing/line_counters.h"
#include "indexing/stored_trials.h"
#include "indexing/trial_engine.h"

namespace pulx {

namespace {

// Searches for orthorhombic cells with sin^2(theta) = A h^2 + B k^2 + C l^2, where a, b and c are
// these coefficients and not edge lengths. orthorhombic_trials clears the stored trials and sets
// the volume bound, then runs the dominant-zone search and the search over base-line sets. Both
// solve for coefficients, drop candidates that miss the volume bound or the density test, and hand
// the rest to count_and_store, which keeps those that index at least kc.iq test lines. Lines,
// tolerances and results are shared through kaldocom, so the resets must come before either
// search.
void count_and_store(float a, float b, float c) {
  KaldoCom& kc = kaldocom;
  int count = 0;
  count_lines_orthorhombic(a, b, c, kc.use, kc.qmax, count, kc.lines.data(), kc.d1_int, kc.d2_int, kc.ssqtl_int);
  if (count < kc.iq) return;
  kc.trial_coefficients = {a, b, c};
  store_trial(count);
}

// The first line from line 3 on that no i^2 B + m^2 A (0 <= i, m <= 10,
// i + m <= 15) indexes; 0 when every test line is indexed.
int first_line_outside_hk0(float a, float b) {
  const KaldoCom& kc = kaldocom;
  for (int j = 3; j <= kc.use; ++j) {
    const float q = kc.lines[static_cast<std::size_t>(j)];
    bool found = false;
    for (int i = 0; i <= 10 && !found; ++i)
      for (int m = 0; m <= 10 && i + m <= 15 && !found; ++m) {
        if (i == 0 && m == 0) continue;
        const float v = static_cast<float>(i * i) * b + static_cast<float>(m * m) * a;
        // The tolerance depends on the calculated value: d1 up to ssqtl, d2 above it.
        const float t = v <= kc.ssqtl ? kc.d1 : kc.d2;
        found = std::fabs(q - v) <= t;
      }
    if (!found) return j;
  }
  return 0;
}

void dominant_zone_test() {
  KaldoCom& kc = kaldocom;
  const float q1 = kc.lines[1], q2 = kc.lines[2];
  int more1 = 1, h1 = 0, k1 = 0, l1 = 0;
  for (;;) {
    next_hkl_ordered(3, 2, 0, 4, 0, more1, h1, k1, l1);
    if (more1 == 0) break;
    int more2 = 1, h2 = 0, k2 = 0, l2 = 0;
    for (;;) {
      next_hkl_bounded(4, 4, 0, 6, 1, more2, h2, k2, l2);
      if (more2 == 0) break;
      // Two equations q = h^2 a + k^2 b are solved by Cramer's rule. For (100) and (010) det is 1,
      // so a = q1 and b = q2; det 0 means the two index pairs do not fix a and b.
      const int det = h1 * h1 * k2 * k2 - k1 * k1 * h2 * h2;
      if (det == 0) continue;
      const float a = (static_cast<float>(k2 * k2) * q1 - static_cast<float>(k1 * k1) * q2) / static_cast<float>(det);
      const float b = (static_cast<float>(h1 * h1) * q2 - static_cast<float>(h2 * h2) * q1) / static_cast<float>(det);
      if (!(a > 0.0f && b > 0.0f)) continue;
      const int j = first_line_outside_hk0(a, b);
      if (j < 5) continue;
      if (j > 6 && kc.impurity == 0) {
        kc.impurity = 1;
        kc.impurity_d = kc.wave / (2.0f * std::sqrt(kc.lines[static_cast<std::size_t>(j)]));
      }
      const float qj = kc.lines[static_cast<std::size_t>(j)];
      int more3 = 1, h3 = 0, k3 = 0, l3 = 0;
      for (;;) {
        next_hkl_bounded(4, 4, 2, 6, 1, more3, h3, k3, l3);
        if (more3 == 0) break;
        // With l = 0 the line would lie in the zone, and the division by l^2 below would fail.
        if (l3 < 1) continue;
        const float c = (qj - static_cast<float>(h3 * h3) * a - static_cast<float>(k3 * k3) * b) /
                        static_cast<float>(l3 * l3);
        if (c < 0.0f || a * b * c < kc.volume_bound) continue;
        if (!density_passes(a * b * c, 1.0e-4f, false)) continue;
        count_and_store(a, b, c);
      }
    }
  }
}

}  // namespace

void orthorhombic_trials() {
  KaldoCom& kc = kaldocom;
  // A line number outside the test lines forces no line into the sets.
  const int select = kc.select >= 1 && kc.select <= kc.use ? kc.select : 0;
  write_both(" ** ORTHORHOMBIC test ************** Max. volume=" + ff::f(kc.vol, 6, 0));
  if (select == 0)
    write_both(" Selected base lines (1,2,3) (1,2,4) (1,2,5) (1,3,4) (2,3,4) (1,2,6) ");
  else
    write_both(" Selected base lines (" + ff::i(select, 2) + ",1,2) (" + ff::i(select, 2) + ",1,3) (" +
               ff::i(select, 2) + ",2,3)");
  const char* names[3] = {"one", "two", "three"};
  const std::array<std::int32_t, 4>* limits[3] = {&kc.oh1, &kc.oh2, &kc.oh3};
  for (int n = 0; n < 3; ++n) {
    const auto& m = *limits[n];
    write_both(std::string(" Base line ") + names[n] + ".(HKL)-Max=" + ff::i(m[0], 5) + ff::i(m[1], 5) +
               ff::i(m[2], 5) + " Max H+K+L=" + ff::i(m[3], 5));
  }
  kc.stored.n = 0;
  // For orthogonal axes A B C = lambda^6 / (64 V^2), so a product below this bound means a cell
  // larger than kc.vol. Doubling kc.vol divides the bound by four.
  kc.volume_bound = kc.lambda6_64 / (kc.vol * kc.vol);
  kc.impurity = 0;
  if (kc.oh1[3] == 0 || kc.use < 3) return;

  dominant_zone_test();

  static constexpr int kPlain[6][3] = {{1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4}, {2, 3, 4}, {1, 2, 6}};
  const int selected[4][3] = {{select, 1, 2}, {select, 1, 3}, {select, 2, 3}, {1, 2, 6}};
  const int n_sets = select == 0 ? 6 : 4;
  for (int s = 0; s < n_sets; ++s) {
    const int* set = select == 0 ? kPlain[s] : selected[s];
    if (std::max({set[0], set[1], set[2]}) > kc.use) continue;  // a set beyond the test lines
    const float q1 = kc.lines[static_cast<std::size_t>(set[0])];
    const float q2 = kc.lines[static_cast<std::size_t>(set[1])];
    const float q3 = kc.lines[static_cast<std::size_t>(set[2])];
    int m1 = 1, h1 = 0, k1 = 0, l1 = 0;
    for (;;) {
      next_hkl_ordered(kc.oh1[0], kc.oh1[1], kc.oh1[2], kc.oh1[3], 0, m1, h1, k1, l1);
      if (m1 == 0) break;
      int m2 = 1, h2 = 0, k2 = 0, l2 = 0;
      for (;;) {
        next_hkl_bounded(kc.oh2[0], kc.oh2[1], kc.oh2[2], kc.oh2[3], 1, m2, h2, k2, l2);
        if (m2 == 0) break;
        // If h1 = k1, swapping h and k leaves the first line unchanged, so just one of each
        // mirrored pair is tried: after (110), (101) is kept and (011) skipped. The same holds for
        // k and l. The last condition asks for at least one index larger than in the first triple.
        if ((h1 == k1 && h2 < k2) || (k1 == l1 && k2 < l2) || !(h2 > h1 || k2 > k1 || l2 > l1)) continue;
        int m3 = 1, h3 = 0, k3 = 0, l3 = 0;
        for (;;) {
          next_hkl_bounded(kc.oh3[0], kc.oh3[1], kc.oh3[2], kc.oh3[3], 1, m3, h3, k3, l3);
          if (m3 == 0) break;
          if (!(h3 > h2 || k3 > k2 || l3 > l2)) continue;
          float a = 0.0f, b = 0.0f, c = 0.0f;
          int ok = 0;
          cell_from_three_lines({h1, k1, l1}, {h2, k2, l2}, {h3, k3, l3}, q1, q2, q3, kc.amin, a, b, c, ok);
          if (!ok || a * b * c < kc.volume_bound) continue;
          if (!density_passes(a * b * c, 1.0e-5f, false)) continue;
          count_and_store(a, b, c);
        }
      }
    }
  }
}

}  // namespace pulx
