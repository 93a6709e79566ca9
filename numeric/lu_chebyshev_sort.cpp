/*
 * Solves dense linear systems in double precision, evaluates a Chebyshev series and sorts integer
 * keys through an index. ludcmp overwrites the matrix with its factors and records the row
 * exchanges, which lubksb replays on the right-hand side, so the two must run in that order on the
 * same a and indx. The matrix and sort routines check their extents first, and a mismatch prints
 * two console lines and ends the process with exit code 1.
 */
#include "numeric/lu_chebyshev_sort.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/io_units.h"

namespace pulx {

namespace {

[[noreturn]] void stop(const std::string& line, const char* stop_text) {
  io::console_line(line);
  io::console_line(stop_text);
  std::exit(1);
}

}  // namespace

int assert_eq3(int s1, int s2, int s3, std::string_view tag) {
  if (s1 == s2 && s2 == s3) return s1;
  stop("nrerror: an assert_eq failed with this tag:" + std::string(tag), "program terminated by assert_eq3");
}

int assert_eq2(int s1, int s2, std::string_view tag) {
  if (s1 == s2) return s1;
  stop("nrerror: an assert_eq failed with this tag:" + std::string(tag), "program terminated by assert_eq2");
}

void nrerror(std::string_view text) { stop("nrerror: " + std::string(text), "program terminated by nrerror"); }

void ludcmp(MatView<double> a, VecView<std::int32_t> indx, double& d, int& status) {
  status = 0;
  const int n = assert_eq3(a.rows, a.cols, indx.extent(), "ludcmp");
  d = 1.0;
  std::vector<double> vv(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int k = 1; k <= n; ++k) big = std::max(big, std::fabs(a(i, k)));
    if (big == 0.0) {
      status = -1;
      return;
    }
    vv[i] = big;
  }
  for (int i = 1; i <= n; ++i) vv[i] = 1.0 / vv[i];
  for (int j = 1; j <= n; ++j) {
    // Rows compete by their entry relative to their largest original element: with rows (1, 1000)
    // and (1, 1) the weights are 0.001 and 1, so the second row becomes the pivot row.
    int imax = j;
    double best = vv[j] * std::fabs(a(j, j));
    for (int i = j + 1; i <= n; ++i) {
      const double w = vv[i] * std::fabs(a(i, j));
      if (w > best) {
        best = w;
        imax = i;
      }
    }
    if (imax != j) {
      for (int k = 1; k <= n; ++k) std::swap(a(imax, k), a(j, k));
      d = -d;
      // Row j is finished after this step, so only the scale of the row moved down to imax is
      // still needed.
      vv[imax] = vv[j];
    }
    indx(j) = imax;
    // Keeps the division below, and the one by the diagonal in lubksb, from dividing by zero.
    if (a(j, j) == 0.0) a(j, j) = 1.0e-20;
    for (int i = j + 1; i <= n; ++i) a(i, j) /= a(j, j);
    // The rank-one update of the trailing block (each element is touched
    // once, so forming the product first changes nothing).
    for (int k = j + 1; k <= n; ++k) {
      const double ajk = a(j, k);
      for (int i = j + 1; i <= n; ++i) a(i, k) -= a(i, j) * ajk;
    }
  }
}

void lubksb(MatView<const double> a, VecView<const std::int32_t> indx, VecView<double> b) {
  const int n = assert_eq3(a.rows, a.cols, indx.extent(), "lubksb");
  // Becomes the row of the first non-zero element of the permuted b; until then the sums have
  // nothing to subtract and are skipped.
  int ii = 0;
  for (int i = 1; i <= n; ++i) {
    const int ll = indx(i);
    double sum = b(ll);
    b(ll) = b(i);
    if (ii != 0) {
      for (int k = ii; k <= i - 1; ++k) sum -= a(i, k) * b(k);
    } else if (sum != 0.0) {
      ii = i;
    }
    b(i) = sum;
  }
  for (int i = n; i >= 1; --i) {
    double sum = b(i);
    for (int k = i + 1; k <= n; ++k) sum -= a(i, k) * b(k);
    b(i) = sum / a(i, i);
  }
}

float chebyshev_eval(float a, float b, VecView<const float> c, float x) {
  const int m = c.extent();
  if (m < 1) return 0.0f;
  // Maps [a, b] onto [-1, 1]: a = 0, b = 10, x = 7.5 gives y = 0.5, and c = (2, 3) then returns
  // 0.5 * 3 - 0 + 1 = 2.5.
  const float y = (2.0f * x - a - b) / (b - a);
  const float y2 = 2.0f * y;
  float d = 0.0f, dd = 0.0f;
  for (int j = m; j >= 2; --j) {
    const float sv = d;
    d = y2 * d - dd + c(j);
    dd = sv;
  }
  return y * d - dd + 0.5f * c(1);
}

void indexx_sp(VecView<const std::int32_t> keys, VecView<std::int32_t> index) {
  const int n = assert_eq2(index.extent(), keys.extent(), "indexx_sp");
  constexpr int M = 15;  // r - l < 15: at most 15 entries are sorted by insertion
  for (int i = 1; i <= n; ++i) index(i) = i;
  if (n == 0) return;
  int istack[NSTACK + 1];
  int jstack = 0;
  int l = 1, r = n;
  auto key = [&](int pos) { return keys(index(pos)); };
  auto swap_idx = [&](int p, int q) { std::swap(index(p), index(q)); };
  for (;;) {
    if (r - l < M) {
      for (int p = l + 1; p <= r; ++p) {
        const int t = index(p);
        const std::int32_t v = keys(t);
        int q = p - 1;
        for (; q >= l; --q) {
          if (keys(index(q)) <= v) break;
          index(q + 1) = index(q);
        }
        index(q + 1) = t;
      }
      if (jstack == 0) return;
      r = istack[jstack];
      l = istack[jstack - 1];
      jstack -= 2;
    } else {
      // Median of three: afterwards key(l) <= key(l + 1) <= key(r), so the entries at l + 1 and r
      // stop the two scans below, which have no bounds check of their own.
      const int k = (l + r) / 2;
      swap_idx(k, l + 1);
      if (key(r) < key(l)) swap_idx(l, r);
      if (key(r) < key(l + 1)) swap_idx(l + 1, r);
      if (key(l + 1) < key(l)) swap_idx(l, l + 1);
      int i = l + 1, q = r;
      const int t = index(l + 1);
      const std::int32_t v = keys(t);
      for (;;) {
        do ++i; while (key(i) < v);
        do --q; while (key(q) > v);
        if (q < i) break;
        swap_idx(i, q);
      }
      index(l + 1) = index(q);
      index(q) = t;
      jstack += 2;
      if (jstack > NSTACK) nrerror("indexx: NSTACK too small");
      // The larger part is stacked and the smaller one sorted next, so the range in hand at least
      // halves with each push; a pending range takes two words of istack.
      if (r - i + 1 >= q - l) {
        istack[jstack] = r;
        istack[jstack - 1] = i;
        r = q - 1;
      } else {
        istack[jstack] = q - 1;
        istack[jstack - 1] = l;
        l = i;
      }
    }
  }
}

}  // namespace pulx
