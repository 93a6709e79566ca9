/*
 * Counts how many of the first observed lines a trial cell explains. The counters run through the
 * indices of their crystal system, compute sin^2(theta) from the trial coefficients and pass
 * values within the limit to a shared marking object, where one calculated value can claim at most
 * one line. The marks are summed at the end, with an extra rule for overlapping lines below
 * tetragonal and hexagonal symmetry. Integer limits and tolerances are in units of 1e-5, and line
 * tables are read from element 1.
 */
#include "indexing/line_counters.h"

#include <algorithm>
#include <cmath>

#include "indexing/index_enumerators.h"
#include "indexing/kaldo_state.h"

namespace pulx {

namespace {

// [x]: x + 0.5 truncated.
int nint_positive(float x) { return static_cast<int>(x + 0.5f); }

// Marks and hit counters of one count.
struct Marks {
  std::array<unsigned char, kCounterLines + 1> marked{};
  std::array<unsigned char, kCounterLines + 1> hits{};
  int n = 0;
  const float* lines = nullptr;
  float d1 = 0, d2 = 0, ssqtl = 0;

  // Tolerances arrive as integers and are scaled back, so 20 becomes 0.0002. The clamp keeps n
  // within the mark arrays.
  Marks(const float* l, int use, int id1, int id2, int issqtl)
      : n(std::clamp(use, 0, kCounterLines)),
        lines(l),
        d1(static_cast<float>(id1) / 1.0e5f),
        d2(static_cast<float>(id2) / 1.0e5f),
        ssqtl(static_cast<float>(issqtl) / 1.0e5f) {}

  // The value claims the first unmarked line within tolerance, so two values near the same pair of
  // lines can mark both. With CountHits the scan goes on after that, because each line in range
  // gets a hit, marked or not; without it the scan can stop.
  template <bool Inclusive, bool CountHits>
  void mark(float qc) {
    const float t = qc < ssqtl ? d1 : d2;
    int first = 0;
    for (int i = 1; i <= n; ++i) {
      const float diff = std::fabs(lines[i] - qc);
      const bool inside = Inclusive ? diff <= t : diff < t;
      if (!inside) continue;
      if constexpr (CountHits) ++hits[static_cast<std::size_t>(i)];
      if (first == 0 && !marked[static_cast<std::size_t>(i)]) {
        first = i;
        if constexpr (!CountHits) break;
      }
    }
    if (first) marked[static_cast<std::size_t>(first)] = 1;
  }

  int count(bool additional_rule) const {
    int c = 0;
    for (int i = 1; i <= n; ++i) c += marked[static_cast<std::size_t>(i)];
    if (additional_rule)
      for (int i = 2; i <= n; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        if (!marked[ii] && marked[ii - 1] && hits[ii - 1] >= 2 && hits[ii] == 1) ++c;
      }
    return c;
  }
};

// The first integer whose square exceeds v.
int first_square_above(float v) {
  // The result is an exclusive loop bound: v = 9 gives 4, so indices 0 to 3 are tried, and v = 0
  // gives 1, which keeps index 0. The cap ends the loop for an infinite v.
  int m = 0;
  while (static_cast<float>(m) * static_cast<float>(m) <= v && m < 100000) ++m;
  return m;
}

}  // namespace

void count_lines_simple(float a, float c, int use, int qmax, int& count, const float* lines, int system, int d1,
                        int d2, int ssqtl) {
  if (system == kOrthorhombic) return;
  Marks m(lines, use, d1, d2, ssqtl);
  const float qlimit = static_cast<float>(qmax) / 1.0e5f;
  // The integer quotient only bounds the loops: a = 0.02 and qmax = 30000 give la = 15. The
  // maximum with 1 prevents a division by zero, and the comparison with qlimit decides on the
  // unrounded value.
  const int ia = std::max(nint_positive(a * 1.0e5f), 1);
  const int la = qmax / ia;
  if (system == kCubic) {
    // The order l <= k <= h visits each index set once, and the bounds use the smallest sum still
    // possible. With la = 15, l stops at 2, since 3 * 9 exceeds 15.
    for (int l = 0; 3 * l * l <= la; ++l)
      for (int k = l; l * l + 2 * k * k <= la; ++k)
        for (int h = k; h * h + k * k + l * l <= la; ++h) {
          if (h == 0) continue;
          const float q = static_cast<float>(h * h + k * k + l * l) * a;
          if (q <= qlimit) m.mark<false, false>(q);
        }
  } else {
    const int ic = std::max(nint_positive(c * 1.0e5f), 1);
    const int lc = qmax / ic;
    const bool hex = system == kHexagonal;
    for (int l = 0; l * l <= lc; ++l)
      for (int k = 0; (hex ? 3 * k * k : 2 * k * k) <= la; ++k)
        for (int h = k;; ++h) {
          const int x = hex ? h * h + h * k + k * k : h * h + k * k;
          if (x > la) break;
          if (x == 0 && l == 0) continue;
          const float q = static_cast<float>(x) * a + static_cast<float>(l * l) * c;
          if (q <= qlimit) m.mark<false, false>(q);
        }
  }
  count = m.count(false);
}

void count_lines_orthorhombic(float a, float b, float c, int use, int qmax, int& count, const float* lines, int d1,
                              int d2, int ssqtl) {
  Marks m(lines, use, d1, d2, ssqtl);
  const float qlimit = static_cast<float>(qmax) / 1.0e5f;
  const int lh = qmax / std::max(nint_positive(a * 1.0e5f), 1);
  const int lk = qmax / std::max(nint_positive(b * 1.0e5f), 1);
  const int ll = qmax / std::max(nint_positive(c * 1.0e5f), 1);
  // An index is raised while its square is below its limit; a value above
  // the limit ends the innermost run.
  for (int l = 0;; ++l) {
    const float ql = static_cast<float>(l * l) * c;
    for (int k = 0;; ++k) {
      const float qk = ql + static_cast<float>(k * k) * b;
      for (int h = 0;; ++h) {
        if (h + k + l > 0) {
          const float q = qk + static_cast<float>(h * h) * a;
          if (q > qlimit) break;
          m.mark<true, true>(q);
        }
        // The test follows the marking, so the first index whose square reaches the limit is still
        // tried: lh = 10 lets h run to 4.
        if (h * h >= lh) break;
      }
      if (k * k >= lk) break;
    }
    if (l * l >= ll) break;
  }
  count = m.count(true);
}

void count_lines_monoclinic(float a, float b, float c, float d, int use, int qmax, int& count, const float* lines,
                            int d1, int d2, int ssqtl) {
  Marks m(lines, use, d1, d2, ssqtl);
  const float qlimit = static_cast<float>(qmax) / 1.0e5f;
  const int mh = first_square_above(static_cast<float>(qmax / std::max(nint_positive(a * 1.0e5f), 1)));
  const int mk = first_square_above(static_cast<float>(qmax / std::max(nint_positive(b * 1.0e5f), 1)));
  const int ml = first_square_above(static_cast<float>(qmax / std::max(nint_positive(c * 1.0e5f), 1)));
  for (int k = 0; k < mk; ++k) {
    const float qk = static_cast<float>(k * k) * b;
    for (int l = 0; l < ml; ++l) {
      const float qkl = qk + static_cast<float>(l * l) * c;
      for (int h = 0; h < mh; ++h) {
        if (h + k + l == 0) continue;
        const float base = qkl + static_cast<float>(h * h) * a;
        const float cross = static_cast<float>(h * l) * d;
        const float q = base + cross;
        if (q <= qlimit) m.mark<false, true>(q);
        // The pair -h, l differs only in the sign of the cross term, so it is skipped when h or l
        // is 0 and both values agree. It has its own limit test because qn can fit when q does
        // not.
        if (h > 0 && l != 0) {
          const float qn = base - cross;
          if (qn <= qlimit) m.mark<false, true>(qn);
        }
      }
    }
  }
  count = m.count(true);
}

namespace {

int triclinic_pass(const std::array<float, 6>& coef, int n, float limit, const float* lines, int d1, int d2,
                   int ssqtl) {
  Marks m(lines, n, d1, d2, ssqtl);
  const int hmax = coef[0] > 0.0f ? first_square_above(limit / coef[0]) : 0;
  const int kmax = coef[1] > 0.0f ? first_square_above(limit / coef[1]) : 0;
  const int lmax = coef[2] > 0.0f ? first_square_above(limit / coef[2]) : 0;
  // The enumerator is given the same state at each call, so every pass needs a fresh one. A call
  // that leaves more at 0 ends the loop before its q is used.
  TriclinicIndexState state;
  int more = 0;
  float q = 0.0f;
  for (;;) {
    next_hkl_triclinic(hmax, kmax, lmax, coef, q, more, state);
    if (more == 0) break;
    if (q <= limit) m.mark<false, true>(q);
  }
  return m.count(true);
}

}  // namespace

void count_lines_triclinic(const std::array<float, 6>& coef, int use, int iq, int& count, const float* lines, int d1,
                           int d2, int ssqtl, int* passes) {
  const int n = std::clamp(use, 0, kCounterLines);
  if (passes) *passes = 1;
  if (n < 1) {
    count = 0;
    return;
  }
  // From 12 lines on, a shorter count can reject a trial early. With n = 20 and iq = 17, p is 16
  // and three misses are allowed; a fourth ends the test, and count then refers to the first 16
  // lines only.
  if (2 * n / 3 >= 8) {
    const int p = 2 * n / 3 + 3;
    count = triclinic_pass(coef, p, lines[p], lines, d1, d2, ssqtl);
    if (p - count > n - iq) return;
    if (passes) *passes = 2;
  }
  // Both tolerances are added so that values slightly above the last line can still match it.
  const float limit = lines[n] + static_cast<float>(d1) / 1.0e5f + static_cast<float>(d2) / 1.0e5f;
  count = triclinic_pass(coef, n, limit, lines, d1, d2, ssqtl);
}

}  // namespace pulx
