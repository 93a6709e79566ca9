#include "dspace/profile_tables.h"

#include <cstdint>
#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/profile_functions.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "profile/profile_blocks.h"
#include "profile/profile_functions.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

ReflProf reflprof;
ProfileTables proftables;

namespace {
// Counts the changes of the tables (never reset, so that a copy taken
// before a reset is never mistaken for the new tables).
std::uint64_t tables_version = 1;
}  // namespace

std::uint64_t profile_tables_version() { return tables_version; }

void reset_profile_tables() {
  reflprof = ReflProf{};
  proftables = ProfileTables{};
  ++tables_version;
}

namespace {

constexpr int kCoverMark = 5;  // Conteggi column: the point takes part

int held_operators() { return std::clamp(symblock.n_sym, 0, kPhaseOps); }

// The profile constants of reflection i (width and shape replaced and
// written back into profpar when outside their limits).
void profile_constants(int i) {
  const int code = profcode.code;
  float* p = profpar.p.data();
  const double tth = xrefl.rv(i, kRflTth);
  const double step = patrange.step();
  double shape = 0.0;
  double h2 = 0.0;
  if (code == kPearsonVII) {
    shape = shape_value(code, p, tth);
    if (shape < 0.51) {
      p[4] = 0.51f, p[5] = 0.0f, p[6] = 0.0f;
      shape = 0.51f;
    } else if (shape > 20.0) {
      shape = datasets.neutron_data == 1 ? 1.6f : 0.8f;
      p[4] = static_cast<float>(shape), p[5] = 0.0f, p[6] = 0.0f;
    }
  }
  // Codes 1, 2 and 4 share the quadratic law; any other code takes the
  // Lorentzian's.
  const bool quadratic = code == kPearsonVII || code == kGaussian || code == kPseudoVoigt;
  h2 = width_squared(quadratic ? code : kLorentzian, p, tth);
  double H = 0.0;
  auto write_width = [&](double h) {
    H = h;
    p[1] = static_cast<float>(h * h), p[2] = 0.0f, p[3] = 0.0f;
  };
  if (h2 <= 1e-6)
    write_width(2.0 * step);
  else
    H = std::sqrt(h2);
  if (H > 2.0) write_width(2.0);
  if (H < 2.0 * step) write_width(2.0 * step);
  if (code < 1 || code > 4) return;
  ProfileRow row{};
  fill_profile_row(code, H, shape, extrset.profile_range, row);
  proftables.coef[static_cast<std::size_t>(i)] = row;
}

void setup(bool with_lp) {
  ++tables_version;
  bind_extraction_link();
  ensure_sine_table();
  const int nref = std::min(reflcnt.nref, kUser);
  for (int i = 1; i <= nref; ++i) {
    const float lp = static_cast<float>(lorentz_polarisation(xrefl.rv(i, kRflTth), 1e-8));
    if (with_lp) proftables.lp[static_cast<std::size_t>(i)] = lp;
    xrefl.r(i, kRflLp) = lp;
  }
  symmetry_phase_terms();
  scattering_factor_table();
  for (int i = 1; i <= nref; ++i) profile_constants(i);
}

}  // namespace

void symmetry_phase_terms() {
  const int nref = std::min(reflcnt.nref, kUser);
  const int nops = held_operators();
  for (int i = 1; i <= nref; ++i) {
    const int hkl[3] = {xrefl.iv(i, kRflH), xrefl.iv(i, kRflK), xrefl.iv(i, kRflL)};
    for (int n = 1; n <= nops; ++n) {
      std::array<float, 4>& t = proftables.ph(i, n);
      t = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int c = 1; c <= 3; ++c) {
        for (int s = 1; s <= 2; ++s) {
          const int e = symblock.rows(s, c, n);
          if (e == 0) continue;
          t[static_cast<std::size_t>(std::abs(e) - 1)] += e > 0 ? hkl[c - 1] : -hkl[c - 1];
        }
      }
      t[3] = static_cast<float>(hkl[0]) * symblock.trn_copy(1, n) + 1000.0f;
      t[3] += static_cast<float>(hkl[1]) * symblock.trn_copy(2, n);
      t[3] += static_cast<float>(hkl[2]) * symblock.trn_copy(3, n);
      for (int c = 0; c < 4; ++c) proftables.ph_row(n, c)[i] = t[static_cast<std::size_t>(c)];
    }
  }
}

void scattering_factor_table() {
  const int nref = std::min(reflcnt.nref, kUser);
  const int nsp = std::min(species.n_species, kFormSpecies);
  for (int i = 1; i <= nref; ++i) {
    const float s2 = xrefl.rv(i, kRflS2);
    for (int s = 1; s <= nsp; ++s) proftables.ff(s, i) = species.form_factor(s - 1, s2);
  }
}

void reflection_profile_setup() { setup(true); }
void reflection_setup_recycling() { setup(false); }

int prepare_profile_tables(int mode, bool known_atoms) {
  const int nref = reflcnt.nref;
  if (nref < 0 || nref > kUser || npoints < 1 || !counts.allocated() || counts.rows() < npoints ||
      !backgr.allocated() || !refl_profile.allocated() || refl_profile.rows() < nref ||
      refl_profile.cols() != nprof || !point_weight.allocated() || point_weight.rows() < npoints ||
      !atom_term.allocated() || atom_term.rows() < nref) {
    report_error("The pattern and profile arrays are not prepared: the profile tables cannot be built");
    return -1;
  }
  const int n_atoms = natom();
  if (n_atoms > kTermAtoms) {
    report_error("The model holds" + ff::i(n_atoms, 6) +
                 " atoms: at most 500 fit the scattering terms of the profile tables");
    return -1;
  }
  for (int c = 1; c <= nprof; ++c) std::fill_n(refl_profile.column(c), refl_profile.rows(), 0.0f);
  reflection_profile_setup();
  for (int k = 1; k <= npoints; ++k) counts(k, kCoverMark) = 0.0f;
  if (mode == 0) proftables.flag_limit = -1.0f;
  if (mode == 1) proftables.flag_limit = 10.0f;

  const int code = profcode.code;
  const float* p = profpar.p.data();
  const double asym = extrset.asymmetry;
  const float centring = symblock.lattice_points;
  for (int i = 1; i <= nref; ++i) {
    const double tth_i = xrefl.rv(i, kRflTth);
    const bool flagged = tth_i > proftables.flag_limit;
    const float s2 = xrefl.rv(i, kRflS2);
    if (flagged) {
      for (int j = 1; j <= n_atoms; ++j) {
        const int a_code = atomlist.code[static_cast<std::size_t>(j)];
        if (a_code == 0) continue;
        const int s = std::abs(a_code) / 100;
        const float h = atomlist.coord[static_cast<std::size_t>(j)][3];
        float f = s >= 1 && s <= kFormSpecies ? proftables.ff(s, i) : 0.0f;
        if (!known_atoms) f = h >= 0.0f ? std::fabs(f) : -std::fabs(f);
        atom_term(i, j) = f * centring * std::exp(-biso(j) * s2);
        proftables.heights[static_cast<std::size_t>(j)] = h;
      }
    }
    const ProfileRow& row = proftables.coef[static_cast<std::size_t>(i)];
    int q1 = 0, q2 = 0;
    profile_window(tth_i, row[4], 1, npoints, q1, q2);
    if (q2 - q1 + 1 > nprof) {
      report_error("The profile window of reflection" + ff::i(i, 5) + " holds" + ff::i(q2 - q1 + 1, 6) +
                   " points, more than the" + ff::i(nprof, 6) + " the profile table keeps");
      return -1;
    }
    reflprof.first[static_cast<std::size_t>(i)] = q1;
    reflprof.last[static_cast<std::size_t>(i)] = q2;
    const double theta = 0.5 * tth_i * consts.deg_to_rad;
    const double tan_theta = std::tan(theta);
    const double eta = code == kPseudoVoigt ? shape_value(code, p, tth_i) : 0.0;
    for (int k = q1; k <= q2; ++k) {
      const double delta = tth_corr(k) - tth_i;
      refl_profile(i, k - q1 + 1) = static_cast<float>(reflection_profile(code, row, delta, asym, tan_theta, eta));
      if (flagged) counts(k, kCoverMark) = 1.0f;
    }
  }
  double s1 = 0.0, s2 = 0.0;
  for (int k = 1; k <= npoints; ++k) {
    float w = 0.0f;
    if (counts(k, kCoverMark) >= 1.0f) {
      const float g = obs(k) - bkg(k);
      if (g <= 0.0f) {
        counts(k, kCoverMark) = 0.0f;
      } else {
        s2 += g;
        w = obs(k) > 0.0f ? 1.0f / obs(k) : 0.0f;
        s1 += static_cast<double>(g) * g * w;
      }
    }
    point_weight(k, 1) = w;
  }
  proftables.s1 = static_cast<float>(s1);
  proftables.s2 = static_cast<float>(s2);
  ++tables_version;
  return 0;
}

namespace {

// The sums of reflection i for position x over `nops` operators (the one
// kernel of both entries below).
inline void trig_sums_of(int i, const float x[3], int nops, bool centric, const float* table, float& sumcos,
                         float& sumsin) {
  float c = 0.0f, s = 0.0f;
  for (int n = 1; n <= nops; ++n) {
    const std::array<float, 4>& t = proftables.ph(i, n);
    const float phi = t[1] * x[1] + t[0] * x[0] + t[2] * x[2] + t[3];
    // The fraction of the phase (sign kept), exactly as fmod(phi, 1) gives
    // it, without the library call.
    const float f = phi - std::trunc(phi);
    int index = static_cast<int>(36000.0f * f + 0.5f) + 1;
    if (index == 36001) index = 1;
    if (index <= 0) index += 36000;
    c += table[index - 1 + 9000];
    if (!centric) s += table[index - 1];
  }
  sumcos = centric ? 2.0f * c : c;
  sumsin = centric ? 0.0f : s;
}

}  // namespace

void position_trig_sums(int i, const float x[3], float& sumcos, float& sumsin) {
  trig_sums_of(i, x, held_operators(), symblock.centric == 1, consts.sine_table.data(), sumcos, sumsin);
}

#if defined(__SSE2__)
namespace {

constexpr int kRowStride = ProfileTables::kRowFloats;  // `phase_rows`: one component of one operator

// Whether the sizeof(Word) marks from `taken` are all 1 (one load).
template <class Word>
bool all_taken(const char* taken) {
  Word w;
  std::memcpy(&w, taken, sizeof w);
  return w == static_cast<Word>(0x0101010101010101ULL);
}

// trig_sums_of for reflections i..i+3: the phases and table positions four
// at a time (the same products and sums in the same order; the fraction by
// a conversion to integers, which truncates as std::trunc does below 2^30),
// the sums one reflection at a time in operator order.  false, with
// nothing written, when a phase lies beyond 2^30 or is no number.
bool four_trig_sums(int i, const float x[3], int nops, bool centric, const float* rows, const float* table,
                    float* sumcos, float* sumsin) {
  const __m128 x0 = _mm_set1_ps(x[0]), x1 = _mm_set1_ps(x[1]), x2 = _mm_set1_ps(x[2]);
  const __m128 steps = _mm_set1_ps(36000.0f), half = _mm_set1_ps(0.5f), bound = _mm_set1_ps(1073741824.0f);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 c = _mm_setzero_ps(), s = _mm_setzero_ps();
  alignas(16) std::int32_t k[4];
  int at[4];
  for (int n = 1; n <= nops; ++n) {
    const float* t = rows + static_cast<std::size_t>((n - 1) * 4 * kRowStride + i);
    const __m128 t0 = _mm_loadu_ps(t), t1 = _mm_loadu_ps(t + kRowStride), t2 = _mm_loadu_ps(t + 2 * kRowStride),
                 t3 = _mm_loadu_ps(t + 3 * kRowStride);
    const __m128 phi = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(t1, x1), _mm_mul_ps(t0, x0)), _mm_mul_ps(t2, x2)), t3);
    if (_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(phi, magnitude), bound)) != 0xF) return false;
    const __m128 f = _mm_sub_ps(phi, _mm_cvtepi32_ps(_mm_cvttps_epi32(phi)));
    _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(steps, f), half)));
    for (int q = 0; q < 4; ++q) {
      int index = k[q] + 1;
      if (index == 36001) index = 1;
      if (index <= 0) index += 36000;
      at[q] = index - 1;
    }
    // Each lane adds its own table value: the sum of each reflection in
    // operator order, as one at a time.
    c = _mm_add_ps(c, _mm_setr_ps(table[at[0] + 9000], table[at[1] + 9000], table[at[2] + 9000], table[at[3] + 9000]));
    if (!centric) s = _mm_add_ps(s, _mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]));
  }
  if (centric) {
    _mm_storeu_ps(sumcos, _mm_mul_ps(_mm_set1_ps(2.0f), c));
    _mm_storeu_ps(sumsin, _mm_setzero_ps());
  } else {
    _mm_storeu_ps(sumcos, c);
    _mm_storeu_ps(sumsin, s);
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// four_trig_sums for reflections i..i+7 with AVX2 (no FMA: each product
// and sum as one at a time), the table values gathered lane by lane; x0,
// x1, x2 hold the position's coordinates in every lane.
__attribute__((target("avx2"), always_inline)) inline bool eight_trig_sums(int i, __m256 x0, __m256 x1, __m256 x2,
                                                                           int nops, bool centric, const float* rows,
                                                                           const float* table, float* sumcos,
                                                                           float* sumsin) {
  const __m256 steps = _mm256_set1_ps(36000.0f), half = _mm256_set1_ps(0.5f), bound = _mm256_set1_ps(1073741824.0f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256i top = _mm256_set1_epi32(36000), zero = _mm256_setzero_si256();
  __m256 c = _mm256_setzero_ps(), s = _mm256_setzero_ps();
  for (int n = 1; n <= nops; ++n) {
    const float* t = rows + static_cast<std::size_t>((n - 1) * 4 * kRowStride + i);
    const __m256 t0 = _mm256_loadu_ps(t), t1 = _mm256_loadu_ps(t + kRowStride),
                 t2 = _mm256_loadu_ps(t + 2 * kRowStride), t3 = _mm256_loadu_ps(t + 3 * kRowStride);
    const __m256 phi = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t1, x1), _mm256_mul_ps(t0, x0)), _mm256_mul_ps(t2, x2)), t3);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(phi, magnitude), bound, _CMP_LT_OQ)) != 0xFF) return false;
    const __m256 f = _mm256_sub_ps(phi, _mm256_cvtepi32_ps(_mm256_cvttps_epi32(phi)));
    // The table position k of index k + 1: 36001 is index 1, an index
    // 0 or below goes up by 36000.
    __m256i k = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(steps, f), half));
    k = _mm256_andnot_si256(_mm256_cmpeq_epi32(k, top), k);
    k = _mm256_add_epi32(k, _mm256_and_si256(_mm256_cmpgt_epi32(zero, k), top));
    c = _mm256_add_ps(c, _mm256_i32gather_ps(table + 9000, k, 4));
    if (!centric) s = _mm256_add_ps(s, _mm256_i32gather_ps(table, k, 4));
  }
  if (centric) {
    _mm256_storeu_ps(sumcos, _mm256_mul_ps(_mm256_set1_ps(2.0f), c));
    _mm256_storeu_ps(sumsin, _mm256_setzero_ps());
  } else {
    _mm256_storeu_ps(sumcos, c);
    _mm256_storeu_ps(sumsin, s);
  }
  return true;
}

// The sums of reflections first..last with taken[i] == 1, eight at a time
// where eight taken reflections follow one another, else four, else one
// (also where a phase lies beyond the wide paths).  One call per position
// (or per stretch the sixteen-wide path leaves): the coordinates and
// constants are set up once.  Never inlined: a caller compiled for AVX-512
// would fuse its products and sums.
__attribute__((target("avx2"), noinline)) void eight_wide_sums(const float x[3], int first, int last,
                                                               const char* taken, int nops, bool centric,
                                                               const float* rows, const float* table,
                                                               float* sumcos, float* sumsin) {
  const float p[3] = {x[0], x[1], x[2]};
  const __m256 x0 = _mm256_set1_ps(p[0]), x1 = _mm256_set1_ps(p[1]), x2 = _mm256_set1_ps(p[2]);
  int i = first;
  while (i + 3 <= last) {
    if (i + 7 <= last && all_taken<std::uint64_t>(taken + i) &&
        eight_trig_sums(i, x0, x1, x2, nops, centric, rows, table, sumcos + i, sumsin + i)) {
      i += 8;
      continue;
    }
    if (all_taken<std::uint32_t>(taken + i) && four_trig_sums(i, p, nops, centric, rows, table, sumcos + i, sumsin + i)) {
      i += 4;
      continue;
    }
    if (taken[i] != 0) trig_sums_of(i, p, nops, centric, table, sumcos[i], sumsin[i]);
    ++i;
  }
  for (; i <= last; ++i)
    if (taken[i] != 0) trig_sums_of(i, p, nops, centric, table, sumcos[i], sumsin[i]);
}

// eight_trig_sums for reflections i..i+15 with AVX-512.  Every product,
// sum and difference goes through a masked intrinsic (all lanes), which
// the compiler does not fuse into a multiply-add as it may a plain one
// (AVX-512 brings FMA with it): each lane is the eight-wide path's number.
// The conversions and gathers are masked too (no undefined inputs).
__attribute__((target("avx512f"), always_inline)) inline bool sixteen_trig_sums(int i, __m512 x0, __m512 x1,
                                                                                __m512 x2, int nops, bool centric,
                                                                                const float* rows,
                                                                                const float* table, float* sumcos,
                                                                                float* sumsin) {
  constexpr __mmask16 all = 0xFFFF;
  const __m512 steps = _mm512_set1_ps(36000.0f), half = _mm512_set1_ps(0.5f), bound = _mm512_set1_ps(1073741824.0f);
  const __m512i top = _mm512_set1_epi32(36000), zero = _mm512_setzero_si512();
  __m512 c = _mm512_setzero_ps(), s = _mm512_setzero_ps();
  for (int n = 1; n <= nops; ++n) {
    const float* t = rows + static_cast<std::size_t>((n - 1) * 4 * kRowStride + i);
    const __m512 t0 = _mm512_loadu_ps(t), t1 = _mm512_loadu_ps(t + kRowStride),
                 t2 = _mm512_loadu_ps(t + 2 * kRowStride), t3 = _mm512_loadu_ps(t + 3 * kRowStride);
    const __m512 p10 = _mm512_maskz_add_ps(all, _mm512_maskz_mul_ps(all, t1, x1), _mm512_maskz_mul_ps(all, t0, x0));
    const __m512 phi = _mm512_maskz_add_ps(all, _mm512_maskz_add_ps(all, p10, _mm512_maskz_mul_ps(all, t2, x2)), t3);
    if (_mm512_cmp_ps_mask(_mm512_abs_ps(phi), bound, _CMP_LT_OQ) != 0xFFFF) return false;
    const __m512 f = _mm512_maskz_sub_ps(all, phi, _mm512_maskz_cvtepi32_ps(all, _mm512_maskz_cvttps_epi32(all, phi)));
    // The table position k of index k + 1, as eight_trig_sums.
    __m512i k = _mm512_maskz_cvttps_epi32(all, _mm512_maskz_add_ps(all, _mm512_maskz_mul_ps(all, steps, f), half));
    k = _mm512_mask_mov_epi32(k, _mm512_cmpeq_epi32_mask(k, top), zero);
    k = _mm512_mask_add_epi32(k, _mm512_cmplt_epi32_mask(k, zero), k, top);
    c = _mm512_maskz_add_ps(all, c, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), all, k, table + 9000, 4));
    if (!centric) s = _mm512_maskz_add_ps(all, s, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), all, k, table, 4));
  }
  if (centric) {
    _mm512_storeu_ps(sumcos, _mm512_maskz_mul_ps(all, _mm512_set1_ps(2.0f), c));
    _mm512_storeu_ps(sumsin, _mm512_setzero_ps());
  } else {
    _mm512_storeu_ps(sumcos, c);
    _mm512_storeu_ps(sumsin, s);
  }
  return true;
}

// The sums of reflections 1..nref with taken[i] == 1: sixteen at a time
// from reflections 1, 17, 33 ... (whole 64-byte lines of the phase rows)
// where the sixteen are taken, the stretches between by eight_wide_sums.
__attribute__((target("avx512f"))) void sixteen_wide_sums(const float x[3], int nref, const char* taken, int nops,
                                                          bool centric, const float* rows, const float* table,
                                                          float* sumcos, float* sumsin) {
  const __m512 x0 = _mm512_set1_ps(x[0]), x1 = _mm512_set1_ps(x[1]), x2 = _mm512_set1_ps(x[2]);
  int i = 1, start = 1;  // reflections start..i-1 are left to eight_wide_sums
  while (i + 15 <= nref) {
    if (!all_taken<std::uint64_t>(taken + i) || !all_taken<std::uint64_t>(taken + i + 8)) {
      i += 16;
      continue;
    }
    if (!sixteen_trig_sums(i, x0, x1, x2, nops, centric, rows, table, sumcos + i, sumsin + i)) {
      i += 16;
      continue;
    }
    if (start < i) eight_wide_sums(x, start, i - 1, taken, nops, centric, rows, table, sumcos, sumsin);
    i += 16;
    start = i;
  }
  if (start <= nref) eight_wide_sums(x, start, nref, taken, nops, centric, rows, table, sumcos, sumsin);
}
#endif

}  // namespace
#endif

bool& eight_wide_paths() {
#if defined(__x86_64__) && defined(__GNUC__)
  // Asked on first use, after the processor detection has run (a
  // namespace-scope constant would be set by a static constructor that may
  // run before it).
  static bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
#else
  static bool wide = false;
#endif
  return wide;
}

bool& sixteen_wide_paths() {
#if defined(__x86_64__) && defined(__GNUC__)
  static bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx2") != 0;
  }();
#else
  static bool wide = false;
#endif
  return wide;
}

void position_trig_sums_above(const float x[3], int nref, float tth_limit, float* sumcos, float* sumsin) {
  std::vector<char> taken(static_cast<std::size_t>(std::max(nref, 0)) + 1, 0);
  for (int i = 1; i <= nref; ++i) taken[static_cast<std::size_t>(i)] = xrefl.rv(i, kRflTth) > tth_limit ? 1 : 0;
  position_trig_sums_taken(x, nref, taken.data(), sumcos, sumsin);
}

void position_trig_sums_taken(const float x[3], int nref, const char* taken, float* sumcos, float* sumsin) {
  const int nops = held_operators();
  const bool centric = symblock.centric == 1;
  const float* table = consts.sine_table.data();
  int i = 1;
#if defined(__SSE2__)
  const float* rows = proftables.ph_row(1, 0);
#if defined(__x86_64__) && defined(__GNUC__)
  if (eight_wide_paths()) {
    if (sixteen_wide_paths())
      sixteen_wide_sums(x, nref, taken, nops, centric, rows, table, sumcos, sumsin);
    else
      eight_wide_sums(x, 1, nref, taken, nops, centric, rows, table, sumcos, sumsin);
    return;
  }
#endif
  while (i + 3 <= nref) {
    if (all_taken<std::uint32_t>(taken + i) &&
        four_trig_sums(i, x, nops, centric, rows, table, sumcos + i, sumsin + i)) {
      i += 4;
      continue;
    }
    if (taken[i] != 0) trig_sums_of(i, x, nops, centric, table, sumcos[i], sumsin[i]);
    ++i;
  }
#endif
  for (; i <= nref; ++i) {
    if (taken[i] == 0) continue;
    trig_sums_of(i, x, nops, centric, table, sumcos[i], sumsin[i]);
  }
}

void atom_trig_sums_2(int i, int j, float& sumcos, float& sumsin) {
  const std::array<float, 5>& a = atomlist.coord[static_cast<std::size_t>(j)];
  const float x[3] = {a[0], a[1], a[2]};
  position_trig_sums(i, x, sumcos, sumsin);
}

}  // namespace pulx
