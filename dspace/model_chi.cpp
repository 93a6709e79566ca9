#include "dspace/model_chi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr int kCoverMark = 5;         // Conteggi column: the point takes part

// What the figure of merit of a search recomputes at every move and can
// keep: the reflection profiles laid out reflection by reflection (the
// profile array holds a reflection's points a whole column apart), and
// each atom's trigonometric sums for the position they were taken at (an
// atom the move did not shift, a fixed or an added atom, keeps them).  The
// copies hold the values the tables give, so every sum is made of the same
// numbers in the same order.  They are rebuilt when the tables change
// (`profile_tables_version`) or the arrays are allocated again.
struct ChiCopies {
  std::uint64_t version = 0;
  const float* profile_source = nullptr;
  const float* sine_source = nullptr;
  int nref = -1, rows = 0, cols = 0, nsym = -1, centric = -1;
  std::vector<float> profiles;               // reflection i from (i - 1) * cols
  std::vector<std::array<float, 3>> at;      // atom j: the position of its sums
  std::vector<char> known;                   // atom j: sums held
  std::vector<float> cos_sums, sin_sums;     // atom j, reflection i: j * (nref + 1) + i
  bool tail_cleared = false;                 // reflprof.a, .b above nref cleared
};
ChiCopies chicopies;

void refresh_copies(int nref) {
  ChiCopies& c = chicopies;
  const std::uint64_t version = profile_tables_version();
  const float* source = refl_profile.column(1);
  if (c.version == version && c.profile_source == source && c.sine_source == consts.sine_table.data() &&
      c.nref == nref && c.rows == refl_profile.rows() && c.cols == refl_profile.cols() && c.nsym == symblock.n_sym &&
      c.centric == symblock.centric)
    return;
  c = ChiCopies{};
  c.version = version;
  c.profile_source = source;
  c.sine_source = consts.sine_table.data();
  c.nref = nref;
  c.rows = refl_profile.rows();
  c.cols = refl_profile.cols();
  c.nsym = symblock.n_sym;
  c.centric = symblock.centric;
  c.profiles.assign(static_cast<std::size_t>(std::max(nref, 0)) * static_cast<std::size_t>(c.cols), 0.0f);
  for (int i = 1; i <= nref; ++i)
    for (int k = 1; k <= c.cols; ++k)
      c.profiles[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(c.cols) + static_cast<std::size_t>(k - 1)] =
          refl_profile(i, k);
}

// Room for the sums of atoms 0..last (before any pointer into them is
// taken: growing moves them).
void hold_atoms(int last, int nref) {
  ChiCopies& c = chicopies;
  const std::size_t u = static_cast<std::size_t>(std::max(last, 0));
  const std::size_t stride = static_cast<std::size_t>(nref) + 1;
  if (c.known.size() > u) return;
  c.known.resize(u + 1, 0);
  c.at.resize(u + 1);
  c.cos_sums.resize((u + 1) * stride, 0.0f);
  c.sin_sums.resize((u + 1) * stride, 0.0f);
}

// The sums of atom j over reflections 1..nref (those above the two-theta
// limit), taken again only when the atom moved; `hold_atoms` made room.
void atom_sums(int j, int nref, const char* taken, const float** cs, const float** sn) {
  ChiCopies& c = chicopies;
  const std::size_t u = static_cast<std::size_t>(j);
  const std::size_t stride = static_cast<std::size_t>(nref) + 1;
  const auto& a = atomlist.coord[u];
  const std::array<float, 3> x = {a[0], a[1], a[2]};
  float* cj = c.cos_sums.data() + u * stride;
  float* sj = c.sin_sums.data() + u * stride;
  // Compared as bit patterns: -0 and 0 give the same sums, but a NaN never
  // equals itself and is taken again.
  if (!(c.known[u] != 0 && c.at[u] == x)) {
    position_trig_sums_taken(x.data(), nref, taken, cj, sj);
    c.at[u] = x;
    c.known[u] = 1;
  }
  *cs = cj;
  *sn = sj;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight at a time (AVX2 without FMA: a separate product and sum).
__attribute__((target("avx2"))) void add_scaled_8(float* to, const float* from, float scale, int count) {
  int k = 0;
  const __m256 s8 = _mm256_set1_ps(scale);
  for (; k + 8 <= count; k += 8)
    _mm256_storeu_ps(to + k, _mm256_add_ps(_mm256_loadu_ps(to + k), _mm256_mul_ps(s8, _mm256_loadu_ps(from + k))));
  for (; k < count; ++k) to[k] += scale * from[k];
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The A and B sums of reflections i..i+7 over the atoms in their order,
// lane by lane as one at a time; a reflection not taken keeps its a and b.
//
// In a centric group every sine sum is +0, so each B term w * 0 is a zero
// and B keeps its value as long as every w is finite, which a finite A
// shows (an infinite or undefined w makes its A term so): B is summed only
// when some lane's A is not finite.
__attribute__((target("avx2"))) void eight_structure_factors(int i, const char* taken, const std::vector<int>& atoms,
                                                             const std::vector<const float*>& cs,
                                                             const std::vector<const float*>& sn, bool centric,
                                                             float* a, float* b) {
  __m256 sa = _mm256_loadu_ps(a + i), sb = _mm256_loadu_ps(b + i);
  const __m256 a0 = sa, b0 = sb;
  if (centric) {
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      const int j = atoms[k];
      const __m256 w = _mm256_mul_ps(_mm256_loadu_ps(atom_term.column(j) + (i - 1)),
                                     _mm256_set1_ps(atomlist.coord[static_cast<std::size_t>(j)][4]));
      sa = _mm256_add_ps(sa, _mm256_mul_ps(w, _mm256_loadu_ps(cs[k] + i)));
    }
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(sa, magnitude), _mm256_set1_ps(3.402823466e38f), _CMP_LE_OQ);
    if (_mm256_movemask_ps(finite) != 0xFF) {
      sa = a0;  // summed again in full below
    } else {
      const __m256i t = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taken + i)));
      const __m256 keep = _mm256_castsi256_ps(_mm256_cmpeq_epi32(t, _mm256_setzero_si256()));
      _mm256_storeu_ps(a + i, _mm256_blendv_ps(sa, a0, keep));
      return;
    }
  }
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    const int j = atoms[k];
    const __m256 w = _mm256_mul_ps(_mm256_loadu_ps(atom_term.column(j) + (i - 1)),
                                   _mm256_set1_ps(atomlist.coord[static_cast<std::size_t>(j)][4]));
    sa = _mm256_add_ps(sa, _mm256_mul_ps(w, _mm256_loadu_ps(cs[k] + i)));
    sb = _mm256_add_ps(sb, _mm256_mul_ps(w, _mm256_loadu_ps(sn[k] + i)));
  }
  const __m256i t = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taken + i)));
  const __m256 keep = _mm256_castsi256_ps(_mm256_cmpeq_epi32(t, _mm256_setzero_si256()));
  _mm256_storeu_ps(a + i, _mm256_blendv_ps(sa, a0, keep));
  _mm256_storeu_ps(b + i, _mm256_blendv_ps(sb, b0, keep));
}
#endif

// to[k] += scale * from[k], k < count: eight (`wide`: the processor has the
// instructions) or four at a time, each element the same product and sum as
// one at a time (no fused multiply-add, no other order).
void add_scaled(float* to, const float* from, float scale, int count, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide) {
    add_scaled_8(to, from, scale, count);
    return;
  }
#endif
  int k = 0;
#if defined(__SSE2__)
  const __m128 s4 = _mm_set1_ps(scale);
  for (; k + 4 <= count; k += 4)
    _mm_storeu_ps(to + k, _mm_add_ps(_mm_loadu_ps(to + k), _mm_mul_ps(s4, _mm_loadu_ps(from + k))));
#endif
  for (; k < count; ++k) to[k] += scale * from[k];
}

// structure_factors_and_profile(atoms, kFomTthLimit, term_table) with the
// kept copies: the same A, B and calculated profile.
void model_structure_factors_and_profile(const std::vector<int>& atoms) {
  const int nref = std::min(reflcnt.nref, kUser);
  refresh_copies(nref);
  static std::vector<const float*> cs, sn;
  cs.resize(atoms.size());
  sn.resize(atoms.size());
  int last = 0;
  for (int j : atoms) last = std::max(last, j);
  hold_atoms(last, nref);
  static std::vector<char> taken;
  taken.assign(static_cast<std::size_t>(std::max(nref, 0)) + 8, 0);
  for (int i = 1; i <= nref; ++i) taken[static_cast<std::size_t>(i)] = xrefl.rv(i, kRflTth) > kFomTthLimit ? 1 : 0;
  for (std::size_t k = 0; k < atoms.size(); ++k) atom_sums(atoms[k], nref, taken.data(), &cs[k], &sn[k]);
  // Reflections 0..nref are cleared at every call, those above nref (no
  // reflection, never written here) once per set of tables.
  const std::size_t written = static_cast<std::size_t>(std::max(nref, 0)) + 1;
  if (!chicopies.tail_cleared) {
    reflprof.a.fill(0.0f);
    reflprof.b.fill(0.0f);
    chicopies.tail_cleared = true;
  } else {
    std::fill_n(reflprof.a.begin(), written, 0.0f);
    std::fill_n(reflprof.b.begin(), written, 0.0f);
  }
  int first = 1;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool centric = symblock.centric == 1;
  if (eight_wide_paths())
    for (; first + 7 <= nref; first += 8)
      eight_structure_factors(first, taken.data(), atoms, cs, sn, centric, reflprof.a.data(), reflprof.b.data());
#endif
  for (int i = first; i <= nref; ++i) {
    if (taken[static_cast<std::size_t>(i)] == 0) continue;
    float sa = reflprof.a[static_cast<std::size_t>(i)], sb = reflprof.b[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      const int j = atoms[k];
      const float w = atom_term(i, j) * atomlist.coord[static_cast<std::size_t>(j)][4];
      sa += w * cs[k][i];
      sb += w * sn[k][i];
    }
    reflprof.a[static_cast<std::size_t>(i)] = sa;
    reflprof.b[static_cast<std::size_t>(i)] = sb;
  }
  float* calc_column = counts.column(kCalc);
  std::fill_n(calc_column, std::max(npoints, 0), 0.0f);
  const std::size_t cols = static_cast<std::size_t>(chicopies.cols);
  const bool wide = eight_wide_paths();
  for (int i = 1; i <= nref; ++i) {
    if (taken[static_cast<std::size_t>(i)] == 0) continue;
    const int p1 = reflprof.first[static_cast<std::size_t>(i)];
    const int p2 = std::min(reflprof.last[static_cast<std::size_t>(i)], npoints);
    if (p1 == 0 || p2 == 0) continue;
    const float a = reflprof.a[static_cast<std::size_t>(i)], b = reflprof.b[static_cast<std::size_t>(i)];
    const float intensity =
        static_cast<float>(reflprof.mult[static_cast<std::size_t>(i)]) * (a * a + b * b) * xrefl.rv(i, kRflLp);
    const float* row = chicopies.profiles.data() + static_cast<std::size_t>(i - 1) * cols;
    add_scaled(calc_column + (p1 - 1), row, intensity, p2 - p1 + 1, wide);
  }
}

}  // namespace

void accumulate_structure_factors(const std::vector<int>& atoms, float tth_limit, AtomWeights weights,
                                  bool known_atoms, float* a, float* b) {
  const int nref = std::min(reflcnt.nref, kUser);
  const float centring = symblock.lattice_points;
  const int nsp = species.n_species;
  for (int i = 1; i <= nref; ++i) {
    if (!(xrefl.rv(i, kRflTth) > tth_limit)) continue;
    const float s2 = xrefl.rv(i, kRflS2);
    float sa = a[i], sb = b[i];
    for (int j : atoms) {
      const std::size_t u = static_cast<std::size_t>(j);
      float w = 0.0f;
      if (weights == AtomWeights::term_table) {
        w = atom_term(i, j) * atomlist.coord[u][4];
      } else {
        const int s = std::abs(atomlist.code[u]) / 100;
        if (s < 1 || s > nsp || s > kFormSpecies) continue;
        float g = proftables.ff(s, i);
        if (!known_atoms) g = atomlist.coord[u][3] < 0.0f ? -std::fabs(g) : std::fabs(g);
        w = g * centring * std::exp(-biso(j) * s2) * atomlist.coord[u][4];
      }
      float cs = 0.0f, sn = 0.0f;
      atom_trig_sums_2(i, j, cs, sn);
      sa += w * cs;
      sb += w * sn;
    }
    a[i] = sa;
    b[i] = sb;
  }
}

void profile_from_structure_factors(float tth_limit) {
  const int nref = std::min(reflcnt.nref, kUser);
  for (int p = 1; p <= npoints; ++p) counts(p, kCalc) = 0.0f;
  for (int i = 1; i <= nref; ++i) {
    if (!(xrefl.rv(i, kRflTth) > tth_limit)) continue;
    const int p1 = reflprof.first[static_cast<std::size_t>(i)];
    const int p2 = std::min(reflprof.last[static_cast<std::size_t>(i)], npoints);
    if (p1 == 0 || p2 == 0) continue;
    const float a = reflprof.a[static_cast<std::size_t>(i)], b = reflprof.b[static_cast<std::size_t>(i)];
    const float intensity =
        static_cast<float>(reflprof.mult[static_cast<std::size_t>(i)]) * (a * a + b * b) * xrefl.rv(i, kRflLp);
    for (int p = p1; p <= p2; ++p) counts(p, kCalc) += intensity * refl_profile(i, p - p1 + 1);
  }
}

void structure_factors_and_profile(const std::vector<int>& atoms, float tth_limit, AtomWeights weights,
                                   bool known_atoms) {
  reflprof.a.fill(0.0f);
  reflprof.b.fill(0.0f);
  accumulate_structure_factors(atoms, tth_limit, weights, known_atoms, reflprof.a.data(), reflprof.b.data());
  profile_from_structure_factors(tth_limit);
}

namespace {

// The figure's two sums in point order: each addition waits for the one
// before, which makes them the figure's dearest loop.
float ordered_profile_chi() {
  double s = 0.0;
  for (int p = 1; p <= npoints; ++p)
    if (counts(p, kCoverMark) >= 1.0f) s += counts(p, kCalc);
  if (std::fabs(s) <= 1.0e-8) return 1.0f;
  const double k = proftables.s2 / s;
  double q = 0.0;
  for (int p = 1; p <= npoints; ++p) {
    if (counts(p, kCoverMark) < 1.0f) continue;
    const double r = static_cast<double>(obs(p)) - bkg(p) - k * counts(p, kCalc);
    q += point_weight(p, 1) * r * r;
  }
  return static_cast<float>(std::sqrt(q / proftables.s1));
}

std::uint64_t ordered_fallbacks = 0;

#if defined(__x86_64__) && defined(__GNUC__)
// The sums of the figure in eight interleaved lanes (AVX2, no FMA), with
// what bounds their difference from the sums in point order: every term
// is the same product as in `ordered_profile_chi`; only the order of the
// additions differs.  Points the ordered loops skip add an exact 0.
struct LaneSums {
  double s = 0.0, sa = 0.0;         // sum c, sum |c| over the covered points
  double q = 0.0, qa = 0.0, ca = 0.0;  // sum w r r, sum |w r r|, sum |w| c c
};

__attribute__((target("avx2"))) double lanes_total(__m256d a, __m256d b) {
  alignas(32) double t[8];
  _mm256_store_pd(t, a);
  _mm256_store_pd(t + 4, b);
  return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
}

__attribute__((target("avx2"))) void calc_lane_sums(const float* calc, const float* mark, int n, LaneSums& out) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m128 one = _mm_set1_ps(1.0f);
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, a0 = s0, a1 = s0;
  int p = 0;
  for (; p + 8 <= n; p += 8) {
    // Covered: mark >= 1 (a NaN mark is not).
    const __m256d m0 = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(mark + p), one))));
    const __m256d m1 = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(mark + p + 4), one))));
    const __m256d c0 = _mm256_and_pd(m0, _mm256_cvtps_pd(_mm_loadu_ps(calc + p)));
    const __m256d c1 = _mm256_and_pd(m1, _mm256_cvtps_pd(_mm_loadu_ps(calc + p + 4)));
    s0 = _mm256_add_pd(s0, c0);
    s1 = _mm256_add_pd(s1, c1);
    a0 = _mm256_add_pd(a0, _mm256_andnot_pd(sign, c0));
    a1 = _mm256_add_pd(a1, _mm256_andnot_pd(sign, c1));
  }
  double s = 0.0, sa = 0.0;
  for (; p < n; ++p)
    if (mark[p] >= 1.0f) {
      s += calc[p];
      sa += std::fabs(static_cast<double>(calc[p]));
    }
  out.s = lanes_total(s0, s1) + s;
  out.sa = lanes_total(a0, a1) + sa;
}

__attribute__((target("avx2"))) void residual_lane_sums(const float* calc, const float* mark, const float* yobs,
                                                        const float* ybkg, const float* wt, int n, double k,
                                                        LaneSums& out) {
  const __m256d sign = _mm256_set1_pd(-0.0), kk = _mm256_set1_pd(k);
  const __m128 one = _mm_set1_ps(1.0f);
  __m256d q0 = _mm256_setzero_pd(), q1 = q0, a0 = q0, a1 = q0, c0 = q0, c1 = q0;
  int p = 0;
  const auto lane = [&](int at, __m256d& q, __m256d& a, __m256d& cc) __attribute__((target("avx2"))) {
    // Covered: not mark < 1 (a NaN mark is, as in the loop in point order).
    const __m256d m = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_castps_si128(_mm_cmpnlt_ps(_mm_loadu_ps(mark + at), one))));
    const __m256d c = _mm256_cvtps_pd(_mm_loadu_ps(calc + at));
    const __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(yobs + at)), _mm256_cvtps_pd(_mm_loadu_ps(ybkg + at)));
    const __m256d r = _mm256_sub_pd(d, _mm256_mul_pd(kk, c));
    const __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(wt + at));
    const __m256d t = _mm256_and_pd(m, _mm256_mul_pd(_mm256_mul_pd(w, r), r));
    q = _mm256_add_pd(q, t);
    a = _mm256_add_pd(a, _mm256_andnot_pd(sign, t));
    cc = _mm256_add_pd(cc, _mm256_and_pd(m, _mm256_mul_pd(_mm256_mul_pd(_mm256_andnot_pd(sign, w), c), c)));
  };
  for (; p + 8 <= n; p += 8) {
    lane(p, q0, a0, c0);
    lane(p + 4, q1, a1, c1);
  }
  double q = 0.0, qa = 0.0, ca = 0.0;
  for (; p < n; ++p) {
    if (mark[p] < 1.0f) continue;
    const double c = calc[p];
    const double r = static_cast<double>(yobs[p]) - ybkg[p] - k * c;
    const double t = wt[p] * r * r;
    q += t;
    qa += std::fabs(t);
    ca += std::fabs(static_cast<double>(wt[p])) * c * c;
  }
  out.q = lanes_total(q0, q1) + q;
  out.qa = lanes_total(a0, a1) + qa;
  out.ca = lanes_total(c0, c1) + ca;
}

// The figure from the lane sums when it is certain to be the float the
// sums in point order give; false when it is not (then the caller sums in
// point order).
//
// Any order of adding n terms is within gamma(n - 1) = (n - 1) u / (1 - (n - 1) u)
// of their exact sum, times the sum of the terms' magnitudes (u = 2^-53), so
// the two orders' sums differ by at most twice that.  The scale k = s2 / s
// of either order then lies within dk of the other.  For a given k each
// residual r = (y - b) - k c carries at most u (|r| + |k c|) of rounding and
// each term w r r two more roundings, so both orders' q lie within
// `bound` of the exact sum of w (y - b - k c)^2 at their own k; that exact
// sum moves by at most dk (2 sqrt(sum |w| r^2 sum |w| c^2) + dk sum |w| c^2)
// between the two k (Cauchy-Schwarz).  When every value of the square root
// of q / s1 within those limits rounds to one float, that float is the
// figure either order gives.  Each bound is taken twice over.
bool lane_profile_chi(float& chi) {
  const int n = npoints;
  LaneSums ls;
  calc_lane_sums(counts.column(kCalc), counts.column(kCoverMark), n, ls);
  constexpr double u = 0x1p-53;
  const double g = static_cast<double>(n + 4) * u / (1.0 - static_cast<double>(n + 4) * u);
  if (!std::isfinite(ls.s) || !std::isfinite(ls.sa) || g > 1.0e-6) return false;
  const double es = 2.0 * (2.0 * g * ls.sa * (1.0 + 2.0 * g));
  const double as = std::fabs(ls.s);
  if (as + es <= 1.0e-8) {
    chi = 1.0f;
    return true;
  }
  if (as - es <= 1.0e-8) return false;
  const double s1 = proftables.s1, s2 = proftables.s2;
  if (!(s1 > 0.0) || !std::isfinite(s1) || !std::isfinite(s2)) return false;
  const double k = s2 / ls.s;
  const double rho = es / as;
  const double dk = 2.0 * std::fabs(k) * (3.0 * u + 2.0 * rho);
  residual_lane_sums(counts.column(kCalc), counts.column(kCoverMark), counts.column(kObs), backgr.column(kBkg),
                     point_weight.column(1), n, k, ls);
  if (!std::isfinite(ls.q) || !std::isfinite(ls.qa) || !std::isfinite(ls.ca)) return false;
  const double ak = std::fabs(k) + dk;
  const double cross = std::sqrt(ls.qa * ls.ca);
  const double bound = 2.0 * (g * ls.qa + 2.01 * u * (ls.qa + ak * cross) + 3.0 * u * u * ak * ak * ls.ca);
  const double eq = 2.0 * (2.0 * bound + dk * (2.0 * cross + dk * ls.ca));
  if (!(ls.q - eq > 0.0)) return false;
  const double lo = std::sqrt((ls.q - eq) / s1) * (1.0 - 8.0 * u);
  const double hi = std::sqrt((ls.q + eq) / s1) * (1.0 + 8.0 * u);
  const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
  if (flo != fhi || !std::isfinite(flo)) return false;
  chi = static_cast<float>(std::sqrt(ls.q / s1));
  return chi == flo;
}
#endif

}  // namespace

std::uint64_t profile_chi_ordered_sums() { return ordered_fallbacks; }

float profile_chi() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (eight_wide_paths()) {
    float chi = 1.0f;
    if (lane_profile_chi(chi)) return chi;
    ++ordered_fallbacks;
  }
#endif
  return ordered_profile_chi();
}

int model_chi(float& chi) {
  chi = 1.0f;
  const int nref = reflcnt.nref;
  if (nref < 0 || nref > kUser || npoints < 1 || !counts.allocated() || counts.rows() < npoints ||
      !backgr.allocated() || !refl_profile.allocated() || refl_profile.rows() < nref ||
      !point_weight.allocated() || point_weight.rows() < npoints || !atom_term.allocated() ||
      atom_term.rows() < nref) {
    report_error("The pattern and profile tables are not prepared: no profile chi can be computed");
    return -1;
  }
  const int n = natom();
  if (n > atom_term.cols()) {
    report_error("The model holds" + ff::i(n, 6) + " atoms: the profile tables have scattering terms for" +
                 ff::i(atom_term.cols(), 6));
    return -1;
  }
  static std::vector<int> atoms;
  atoms.clear();
  for (int j = 1; j <= n; ++j)
    if (atomlist.code[static_cast<std::size_t>(j)] != 0) atoms.push_back(j);
  model_structure_factors_and_profile(atoms);
  chi = profile_chi();
  return 0;
}

}  // namespace pulx
