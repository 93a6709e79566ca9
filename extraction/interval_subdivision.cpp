#include "extraction/interval_subdivision.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/message_box.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"

namespace pulx {
namespace {

// Entries 2..m+1 hold at most 8 intervals and the whole range.
constexpr int kLastIntervalEntry = kIntervalEntries - 1;

float refl(int j) { return xrefl.rv(j, kRflTth); }

// The reflection nearest in 2-theta (the first of equally near ones); 0
// without reflections.
int nearest_reflection(float t, int nref) {
  int best = 0;
  float d = 0.0f;
  for (int j = 1; j <= nref; ++j) {
    const float e = std::fabs(refl(j) - t);
    if (best == 0 || e < d) d = e, best = j;
  }
  return best;
}

// The point of lo..hi (within 1..n, and below `below` when given) with the
// lowest count, the last of equals; `keep` when there is none.
int lowest_point(int lo, int hi, int n, int below, int keep) {
  lo = std::max(lo, 1);
  hi = std::min(hi, n);
  if (below > 0) hi = std::min(hi, below - 1);
  int best = 0;
  for (int j = lo; j <= hi; ++j)
    if (best == 0 || obs(j) <= obs(best)) best = j;
  return best == 0 ? keep : best;
}

// Reflections inside t1..t2: the first with 2-theta >= t1 and the last
// with 2-theta <= t2 (first > last when there is none).
void reflection_range(float t1, float t2, int nref, int& first, int& last) {
  first = nref + 1;
  for (int j = 1; j <= nref; ++j)
    if (refl(j) >= t1) {
      first = j;
      break;
    }
  last = 0;
  for (int j = nref; j >= 1; --j)
    if (refl(j) <= t2) {
      last = j;
      break;
    }
}

void subdivide(int nosi) {
  Intervals& iv = intervals;
  const int n = npoints;
  const float step = patrange.step();
  const float t1 = patrange.first_tth(), tn = patrange.last_tth();
  const int nref = reflcnt.nref;

  // 1. Target width in points.
  int w;
  if (extrctl.intervals_given == 1) {
    w = n / std::max(iv.count - 1, 1);
  } else {
    const float R = tn - t1;
    float W = 30.0f;
    if (datasets.neutron_data == 1) W = 40.0f;
    else if (datasets.datamode == 1) W = std::max(20.0f, R / 8.0f);
    w = R > W ? static_cast<int>(W / step) : n;
  }
  w = std::max(w, 1);
  // 2. Entry of the last interval: the remainder joins the last interval
  // when it is at most half a width, else it makes a shorter one.
  const int r = n % w;
  int m = (r == 0 || r <= w / 2) ? n / w + 1 : n / w + 2;
  m = std::clamp(m, 2, kLastIntervalEntry);
  // 3-4. Overlap and provisional limits.
  const int o = static_cast<int>(2.0f / step);
  if (m == 2) {
    iv.first_point[2] = 1;
    iv.last_point[2] = n;
  } else {
    iv.first_point[2] = 1;
    iv.last_point[2] = w;
    for (int k = 3; k < m; ++k) {
      iv.first_point[k] = iv.last_point[k - 1] - o;
      iv.last_point[k] = iv.last_point[k - 1] + w;
    }
    iv.first_point[m] = iv.last_point[m - 1] - o;
    iv.last_point[m] = n;
  }
  // 5. Inner limits onto the lowest counts near the reflections nearest to
  // them.
  const int h = datasets.neutron_data == 1 ? 15 : 30;
  for (int k = 2; k <= m; ++k) {
    const auto K = static_cast<std::size_t>(k);
    if (nref > 0) {
      const int fp = std::clamp(iv.first_point[K], 1, n), lp = std::clamp(iv.last_point[K], 1, n);
      const int pc = static_cast<int>((refl(nearest_reflection(tth(fp), nref)) - t1) / step);
      const int pd = static_cast<int>((refl(nearest_reflection(tth(lp), nref)) - t1) / step);
      if (k > 2) iv.first_point[K] = lowest_point(pc - h, pc + h, n, iv.last_point[K - 1], iv.first_point[K]);
      if (k < m) iv.last_point[K] = lowest_point(pd - h, pd + h, n, 0, iv.last_point[K]);
    }
    iv.start[K] = t1 + static_cast<float>(iv.first_point[K] - 1) * step;
    iv.end[K] = t1 + static_cast<float>(iv.last_point[K] - 1) * step;
  }
  // 6. The standard-peak entry.
  int s = 2;
  if (nosi == 1) {
    iv.start[1] = iv.start[2], iv.end[1] = iv.end[2];
    iv.first_point[1] = iv.first_point[2], iv.last_point[1] = iv.last_point[2];
    s = 1;
  }
  // 7. Reflection ranges.
  for (int k = s; k <= m; ++k) {
    const auto K = static_cast<std::size_t>(k);
    reflection_range(iv.start[K], iv.end[K], nref, iv.first_refl[K], iv.last_refl[K]);
  }
  // 8. Largest counts.
  for (int k = 1; k <= m; ++k) {
    const auto K = static_cast<std::size_t>(k);
    float big = -9999999.0f;
    for (int i = 1; i <= n; ++i)
      if (tth(i) >= iv.start[K] && tth(i) <= iv.end[K]) big = std::max(big, obs(i));
    iv.max_count[K] = big;
  }
  // 9. Widened limits: one degree more on the inner sides.
  const int e = static_cast<int>(1.0f / step);
  for (int k = 2; k <= m; ++k) {
    const auto K = static_cast<std::size_t>(k);
    const bool widen_low = m > 2 && k > 2, widen_high = m > 2 && k < m;
    iv.wide_start[K] = widen_low ? iv.start[K] - 1.0f : iv.start[K];
    iv.wide_first_point[K] = widen_low ? iv.first_point[K] - e - 1 : iv.first_point[K];
    iv.wide_end[K] = widen_high ? iv.end[K] + 1.0f : iv.end[K];
    iv.wide_last_point[K] = widen_high ? iv.last_point[K] + e + 1 : iv.last_point[K];
    if (iv.wide_first_point[K] < 1) iv.wide_first_point[K] = iv.first_point[K];
    if (iv.wide_last_point[K] < 1 || iv.wide_last_point[K] > n) iv.wide_last_point[K] = iv.last_point[K];
  }
  // 10. Reflections inside the widened limits.
  if (nosi == 1) {
    iv.wide_start[1] = iv.wide_start[2], iv.wide_end[1] = iv.wide_end[2];
    iv.wide_first_point[1] = iv.wide_first_point[2], iv.wide_last_point[1] = iv.wide_last_point[2];
  }
  for (int k = s; k <= m; ++k) {
    const auto K = static_cast<std::size_t>(k);
    reflection_range(iv.wide_start[K], iv.wide_end[K], nref, iv.wide_first_refl[K], iv.wide_last_refl[K]);
  }
  // 11. The whole range.
  const auto W = static_cast<std::size_t>(m + 1), M = static_cast<std::size_t>(m);
  iv.start[W] = iv.start[2], iv.first_point[W] = iv.first_point[2], iv.first_refl[W] = iv.first_refl[2];
  iv.wide_start[W] = iv.wide_start[2], iv.wide_first_point[W] = iv.wide_first_point[2];
  iv.wide_first_refl[W] = iv.wide_first_refl[2];
  iv.end[W] = iv.end[M], iv.last_point[W] = iv.last_point[M], iv.last_refl[W] = iv.last_refl[M];
  iv.wide_end[W] = iv.wide_end[M], iv.wide_last_point[W] = iv.wide_last_point[M];
  iv.wide_last_refl[W] = iv.wide_last_refl[M];
  float big = -9999999.0f;
  for (int k = 2; k <= m; ++k) big = std::max(big, iv.max_count[static_cast<std::size_t>(k)]);
  iv.max_count[W] = big;
  iv.count = m + 1;
}

bool some_entry_empty() {
  const Intervals& iv = intervals;
  for (int k = 1; k <= iv.count; ++k)
    if (iv.first_refl[static_cast<std::size_t>(k)] > iv.last_refl[static_cast<std::size_t>(k)]) return true;
  return false;
}

}  // namespace

void subdivide_intervals(int& status) {
  const int nosi = extrset.nosi;
  subdivide(nosi);
  if (!some_entry_empty()) return;
  report_warning("Since large range in your pattern is without reflectionsno subdivision into intervals is made");
  extrctl.intervals_given = 1;
  intervals.count = 2;
  subdivide(nosi);
  if (!some_entry_empty()) return;
  report_error("No reflection lies inside the fitted range of the pattern: it cannot be divided into intervals");
  status = -1;
}

}  // namespace pulx
