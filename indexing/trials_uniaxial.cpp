// Cubic, tetragonal and hexagonal trials: one or two parameters from one
// or two base lines, each whole test in one engine call.
#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "indexing/cell_solvers.h"
#include "indexing/index_enumerators.h"
#include "indexing/kaldo_state.h"
#include "indexing/line_counters.h"
#include "indexing/stored_trials.h"
#include "indexing/trial_engine.h"

namespace pulx {

namespace {

std::string limits_text(const char* which, const std::array<std::int32_t, 4>& m) {
  return std::string(" Base line ") + which + ".(HKL)-Max=" + ff::i(m[0], 5) + ff::i(m[1], 5) + ff::i(m[2], 5) +
         " Max H+K+L=" + ff::i(m[3], 5);
}

}  // namespace

void cubic_trials() {
  KaldoCom& kc = kaldocom;
  kc.stored.n = 0;
  // A cubic A above Amin is an edge below CEM or a volume below VOL,
  // whichever admits the larger cell.
  const float amin = std::min(kc.wave * kc.wave / (4.0f * kc.cem * kc.cem), std::pow(kc.volume_bound, 0.3333f));
  write_both(" ** CUBIC test ********************* Max. volume=" + ff::f(kc.vol, 6, 0));
  write_both(" Selected base lines (1) (2)");
  write_both(limits_text("one", kc.k));
  for (int base = 1; base <= std::min(2, kc.use); ++base) {
    const float q = kc.lines[static_cast<std::size_t>(base)];
    int more = 1, h = 0, k = 0, l = 0;
    for (;;) {
      next_hkl_ordered(kc.k[0], kc.k[1], kc.k[2], kc.k[3], 0, more, h, k, l);
      if (more == 0) break;
      HklTriple t{h, k, l};
      float a = 0.0f, c = 0.0f;
      int ok = 0;
      cell_from_two_lines(t, t, kCubic, q, q, amin, amin, a, c, ok);
      if (!ok || !density_passes(a * a * a, 1.0e-5f, false)) continue;
      int count = 0;
      count_lines_simple(a, a, kc.use, kc.qmax, count, kc.lines.data(), kCubic, kc.d1_int, kc.d2_int, kc.ssqtl_int);
      if (count < kc.iq) continue;
      kc.trial_coefficients = {a, a, a};
      store_trial(count);
    }
  }
}

void uniaxial_trials(int system) {
  KaldoCom& kc = kaldocom;
  kc.stored.n = 0;
  const float amin_c = kc.wave * kc.wave / (4.0f * kc.cem * kc.cem);
  const bool hex = system == kHexagonal;
  const float amin = hex ? amin_c * 4.0f / 3.0f : amin_c;
  const float product_bound = hex ? kc.volume_bound * 16.0f / 9.0f : kc.volume_bound;
  write_both(std::string(hex ? " ** HEXAGONAL test ***************** Max. volume="
                             : " ** TETRAGONAL test **************** Max. volume=") +
             ff::f(kc.vol, 6, 0));
  write_both(" Selected base lines (1,2) (1,3) (2,3)");
  write_both(limits_text("one", kc.th));
  write_both(limits_text("two", kc.th));
  auto x_of = [&](int h, int k) { return hex ? h * h + h * k + k * k : h * h + k * k; };
  static constexpr int kPairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  for (const auto& pair : kPairs) {
    if (pair[1] > kc.use) break;
    const float q1 = kc.lines[static_cast<std::size_t>(pair[0])];
    const float q2 = kc.lines[static_cast<std::size_t>(pair[1])];
    int more1 = 1, h1 = 0, k1 = 0, l1 = 0;
    for (;;) {
      next_hkl_ordered(kc.th[0], kc.th[1], kc.th[2], kc.th[3], 1, more1, h1, k1, l1);
      if (more1 == 0) break;
      const int x1 = x_of(h1, k1);
      int more2 = 1, h2 = 0, k2 = 0, l2 = 0;
      for (;;) {
        next_hkl_ordered(kc.th[0], kc.th[1], kc.th[2], kc.th[3], 1, more2, h2, k2, l2);
        if (more2 == 0) break;
        // A second triple with no larger l and no larger X cannot give a
        // larger sin^2(theta).
        if (!(l2 > l1 || x_of(h2, k2) > x1)) continue;
        float a = 0.0f, c = 0.0f;
        int ok = 0;
        cell_from_two_lines({h1, k1, l1}, {h2, k2, l2}, system, q1, q2, amin, amin_c, a, c, ok);
        if (!ok || !(a * a * c > product_bound)) continue;
        // lambda^6/(64 V^2) is A^2 C for the tetragonal cell, 3/4 of it for
        // the hexagonal one (V = sqrt(3)/2 a^2 c).
        if (!density_passes((hex ? 0.75f : 1.0f) * a * a * c, 1.0e-5f, false)) continue;
        int count = 0;
        count_lines_simple(a, c, kc.use, kc.qmax, count, kc.lines.data(), system, kc.d1_int, kc.d2_int,
                           kc.ssqtl_int);
        if (count < kc.iq) continue;
        kc.trial_coefficients = {a, a, c};
        store_trial(count);
      }
    }
  }
}

}  // namespace pulx
