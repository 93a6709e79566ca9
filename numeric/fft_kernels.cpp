// Mixed-radix transforms: factoring, the batched butterfly engine and the
// real-data wrappers.
//
// The engine works on batches of L transforms at a time: the values of L
// transforms are gathered from the caller's array into a small buffer laid
// out element by element with the L transforms side by side (so every
// butterfly is a loop over L lanes that the compiler vectorises), the
// decimation-in-frequency stages run there, and the results are scattered
// back in natural order.  The caller's array is the only large storage and
// is transformed in place; the buffer holds at most L*n complex values.
#include "numeric/fft_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {
namespace {

// The lane loops below read and write lane t of distinct buffer rows only:
// no iteration depends on another, which the compiler cannot prove.
#if defined(__GNUC__) && !defined(__clang__)
#define PULX_LANES _Pragma("GCC ivdep") for
#else
#define PULX_LANES for
#endif

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr int kMaxFactors = 14;
constexpr int kLargestFactorFull = 19;
constexpr int kLargestFactorRestricted = 5;

// One decimation-in-frequency stage: radix p, partner values m apart.
struct Stage {
  int p = 0;
  int m = 0;
  std::size_t tw = 0;  // first twiddle of the stage in Plan::tw_re/tw_im
};

struct Plan {
  int n = 0;
  std::vector<Stage> stages;
  std::vector<float> tw_re, tw_im;  // per stage: for j < m, k = 1..p-1
  std::vector<int> buffer_of;       // natural index -> buffer position
};

bool has_butterfly(int p) {
  if (p == 2 || p == 3 || p == 4 || p == 5 || p == 8) return true;
  return p >= 7 && p <= kLargestFactorFull && (p % 2) == 1;
}

// Builds the stages of `radices` (1s skipped).  Stops at the first radix
// without a butterfly or that does not divide what is left of n, and then
// sets `complete` to false: the plan holds the stages before it.
std::unique_ptr<Plan> build_plan(int n, const std::vector<int>& radices, bool& complete) {
  auto plan = std::make_unique<Plan>();
  plan->n = n;
  int m = n;
  complete = true;
  for (int p : radices) {
    if (p == 1) continue;
    if (p <= 0 || !has_butterfly(p) || m % p != 0) {
      complete = false;
      break;
    }
    m /= p;
    Stage s;
    s.p = p;
    s.m = m;
    s.tw = plan->tw_re.size();
    const double step = kTwoPi / (static_cast<double>(p) * m);
    for (int j = 0; j < m; ++j) {
      for (int k = 1; k < p; ++k) {
        double a = step * static_cast<double>(j) * k;
        plan->tw_re.push_back(static_cast<float>(std::cos(a)));
        plan->tw_im.push_back(static_cast<float>(-std::sin(a)));
      }
    }
    plan->stages.push_back(s);
  }
  // Digit reversal: buffer position r = sum k_s * (n / (p_1 ... p_s)) holds
  // frequency k_1 + p_1 (k_2 + p_2 (k_3 + ...)).  Positions not reached by
  // an incomplete plan keep their own index.
  plan->buffer_of.resize(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) plan->buffer_of[static_cast<std::size_t>(r)] = r;
  if (complete && m == 1) {
    for (int r = 0; r < n; ++r) {
      int rest = r;
      int span = n;
      int freq = 0;
      int weight = 1;
      for (const Stage& s : plan->stages) {
        span /= s.p;
        int digit = rest / span;
        rest %= span;
        freq += digit * weight;
        weight *= s.p;
      }
      plan->buffer_of[static_cast<std::size_t>(freq)] = r;
    }
  }
  return plan;
}

// Plans are small; the few lengths of a run are kept (per thread, as are
// the buffers below, so that calls from different threads do not meet).
const Plan& cached_plan(int n, const std::vector<int>& radices, bool& complete) {
  struct Entry {
    std::unique_ptr<Plan> plan;
    bool complete = false;
  };
  thread_local std::map<std::vector<int>, Entry> cache;
  std::vector<int> key;
  key.reserve(radices.size() + 1);
  key.push_back(n);
  for (int p : radices)
    if (p != 1) key.push_back(p);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() > 256) cache.clear();
    Entry e;
    e.plan = build_plan(n, radices, e.complete);
    it = cache.emplace(std::move(key), std::move(e)).first;
  }
  complete = it->second.complete;
  return *it->second.plan;
}

// ---------------------------------------------------------------------------
// Butterflies on L lanes.  r[q], i[q] point at element q of the butterfly
// (L floats each).  After the butterfly output k is multiplied by the
// twiddle wr[k-1] + i wi[k-1] unless `plain`.

template <int L>
inline void twiddle(float* re, float* im, float wr, float wi) {
  PULX_LANES (int t = 0; t < L; ++t) {
    float a = re[t], b = im[t];
    re[t] = a * wr - b * wi;
    im[t] = a * wi + b * wr;
  }
}

template <int L>
void bfly2(float* const* r, float* const* i) {
  float *r0 = r[0], *r1 = r[1], *i0 = i[0], *i1 = i[1];
  PULX_LANES (int t = 0; t < L; ++t) {
    float ar = r0[t], ai = i0[t], br = r1[t], bi = i1[t];
    r0[t] = ar + br;
    i0[t] = ai + bi;
    r1[t] = ar - br;
    i1[t] = ai - bi;
  }
}

template <int L>
void bfly3(float* const* r, float* const* i) {
  constexpr float s = 0.86602540378443864676f;  // sin(2 pi / 3)
  float *r0 = r[0], *r1 = r[1], *r2 = r[2], *i0 = i[0], *i1 = i[1], *i2 = i[2];
  PULX_LANES (int t = 0; t < L; ++t) {
    float t1r = r1[t] + r2[t], t1i = i1[t] + i2[t];
    float t2r = r0[t] - 0.5f * t1r, t2i = i0[t] - 0.5f * t1i;
    float t3r = s * (r1[t] - r2[t]), t3i = s * (i1[t] - i2[t]);
    r0[t] += t1r;
    i0[t] += t1i;
    r1[t] = t2r + t3i;
    i1[t] = t2i - t3r;
    r2[t] = t2r - t3i;
    i2[t] = t2i + t3r;
  }
}

template <int L>
void bfly4(float* const* r, float* const* i) {
  float *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
  float *i0 = i[0], *i1 = i[1], *i2 = i[2], *i3 = i[3];
  PULX_LANES (int t = 0; t < L; ++t) {
    float ar = r0[t] + r2[t], ai = i0[t] + i2[t];
    float br = r0[t] - r2[t], bi = i0[t] - i2[t];
    float cr = r1[t] + r3[t], ci = i1[t] + i3[t];
    float dr = r1[t] - r3[t], di = i1[t] - i3[t];
    r0[t] = ar + cr;
    i0[t] = ai + ci;
    r2[t] = ar - cr;
    i2[t] = ai - ci;
    // -i (d) and +i (d)
    r1[t] = br + di;
    i1[t] = bi - dr;
    r3[t] = br - di;
    i3[t] = bi + dr;
  }
}

template <int L>
void bfly5(float* const* r, float* const* i) {
  constexpr float c1 = 0.30901699437494742410f;   // cos(2 pi / 5)
  constexpr float c2 = -0.80901699437494742410f;  // cos(4 pi / 5)
  constexpr float s1 = 0.95105651629515357212f;   // sin(2 pi / 5)
  constexpr float s2 = 0.58778525229247312917f;   // sin(4 pi / 5)
  float *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
  float *i0 = i[0], *i1 = i[1], *i2 = i[2], *i3 = i[3], *i4 = i[4];
  PULX_LANES (int t = 0; t < L; ++t) {
    float s1r = r1[t] + r4[t], s1i = i1[t] + i4[t];
    float s2r = r2[t] + r3[t], s2i = i2[t] + i3[t];
    float d1r = r1[t] - r4[t], d1i = i1[t] - i4[t];
    float d2r = r2[t] - r3[t], d2i = i2[t] - i3[t];
    float a0r = r0[t], a0i = i0[t];
    float a1r = a0r + c1 * s1r + c2 * s2r, a1i = a0i + c1 * s1i + c2 * s2i;
    float a2r = a0r + c2 * s1r + c1 * s2r, a2i = a0i + c2 * s1i + c1 * s2i;
    float b1r = s1 * d1r + s2 * d2r, b1i = s1 * d1i + s2 * d2i;
    float b2r = s2 * d1r - s1 * d2r, b2i = s2 * d1i - s1 * d2i;
    r0[t] = a0r + s1r + s2r;
    i0[t] = a0i + s1i + s2i;
    r1[t] = a1r + b1i;
    i1[t] = a1i - b1r;
    r4[t] = a1r - b1i;
    i4[t] = a1i + b1r;
    r2[t] = a2r + b2i;
    i2[t] = a2i - b2r;
    r3[t] = a2r - b2i;
    i3[t] = a2i + b2r;
  }
}

template <int L>
void bfly8(float* const* r, float* const* i) {
  constexpr float h = 0.70710678118654752440f;
  PULX_LANES (int t = 0; t < L; ++t) {
    float ar[8], ai[8];
    for (int q = 0; q < 8; ++q) {
      ar[q] = r[q][t];
      ai[q] = i[q][t];
    }
    // Radix 2 across the halves, with the eighth-roots applied to the
    // differences; then radix 4 on each half.
    float br[4], bi[4], cr[4], ci[4];
    for (int q = 0; q < 4; ++q) {
      br[q] = ar[q] + ar[q + 4];
      bi[q] = ai[q] + ai[q + 4];
      cr[q] = ar[q] - ar[q + 4];
      ci[q] = ai[q] - ai[q + 4];
    }
    {  // c1 *= (1 - i)/sqrt2, c2 *= -i, c3 *= (-1 - i)/sqrt2
      float x = cr[1], y = ci[1];
      cr[1] = h * (x + y);
      ci[1] = h * (y - x);
      x = cr[2];
      y = ci[2];
      cr[2] = y;
      ci[2] = -x;
      x = cr[3];
      y = ci[3];
      cr[3] = h * (y - x);
      ci[3] = -h * (x + y);
    }
    auto dft4 = [](const float* xr, const float* xi, float* yr, float* yi) {
      float pr = xr[0] + xr[2], pi = xi[0] + xi[2];
      float qr = xr[0] - xr[2], qi = xi[0] - xi[2];
      float ur = xr[1] + xr[3], ui = xi[1] + xi[3];
      float vr = xr[1] - xr[3], vi = xi[1] - xi[3];
      yr[0] = pr + ur;
      yi[0] = pi + ui;
      yr[2] = pr - ur;
      yi[2] = pi - ui;
      yr[1] = qr + vi;
      yi[1] = qi - vr;
      yr[3] = qr - vi;
      yi[3] = qi + vr;
    };
    float er[4], ei[4], orr[4], oi[4];
    dft4(br, bi, er, ei);
    dft4(cr, ci, orr, oi);
    for (int q = 0; q < 4; ++q) {
      r[2 * q][t] = er[q];
      i[2 * q][t] = ei[q];
      r[2 * q + 1][t] = orr[q];
      i[2 * q + 1][t] = oi[q];
    }
  }
}

// General odd radix (7 to 19) with the cosine and sine of its p-th roots.
template <int L>
void bfly_odd(int p, const float* cosv, const float* sinv, float* const* r, float* const* i) {
  const int h = (p - 1) / 2;
  float sr[9][L], si[9][L], dr[9][L], di[9][L];
  float a0r[L], a0i[L];
  for (int q = 1; q <= h; ++q) {
    const float *xr = r[q], *xi = i[q], *yr = r[p - q], *yi = i[p - q];
    PULX_LANES (int t = 0; t < L; ++t) {
      sr[q - 1][t] = xr[t] + yr[t];
      si[q - 1][t] = xi[t] + yi[t];
      dr[q - 1][t] = xr[t] - yr[t];
      di[q - 1][t] = xi[t] - yi[t];
    }
  }
  PULX_LANES (int t = 0; t < L; ++t) {
    a0r[t] = r[0][t];
    a0i[t] = i[0][t];
  }
  for (int k = 1; k <= h; ++k) {
    float ar[L], ai[L], br[L], bi[L];
    PULX_LANES (int t = 0; t < L; ++t) {
      ar[t] = a0r[t];
      ai[t] = a0i[t];
      br[t] = 0.0f;
      bi[t] = 0.0f;
    }
    for (int q = 1; q <= h; ++q) {
      const int idx = (q * k) % p;
      const float c = cosv[idx], s = sinv[idx];
      PULX_LANES (int t = 0; t < L; ++t) {
        ar[t] += c * sr[q - 1][t];
        ai[t] += c * si[q - 1][t];
        br[t] += s * dr[q - 1][t];
        bi[t] += s * di[q - 1][t];
      }
    }
    float *yr = r[k], *yi = i[k], *zr = r[p - k], *zi = i[p - k];
    PULX_LANES (int t = 0; t < L; ++t) {
      yr[t] = ar[t] + bi[t];
      yi[t] = ai[t] - br[t];
      zr[t] = ar[t] - bi[t];
      zi[t] = ai[t] + br[t];
    }
  }
  float* y0r = r[0];
  float* y0i = i[0];
  PULX_LANES (int t = 0; t < L; ++t) {
    float accr = a0r[t], acci = a0i[t];
    for (int q = 0; q < h; ++q) {
      accr += sr[q][t];
      acci += si[q][t];
    }
    y0r[t] = accr;
    y0i[t] = acci;
  }
}

struct OddRoots {
  float cosv[kLargestFactorFull];
  float sinv[kLargestFactorFull];
};

const OddRoots& odd_roots(int p) {
  thread_local OddRoots table[kLargestFactorFull + 1];
  thread_local bool filled[kLargestFactorFull + 1] = {};
  if (!filled[p]) {
    for (int q = 0; q < p; ++q) {
      double a = kTwoPi * q / p;
      table[p].cosv[q] = static_cast<float>(std::cos(a));
      table[p].sinv[q] = static_cast<float>(std::sin(a));
    }
    filled[p] = true;
  }
  return table[p];
}

// Runs the stages of `plan` on a buffer of n elements of L lanes.
template <int L>
void run_stages(const Plan& plan, float* re, float* im) {
  const int n = plan.n;
  float* pr[kLargestFactorFull];
  float* pi[kLargestFactorFull];
  for (const Stage& s : plan.stages) {
    const int p = s.p, m = s.m, span = p * m;
    const OddRoots* roots = (p >= 7) ? &odd_roots(p) : nullptr;
    for (int base = 0; base < n; base += span) {
      for (int j = 0; j < m; ++j) {
        for (int q = 0; q < p; ++q) {
          const std::size_t e = static_cast<std::size_t>(base + j + q * m) * L;
          pr[q] = re + e;
          pi[q] = im + e;
        }
        switch (p) {
          case 2: bfly2<L>(pr, pi); break;
          case 3: bfly3<L>(pr, pi); break;
          case 4: bfly4<L>(pr, pi); break;
          case 5: bfly5<L>(pr, pi); break;
          case 8: bfly8<L>(pr, pi); break;
          default: bfly_odd<L>(p, roots->cosv, roots->sinv, pr, pi); break;
        }
        if (j != 0) {
          const float* wr = plan.tw_re.data() + s.tw + static_cast<std::size_t>(j) * (p - 1);
          const float* wi = plan.tw_im.data() + s.tw + static_cast<std::size_t>(j) * (p - 1);
          for (int k = 1; k < p; ++k) twiddle<L>(pr[k], pi[k], wr[k - 1], wi[k - 1]);
        }
      }
    }
  }
}

// What the engine does around the complex transform.
enum class Wrap { None, Hermitian, Real };

// The set of transforms a stride record describes, numbered t = 0..count-1
// with the inner offsets fastest.
struct TransformSet {
  std::ptrdiff_t outer_count = 0, inner_count = 0;
  std::ptrdiff_t d2 = 0, d3 = 0, d5 = 0;
  std::ptrdiff_t count() const { return outer_count * inner_count; }
  std::ptrdiff_t offset(std::ptrdiff_t t) const {
    return (t / inner_count) * d3 + (t % inner_count) * d5;
  }
};

bool describe(const StrideRecord& d, TransformSet& set) {
  if (d.d1 < 1 || d.d2 < 1 || d.d3 < 1 || d.d4 < 1 || d.d5 < 1) return false;
  set.outer_count = (static_cast<std::ptrdiff_t>(d.d1) - 1) / d.d3 + 1;
  set.inner_count = (static_cast<std::ptrdiff_t>(d.d4) - 1) / d.d5 + 1;
  set.d2 = d.d2;
  set.d3 = d.d3;
  set.d5 = d.d5;
  return true;
}

struct Buffers {
  std::vector<float> re, im, re2, im2;
  std::vector<int> natural;  // 0, 1, 2, ...
};

Buffers& buffers() {
  thread_local Buffers b;
  return b;
}

// Twiddles of the real wrappers: exp(-i k pi / m), k = 0..m/2.
struct WrapTwiddles {
  int m = 0;
  std::vector<float> c, s;
};

const WrapTwiddles& wrap_twiddles(int m) {
  thread_local WrapTwiddles w;
  if (w.m != m) {
    w.m = m;
    w.c.assign(static_cast<std::size_t>(m / 2 + 1), 0.0f);
    w.s.assign(static_cast<std::size_t>(m / 2 + 1), 0.0f);
    for (int k = 0; k <= m / 2; ++k) {
      double a = kTwoPi * k / (2.0 * m);
      w.c[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
      w.s[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
    }
  }
  return w;
}

// Merges term 0 with term m and combines the pairs k, m - k so that the
// complex transform of length m yields the real sequence of length 2m.
template <int L>
void hermitian_prepare(int m, float* re, float* im) {
  PULX_LANES (int t = 0; t < L; ++t) {
    float a = re[t], b = im[t];
    re[t] = a + b;
    im[t] = a - b;
  }
  const WrapTwiddles& w = wrap_twiddles(m);
  for (int k = 1; 2 * k <= m; ++k) {
    const float c = w.c[static_cast<std::size_t>(k)], s = w.s[static_cast<std::size_t>(k)];
    float* hr = re + static_cast<std::size_t>(k) * L;
    float* hi = im + static_cast<std::size_t>(k) * L;
    float* gr = re + static_cast<std::size_t>(m - k) * L;
    float* gi = im + static_cast<std::size_t>(m - k) * L;
    PULX_LANES (int t = 0; t < L; ++t) {
      // E = H_k + conj(H_{m-k}); O = (H_k - conj(H_{m-k})) exp(-i k pi/m)
      float er = hr[t] + gr[t], ei = hi[t] - gi[t];
      float xr = hr[t] - gr[t], xi = hi[t] + gi[t];
      float orr = xr * c + xi * s, oi = xi * c - xr * s;
      // Z_k = E + iO; Z_{m-k} = conj(E) + i conj(O)
      hr[t] = er - oi;
      hi[t] = ei + orr;
      gr[t] = er + oi;
      gi[t] = orr - ei;
    }
  }
}

// From the complex transform Z (buffer, digit-reversed, found through
// buffer_of) forms the terms 0..m of the real sequence's transform in
// natural order in (outr, outi), m + 1 elements.
template <int L>
void real_finish(int m, const std::vector<int>& buffer_of, const float* re, const float* im,
                 float* outr, float* outi) {
  auto at = [&](int k) { return static_cast<std::size_t>(buffer_of[static_cast<std::size_t>(k)]) * L; };
  {
    const float* zr = re + at(0);
    const float* zi = im + at(0);
    float* mr = outr + static_cast<std::size_t>(m) * L;
    float* mi = outi + static_cast<std::size_t>(m) * L;
    PULX_LANES (int t = 0; t < L; ++t) {
      float a = zr[t], b = zi[t];
      outr[t] = a + b;
      outi[t] = 0.0f;
      mr[t] = a - b;
      mi[t] = 0.0f;
    }
  }
  const WrapTwiddles& w = wrap_twiddles(m);
  for (int k = 1; 2 * k <= m; ++k) {
    const float c = w.c[static_cast<std::size_t>(k)], s = w.s[static_cast<std::size_t>(k)];
    const float* zr = re + at(k);
    const float* zi = im + at(k);
    const float* yr = re + at(m - k);
    const float* yi = im + at(m - k);
    float* hr = outr + static_cast<std::size_t>(k) * L;
    float* hi = outi + static_cast<std::size_t>(k) * L;
    float* gr = outr + static_cast<std::size_t>(m - k) * L;
    float* gi = outi + static_cast<std::size_t>(m - k) * L;
    PULX_LANES (int t = 0; t < L; ++t) {
      // E = (Z_k + conj Z_{m-k})/2, O = (Z_k - conj Z_{m-k})/(2i)
      float er = 0.5f * (zr[t] + yr[t]), ei = 0.5f * (zi[t] - yi[t]);
      float orr = 0.5f * (zi[t] + yi[t]), oi = -0.5f * (zr[t] - yr[t]);
      // wO with w = exp(-i k pi/m)
      float pr = orr * c + oi * s, pim = oi * c - orr * s;
      hr[t] = er + pr;
      hi[t] = ei + pim;
      gr[t] = er - pr;
      gi[t] = pim - ei;
    }
  }
}

// Copies between the caller's array, where the transformed index of lane t
// runs at stride d2 from off[t], and a buffer of n elements of L lanes.
// `order[j]` is the buffer element that holds value j (for the scatter).
template <int L>
void gather(const float* src, float* buf, int n, std::ptrdiff_t d2, const std::ptrdiff_t* off,
            int lanes, bool contiguous) {
  if (contiguous) {
    for (int j = 0; j < n; ++j) {
      const float* s = src + j * d2 + off[0];
      float* d = buf + static_cast<std::size_t>(j) * L;
      PULX_LANES (int t = 0; t < lanes; ++t) d[t] = s[t];
    }
    return;
  }
#ifdef __SSE2__
  if constexpr (L % 4 == 0) {
    if (d2 == 1 && lanes == L) {
      // Rows of the caller's array become columns of the buffer: 4 x 4
      // blocks through registers.
      int j = 0;
      for (; j + 4 <= n; j += 4)
        for (int t = 0; t < L; t += 4) {
          __m128 r0 = _mm_loadu_ps(src + off[t] + j);
          __m128 r1 = _mm_loadu_ps(src + off[t + 1] + j);
          __m128 r2 = _mm_loadu_ps(src + off[t + 2] + j);
          __m128 r3 = _mm_loadu_ps(src + off[t + 3] + j);
          _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
          float* d = buf + static_cast<std::size_t>(j) * L + t;
          _mm_storeu_ps(d, r0);
          _mm_storeu_ps(d + L, r1);
          _mm_storeu_ps(d + 2 * L, r2);
          _mm_storeu_ps(d + 3 * L, r3);
        }
      for (; j < n; ++j)
        for (int t = 0; t < L; ++t) buf[static_cast<std::size_t>(j) * L + t] = src[off[t] + j];
      return;
    }
  }
#endif
  for (int t = 0; t < lanes; ++t) {
    const float* s = src + off[t];
    for (int j = 0; j < n; ++j) buf[static_cast<std::size_t>(j) * L + t] = s[j * d2];
  }
}

template <int L>
void scatter(const float* buf, const int* order, float* dst, int n, std::ptrdiff_t d2,
             const std::ptrdiff_t* off, int lanes, bool contiguous) {
  if (contiguous) {
    for (int j = 0; j < n; ++j) {
      const float* s = buf + static_cast<std::size_t>(order[j]) * L;
      float* d = dst + j * d2 + off[0];
      PULX_LANES (int t = 0; t < lanes; ++t) d[t] = s[t];
    }
    return;
  }
#ifdef __SSE2__
  if constexpr (L % 4 == 0) {
    if (d2 == 1 && lanes == L) {
      int j = 0;
      for (; j + 4 <= n; j += 4)
        for (int t = 0; t < L; t += 4) {
          __m128 r0 = _mm_loadu_ps(buf + static_cast<std::size_t>(order[j]) * L + t);
          __m128 r1 = _mm_loadu_ps(buf + static_cast<std::size_t>(order[j + 1]) * L + t);
          __m128 r2 = _mm_loadu_ps(buf + static_cast<std::size_t>(order[j + 2]) * L + t);
          __m128 r3 = _mm_loadu_ps(buf + static_cast<std::size_t>(order[j + 3]) * L + t);
          _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
          _mm_storeu_ps(dst + off[t] + j, r0);
          _mm_storeu_ps(dst + off[t + 1] + j, r1);
          _mm_storeu_ps(dst + off[t + 2] + j, r2);
          _mm_storeu_ps(dst + off[t + 3] + j, r3);
        }
      for (; j < n; ++j)
        for (int t = 0; t < L; ++t) dst[off[t] + j] = buf[static_cast<std::size_t>(order[j]) * L + t];
      return;
    }
  }
#endif
  for (int t = 0; t < lanes; ++t) {
    float* d = dst + off[t];
    for (int j = 0; j < n; ++j) d[j * d2] = buf[static_cast<std::size_t>(order[j]) * L + t];
  }
}

template <int L>
void run_engine(const Plan& plan, bool reorder, Wrap wrap, float* x, float* y,
                const TransformSet& set) {
  const int n = plan.n;
  const std::size_t elems = static_cast<std::size_t>(n + 1) * L;
  Buffers& b = buffers();
  if (b.re.size() < elems) {
    b.re.assign(elems, 0.0f);
    b.im.assign(elems, 0.0f);
    b.re2.assign(elems, 0.0f);
    b.im2.assign(elems, 0.0f);
  }
  if (b.natural.size() < static_cast<std::size_t>(n + 1)) {
    b.natural.resize(static_cast<std::size_t>(n + 1));
    for (std::size_t j = 0; j < b.natural.size(); ++j) b.natural[j] = static_cast<int>(j);
  }
  float* re = b.re.data();
  float* im = b.im.data();
  // Where value j of the output lies in the buffer.
  const bool natural = wrap == Wrap::Real || !reorder;
  const int* order = natural ? b.natural.data() : plan.buffer_of.data();
  const float* outr = wrap == Wrap::Real ? b.re2.data() : re;
  const float* outi = wrap == Wrap::Real ? b.im2.data() : im;
  const int out_len = wrap == Wrap::Real ? n + 1 : n;
  const std::ptrdiff_t total = set.count();
  const std::ptrdiff_t d2 = set.d2;
  std::ptrdiff_t off[L];
  for (std::ptrdiff_t t0 = 0; t0 < total; t0 += L) {
    const int lanes = static_cast<int>(std::min<std::ptrdiff_t>(L, total - t0));
    bool contiguous = true;
    for (int t = 0; t < lanes; ++t) {
      off[t] = set.offset(t0 + t);
      if (off[t] != off[0] + t) contiguous = false;
    }
    gather<L>(x, re, n, d2, off, lanes, contiguous);
    gather<L>(y, im, n, d2, off, lanes, contiguous);
    if (wrap == Wrap::Hermitian) hermitian_prepare<L>(n, re, im);
    run_stages<L>(plan, re, im);
    if (wrap == Wrap::Real) real_finish<L>(n, plan.buffer_of, re, im, b.re2.data(), b.im2.data());
    scatter<L>(outr, order, x, out_len, d2, off, lanes, contiguous);
    scatter<L>(outi, order, y, out_len, d2, off, lanes, contiguous);
  }
}

void run(const Plan& plan, bool reorder, Wrap wrap, float* x, float* y, const StrideRecord& d) {
  TransformSet set;
  if (!describe(d, set) || plan.n < 1) return;
  // Position p (counted from 1) is element p - 1 of x and y: the value j of
  // a transform with offset o is element j*d2 + o.
  const std::ptrdiff_t count = set.count();
  if (count >= 16)
    run_engine<16>(plan, reorder, wrap, x, y, set);
  else if (count >= 4)
    run_engine<4>(plan, reorder, wrap, x, y, set);
  else
    run_engine<1>(plan, reorder, wrap, x, y, set);
}

// The radices of a factor list, in its order, without the 1s.
std::vector<int> engine_radices(const FftFactorList& factors) {
  std::vector<int> r;
  for (int f : factors) {
    if (f == 0) break;
    if (f != 1) r.push_back(f);
  }
  return r;
}

void report_bad_length(int status, int n) {
  if (status == 1) {
    listing_line("0FACTOR COUNT EXCEEDS " + ff::i(kMaxFactors, 3) + ".  N = " + ff::i(n, 6) + ".");
  } else {
    listing_line("0LARGEST FACTOR EXCEEDS " + ff::i(kLargestFactorFull, 3) + ".  N = " +
                 ff::i(n, 6) + ".");
  }
  listing_line("0INVALID NUMBER OF POINTS FOR CMPL FT.  N =" + ff::i(n, 10));
  listing_line("");
  listing_line("");
}

// Factors n for the full configuration, reporting a bad length.
bool full_plan(int n, const Plan*& plan) {
  FftFactorList factors{};
  int rc = fft_factor_length(n, FftConfig::Full, factors);
  if (rc != 0) {
    report_bad_length(rc, n);
    return false;
  }
  bool complete = false;
  plan = &cached_plan(n, engine_radices(factors), complete);
  return complete;
}

bool restricted_plan(int n, const Plan*& plan) {
  FftFactorList factors{};
  if (fft_factor_length(n, FftConfig::Restricted, factors) != 0) return false;
  bool complete = false;
  plan = &cached_plan(n, engine_radices(factors), complete);
  return complete;
}

// The complex transform of length 1 (the real wrappers with m = 1).
const Plan& length_one_plan() {
  bool complete = false;
  return cached_plan(1, {}, complete);
}

}  // namespace

int fft_factor_length(int n, FftConfig config, FftFactorList& factors) {
  factors.fill(0);
  if (n <= 1) return 0;
  const int largest = config == FftConfig::Full ? kLargestFactorFull : kLargestFactorRestricted;
  // Prime factors by trial division from 2 upwards; the count is checked
  // each time a further prime factor is found.
  int rest = n;
  int count = 0;
  int twos = 0;
  std::vector<int> odd;
  for (int p = 2; p <= largest && rest > 1; ++p) {
    while (rest % p == 0) {
      if (count >= kMaxFactors) return 1;
      ++count;
      rest /= p;
      if (p == 2)
        ++twos;
      else
        odd.push_back(p);
    }
  }
  // No divisor up to the largest radix is left.
  if (rest > 1) return 2;
  // Powers of two in radix 8 (full) or 4 (restricted); a lone 2 left over
  // next to an 8 becomes 4 x 4.
  std::vector<int> list;
  if (config == FftConfig::Full) {
    int eights = twos / 3, left = twos % 3;
    if (left == 1 && eights > 0) {
      --eights;
      list.insert(list.end(), {4, 4});
      left = 0;
    }
    list.insert(list.begin(), static_cast<std::size_t>(eights), 8);
    if (left == 2) list.push_back(4);
    if (left == 1) list.push_back(2);
  } else {
    list.insert(list.end(), static_cast<std::size_t>(twos / 2), 4);
    if (twos % 2) list.push_back(2);
  }
  list.insert(list.end(), odd.begin(), odd.end());
  for (std::size_t k = 0; k < list.size(); ++k) factors[k] = list[k];
  return 0;
}

void complex_fft_235(float* x, float* y, int /*workspace_size*/, int n, const StrideRecord& d,
                     int& status) {
  if (n <= 1) return;
  const Plan* plan = nullptr;
  if (!restricted_plan(n, plan)) {
    status = -1;
    return;
  }
  run(*plan, true, Wrap::None, x, y, d);
}

void CMPLFT(float* x, float* y, int n, const StrideRecord& d) {
  if (n <= 1) return;
  const Plan* plan = nullptr;
  if (!full_plan(n, plan)) return;
  run(*plan, true, Wrap::None, x, y, d);
}

void MDFTKD(int n, const FftFactorList& factors, const StrideRecord& d, float* x, float* y) {
  if (n <= 1) return;
  bool complete = false;
  const Plan& plan = cached_plan(n, engine_radices(factors), complete);
  run(plan, false, Wrap::None, x, y, d);
  if (!complete) {
    listing_line("0TRANSFER ERROR DETECTED IN MDFTKD");
    listing_line("");
    listing_line("");
  }
}

void hermitian_fft(float* x, float* y, int m, const StrideRecord& d) {
  if (m < 1) return;
  const Plan* plan = nullptr;
  if (m > 1 && !full_plan(m, plan)) return;
  if (m == 1) plan = &length_one_plan();
  run(*plan, true, Wrap::Hermitian, x, y, d);
}

void hermitian_fft(float* x, float* y, int /*workspace_size*/, int m, const StrideRecord& d,
                   int& status) {
  if (m < 1) return;
  const Plan* plan = nullptr;
  if (m > 1 && !restricted_plan(m, plan)) {
    status = -1;
    return;
  }
  if (m == 1) plan = &length_one_plan();
  run(*plan, true, Wrap::Hermitian, x, y, d);
}

void real_fft(float* x, float* y, int m, const StrideRecord& d) {
  if (m < 1) return;
  const Plan* plan = nullptr;
  if (m > 1 && !full_plan(m, plan)) return;
  if (m == 1) plan = &length_one_plan();
  run(*plan, true, Wrap::Real, x, y, d);
}

void real_fft(float* x, float* y, int /*workspace_size*/, int m, const StrideRecord& d) {
  if (m < 1) return;
  const Plan* plan = nullptr;
  if (m > 1 && !restricted_plan(m, plan)) return;
  if (m == 1) plan = &length_one_plan();
  run(*plan, true, Wrap::Real, x, y, d);
}

int wrap_index(int i, int n) {
  if (n <= 0) return 0;
  int r = i % n;
  return r < 0 ? r + n : r;
}

}  // namespace pulx
