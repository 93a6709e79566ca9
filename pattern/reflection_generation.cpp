/*
 * Generates the symmetry-unique reflections of the pattern's two-theta range and supplies the
 * index, phase and multiplicity arithmetic that this and the reflection readers need.
 * generate_pattern_reflections derives the rho range, fills `xrefl` through generate_reflections,
 * adds reference phases if asked, sorts by two-theta and warns about what the index limit leaves
 * out. The search box is taken from the maxima in `jobopts`, which reflection_symmetry_codes also
 * raises as a side effect, so they must be set before a search and saved around a trial one.
 * Throughout, rho is (sin theta / lambda) squared.
 */
#include "pattern/reflection_generation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "pattern/data_units.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

// Mode 1 makes generate_reflections keep the first kUser reflections in two-theta order instead of
// failing when there are more; `cut` then reports whether any were dropped.
GenerationCut generation_cut;
// Copy of the cell's metric coefficients, refreshed at the start of generate_pattern_reflections.
std::array<float, 6> refl_metric{};

namespace {

constexpr int kFcalcUnit = 36;

// h' = h R_i (the row vector of the indices times the rotation).
void times_rotation(const int h[3], int op, int out[3]) {
  // `out` must not be the same array as `h`, since its first element is written while `h` is still
  // needed for the others. Operators count from 1.
  const SymBlock& s = symblock;
  for (int j = 1; j <= 3; ++j) {
    int v = 0;
    for (int m = 1; m <= 3; ++m) v += h[m - 1] * s.rot(op, m, j);
    out[j - 1] = v;
  }
}

// Only ever raises the maxima, so a caller that wants the true largest indices has to zero them
// first.
void raise_max_indices(const int h[3]) {
  jobopts.hmax = std::max(jobopts.hmax, std::abs(h[0]));
  jobopts.kmax = std::max(jobopts.kmax, std::abs(h[1]));
  jobopts.lmax = std::max(jobopts.lmax, std::abs(h[2]));
}

int round_half_away(float v) { return static_cast<int>(std::lround(v)); }

const std::string kMargin(16, ' ');

void box_value_line(const char* label, float value) {
  listing_line(kMargin + "*" + std::string(9, ' ') + label + ff::f(value, 8, 5) +
               std::string(15, ' ') + "*");
}

}  // namespace

float hkl_dstar(const float* c, int h, int k, int l) {
  float fh = static_cast<float>(h), fk = static_cast<float>(k), fl = static_cast<float>(l);
  // The coefficients multiply h*h, k*k, l*l, h*k, h*l and k*l in that order. No factor 2 is
  // applied to the cross terms, so the coefficients must already contain it.
  float q = c[0] * fh * fh + c[1] * fk * fk + c[2] * fl * fl + c[3] * fh * fk + c[4] * fh * fl +
            c[5] * fk * fl;
  // Rounding could leave a tiny negative sum; it is taken as zero instead of giving a NaN.
  return std::sqrt(std::max(q, 0.0f));
}

float two_theta_from_rho(float rho) {
  // This is sin theta: rho 0.25 at wavelength 1 gives 0.5 and a two-theta of 60 degrees. Values
  // above 1 are cut to 1 below, which yields 180 degrees.
  float s = std::sqrt(std::max(rho, 0.0f)) * datasets.wavelength;
  return 2.0f * std::asin(std::min(1.0f, s)) * kRadToDeg;
}

void reflection_multiplicity(const int hkl[3], float& eps, int& mult) {
  const SymBlock& s = symblock;
  eps = 1.0f;
  int count = 1;
  if (s.n_sym != 1) {
    // Operator 1 is taken as the identity, which `eps` and `count` already include by starting at
    // 1.
    for (int i = 2; i <= s.n_sym; ++i) {
      int hp[3];
      times_rotation(hkl, i, hp);
      bool same = hp[0] == hkl[0] && hp[1] == hkl[1] && hp[2] == hkl[2];
      bool opposite = hp[0] == -hkl[0] && hp[1] == -hkl[1] && hp[2] == -hkl[2];
      if (same) eps += 1.0f;
      if (opposite && s.centric == 1) eps += 1.0f;
      if (same || opposite) ++count;
    }
  }
  // Both signs of every operator make 2 * n_sym images, and `count` of the operators map the
  // indices onto themselves or their opposite. With four operators, the identity and three twofold
  // axes, h 0 0 has count 4 and multiplicity 2, while a general reflection has count 1 and
  // multiplicity 8.
  mult = (2 * std::max(s.n_sym, 1)) / count;
}

// Replaces the indices by the equivalent with the largest packed code and returns its phase shift
// in degrees, its sign, its phase restriction code and rho. The maxima in `jobopts` are raised for
// every equivalent tried.
void reflection_symmetry_codes(int& h, int& k, int& l, int& shift, int& phase_code, int& sign,
                               float& rho) {
  const SymBlock& s = symblock;
  const int hin[3] = {h, k, l};
  int best_code = -1, best_op = 1, best_shift = 0;
  long long best_v = 0;
  std::vector<int> codes;
  codes.reserve(static_cast<std::size_t>(std::max(s.n_sym, 1)));
  const int n = std::max(s.n_sym, 1);
  for (int i = 1; i <= n; ++i) {
    int hi[3];
    if (s.n_sym >= 1) {
      times_rotation(hin, i, hi);
    } else {
      hi[0] = hin[0], hi[1] = hin[1], hi[2] = hin[2];
    }
    int sum = 0;
    for (int j = 1; j <= 3; ++j) {
      float t = s.n_sym >= 1 ? s.trn(i, j) : 0.0f;
      // Translations are counted in 24ths. The added 0.01 makes a third, which may come out just
      // under 8, truncate to 8 and not 7.
      sum += static_cast<int>(24.0f * t + 0.01f) * hin[j - 1];
    }
    // Negates the sum modulo 24; 2400 is a multiple of 24 that keeps the operand positive for sums
    // up to that size.
    int si = (2400 - sum) % 24;
    long long v = 262144LL * hi[0] + 512LL * hi[1] + hi[2];
    // The absolute value gives h k l and its opposite the same code, and 131328 = 256 * 512 + 256
    // offsets k and l so that unpack_hkl_9bit can separate them. For 1 -2 3: 262144 - 1024 + 3 +
    // 131328 = 392451, which unpacks to 1, -2, 3 again.
    int c = static_cast<int>(std::llabs(v) + 131328);
    // A code already produced by an earlier operator becomes 0 and cannot win, so the shift comes
    // from the first operator that reaches the best code.
    if (std::find(codes.begin(), codes.end(), c) != codes.end()) c = 0;
    codes.push_back(c);
    float d = hkl_dstar(hi[0], hi[1], hi[2]);
    rho = d * d;
    raise_max_indices(hi);
    if (c > best_code) {
      best_code = c;
      best_op = i;
      best_v = v;
      best_shift = si;
    }
  }
  (void)best_op;
  unpack_hkl_9bit(best_code, h, k, l);
  // One 24th of a turn is 15 degrees. A translation of one half along h with h = 1 gives 12 parts
  // and a shift of 180.
  shift = 15 * best_shift;
  // Is -1 when the canonical indices are the opposite of the image the chosen operator gave.
  sign = best_v >= 0 ? 1 : -1;

  if (s.centric == 1) {
    phase_code = 13;
    return;
  }
  phase_code = 1;
  const int hc[3] = {h, k, l};
  // In a group without a centre, a phase is restricted only if some operator turns the indices
  // into their opposite. Without one the code stays 1, which means no restriction.
  for (int i = 1; i <= s.n_sym; ++i) {
    int hp[3];
    times_rotation(hc, i, hp);
    if (hp[0] == -hc[0] && hp[1] == -hc[1] && hp[2] == -hc[2]) {
      int sum = 0;
      for (int j = 1; j <= 3; ++j) sum += round_half_away(12.0f * s.trn(i, j)) * hc[j - 1];
      // The sum is the product of indices and translation in twelfths. The restricted phase is 180
      // degrees times that product, so each unit is 15 degrees.
      int r = ((24000 + sum) % 24 + 24) % 24;
      int rp = r % 12;
      // A product of one half gives 6 and code 7, a phase of 90 or 270. Zero becomes 13, since 1
      // already means unrestricted; it is the same code that centric groups use.
      phase_code = rp == 0 ? 13 : rp + 1;
      return;
    }
  }
}

void equivalent_hkl_codes(int mode, int h, int k, int l, int& count, std::array<int, 48>& codes,
                          const int coef[2]) {
  codes.fill(0);
  count = 0;
  const int hin[3] = {h, k, l};
  // One code is written per operator, so equal images appear more than once. The 48 slots of the
  // array bound the loop, and without operators the count is 0.
  for (int i = 1; i <= symblock.n_sym && count < 48; ++i) {
    int hp[3];
    times_rotation(hin, i, hp);
    // The caller's two factors must be large enough to keep different k and l apart. The absolute
    // value joins an image with its opposite.
    codes[count++] = std::abs(coef[0] * hp[0] + coef[1] * hp[1] + hp[2]);
    if (mode == 1) raise_max_indices(hp);
  }
}

void unpack_hkl_9bit(int code, int& h, int& k, int& l) {
  // Expects a code that is not negative, with k and l offset by 256, as reflection_symmetry_codes
  // builds it. Both then lie in -256..255.
  h = code / 262144;
  k = (code % 262144) / 512 - 256;
  l = code % 512 - 256;
}

void unpack_hkl_7bit(std::int32_t& word, int hkl[3]) {
  // Only the low 21 bits hold the indices, seven bits each with an offset of 64; the caller's word
  // is reduced to them as well. The value 1073216 = 65 * 16384 + 64 * 128 + 64 unpacks to 1, 0, 0.
  std::int32_t b = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) & 0x1FFFFFu);
  if (word < 0 && b != 0) b -= 2097152;
  word = b;
  hkl[0] = b / 16384 - 64;
  hkl[1] = (b % 16384) / 128 - 64;
  hkl[2] = b % 128 - 64;
}

void sort_ascending(float* values, int* companions, int n) {
  // A Shell sort that moves the companions along with the values. The first gap comes from a power
  // of two not below n and is then halved: for n = 10 the gaps are 5, 2 and 1. Equal values may
  // change their relative order. With n below 2 the gap falls to 0 and nothing is touched.
  int p = 4;
  while (p < n) p *= 2;
  int g = std::min(3 * p / 4 - 1, n);
  do {
    g /= 2;
    if (g <= 0) break;
    for (int j = g; j < n; ++j) {
      float v = values[j];
      int c = companions[j];
      int i = j;
      while (i >= g && values[i - g] > v) {
        values[i] = values[i - g];
        companions[i] = companions[i - g];
        i -= g;
      }
      values[i] = v;
      companions[i] = c;
    }
  } while (g > 1);
}

void hkl_generation_limits(int& hmin, int& hmax, int& kmin, int& kmax, int& lmin, int& lmax) {
  // Starts from the full symmetric box and then drops the negative half of axes that the crystal
  // system makes redundant. Equivalents that remain are caught later by their canonical code.
  hmin = -jobopts.hmax, hmax = jobopts.hmax;
  kmin = -jobopts.kmax, kmax = jobopts.kmax;
  lmin = -jobopts.lmax, lmax = jobopts.lmax;
  switch (symblock.crystal_system) {
    case 1:
      hmin = 0;
      break;
    case 2:
      if (symblock.sg_symbol[2] == '1' && symblock.sg_symbol[4] == '1') {
        hmin = 0, lmin = 0;  // unique axis c (p 1 1 2 ...)
      } else {
        hmin = 0, kmin = 0;
      }
      break;
    case 3:
    case 4:
    case 6:
      hmin = kmin = lmin = 0;
      break;
    case 5:
      hmin = 0, lmin = 0;
      break;
    default:
      break;  // rhombohedral axes: symmetric ranges
  }
}

bool skipped_in_generation(int h, int k, int l, int system) {
  // The origin is not a reflection. In system 6 the cyclic permutations are equivalent, so 3 2 1
  // can be left out because 2 1 3 and 1 3 2 are still visited.
  if (h == 0 && k == 0 && l == 0) return true;
  if (system == 5 && k < 0 && std::abs(h) < std::abs(k)) return true;
  return system == 6 && l < k && k < h;
}

void generate_reflections(const int packing[3], const LatticeConditions& conditions, int kind,
                          int n_ops, const int* op_list, int& status) {
  status = 0;
  std::unordered_set<int> accepted;
  int hmin, hmax, kmin, kmax, lmin, lmax;
  hkl_generation_limits(hmin, hmax, kmin, kmax, lmin, lmax);
  const float rho_min = reflcnt.rho_min, rho_max = reflcnt.rho_max;
  const int system = symblock.crystal_system;
  int count = 0;
  // Cut mode: every accepted reflection is kept here, the first kUser in
  // two-theta order go to xrefl at the end.
  struct Kept { int h, k, l, phase, mult; float rho; };
  std::vector<Kept> kept;
  const bool cut = generation_cut.mode == 1;
  // Cleared on every run, so a result from an earlier generation cannot linger.
  generation_cut.cut = 0;
  for (int h = hmin; h <= hmax; ++h)
    for (int k = kmin; k <= kmax; ++k)
      for (int l = lmin; l <= lmax; ++l) {
        if (skipped_in_generation(h, k, l, system)) continue;
        float d = hkl_dstar(h, k, l);
        float rho = d * d;
        // The cheap range test comes first and spares most of the box the symmetry work below.
        if (rho > rho_max || rho < rho_min) continue;
        if (test_systematic_absence(h, k, l, conditions, kind, n_ops, op_list) == 1) continue;
        int hc = h, kc = k, lc = l, shift = 0, phase = 1, sign = 1;
        float rho_c = 0.0f;
        reflection_symmetry_codes(hc, kc, lc, shift, phase, sign, rho_c);
        // Packs the canonical indices with the caller's factors. The code serves as the key for
        // duplicates, so the factors must suit the index limits of the search.
        int j = std::abs(packing[0] * hc + packing[1] * kc + lc + packing[2]);
        if (accepted.count(j)) continue;
        // rho_c was computed from an equivalent and may round differently, so a reflection on the
        // edge of the range is tested again.
        if (rho_c > rho_max || rho_c < rho_min) continue;
        ++count;
        if (cut) {
          accepted.insert(j);
          const int hkl[3] = {hc, kc, lc};
          float eps = 1.0f;
          int mult = 1;
          reflection_multiplicity(hkl, eps, mult);
          kept.push_back({hc, kc, lc, phase, mult, rho});
          continue;
        }
        // Outside cut mode an overfull table is a failure: `xrefl` is already partly filled, but
        // `nref` keeps its old value.
        if (count > kUser) {
          report_warning(
              "More than 3000 observed reflections : Please reduce the 2-theta range and try again.");
          status = -1;
          return;
        }
        accepted.insert(j);
        const int hkl[3] = {hc, kc, lc};
        float eps = 1.0f;
        int mult = 1;
        reflection_multiplicity(hkl, eps, mult);
        XRefl& x = xrefl;
        x.i(count, 1) = hc;
        x.i(count, 2) = kc;
        x.i(count, 3) = lc;
        x.i(count, 4) = 1;
        x.i(count, 5) = phase;
        x.i(count, 6) = mult;
        x.r(count, 7) = 0.0f;
        x.r(count, 8) = 0.0f;
        x.r(count, 9) = 0.0f;
        // There is no measured intensity here, so all generated reflections start from the same
        // small positive value.
        x.r(count, 10) = 0.0001f;
        x.r(count, 12) = two_theta_from_rho(rho);
        x.r(count, 13) = 0.0f;
      }
  if (cut) {
    // Ordering by rho is ordering by two-theta, since the angle grows with rho. The stable sort
    // keeps generation order among equal values, so the cut is reproducible.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.rho < b.rho; });
    if (static_cast<int>(kept.size()) > kUser) {
      kept.resize(static_cast<std::size_t>(kUser));
      generation_cut.cut = 1;
    }
    count = static_cast<int>(kept.size());
    for (int r = 1; r <= count; ++r) {
      const Kept& q = kept[static_cast<std::size_t>(r - 1)];
      XRefl& x = xrefl;
      x.i(r, 1) = q.h;
      x.i(r, 2) = q.k;
      x.i(r, 3) = q.l;
      x.i(r, 4) = 1;
      x.i(r, 5) = q.phase;
      x.i(r, 6) = q.mult;
      x.r(r, 7) = 0.0f;
      x.r(r, 8) = 0.0f;
      x.r(r, 9) = 0.0f;
      x.r(r, 10) = 0.0001f;
      x.r(r, 12) = two_theta_from_rho(q.rho);
      x.r(r, 13) = 0.0f;
    }
  }
  reflcnt.nref = count;
}

bool read_fcalc_file(const std::function<void(const std::vector<double>&)>& take, int& status) {
  std::string name(ff::rtrim(datasets.reference_file));
  int rc = io::open_unit(kFcalcUnit, name, io::Status::Old, io::Form::Formatted,
                         io::Access::Sequential);
  if (rc != io::kOk) {
    report_open_error(rc, name);
    report_error("F(calc) expected");
    status = -1;
    return false;
  }
  // Three integers of four columns, eight columns skipped, then two reals of eight columns: h, k,
  // l, squared F and phase.
  ff::Format fmt("(3i4,8x,2f8.2)");
  RecordReader reader(kFcalcUnit);
  int records = 0;
  for (;;) {
    std::vector<double> v;
    rc = reader.read_values(fmt, 5, v);
    if (rc == io::kEndOfFile) break;
    if (rc != io::kOk) {
      report_read_error(kFcalcUnit, rc, "F(calc) expected");
      io::close_unit(kFcalcUnit);
      status = -1;
      return false;
    }
    // Tested before the record is handed over, so `take` sees at most kUser records. After a
    // failure the caller may already hold a partial table.
    if (++records > kUser) {
      report_error("Too many calculated fsquared ");
      io::close_unit(kFcalcUnit);
      status = -1;
      return false;
    }
    take(v);
  }
  io::close_unit(kFcalcUnit);
  return true;
}

void pair_reference_fcalc(int& status) {
  read_fcalc_file(
      [](const std::vector<double>& v) {
        int h = static_cast<int>(v[0]), k = static_cast<int>(v[1]), l = static_cast<int>(v[2]);
        int p = static_cast<int>(std::lround(v[4]));
        for (int r = 1; r <= reflcnt.nref; ++r) {
          // Only identical indices match, so an entry listed under another equivalent is passed
          // over here, unlike in find_reference.
          if (xrefl.i(r, 1) == h && xrefl.i(r, 2) == k && xrefl.i(r, 3) == l) {
            int pp = p % 360;
            if (pp <= 0) pp += 360;
            xrefl.r(r, 9) = static_cast<float>(v[3]);
            // Adds the phase, brought into 1..360, above the phase code, which is at most 13.
            // Column 5 must still hold the bare code at this point.
            xrefl.i(r, 5) += 32 * pp;
            break;
          }
        }
      },
      status);
}

namespace {

// Matches the maxima that generate_pattern_reflections sets and the packing factor 201 = 2 * 100 +
// 1 it uses; the three have to change together.
constexpr int kIndexLimit = 100;

// The reflections of the range that the index limit keeps out: unique
// reflections (same tests as the generator) with an index above the
// limit.  needed[] gets the largest |h|, |k|, |l| the range reaches
// (2 sqrt(rho max) times a, b, c).  Returns the count, or -1 when the box
// to search is too large to count it.
int count_beyond_index_limit(const LatticeConditions& conditions, int kind, int n_ops, const int* op_list,
                             int needed[3]) {
  const double reach = 2.0 * std::sqrt(static_cast<double>(reflcnt.rho_max));
  const double axes[3] = {cellmet.a, cellmet.b, cellmet.c};
  bool beyond = false;
  for (int i = 0; i < 3; ++i) {
    needed[i] = static_cast<int>(reach * axes[i]);
    beyond = beyond || needed[i] > kIndexLimit;
  }
  if (!beyond) return 0;
  // The canonical indices are packed 9 bits each: count only below 256.
  const double box = (2.0 * needed[0] + 1) * (2.0 * needed[1] + 1) * (2.0 * needed[2] + 1);
  if (needed[0] > 255 || needed[1] > 255 || needed[2] > 255 || box > 3.0e7) return -1;
  // The generation limits are read from these maxima, and the symmetry step may raise them, so
  // they are saved here and put back after the search.
  const int saved[3] = {jobopts.hmax, jobopts.kmax, jobopts.lmax};
  jobopts.hmax = needed[0], jobopts.kmax = needed[1], jobopts.lmax = needed[2];
  int hmin, hmax, kmin, kmax, lmin, lmax;
  hkl_generation_limits(hmin, hmax, kmin, kmax, lmin, lmax);
  const float rho_min = reflcnt.rho_min, rho_max = reflcnt.rho_max;
  std::unordered_set<long long> seen;
  for (int h = hmin; h <= hmax; ++h)
    for (int k = kmin; k <= kmax; ++k)
      for (int l = lmin; l <= lmax; ++l) {
        // Triples inside the limit were already covered by the generator.
        if (std::abs(h) <= kIndexLimit && std::abs(k) <= kIndexLimit && std::abs(l) <= kIndexLimit) continue;
        if (skipped_in_generation(h, k, l, symblock.crystal_system)) continue;
        const float d = hkl_dstar(h, k, l);
        const float rho = d * d;
        if (rho > rho_max || rho < rho_min) continue;
        if (test_systematic_absence(h, k, l, conditions, kind, n_ops, op_list) == 1) continue;
        int hc = h, kc = k, lc = l, shift = 0, phase = 1, sign = 1;
        float rho_c = 0.0f;
        reflection_symmetry_codes(hc, kc, lc, shift, phase, sign, rho_c);
        if (rho_c > rho_max || rho_c < rho_min) continue;
        // Each index is offset by 512 and given ten bits. The set holds canonical indices, so
        // equivalents count once.
        seen.insert((static_cast<long long>(hc + 512) * 1024 + (kc + 512)) * 1024 + (lc + 512));
      }
  jobopts.hmax = saved[0], jobopts.kmax = saved[1], jobopts.lmax = saved[2];
  return static_cast<int>(seen.size());
}

}  // namespace

void generate_pattern_reflections(int& status) {
  status = 0;
  // Copied before anything below computes a spacing.
  for (int k = 0; k < 6; ++k) refl_metric[static_cast<std::size_t>(k)] = cellmet.metric[k];
  int op_list[kMaxStoredOps];
  const int n_ops = absence_operator_list(op_list);
  jobopts.hmax = jobopts.kmax = jobopts.lmax = 100;

  const float lambda = datasets.wavelength;
  // Half the two-theta angle gives theta, and its sine over the wavelength, squared, gives the
  // ends of the rho range.
  float s1 = std::sin(patrange.first_tth() / 2.0f * kDegToRad) / lambda;
  float s2 = std::sin(patrange.last_tth() / 2.0f * kDegToRad) / lambda;
  reflcnt.rho_min = s1 * s1;
  reflcnt.rho_max = s2 * s2;
  // The spacing is 1 / (2 s), so s = 0.5 gives 1. An empty range prints 0 instead of dividing by
  // zero.
  float dres = reflcnt.rho_max > 0.0f ? 0.5f / std::sqrt(reflcnt.rho_max) : 0.0f;

  listing_line(kMargin + "*" + std::string(7, ' ') + "Generated reflections information" +
               std::string(10, ' ') + "*");
  listing_line(kMargin + "*" + std::string(50, ' ') + "*");
  box_value_line("rho min         = ", reflcnt.rho_min);
  box_value_line("rho max         = ", reflcnt.rho_max);
  box_value_line("d (resolution)  = ", dres);

  // Base 201 packing for indices from -100 to 100: 40401 is 201 squared, and 20200 = 100 * 201 +
  // 100 offsets k and l so they do not run into each other.
  const int packing[3] = {40401, 201, 20200};
  int kind = symblock.lattice >= 2 && symblock.lattice <= 7 ? symblock.lattice - 1 : 0;
  generate_reflections(packing, standard_lattice_conditions(), kind, n_ops, op_list, status);
  if (status < 0) return;
  const int n = reflcnt.nref;
  int needed[3] = {0, 0, 0};
  const int left_out = count_beyond_index_limit(standard_lattice_conditions(), kind, n_ops, op_list, needed);

  if (jobopts.reference_switch > 0) {
    // Must come before the sort, because the values it puts in column 9 are moved to column 14
    // when the sorted rows are written back.
    pair_reference_fcalc(status);
    if (status < 0) return;
  }

  // Sort by two-theta as 12-word records: h, k, l, overlap code, column 5,
  // columns 7, 8, 9, intensity, two-theta, multiplicity, FWHM.  Integer
  // words travel as bit copies.
  constexpr int w = 12;
  std::vector<float> rows(static_cast<std::size_t>(n) * w);
  auto bits = [](std::int32_t v) { return std::bit_cast<float>(v); };
  auto ibits = [](float v) { return std::bit_cast<std::int32_t>(v); };
  for (int r = 1; r <= n; ++r) {
    float* q = rows.data() + static_cast<std::size_t>(r - 1) * w;
    q[0] = bits(xrefl.i(r, 1));
    q[1] = bits(xrefl.i(r, 2));
    q[2] = bits(xrefl.i(r, 3));
    q[3] = bits(xrefl.i(r, 4));
    q[4] = bits(xrefl.i(r, 5));
    q[5] = xrefl.rv(r, 7);
    q[6] = xrefl.rv(r, 8);
    q[7] = xrefl.rv(r, 9);
    q[8] = xrefl.rv(r, 10);
    q[9] = xrefl.rv(r, 12);
    q[10] = bits(xrefl.i(r, 6));
    q[11] = xrefl.rv(r, 13);
  }
  // Column 10, counted from 1, is q[9], the two-theta.
  if (n > 1) sort_array_rows_by_column(rows, 1, n, w, 10);
  for (int r = 1; r <= n; ++r) {
    const float* q = rows.data() + static_cast<std::size_t>(r - 1) * w;
    xrefl.i(r, 1) = ibits(q[0]);
    xrefl.i(r, 2) = ibits(q[1]);
    xrefl.i(r, 3) = ibits(q[2]);
    xrefl.i(r, 4) = ibits(q[3]);
    xrefl.i(r, 5) = ibits(q[4]);
    xrefl.r(r, 7) = q[5];
    xrefl.r(r, 8) = q[6];
    // The reference value changes columns here, and column 9 is cleared for later use.
    xrefl.r(r, 14) = q[7];
    xrefl.r(r, 9) = 0.0f;
    xrefl.r(r, 10) = q[8];
    xrefl.r(r, 12) = q[9];
    xrefl.i(r, 6) = ibits(q[10]);
    xrefl.r(r, 13) = q[11];
  }

  // Largest indices over all equivalents of the accepted reflections.
  if (n > 0) {
    // The maxima held the generation limit until now; zeroing them first lets the loop find the
    // true largest indices. With no reflections they are left as they were.
    jobopts.hmax = jobopts.kmax = jobopts.lmax = 0;
    for (int r = 1; r <= n; ++r) {
      const int hkl[3] = {xrefl.i(r, 1), xrefl.i(r, 2), xrefl.i(r, 3)};
      for (int i = 1; i <= std::max(symblock.n_sym, 1); ++i) {
        int hp[3] = {hkl[0], hkl[1], hkl[2]};
        if (symblock.n_sym >= 1) times_rotation(hkl, i, hp);
        raise_max_indices(hp);
      }
    }
  }

  listing_line(kMargin + "*" + std::string(9, ' ') + "reflections nr. = " + ff::i(n, 8) +
               std::string(15, ' ') + "*");
  listing_line(kMargin + "*" + std::string(9, ' ') + "h k l (max)     = " + ff::i(jobopts.hmax, 4) +
               ff::i(jobopts.kmax, 4) + ff::i(jobopts.lmax, 4) + std::string(11, ' ') + "*");
  listing_line(kMargin + std::string(52, '*'));
  // A positive value is a count, and -1 means the box was too large to search. Either way this is
  // only a warning and the status stays good.
  if (left_out != 0) {
    // The generation stops at index 100: say what the range holds beyond it.
    const std::string reach = " |h| " + std::to_string(needed[0]) + ", |k| " + std::to_string(needed[1]) +
                              ", |l| " + std::to_string(needed[2]);
    std::string text = left_out > 0
                           ? std::to_string(left_out) + " reflections of the two-theta range are left out: their "
                                                        "indices exceed the generation limit of 100"
                           : "Reflections of the two-theta range are left out (too many to count): their "
                             "indices exceed the generation limit of 100";
    text += " (the range reaches" + reach + ").  Reduce the two-theta range.";
    report_warning(text);
  }
}

}  // namespace pulx
