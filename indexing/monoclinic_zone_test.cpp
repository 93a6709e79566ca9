// The monoclinic dominant-zone test: two-dimensional zones that index the
// first six lines, completed to monoclinic cells by the lines off the
// zone.  It allows edges up to 100 A while it runs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "indexing/cell_solvers.h"
#include "indexing/index_enumerators.h"
#include "indexing/kaldo_state.h"
#include "indexing/line_counters.h"
#include "indexing/stored_trials.h"
#include "indexing/trial_engine.h"

namespace pulx {

namespace {

// Whether some X p^2 + Z q^2 + Y p q (|p| <= pmax, q <= qmax, |p| + q <=
// 6, not both 0) lies within t of q_obs (equality included).
bool zone_indexes(float x, float z, float y, float q_obs, float t, int pmax, int qmax) {
  for (int q = 0; q <= qmax; ++q)
    for (int p = -pmax; p <= pmax; ++p) {
      if ((p == 0 && q == 0) || std::abs(p) + q > 6) continue;
      const float v = x * static_cast<float>(p * p) + z * static_cast<float>(q * q) + y * static_cast<float>(p * q);
      if (std::fabs(q_obs - v) <= t) return true;
    }
  return false;
}

void try_candidate(float a, float b, float c, float d, const MonoclinicLimits& lim, bool counts) {
  KaldoCom& kc = kaldocom;
  if (!monoclinic_plausible(a, b, c, d, lim)) return;
  int count = 0;
  count_lines_monoclinic(a, b, c, d, kc.use, kc.qmax, count, kc.lines.data(), kc.d1_int, kc.d2_int, kc.ssqtl_int);
  if (count < kc.iq) return;
  if (counts || kc.list != 0) kc.solution_counters[1] += 1;
  kc.trial_coefficients = {a, b, c};
  store_monoclinic_trial(count, d);
}

}  // namespace

void monoclinic_zone_test() {
  KaldoCom& kc = kaldocom;
  const float saved_cem = kc.cem, saved_amin = kc.amin;
  if (kc.cem < 100.0f) {
    kc.cem = 100.0f;
    kc.amin = kc.wave * kc.wave / 40000.0f;
  }
  MonoclinicLimits lim;
  lim.d_limit = kc.mono_limit;
  lim.volume_bound = kc.volume_bound;
  lim.cem = kc.cem;
  lim.wave = kc.wave;
  lim.amin = kc.amin;
  lim.dens = kc.dens;
  lim.density_low = kc.density_low.data();
  lim.density_high = kc.density_high.data();
  lim.n_windows = kc.n_density_windows;
  const float* lines = kc.lines.data();
  auto tol = [&](int n) { return lines[n] <= kc.ssqtl ? kc.d1 : kc.d2; };

  // Zone search over lines 1 to 3, checked on lines 4 to 6.
  ZoneList zones;
  std::vector<std::pair<int, int>> pairs;
  {
    int more = 1, p = 0, dummy = 0, q = 0;
    for (;;) {
      next_hkl_bounded(2, 0, 2, 4, 2, more, p, dummy, q);
      if (more == 0) break;
      pairs.emplace_back(p, q);
    }
  }
  for (const auto& [p1, q1] : pairs) {
    if (q1 > std::abs(p1)) continue;
    for (const auto& [p2, q2] : pairs) {
      if (p2 == p1 && q2 == q1) continue;
      for (const auto& [p3, q3] : pairs) {
        if ((p3 == p1 && q3 == q1) || (p3 == p2 && q3 == q2)) continue;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (!solve_zone_coefficients(p1, q1, p2, q2, p3, q3, lines, x, y, z)) continue;
        if (!(x > 0.0f && z > 0.0f)) continue;
        if (y < 0.0f && std::fabs(y) > kc.d2) continue;
        if (!(y > kc.d2)) y = 0.0f;
        if (!zone_indexes(x, z, y, lines[4], tol(4), 4, 4) || !zone_indexes(x, z, y, lines[5], tol(5), 4, 4) ||
            !zone_indexes(x, z, y, lines[6], tol(6), 5, 5))
          continue;
        int is_new = 0;
        add_zone(x, z, y, zones, is_new);
      }
    }
  }

  // (h, k) pairs of the (hk0) reading, l = 1: k outer, h inner, -h after +h.
  std::vector<std::pair<int, int>> hk;
  for (int k = 0; k <= 4; ++k)
    for (int h = 0; h <= 4; ++h) {
      if (h + k > 6) continue;
      hk.emplace_back(h, k);
      if (k != 0 && h != 0) hk.emplace_back(-h, k);
    }
  // (h, k, l) of the (0kl) reading.
  std::vector<HklTriple> hkl;
  {
    int more = 1, h = 0, k = 0, l = 0;
    for (;;) {
      next_hkl_bounded(1, 4, 4, 6, 2, more, h, k, l);
      if (more == 0) break;
      hkl.push_back({h, k, l});
    }
  }

  const int use = kc.use;
  for (int zi = 1; zi <= zones.n; ++zi) {
    const auto& zone = zones.zone[static_cast<std::size_t>(zi)];
    const float x = zone[0], z = zone[1], y = zone[2];
    auto outside = [&](int from) {
      return from > use ? 0 : first_line_outside_zone(lines, x, z, y, from, use, kc.d1, kc.d2, kc.ssqtl);
    };
    const int u1 = outside(7);
    if (u1 == 0) continue;
    const int u2 = outside(u1 + 1);
    const int u3 = u2 == 0 ? 0 : outside(u2 + 1);
    if ((u2 == 0 && y >= kc.d1) || (u3 != 0 && y > kc.d1)) {
      // One off-zone line: the zone is (h0l), line u1 gives B.
      for (int l = 0; l <= 4; ++l)
        for (int h = 0; h <= 4 && h + l <= 6; ++h) {
          const float b = lines[u1] - static_cast<float>(h * h) * x - static_cast<float>(l * l) * z -
                          static_cast<float>(h * l) * y;
          if (b < x) continue;
          try_candidate(x, b, z, y, lim, true);
        }
      continue;
    }
    if (u3 == 0 || y > kc.d1) continue;
    const std::pair<int, int> line_pairs[3] = {{u1, u2}, {u1, u3}, {u2, u3}};
    // Read as (hk0): A = X, B = Z; C and D from two lines with l = 1.
    for (const auto& [h1, k1] : hk)
      for (const auto& [h2, k2] : hk) {
        if (!(h2 > h1)) continue;
        for (int lp = 0; lp < 3; ++lp) {
          const auto [ua, ub] = line_pairs[lp];
          const float r1 = lines[ua] - static_cast<float>(h1 * h1) * x - static_cast<float>(k1 * k1) * z;
          const float r2 = lines[ub] - static_cast<float>(h2 * h2) * x - static_cast<float>(k2 * k2) * z;
          const float dh = static_cast<float>(h2 - h1);
          const float c = (static_cast<float>(h2) * r1 - static_cast<float>(h1) * r2) / dh;
          const float d = (r2 - r1) / dh;
          try_candidate(x, z, c, d, lim, lp < 2);
        }
      }
    // Read as (0kl): B = X, C = Z; A and D from two lines.
    for (const auto& t1 : hkl)
      for (const auto& t2 : hkl) {
        const int det = t1.h * t1.h * t2.h * t2.l - t1.h * t1.l * t2.h * t2.h;
        if (det == 0) continue;
        for (const auto& [ua, ub] : line_pairs) {
          const float r1 = lines[ua] - static_cast<float>(t1.k * t1.k) * x - static_cast<float>(t1.l * t1.l) * z;
          const float r2 = lines[ub] - static_cast<float>(t2.k * t2.k) * x - static_cast<float>(t2.l * t2.l) * z;
          const float fd = static_cast<float>(det);
          const float a = (r1 * static_cast<float>(t2.h * t2.l) - static_cast<float>(t1.h * t1.l) * r2) / fd;
          const float d = (static_cast<float>(t1.h * t1.h) * r2 - static_cast<float>(t2.h * t2.h) * r1) / fd;
          try_candidate(a, x, z, d, lim, false);
        }
      }
  }
  kc.cem = saved_cem;
  kc.amin = saved_amin;
}

}  // namespace pulx
