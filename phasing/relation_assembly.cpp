/*
 * Turns the stored lists of phase invariants into the relation store of the phasing stage.
 * read_relation_sources loads the lists into three-word records, and assemble_relation_store
 * unpacks these and appends two-phase seminvariants, triplets and quartets in that order. With a
 * partial structure the seminvariants are left out and the triplets are re-estimated from its
 * phases first. Concentrations travel as integers in hundredths and phase shifts in steps of 15
 * degrees.
 */
#include "phasing/relation_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_relations.h"
#include "phasing/relation_records.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"

namespace pulx {

namespace {

constexpr int kMaxTwoPhase = 170;
constexpr int kMaxQuartetsExamined = 200;
// This is 0.60, tested against the value in the list, before the doubling for centrosymmetric
// groups.
constexpr int kMinNegativeValue = 60;
// In hundredths, the same bound as the 20.47 that limits re-estimated concentrations.
constexpr int kMaxValue = 2047;

// Reads list t into `records`, three words a record (the first three of a
// longer record), with its count in n and its second head count in c1.
// Returns -1 on a read failure.
int read_list(int t, std::vector<std::int32_t>& records, int& n, int& c1) {
  int s = 0, a = 0;
  invariant_list_words(t, s, a);
  int r = 0, c2 = 0, c3 = 0, c4 = 0;
  // The first call passes no slots and supplies the record count that sizes the buffer for the
  // second. Records lie a words apart in it; one with fewer than three words in use is padded with
  // zeros.
  if (read_invariant_list(-1, t, r, c1, c2, c3, c4, {}) != 0) return -1;
  std::vector<std::int32_t> slots(static_cast<std::size_t>(std::max(1, r)) * a);
  if (read_invariant_list(0, t, r, c1, c2, c3, c4, slots) != 0) return -1;
  records.assign(static_cast<std::size_t>(r) * 3, 0);
  for (int i = 0; i < r; ++i)
    for (int w = 0; w < std::min(s, 3); ++w)
      records[static_cast<std::size_t>(3 * i + w)] = slots[static_cast<std::size_t>(a * i + w)];
  n = r;
  return 0;
}

int clamp_value(int v) { return std::clamp(v, -kMaxValue, kMaxValue); }

// The remainder in C++ takes the sign of the dividend; this one gives 330 for -30 modulo 360.
int positive_mod(int a, int m) { return ((a % m) + m) % m; }

struct Triplet {
  int r1, r2, r3, value, shift;
};

Triplet split_triplet(std::int32_t w1, std::int32_t w2) {
  Triplet t{};
  int c = 0;
  unpack_relation_word(w1, t.r1, t.r2, c);
  unpack_relation_word(w2, t.r3, t.value, t.shift);
  return t;
}

// A negative number stands for the Friedel opposite, whose phase has the opposite sign.
float partial_phase_signed(int r) {
  const float p = static_cast<float>(phasetab.partial_phase[std::abs(r)]);
  return r < 0 ? -p : p;
}

float reference_phase_signed(int r) {
  const float p = static_cast<float>(phasetab.reference_phase[std::abs(r)]);
  return r < 0 ? -p : p;
}

// The result lies above 0 and up to 360: a zero phase is returned as 360, as for phi and dphi
// below.
float phase_mod_360(float phi) {
  float p = std::fmod(phi, 360.0f);
  if (p < 0.0f) p += 360.0f;
  return p == 0.0f ? 360.0f : p;
}

// Re-estimates every triplet from the partial-structure phases and returns
// the scale sum(kappa) / sum(kappa0).
float reestimate_from_partial_structure(std::vector<Triplet>& triplets, const AssemblyControls& ctl) {
  const float rad = consts.deg_to_rad;
  double sum_k0 = 0.0, sum_k = 0.0, fom1 = 0.0, fom2 = 0.0;
  for (Triplet& t : triplets) {
    const int v = clamp_value(ctl.centric ? 2 * t.value : t.value);
    const float kappa0 = static_cast<float>(v) / 100.0f;
    const float phi_p = phase_mod_360(partial_phase_signed(t.r1) + partial_phase_signed(t.r2) +
                                      partial_phase_signed(t.r3) + 15.0f * static_cast<float>(t.shift));
    float product = 1.0f;
    for (int r : {t.r1, t.r2, t.r3}) {
      const int a = std::abs(r);
      product *= bessel_ratio(2.0f * phasetab.partial_a[a] * phasetab.partial_b[a]);
    }
    const float q = 0.5f * inverse_bessel_ratio(product);
    // Adds two vectors: the list's estimate kappa0 along phase 0 and the partial structure's q
    // along phi_p. With kappa0 = 1, q = 1 and phi_p = 90 the sum is (1, 1), so kappa is 1.41 and
    // phi 45 degrees.
    const float x = q * std::cos(phi_p * rad) + kappa0;
    const float y = q * std::sin(phi_p * rad);
    const float kappa = std::clamp(std::sqrt(x * x + y * y), 0.01f, 20.47f);
    const float phi_deg = std::round(std::atan2(y, x) * consts.rad_to_deg);
    int phi = (static_cast<int>(phi_deg) + 3600) % 360;
    if (phi == 0) phi = 360;
    // The new shift absorbs the expected phase, so that the phase sum plus shift is again expected
    // near 0. An old shift of 0 with phi = 45 gives dphi = 315 and a shift of 21; dphi is cut down
    // to a multiple of 15.
    int dphi = positive_mod(15 * t.shift - phi, 360);
    if (dphi == 0) dphi = 360;
    // The reference check below needs the shift from before the update.
    const int old_shift = t.shift;
    t.value = static_cast<int>(100.0f * kappa);
    t.shift = dphi / 15;
    sum_k0 += kappa0;
    sum_k += kappa;
    if (ctl.reference) {
      const float phi_t = phase_mod_360(static_cast<float>(phasetab.reference_phase[std::abs(t.r1)]) +
                                        reference_phase_signed(t.r2) + reference_phase_signed(t.r3) +
                                        15.0f * static_cast<float>(old_shift));
      fom1 += kappa0 * std::cos(phi_t * rad);
      fom2 += kappa * std::cos(std::fabs(phi_t - static_cast<float>(phi)) * rad);
    }
  }
  const float scale = sum_k0 > 0.0 ? static_cast<float>(sum_k / sum_k0) : 1.0f;
  if (ctl.reference && ctl.print_level >= 1) {
    const double f1 = sum_k0 > 0.0 ? fom1 / sum_k0 : 0.0;
    const double f2 = sum_k > 0.0 ? fom2 / sum_k : 0.0;
    listing_line("  scale  " + ff::f(scale, 8, 2) + "  fom1(k) =" + ff::f(f1, 8, 3) + " fom2(alfa3) =" +
                 ff::f(f2, 8, 3));
  }
  // The caller divides by the scale, so a sum that is not positive must give 1.
  return scale > 0.0f ? scale : 1.0f;
}

}  // namespace

int read_relation_sources(const AssemblyControls& controls, RelationSources& src) {
  src = RelationSources{};
  int c1 = 0;
  if (!controls.partial && store_entry(23).present()) {
    if (read_list(23, src.two_phase, src.n_two_phase, c1) != 0) return -1;
    src.two_phase_present = true;
  }
  int n8 = 0;
  // List 8 is needed: unlike the others it is read without asking whether it is present, and a
  // failure ends the set-up. Its second head count limits the positive triplets, and records
  // beyond that count are cut off.
  if (read_list(8, src.positive, n8, c1) != 0) return -1;
  src.n_positive = std::clamp(c1, 0, n8);
  src.positive.resize(static_cast<std::size_t>(src.n_positive) * 3);
  if (controls.negative_triplets && store_entry(10).present()) {
    if (read_list(10, src.negative, src.n_negative, c1) != 0) return -1;
    src.negative_present = true;
  }
  if (controls.negative_quartets && store_entry(20).present()) {
    if (read_list(20, src.quartets, src.n_quartets, c1) != 0) return -1;
    src.quartets_present = true;
  }
  return 0;
}

int assemble_relation_store(const RelationSources& src, const AssemblyControls& ctl) {
  clear_relation_store();

  // Two-phase seminvariants, in list order down to the first weak one.
  if (!ctl.partial && src.two_phase_present) {
    const int n = std::min(src.n_two_phase, kMaxTwoPhase);
    const int threshold = static_cast<int>(100.0f * ctl.two_phase_threshold);
    if (ctl.print_level >= 1 && n != 0)
      listing_line("  list of  two phase seminvariants with /alpha/ greater than " +
                   ff::f(ctl.two_phase_threshold, 6, 2));
    for (int i = 0; i < n; ++i) {
      int r1 = 0, r2 = 0, c = 0, a = 0, value = 0, shift = 0;
      unpack_relation_word(src.two_phase[static_cast<std::size_t>(3 * i)], r1, r2, c);
      unpack_relation_word(src.two_phase[static_cast<std::size_t>(3 * i + 1)], a, value, shift);
      // Stopping here relies on the list running from strong to weak. A threshold of 1.5 is
      // compared as 150.
      if (value < threshold) break;
      value = std::min(value, 600);
      if (!append_two_phase_seminvariant(r1, r2, value, shift)) break;
      if (ctl.print_level >= 1)
        listing_line(ff::i(relstore.n_seminvariants, 6) + ff::i(r1, 6) + ff::i(r2, 6) + "  arg=" +
                     ff::f(static_cast<float>(value) / 100.0f, 6, 2) + "  dshift=" + ff::i(shift, 3));
    }
    if (relstore.n_seminvariants > 0) {
      listing_line(ff::i(relstore.n_seminvariants, 6) + "  Two-phase structure seminvariants (with alpha" +
                   " greater than " + ff::f(ctl.two_phase_threshold, 6, 2) + " )");
      listing_line("are used in active way");
    }
  }

  // Positive triplets, then the stronger negative ones.
  std::vector<Triplet> triplets;
  triplets.reserve(static_cast<std::size_t>(std::min(src.n_positive + src.n_negative, kMaxPhaseTriplets)));
  int dropped = 0;
  for (int i = 0; i < src.n_positive; ++i) {
    if (static_cast<int>(triplets.size()) >= kMaxPhaseTriplets) {
      // Counting goes on after the limit so that the warning can give the full number. Positive
      // triplets are taken first, so when space runs out the negative ones lose their places
      // first.
      ++dropped;
      continue;
    }
    triplets.push_back(split_triplet(src.positive[static_cast<std::size_t>(3 * i)],
                                     src.positive[static_cast<std::size_t>(3 * i + 1)]));
  }
  if (ctl.negative_triplets && src.negative_present) {
    for (int i = 0; i < src.n_negative; ++i) {
      Triplet t = split_triplet(src.negative[static_cast<std::size_t>(3 * i)],
                                src.negative[static_cast<std::size_t>(3 * i + 1)]);
      if (t.value < kMinNegativeValue) continue;
      if (static_cast<int>(triplets.size()) >= kMaxPhaseTriplets) {
        ++dropped;
        continue;
      }
      t.value = -t.value;
      // Twelve steps of 15 degrees are half a turn, and 24 a full one: a shift of 20 becomes 8.
      t.shift = (t.shift + 12) % 24;
      triplets.push_back(t);
    }
  }
  if (dropped > 0)
    report_warning(" ****  warning : " + std::to_string(dropped) + " triplets are not used: the phase stage holds at most " +
                   std::to_string(kMaxPhaseTriplets) + "  ****");

  float scale = 1.0f;
  // All triplets have to be gathered before this call, because the scale is a ratio of sums over
  // the whole set.
  if (ctl.partial) scale = reestimate_from_partial_structure(triplets, ctl);

  for (const Triplet& t : triplets) {
    int value = t.value;
    if (!ctl.partial) {
      // Doubling comes before the clamp: 1200 becomes 2400 and is held at 2047. Re-estimated
      // values skip this step because the doubling already went into their kappa0.
      value = clamp_value(ctl.centric ? 2 * value : value);
    } else {
      // Dividing by the scale brings the concentrations back to the overall level of the list: a
      // value of 250 with scale 1.25 becomes 200.
      const float kappa = std::clamp(static_cast<float>(value) / 100.0f / scale, 0.01f, 20.47f);
      value = static_cast<int>(100.0f * kappa);
    }
    if (!append_triplet(t.r1, t.r2, t.r3, value, t.shift)) break;
  }

  if (ctl.negative_quartets && src.quartets_present) {
    const int n = std::min(src.n_quartets, kMaxQuartetsExamined);
    for (int i = 0; i < n; ++i) {
      int r1 = 0, r2 = 0, r3 = 0, r4 = 0, a = 0, value = 0, shift = 0, c = 0;
      unpack_relation_word(src.quartets[static_cast<std::size_t>(3 * i)], r1, r2, c);
      unpack_relation_word(src.quartets[static_cast<std::size_t>(3 * i + 1)], r3, r4, c);
      unpack_relation_word(src.quartets[static_cast<std::size_t>(3 * i + 2)], a, value, shift);
      // Weak quartets are passed over but still count towards the number examined. In a
      // centrosymmetric group a value of 70 passes and is stored as -140.
      if (value < kMinNegativeValue) continue;
      value = -clamp_value(ctl.centric ? 2 * value : value);
      if (!append_quartet(r1, r2, r3, r4, value, (shift + 12) % 24)) break;
    }
  }

  if (ctl.print_level >= 2) {
    listing_line(" num.tot.  num.sigma2.  num.quar.  num.seminvariants ");
    listing_line(ff::i(relstore.n_relations, 5) + " " + ff::i(relstore.n_triplets, 5) + " " +
                 ff::i(relstore.n_quartets, 5) + " " + ff::i(relstore.n_seminvariants, 5) + " " +
                 ff::i(relstore.length, 5) + ff::i(phasetab.nr, 10));
  }
  return 0;
}

}  // namespace pulx
