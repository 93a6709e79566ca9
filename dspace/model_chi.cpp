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
__attribute__((target("avx2"))) void eight_structure_factors(int i, const char* taken, const std::vector<int>& atoms,
                                                             const std::vector<const float*>& cs,
                                                             const std::vector<const float*>& sn, float* a, float* b) {
  __m256 sa = _mm256_loadu_ps(a + i), sb = _mm256_loadu_ps(b + i);
  const __m256 a0 = sa, b0 = sb;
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

// to[k] += scale * from[k], k < count: eight or four at a time where the processor
// has the instructions, each element the same product and sum as one at a
// time (no fused multiply-add, no other order).
void add_scaled(float* to, const float* from, float scale, int count) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (eight_wide_paths()) {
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
  if (eight_wide_paths())
    for (; first + 7 <= nref; first += 8)
      eight_structure_factors(first, taken.data(), atoms, cs, sn, reflprof.a.data(), reflprof.b.data());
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
  for (int i = 1; i <= nref; ++i) {
    if (taken[static_cast<std::size_t>(i)] == 0) continue;
    const int p1 = reflprof.first[static_cast<std::size_t>(i)];
    const int p2 = std::min(reflprof.last[static_cast<std::size_t>(i)], npoints);
    if (p1 == 0 || p2 == 0) continue;
    const float a = reflprof.a[static_cast<std::size_t>(i)], b = reflprof.b[static_cast<std::size_t>(i)];
    const float intensity =
        static_cast<float>(reflprof.mult[static_cast<std::size_t>(i)]) * (a * a + b * b) * xrefl.rv(i, kRflLp);
    const float* row = chicopies.profiles.data() + static_cast<std::size_t>(i - 1) * cols;
    add_scaled(calc_column + (p1 - 1), row, intensity, p2 - p1 + 1);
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

float profile_chi() {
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
