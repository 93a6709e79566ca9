// Triclinic trials, sin^2(theta) = A h^2 + B k^2 + C l^2 + D h l + E h k +
// F k l: the dominant-zone test (one engine call) and the main test over
// index patterns of six base lines, which returns after every stored trial
// that indexes all test lines and resumes at the next base-line set.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "indexing/cell_solvers.h"
#include "indexing/index_enumerators.h"
#include "indexing/kaldo_state.h"
#include "indexing/line_counters.h"
#include "indexing/stored_trials.h"
#include "indexing/trial_engine.h"

namespace pulx {

int accept_triclinic_candidate(float a, float b, float c, float d, float e, float f, bool& stored_all) {
  KaldoCom& kc = kaldocom;
  stored_all = false;
  const std::array<float, 6> coef{a, b, c, d, e, f};
  std::array<float, 6> cell{};
  float volume = 0.0f;
  int ok = 0;
  coefficients_to_direct_cell(coef, kc.wave, kTriclinic, kc.current_volume_limit, cell, volume, ok);
  if (!ok || cell[0] > kc.cem || cell[1] > kc.cem || cell[2] > kc.cem) return 0;
  // The volume is turned into lambda^6 / (64 V^2), the same quantity the orthorhombic trials pass
  // as A B C.
  if (!density_passes(kc.lambda6_64 / (volume * volume), 1.0e-5f, true)) return 0;
  // D (hl) and E (hk) change places here, because the counting and storing calls take hk before
  // hl. Passing coef instead would mix up the two cross terms.
  const std::array<float, 6> form{a, b, c, e, d, f};  // h^2, k^2, l^2, hk, hl, kl
  int count = 0;
  count_lines_triclinic(form, kc.use, kc.iq, count, kc.lines.data(), kc.d1_int, kc.d2_int, kc.ssqtl_int);
  // A positive return value does not mean the trial was stored: a count below kc.iq is returned
  // too. Callers that need to know about a full match must read stored_all.
  if (count < kc.iq) return count;
  track_accepted_volume(volume, " New triclinic volume limit=");
  kc.solution_counters[3] += 1;
  store_triclinic_trial(form, volume, count, kc.stored, kc.wave);
  stored_all = count >= kc.use;
  return count;
}

// Inserts the zone form x h^2 + z k^2 + y hk into a list sorted by falling key, then falling x,
// then falling z. The argument order is x, z, y, with the cross term last. is_new stays 0 for a
// negative key, a duplicate, or a zone that ranks below a full list.
void add_triclinic_zone(float x, float z, float y, int& is_new) {
  TrialEngineWork& w = kaldocom.engine;
  is_new = 0;
  if (x < z) std::swap(x, z);
  // The form is positive for every nonzero h, k when this key and x are positive. With x = 0.02, z
  // = 0.01 and y = 0.01 it is 0.0008 - 0.0001 = 0.0007.
  const float key = 4.0f * x * z - y * y;
  if (key < 0.0f) return;
  if (w.tri_zones == 0)
    for (auto& s : w.tri_zone) s = {0.0f, 0.0f, 1.0f, 0.0f};
  int pos = 0;
  for (int i = 1; i <= w.tri_zones; ++i) {
    const auto& s = w.tri_zone[static_cast<std::size_t>(i)];
    // y is not compared: equal key, x and z leave just its sign open, and y and -y describe the
    // same zone with h reversed.
    if (s[3] == key && s[0] == x && s[1] == z) return;
    if (pos == 0 && (s[3] < key || (s[3] == key && (s[0] < x || (s[0] == x && s[1] < z))))) pos = i;
  }
  if (pos == 0) {
    if (w.tri_zones >= kMaxZones) return;
    pos = w.tri_zones + 1;
  }
  // Shifting runs from the end downwards so that no entry is overwritten before it is copied. In a
  // full list the last zone drops out.
  for (int i = kMaxZones; i > pos; --i) w.tri_zone[static_cast<std::size_t>(i)] = w.tri_zone[static_cast<std::size_t>(i - 1)];
  w.tri_zone[static_cast<std::size_t>(pos)] = {x, z, y, key};
  w.tri_zones = std::min(w.tri_zones + 1, kMaxZones);
  is_new = 1;
}

namespace {

struct Hkl {
  int h, k, l;
};

std::vector<Hkl> half_space(int hmax, int kmax, int lmax, int start, int bound) {
  std::vector<Hkl> out;
  // more enters as 0 here, whereas the loops around next_hkl_bounded enter with 1.
  int more = 0, h = 0, k = 0, l = 0;
  for (;;) {
    next_triclinic_index(hmax, kmax, lmax, start, bound, more, h, k, l);
    if (more == 0) break;
    out.push_back({h, k, l});
  }
  return out;
}

// The fourth line of a special case: the first line from `from` on that
// no triple without the unknown cross term explains; 0 when none.
int first_unexplained_line(const std::array<float, 6>& p, bool d_unknown, int from,
                           const std::vector<Hkl>& triples) {
  const KaldoCom& kc = kaldocom;
  for (int j = from; j <= kc.use; ++j) {
    const float q = kc.lines[static_cast<std::size_t>(j)];
    bool explained = false;
    for (const auto& t : triples) {
      // Triples on which the unknown cross term acts have no calculable value yet, so they cannot
      // explain a line.
      if ((d_unknown ? t.h * t.l : t.k * t.l) != 0) continue;
      const float v = p[0] * static_cast<float>(t.h * t.h) + p[1] * static_cast<float>(t.k * t.k) +
                      p[2] * static_cast<float>(t.l * t.l) + p[3] * static_cast<float>(t.h * t.l) +
                      p[4] * static_cast<float>(t.h * t.k) + p[5] * static_cast<float>(t.k * t.l);
      const float tol = v > kc.ssqtl ? kc.d2 : kc.d1;
      if (std::fabs(q - v) <= tol) {
        explained = true;
        break;
      }
    }
    if (!explained) return j;
  }
  return 0;
}

}  // namespace

void triclinic_zone_test() {
  KaldoCom& kc = kaldocom;
  TrialEngineWork& w = kc.engine;
  // Accepted candidates are checked against this limit, so it has to be set before the first one
  // is tried.
  kc.current_volume_limit = kc.vol;
  kc.volume_sum = 0.0f;
  kc.volume_trials = 0;
  write_both(" Triclinic dominant zone test ");
  const float* lines = kc.lines.data();

  // Zones through lines 1 to 3.
  w.tri_zones = 0;
  std::vector<std::pair<int, int>> pairs;
  {
    int more = 1, p = 0, dummy = 0, q = 0;
    for (;;) {
      next_hkl_bounded(2, 0, 2, 3, 2, more, p, dummy, q);
      if (more == 0) break;
      pairs.emplace_back(p, q);
    }
  }
  for (const auto& [p1, q1] : pairs) {
    if (std::abs(p1) + q1 > 2 || q1 > std::abs(p1)) continue;
    for (const auto& [p2, q2] : pairs) {
      if (p2 == p1 && q2 == q1) continue;
      for (const auto& [p3, q3] : pairs) {
        if ((p3 == p1 && q3 == q1) || (p3 == p2 && q3 == q2)) continue;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (!solve_zone_coefficients(p1, q1, p2, q2, p3, q3, lines, x, y, z)) continue;
        if (!(x > 0.0f && z > 0.0f)) continue;
        // A cross term within the line tolerance counts as zero, which makes the zone rectangular.
        if (!(std::fabs(y) > kc.d1)) y = 0.0f;
        int is_new = 0;
        add_triclinic_zone(x, z, y, is_new);
      }
    }
  }

  const std::vector<Hkl> first = half_space(2, 2, 1, 0, 6);
  const std::vector<Hkl> third = half_space(2, 2, 1, 0, 9);
  const std::vector<Hkl> explain = half_space(3, 3, 1, 1, 10);
  const std::vector<Hkl> fourth = half_space(3, 3, 1, 1, 9);
  bool stored_all = false;
  for (int zi = 1; zi <= w.tri_zones; ++zi) {
    const auto zone = w.tri_zone[static_cast<std::size_t>(zi)];
    const float a = zone[0], b = zone[1], e = zone[2];
    auto outside = [&](int from) {
      return from > kc.use ? 0 : first_line_outside_zone(lines, a, b, e, from, kc.use, kc.d1, kc.d2, kc.ssqtl);
    };
    const int u1 = outside(4);
    const int u2 = u1 == 0 ? 0 : outside(u1 + 1);
    const int u3 = u2 == 0 ? 0 : outside(u2 + 1);
    if (u3 == 0) continue;
    // What remains of line u after the zone part is removed. The solutions below take l = 1, so
    // this equals c + d h + f k.
    auto rest = [&](int u, const Hkl& t) {
      return lines[u] - a * static_cast<float>(t.h * t.h) - b * static_cast<float>(t.k * t.k) -
             e * static_cast<float>(t.h * t.k);
    };
    // A special case: the missing cross term from a fourth line.  Returns
    // false when no line is left to fix it (the zone is then left).
    auto complete = [&](float c, float d, float f, bool d_unknown) {
      const std::array<float, 6> p{a, b, c, d, e, f};
      // The special cases use u1 and u2 for two coefficients, so u3 is still free and the search
      // for the fourth line starts there.
      const int j = first_unexplained_line(p, d_unknown, u3, explain);
      if (j == 0) return false;
      for (const auto& t : fourth) {
        const int prod = d_unknown ? t.h * t.l : t.k * t.l;
        if (prod == 0) continue;
        const float known = a * static_cast<float>(t.h * t.h) + b * static_cast<float>(t.k * t.k) +
                            c * static_cast<float>(t.l * t.l) + e * static_cast<float>(t.h * t.k) +
                            (d_unknown ? f * static_cast<float>(t.k * t.l) : d * static_cast<float>(t.h * t.l));
        // The missing coefficient is the remainder divided by its index product: a remainder of
        // 0.02 with hl = 2 gives d = 0.01.
        const float x = (lines[j] - known) / static_cast<float>(prod);
        if (d_unknown)
          accept_triclinic_candidate(a, b, c, x, e, f, stored_all);
        else
          accept_triclinic_candidate(a, b, c, d, e, x, stored_all);
      }
      return true;
    };
    bool leave = false;
    for (const auto& t1 : first) {
      if (leave) break;
      const float r1 = rest(u1, t1);
      for (const auto& t2 : first) {
        if (leave) break;
        if (t2.h == t1.h && t2.k == t1.k) continue;
        const float r2 = rest(u2, t2);
        for (const auto& t3 : third) {
          if ((t3.h == t1.h && t3.k == t1.k) || (t3.h == t2.h && t3.k == t2.k)) continue;
          // With h = 0 in all three triples d drops out, and two lines give c and f. For k = 0 and
          // 1 with remainders 0.03 and 0.05, f = 0.02 and c = 0.03. dk cannot be zero, since equal
          // pairs were skipped above.
          if (t1.h == 0 && t2.h == 0 && t3.h == 0) {
            if (t2.k < t1.k) continue;
            const float dk = static_cast<float>(t2.k - t1.k);
            const float f = (r2 - r1) / dk;
            const float c = (r1 * static_cast<float>(t2.k) - r2 * static_cast<float>(t1.k)) / dk;
            if (!complete(c, 0.0f, f, true)) {
              leave = true;
              break;
            }
          } else if (t1.k == 0 && t2.k == 0 && t3.k == 0) {
            if (t2.h < t1.h) continue;
            const float dh = static_cast<float>(t2.h - t1.h);
            const float c = (r1 * static_cast<float>(t2.h) - r2 * static_cast<float>(t1.h)) / dh;
            const float d = (r2 - r1) / dh;
            if (!complete(c, d, 0.0f, false)) {
              leave = true;
              break;
            }
          } else {
            const float r3 = rest(u3, t3);
            // Cramer's rule for c, d and f. The determinant is zero when the three (h, k) points
            // lie on one straight line, as for (0,0), (1,1), (2,2); integer arithmetic keeps that
            // test exact. For (0,0), (1,0), (0,1) it is 1, giving c = r1, d = r2 - r1 and f = r3 -
            // r1.
            const int det = determinant3_int(1, t1.h, t1.k, 1, t2.h, t2.k, 1, t3.h, t3.k);
            if (det == 0) continue;
            const auto fl = [](int v) { return static_cast<float>(v); };
            const float fd = static_cast<float>(det);
            const float c = determinant3(r1, fl(t1.h), fl(t1.k), r2, fl(t2.h), fl(t2.k), r3, fl(t3.h), fl(t3.k)) / fd;
            const float d = determinant3(1.0f, r1, fl(t1.k), 1.0f, r2, fl(t2.k), 1.0f, r3, fl(t3.k)) / fd;
            const float f = determinant3(1.0f, fl(t1.h), r1, 1.0f, fl(t2.h), r2, 1.0f, fl(t3.h), r3) / fd;
            if (c < 0.0f) continue;
            accept_triclinic_candidate(a, b, c, d, e, f, stored_all);
          }
        }
      }
    }
  }
}

void triclinic_main_test() {
  KaldoCom& kc = kaldocom;
  TrialEngineWork& w = kc.engine;
  // A negative step marks a finished search, and the base sets draw on lines up to number 9.
  if (w.tri_set_step < 0 || kc.use < 9) return;
  const float a = kc.lines[1];
  static constexpr std::array<int, 9> kLines{1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (;;) {
    if (w.tri_set_step == 0) {
      // The next pattern assignment of base lines 2 to 6 and its inverse.
      TriclinicMatrix unused{};
      std::array<float, 6> reduced{}, line_value{};
      next_triclinic_patterns(unused, reduced, line_value, w.tri_patterns_more, a, w.tri_pattern);
      if (w.tri_patterns_more == 0) {
        // Later calls then return at once; the flag set to 0 tells this end from the pause after a
        // full match.
        w.tri_set_step = -1;
        kc.triclinic_interrupted = 0;
        return;
      }
      std::array<float, 36> m{};
      for (int n = 0; n < 5; ++n) {
        const auto& pat = kTriclinicPatterns[static_cast<std::size_t>(w.tri_pattern[static_cast<std::size_t>(n + 1)])];
        // Equation n fills row n and coefficient r column r, stored column by column with stride 6
        // although the order is 5.
        for (int r = 0; r < 5; ++r) m[static_cast<std::size_t>(6 * r + n)] = static_cast<float>(pat.c[static_cast<std::size_t>(r)]);
      }
      std::array<float, 6> rhs{};
      int ok = 0;
      invert_matrix(m, 5, rhs, ok);
      // The step is still 0 here, so a singular pattern leads straight to the next one.
      if (!ok) continue;
      w.tri_inverse = m;
      std::array<int, 5> unused_set{};
      // This call enters with step 0 to start the sequence for the new pattern. Its set is
      // discarded; the set to try comes from the call below.
      next_triclinic_base_set(kLines, w.tri_set_first, w.tri_set_current, w.tri_set_step, unused_set);
    }
    std::array<int, 5> set{};
    next_triclinic_base_set(kLines, w.tri_set_first, w.tri_set_current, w.tri_set_step, set);
    std::array<float, 5> rhs{};
    for (int n = 0; n < 5; ++n) {
      const auto& pat = kTriclinicPatterns[static_cast<std::size_t>(w.tri_pattern[static_cast<std::size_t>(n + 1)])];
      rhs[static_cast<std::size_t>(n)] =
          kc.lines[static_cast<std::size_t>(set[static_cast<std::size_t>(n)])] - static_cast<float>(pat.h2) * a;
    }
    std::array<float, 5> x{};  // B, C, E, D, F
    for (int r = 0; r < 5; ++r) {
      float s = 0.0f;
      // The inverse maps lines to coefficients, so the index roles are exchanged compared with the
      // filling of m above.
      for (int n = 0; n < 5; ++n) s += w.tri_inverse[static_cast<std::size_t>(6 * n + r)] * rhs[static_cast<std::size_t>(n)];
      x[static_cast<std::size_t>(r)] = s;
    }
    bool stored_all = false;
    // x holds E before D, hence x[3] ahead of x[2] in the call.
    accept_triclinic_candidate(a, x[0], x[1], x[3], x[2], x[4], stored_all);
    if (stored_all) {
      kc.triclinic_interrupted = 1;
      return;
    }
  }
}

}  // namespace pulx
