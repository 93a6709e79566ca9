/*
 * Packs reflections-list records into code words for phasing, or into the separate arrays of
 * compactrefl, and unpacks the code words again. load_phase_reflections reads the records and
 * checks their E values, then fill_phase_table validates counts and indices and writes the table.
 * Packing and unpacking share the constants in phasecodes, so the limits must be set first and
 * must not change while words packed with them are in use.
 */
#include "phasing/phase_reflections.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "phasing/phase_blocks.h"
#include "store/reflection_list.h"
#include "store/typed_lists.h"
#include "store/words.h"

namespace pulx {

namespace {
// An E value read from the reflections list beyond this is damage, not a
// normalised amplitude.
constexpr float kLargestStoredE = 1000.0f;
}  // namespace

// Makes h, k and l digits of one number with room for both signs. Limits 2, 3, 4 give mk = 9, mh =
// 63, offset = 31 and code_offset = 157, so the shifted index runs from 0 for -2 -3 -4 to 314 for
// 2 3 4.
bool set_phase_index_limits(int hmax, int kmax, int lmax) {
  PhaseCodes& c = phasecodes;
  c.hmax = hmax;
  c.kmax = kmax;
  c.lmax = lmax;
  c.mk = 2 * lmax + 1;
  c.mh = (2 * kmax + 1) * c.mk;
  c.offset = kmax * c.mk + lmax;
  c.code_offset = hmax * c.mh + c.offset;
  return static_cast<std::int64_t>(2 * hmax + 1) * c.mh <= kCodeWordScale;
}

int phase_super_index(int h, int k, int l) { return h * phasecodes.mh + k * phasecodes.mk + l; }

// Plain division works because the shifted index is never negative. With limits 2, 3, 4, t = 205
// gives h = 3 - 2 = 1 and rest 16, then k = 1 - 3 = -2 and l = 7 - 4 = 3.
void decode_code_index(std::int64_t t, int& h, int& k, int& l) {
  const PhaseCodes& c = phasecodes;
  const int ti = static_cast<int>(t);
  h = ti / c.mh - c.hmax;
  const int rest = ti % c.mh;
  k = rest / c.mk - c.kmax;
  l = rest % c.mk - c.lmax;
}

void decode_super_index(int s, int& h, int& k, int& l) { decode_code_index(s + phasecodes.code_offset, h, k, l); }

// |E| in hundredths.  The loader refuses E values that are not numbers in
// range; the clamp keeps any other caller's value a defined int.
int e100_of(float e) {
  const double v = (static_cast<double>(e) + 0.005) * 100.0;
  // NaN needs its own test, as clamp would pass it on to the cast.
  return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1.0e8, 1.0e8));
}

std::int64_t make_code_word(int h, int k, int l, float e) {
  return (phase_super_index(h, k, l) + phasecodes.code_offset) + kCodeWordScale * e100_of(e);
}

void reflection_indices(int r, int& h, int& k, int& l) {
  decode_code_index(phasetab.code[r] % kCodeWordScale, h, k, l);
}

// Integer division removes the index part first; the E returned is the one rounded to hundredths,
// not the amplitude as it was read.
float reflection_e(int r) { return static_cast<float>(phasetab.code[r] / kCodeWordScale) / 100.0f; }

void split_reflection_word5(std::int32_t w, int& code, int& reference_phase, int& partial_phase) {
  // 163943 = 5 * 32768 + 3 * 32 + 7 splits into code 7, reference phase 3 and partial phase 5;
  // -163943 gives the same three values negated.
  const int m = w % 32768;  // remainders and quotients keep the sign of w
  code = m % 32;
  reference_phase = m / 32;
  partial_phase = w / 32768;
}

int fill_phase_table(int mode, int nr, int nw, bool partial,
                     std::span<const PhaseReflectionRecord> records) {
  const int n = static_cast<int>(records.size());
  // Also catches limits that load_phase_reflections has set without looking at the result.
  if (!set_phase_index_limits(phasecodes.hmax, phasecodes.kmax, phasecodes.lmax)) {
    report_error(fmt::format(" ****  error : index limits {} {} {} too large for the phase stage  ****",
                                   phasecodes.hmax, phasecodes.kmax, phasecodes.lmax));
    return -1;
  }
  if (nr > kMaxPhaseReflections) {
    report_error(fmt::format(
        " ****  error : {} reflections to phase, the phase stage holds at most {}  ****", nr,
        kMaxPhaseReflections));
    return -1;
  }
  if (nr < 0 || nr > n) {
    report_error(fmt::format(" ****  error : {} reflections to phase, the reflections list holds {}  ****",
                                   nr, n));
    return -1;
  }
  // An index beyond its limit would carry into the neighbouring digit and decode as another
  // reflection. Records that will not be used are checked too, before either table is changed.
  for (const PhaseReflectionRecord& rec : records)
    if (std::abs(rec.h) > phasecodes.hmax || std::abs(rec.k) > phasecodes.kmax || std::abs(rec.l) > phasecodes.lmax) {
      report_error(fmt::format(" ****  error : reflection {} {} {} lies beyond the index limits {} {} {} of the list  ****",
                               rec.h, rec.k, rec.l, phasecodes.hmax, phasecodes.kmax, phasecodes.lmax));
      return -1;
    }
  if (mode != 2) {
    phasetab.nr = nr;
    for (int r = 1; r <= nr; ++r) {
      const PhaseReflectionRecord& rec = records[r - 1];
      int code = 0, ref = 0, part = 0;
      split_reflection_word5(rec.word5, code, ref, part);
      phasetab.code[r] = make_code_word(rec.h, rec.k, rec.l, rec.e);
      phasetab.restriction[r] = code;
      phasetab.reference_phase[r] = ref;
      if (partial) {
        phasetab.partial_phase[r] = part;
        phasetab.partial_a[r] = rec.a;
        phasetab.partial_b[r] = rec.b;
      }
    }
    return 0;
  }
  // Compact mode: the strongest, then the weakest at the end of the list.
  const int weak = std::max(0, std::min(nw, n - nr));
  // The cap at n - nr keeps the strong and weak groups apart: with n = 10, nr = 8 and nw = 5 only
  // the last 2 records are taken as weak.
  reset_compactrefl();
  auto add = [](const PhaseReflectionRecord& rec) {
    int code = 0, ref = 0, part = 0;
    split_reflection_word5(rec.word5, code, ref, part);
    compactrefl.code.push_back(phase_super_index(rec.h, rec.k, rec.l) + phasecodes.code_offset);
    compactrefl.e.push_back(static_cast<float>(e100_of(rec.e)) / 100.0f);
    compactrefl.reference_phase.push_back(ref);
    compactrefl.restriction.push_back(code);
  };
  for (int r = 0; r < nr; ++r) add(records[r]);
  for (int r = n - weak; r < n; ++r) add(records[r]);
  return 0;
}

int load_phase_reflections(int mode, int nr) {
  int n = 0, nref = 0, n_weak = 0, pt_flag = 0;
  std::int32_t seed = 0;
  if (open_reflection_list(n, nref, n_weak, pt_flag, seed) != 0) return -1;
  set_phase_index_limits(reflhead.hmax, reflhead.kmax, reflhead.lmax);
  std::vector<PhaseReflectionRecord> records;
  records.reserve(static_cast<std::size_t>(std::max(0, n)));
  for (int i = 0; i < n; ++i) {
    ReflRecord rec{};
    if (next_reflection(rec) != 0) return -1;
    PhaseReflectionRecord p;
    p.h = rec.h;
    p.k = rec.k;
    p.l = rec.l;
    p.e = word_to_real(rec.w2);
    // Written as a negated comparison so that NaN, which fails any ordered comparison, is refused
    // too.
    if (!(std::fabs(p.e) <= kLargestStoredE)) {
      report_damaged_list(7, "a reflection's E value is not a number in range.");
      return -1;
    }
    p.a = rec.s1;
    p.b = rec.s2;
    p.word5 = rec.w5;
    records.push_back(p);
  }
  return fill_phase_table(mode, nr, n_weak, jobopts.fragment_flag != 0, records);
}

}  // namespace pulx
