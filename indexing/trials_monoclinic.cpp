// Monoclinic trials, sin^2(theta) = A h^2 + B k^2 + C l^2 + D h l: the
// phases of the test over several engine calls, the (020)-search and the
// general test over sets of four base lines.
#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Searches for monoclinic cells over several engine calls, with mono_phase in kaldocom deciding
// where each call goes on: the (020)-search, then the optional zone test, then the general test.
// The searches shown here give assumed indices to a few observed lines, solve for A, B, C and D,
// and store the cells that index at least iq lines. Each call first clears the stored trials, so
// the sequencer must have handed out the earlier ones. The general test keeps its place in
// mono_set_counter, which has to be reset when the test ends.
void reset_volume_tracking() {
  KaldoCom& kc = kaldocom;
  kc.current_volume_limit = kc.vol;
  kc.volume_sum = 0.0f;
  kc.volume_trials = 0;
}

// Phase 3 or more together with mono_returned 0 is what next_indexing_step needs to leave the
// monoclinic system, and a zero set counter makes a later general test begin afresh.
void end_of_monoclinic_test() {
  KaldoCom& kc = kaldocom;
  kc.monogam = 0;
  if (kc.adaptive != 0 && kc.mono_pass_marker == 1) kc.mono_pass_marker = 2;
  kc.mono_phase = std::max(kc.mono_phase, 3);
  kc.engine.mono_returned = 0;
  kc.engine.mono_set_counter = 0;
}

// A selected line outside 1 to use counts as no selection.
int effective_select() {
  const KaldoCom& kc = kaldocom;
  return kc.select >= 1 && kc.select <= kc.use ? kc.select : 0;
}

MonoclinicLimits general_limits() {
  const KaldoCom& kc = kaldocom;
  MonoclinicLimits lim;
  lim.d_limit = kc.mono_limit;
  // Follows the tracked limit, which can differ from the fixed vol behind kc.volume_bound.
  lim.volume_bound = kc.lambda6_64 / (kc.current_volume_limit * kc.current_volume_limit);
  lim.cem = kc.cem;
  lim.wave = kc.wave;
  lim.amin = kc.amin;
  lim.dens = kc.dens;
  lim.density_low = kc.density_low.data();
  lim.density_high = kc.density_high.data();
  lim.n_windows = kc.n_density_windows;
  return lim;
}

// One set of four base lines.
void general_test_set(const std::array<int, 4>& set) {
  KaldoCom& kc = kaldocom;
  std::array<float, 4> q{};
  for (int n = 0; n < 4; ++n) q[static_cast<std::size_t>(n)] = kc.lines[static_cast<std::size_t>(set[static_cast<std::size_t>(n)])];
  // False when a selected line placed first is not below the second one. The comparisons with the
  // first line's indices then prove nothing and are left out.
  const bool rising = q[0] < q[1];
  MonoclinicLimits lim = general_limits();
  FourLineMinors cache;
  std::array<int, 4> changed{1, 1, 1, 1};
  std::array<HklTriple, 4> t{};
  int m1 = 1, h1 = 0, k1 = 0, l1 = 0;
  for (;;) {
    next_hkl_bounded(kc.m1[0], kc.m1[1], kc.m1[2], kc.m1[3], 2, m1, h1, k1, l1);
    if (m1 == 0) break;
    // Exchanging h with l and A with C gives the same cell, so of such a pair with h not negative
    // only the one with h >= l is tried: (2 0 1) is kept, (1 0 2) skipped.
    if (0 <= h1 && h1 < l1) continue;
    t[0] = {h1, k1, l1};
    changed[0] = 1;
    int m2 = 1, h2 = 0, k2 = 0, l2 = 0;
    for (;;) {
      next_hkl_bounded(kc.m2[0], kc.m2[1], kc.m2[2], kc.m2[3], 2, m2, h2, k2, l2);
      if (m2 == 0) break;
      // A higher line needs at least one larger index while D is not negative. After (2 1 1), the
      // triple (1 1 1) can only give a smaller value and is skipped. A negative h1 makes the D
      // term negative, so nothing can be ruled out.
      if (rising && !(l2 > l1 || k2 > k1 || std::abs(h2) > h1 || h1 < 0)) continue;
      t[1] = {h2, k2, l2};
      changed[1] = 1;
      int m3 = 1, h3 = 0, k3 = 0, l3 = 0;
      for (;;) {
        next_hkl_bounded(kc.m3[0], kc.m3[1], kc.m3[2], kc.m3[3], 2, m3, h3, k3, l3);
        if (m3 == 0) break;
        if (!(l3 > l2 || k3 > k2 || std::abs(h3) > h2 || h2 < 0)) continue;
        if (rising && !(l3 > l1 || k3 > k1 || std::abs(h3) > h1 || h1 < 0)) continue;
        t[2] = {h3, k3, l3};
        changed[2] = 1;
        int m4 = 1, h4 = 0, k4 = 0, l4 = 0;
        for (;;) {
          next_hkl_bounded(kc.m4[0], kc.m4[1], kc.m4[2], kc.m4[3], 2, m4, h4, k4, l4);
          if (m4 == 0) break;
          if (rising && triple_not_below(h1, k1, l1, h4, k4, l4) == 0) continue;
          if (triple_not_below(h2, k2, l2, h4, k4, l4) == 0 || triple_not_below(h3, k3, l3, h4, k4, l4) == 0)
            continue;
          t[3] = {h4, k4, l4};
          float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
          int ok = 0;
          cell_from_four_lines(t, changed, q, lim, cache, a, b, c, d, ok);
          if (!ok) continue;
          int count = 0;
          count_lines_monoclinic(a, b, c, d, kc.use, kc.qmax, count, kc.lines.data(), kc.d1_int, kc.d2_int,
                                 kc.ssqtl_int);
          if (count < kc.iq) continue;
          // P = lambda^6 / (64 V^2), where the bracket accounts for the oblique angle. A = C = D =
          // 0.01 and B = 0.02 give 2e-6 * 0.75 = 1.5e-6; the next line turns P back into a volume.
          const float p = a * b * c * (1.0f - d * d / (4.0f * a * c));
          track_accepted_volume(std::sqrt(kc.lambda6_64 / p), " New monoclinic volume limit=");
          // Tracking may just have moved the limit, so the bound is renewed for the remaining
          // index combinations of this set.
          lim.volume_bound = kc.lambda6_64 / (kc.current_volume_limit * kc.current_volume_limit);
          kc.solution_counters[2] += 1;
          kc.trial_coefficients = {a, b, c};
          store_monoclinic_trial(count, d);
        }
      }
    }
  }
}

void general_test() {
  KaldoCom& kc = kaldocom;
  TrialEngineWork& w = kc.engine;
  const int select = effective_select();
  // Only the first call of the test prints the heading and resets the volume tracking; a resumed
  // call keeps the limit reached so far.
  if (w.mono_set_counter < 1) {
    w.mono_set_counter = 1;
    if (select <= 5)
      write_both(" Selected base lines (1,2,3,4) (1,2,3,5) (1,2,4,5)");
    else
      write_both(" Selected base lines (" + ff::i(select, 2) + ",1,2,3) (" + ff::i(select, 2) + ",1,2,4) (" +
                 ff::i(select, 2) + ",1,3,4)");
    const char* names[4] = {"one", "two", "three", "four"};
    const std::array<std::int32_t, 4>* limits[4] = {&kc.m1, &kc.m2, &kc.m3, &kc.m4};
    for (int n = 0; n < 4; ++n) {
      const auto& m = *limits[n];
      write_both(std::string(" Base line ") + names[n] + ".(HKL)-Max=" + ff::i(m[0], 5) + ff::i(m[1], 5) +
                 ff::i(m[2], 5) + " Max H+K+L=" + ff::i(m[3], 5));
    }
    reset_volume_tracking();
  }
  for (;;) {
    std::array<int, 4> set{};
    if (!next_monoclinic_base_set(set, w.mono_set_counter, select, kc.monoset, kc.long_unit, kc.second_unit)) {
      end_of_monoclinic_test();
      return;
    }
    general_test_set(set);
    // Ends the call after a single set so that its trials can be refined. mono_returned makes the
    // sequencer call the engine again, and the set counter carries the position.
    if (kc.monogam != 0) {
      w.mono_returned = 1;
      return;
    }
  }
}

}  // namespace

void monoclinic_020_search(bool& ends_call) {
  KaldoCom& kc = kaldocom;
  ends_call = false;
  const float* lines = kc.lines.data();
  const int use = kc.use;
  auto outside = [&](float a, float b, int from) {
    return from > use ? 0 : first_line_outside_zone(lines, a, b, 0.0f, from, use, kc.d1, kc.d2, kc.ssqtl);
  };
  for (int i = 1; i <= use; ++i)
    for (int j = 1; j <= use; ++j) {
      if (j == i) continue;
      for (int k = 1; k <= use; ++k) {
        if (k == i || k == j) continue;
        // Takes line i as (020) = 4B, j as (m10) = m^2 A + B and k as (m30) = m^2 A + 9B, so k - j
        // must be 8B, twice line i. With A = 0.02, B = 0.01 and m = 1 the lines are 0.04, 0.03 and
        // 0.11, and 0.08 + 0.03 = 0.11.
        if (!(std::fabs(2.0f * lines[i] + lines[j] - lines[k]) <= kc.d2)) continue;
        const float b = lines[i] / 4.0f;
        for (int m = 1; m <= 3; ++m) {
          const float a = (lines[j] - b) / static_cast<float>(m * m);
          if (!(a > 0.0f)) continue;
          int u1 = outside(a, b, 1);
          // Line k is already explained as (m30), so it cannot serve to find C and D.
          if (u1 == k) u1 = outside(a, b, k + 1);
          if (u1 == 0) continue;
          int pos = u1 + 1;
          for (int attempt = 0; attempt < 3; ++attempt) {
            int u2 = outside(a, b, pos);
            if (u2 == k) {
              pos += 1;
              u2 = outside(a, b, pos);
            }
            if (u2 == 0) break;
            const float r1base = lines[u1], r2base = lines[u2];
            int n1 = 1, h1 = 0, k1 = 0, l1 = 0;
            for (;;) {
              next_hkl_bounded(2, 2, 2, 3, 2, n1, h1, k1, l1);
              if (n1 == 0) break;
              const float r1 = r1base - static_cast<float>(h1 * h1) * a - static_cast<float>(k1 * k1) * b;
              int n2 = 1, h2 = 0, k2 = 0, l2 = 0;
              for (;;) {
                next_hkl_bounded(2, 2, 2, 4, 2, n2, h2, k2, l2);
                if (n2 == 0) break;
                // Determinant of the two equations C l^2 + D h l = r. It vanishes when either l is
                // 0 or both lines have the same ratio h / l. For (0 0 1) and (1 0 1) it is 1,
                // giving C = r1 and D = r2 - r1.
                const int det = l1 * l1 * h2 * l2 - h1 * l1 * l2 * l2;
                if (det == 0) continue;
                const float r2 = r2base - static_cast<float>(h2 * h2) * a - static_cast<float>(k2 * k2) * b;
                const float fd = static_cast<float>(det);
                const float c = (static_cast<float>(h2 * l2) * r1 - static_cast<float>(h1 * l1) * r2) / fd;
                const float d = (static_cast<float>(l1 * l1) * r2 - static_cast<float>(l2 * l2) * r1) / fd;
                // Reversing the sign of h reverses that of D, so cells with negative D are
                // duplicates.
                if (!(c > 0.0f) || d < 0.0f) continue;
                const float g = d * d / (a * c);
                if (!(g < kc.mono_limit)) continue;
                const float s = 1.0f - g / 4.0f;
                const float p = a * b * c * s;
                // s * a and s * c belong to the direct edges, so values below amin mean an edge
                // longer than cem.
                if (!(p > kc.volume_bound) || s * a < kc.amin || s * c < kc.amin) continue;
                if (!density_passes(p, 1.0e-5f, false)) continue;
                int count = 0;
                count_lines_monoclinic(a, b, c, d, use, kc.qmax, count, lines, kc.d1_int, kc.d2_int, kc.ssqtl_int);
                if (count < kc.iq) continue;
                kc.solution_counters[0] += 1;
                // A cell that misses at most one line ends the engine call, but the search still
                // runs through its remaining combinations.
                if (count >= use - 1) ends_call = true;
                kc.trial_coefficients = {a, b, c};
                store_monoclinic_trial(count, d);
              }
            }
            pos += 1;
          }
        }
      }
    }
}

void monoclinic_trials() {
  KaldoCom& kc = kaldocom;
  kc.stored.n = 0;
  if (kc.use < 8) {
    write_both(" Too few lines for monoclinic test ");
    kc.triclinic_phase = 5;
    // The refusal ends the monoclinic test as its normal end does, so the
    // sequence reaches its end instead of asking for this test again.
    end_of_monoclinic_test();
    return;
  }
  // Raised on entry, so a call that returned in phase 1 or 2 is followed by the next phase.
  kc.mono_phase += 1;
  if (kc.mono_phase == 1) {
    if (kc.mono == 0) {
      kc.mono_phase = 2;
    } else {
      write_both(" ** MONOCLINIC test **************** Max. volume=" + ff::f(kc.vol, 6, 0) + " Max beta allowed=" +
                 ff::i(kc.mono, 5) + " deg.");
      reset_volume_tracking();
      if (kc.mono > 0) {
        write_both(" (020)-search");
        bool ends = false;
        monoclinic_020_search(ends);
        // Returns with the phase still 1, so the good cells are refined before the later tests are
        // tried.
        if (ends) return;
      }
      kc.mono_phase = 2;
    }
  }
  if (kc.mono_phase == 2) {
    if (kc.mono == 0) {
      end_of_monoclinic_test();
      return;
    }
    kc.engine.mono_sign = kc.mono < 0 ? -1 : 1;
    kc.mono = std::abs(kc.mono);
    if (kc.short_switch != 0) {
      monoclinic_zone_test();
      // Restoring the sign matters for the next call: a negative mono stops at the mono < 1 check,
      // so no general test follows the zone test. Without the zone test, mono stays positive and
      // the general test runs.
      kc.mono *= kc.engine.mono_sign;
      kc.short_switch = 0;
      return;
    }
    kc.mono_phase = 3;
  }
  if (kc.mono < 1) {
    end_of_monoclinic_test();
    return;
  }
  general_test();
}

}  // namespace pulx
