/*
 * Scores each phase trial, keeps the best sets in a table of limited size, and finally ranks,
 * lists and records them. trial_figures_of_merit turns the trial's phases into raw figures, maps
 * them to values where larger is better, and joins two of them in cfom; the set then takes a free
 * slot, replaces the worst one, or is dropped as zero or equivalent. The state lives in fomstate
 * and in the slot arrays here, and trial 1 resets it, so a run has to start there.
 * rank_and_store_phase_sets comes after the last trial and works on copies of the table rows.
 */
#include "phasing/figures_of_merit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "fourier/rerun_generators.h"
#include "phasing/phase_blocks.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"
#include "store/typed_lists.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Indexes fg and the min and max arrays of fomstate. The first fifteen are also the columns of the
// trial listing, so their order must match its headings.
enum Figure {
  kMabs = 0,
  kNalf1 = 1,  // .. 4
  kSs1 = 5,
  kSs2 = 6,
  kNqu = 7,
  kNtr = 8,
  kNps0 = 9,  // .. 12
  kEntr = 13,
  kEnqu = 14,
  kRawAlcomb = 15,
  kRxy = 16,
  kAlcomb = 17,
  kPscomb = 18,
  kCphase = 19,
  kCfom = 20,
};

// Indexes a table row. The first ten values go to the store with the set; kDRxy is kept in memory
// only, and write_set puts 0 in its place.
enum Descriptor {
  kDMabs = 0,
  kDAlcomb,
  kDPscomb,
  kDCphase,
  kDCfom,
  kDNund,
  kDError,
  kDWError,
  kDAngle,
  kDTrial,
  kDRxy,
};

// Phases and capped weights of one slot, with reflection r at index r - 1, unlike trial.t and
// trial.w, which count from 1.
struct SlotPhases {
  std::vector<int> t;
  std::vector<float> w;
};

// The module state of the table beyond fomstate: the capacity, the slots
// that hold a set, and the phases of every slot (for the equivalence test).
int capacity = 10;
// Slot numbers start at 1, hence the extra element.
std::vector<SlotPhases> slot_phases(ix(kPhaseSetSlots) + 1);
std::vector<int> reference_slots;

bool centric_group() { return symblock.centric >= 1; }

// The three relation words of each record of an invariant list.
int read_records(int type, std::vector<std::array<std::int32_t, 3>>& out) {
  out.clear();
  if (!store_entry(type).present()) return 0;
  int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  if (read_invariant_list(-1, type, n, c1, c2, c3, c4, {}) != 0) return -1;
  if (n <= 0) return 0;
  int s = 0, a = 0;
  invariant_list_words(type, s, a);
  std::vector<std::int32_t> words(ix(a * n + a), 0);
  if (read_invariant_list(0, type, n, c1, c2, c3, c4, words) != 0) return -1;
  // No more than the first 500 records of a list take part in the scoring.
  const int kept = std::min(n, 500);
  for (int i = 0; i < kept; ++i)
    out.push_back({words[ix(a * i)], words[ix(a * i + 1)], words[ix(a * i + 2)]});
  return 0;
}

// Phase of a triplet record (list 10 or 11) with the trial's phases:
// r1 as stored, the others with their signs; K = |value| / 100.  false when
// a reflection has no phase.
bool triplet_phase(const std::array<std::int32_t, 3>& rec, int& phi, float& k) {
  int r1 = 0, s2r2 = 0, c1 = 0, ms3r3 = 0, g100 = 0, shift = 0;
  unpack_relation_word(rec[0], r1, s2r2, c1);
  unpack_relation_word(rec[1], ms3r3, g100, shift);
  const int nr = phasetab.nr;
  for (int r : {r1, s2r2, ms3r3})
    if (std::abs(r) < 1 || std::abs(r) > nr || trial.t[ix(std::abs(r))] == 0) return false;
  phi = trial.t[ix(std::abs(r1))] + (s2r2 < 0 ? -1 : 1) * trial.t[ix(std::abs(s2r2))] +
        (ms3r3 < 0 ? -1 : 1) * trial.t[ix(std::abs(ms3r3))] + 15 * shift;
  k = std::fabs(static_cast<float>(g100)) / 100.0f;
  return true;
}

// A quartet record (lists 20, 21): the four reflections in words 1 and 2,
// each with its sign (the first one too: unlike a triplet record, a quartet
// record may store its first reflection as the Friedel opposite), value and
// shift in word 3.
bool quartet_phase(const std::array<std::int32_t, 3>& rec, int& phi, float& k) {
  int r1 = 0, r2 = 0, c1 = 0, r3 = 0, r4 = 0, c2 = 0, a3 = 0, value = 0, shift = 0;
  unpack_relation_word(rec[0], r1, r2, c1);
  unpack_relation_word(rec[1], r3, r4, c2);
  unpack_relation_word(rec[2], a3, value, shift);
  const int nr = phasetab.nr;
  for (int r : {r1, r2, r3, r4})
    if (std::abs(r) < 1 || std::abs(r) > nr || trial.t[ix(std::abs(r))] == 0) return false;
  phi = 15 * shift;
  for (int r : {r1, r2, r3, r4}) phi += (r < 0 ? -1 : 1) * trial.t[ix(std::abs(r))];
  k = std::fabs(static_cast<float>(value)) / 100.0f;
  return true;
}

// Floats go into the store's integer words with their bit pattern unchanged; they are not rounded
// to integers.
std::int32_t bits(float v) { return std::bit_cast<std::int32_t>(v); }

// Expects table[slot] to be filled already. It caps the weights in trial.w itself, so the running
// trial sees them limited to 1 afterwards, and it forces the phase codes into 0 to 360.
int write_set(int slot) {
  const int nr = phasetab.nr;
  const auto& d = fomstate.table[ix(slot)];
  std::vector<std::int32_t> desc(11, 0);
  for (int i = 0; i < 10; ++i) desc[ix(i)] = bits(d[ix(i)]);
  desc[10] = bits(0.0f);
  std::vector<float> w(ix(nr));
  std::vector<std::int32_t> codes(ix(nr));
  for (int r = 1; r <= nr; ++r) {
    trial.w[ix(r)] = std::min(trial.w[ix(r)], 1.0f);
    w[ix(r - 1)] = trial.w[ix(r)];
    codes[ix(r - 1)] = std::clamp(trial.t[ix(r)], 0, 360);
  }
  return put_phase_set(slot, desc, w, codes);
}

void update_min_max(int i, float v) {
  fomstate.min[ix(i)] = std::min(fomstate.min[ix(i)], v);
  fomstate.max[ix(i)] = std::max(fomstate.max[ix(i)], v);
}

}  // namespace

// Maps the raw figure, best at 1 or below, to the range 0 to 1: raw 2 gives exp(-1) = 0.368. The
// cut at 87 returns zero before the exponential leaves the normal float range.
float alcomb_transform(float raw) {
  if (raw <= 1.0f) return 1.0f;
  const double u = std::pow(static_cast<double>(raw) - 1.0, 1.5);
  return u > 87.0 ? 0.0f : static_cast<float>(std::exp(-u));
}

// Without psi-zero groups the raw figure arrives as 0, and the result is 0 so that a missing
// figure does not look perfect. With groups, raw 1.5 gives exp(-0.354) = 0.702.
float pscomb_transform(float raw, bool psizero_groups) {
  if (raw <= 1.0f) return psizero_groups ? 1.0f : 0.0f;
  return static_cast<float>(std::exp(-std::pow(static_cast<double>(raw) - 1.0, 1.5)));
}

// Here a larger raw value is better: 1 and above give 1, and raw -1 gives exp(-2.83) = 0.059,
// still positive. With no negative invariants, or with a raw value of practically zero, the input
// is handed back unchanged.
float cphase_transform(float raw, bool negative_invariants) {
  if (!negative_invariants || std::fabs(raw) < 0.00001f) return raw;
  if (raw >= 1.0f) return 1.0f;
  return static_cast<float>(std::exp(-std::pow(1.0 - static_cast<double>(raw), 1.5)));
}

// The cap applies to the reported value; the ranking key takes the uncapped one, so sets above
// 0.999 can still be told apart.
float combined_figure(float alcomb, float wn, float cphase) {
  return std::min(0.999f, uncapped_combined_figure(alcomb, wn, cphase));
}

// A mean with weight 1 for alcomb and wn for cphase: 0.8 and 0.5 with wn = 0.6 give 1.1 / 1.6 =
// 0.6875. With wn = 0 only alcomb counts.
float uncapped_combined_figure(float alcomb, float wn, float cphase) { return (alcomb + wn * cphase) / (1.0f + wn); }

// Raw alcomb is compared the other way round because smaller raw values are better; it separates
// sets whose transformed value is already 1. The trial number comes last, so sets with equal
// figures are ordered by the earlier trial.
bool ranks_before(const SetRankKey& a, const SetRankKey& b) {
  if (a.cfom != b.cfom) return a.cfom > b.cfom;
  if (a.alcomb != b.alcomb) return a.alcomb > b.alcomb;
  if (a.cphase != b.cphase) return a.cphase > b.cphase;
  if (a.raw_alcomb != b.raw_alcomb) return a.raw_alcomb < b.raw_alcomb;
  if (a.raw_cphase != b.raw_cphase) return a.raw_cphase > b.raw_cphase;
  return a.trial < b.trial;
}

// A reflection agrees when its phases differ by no more than 3 degrees, either directly or after
// negating one: 90 and 270 agree because 360 - 90 = 270. Reflections with a weight of 0.01 or less
// in either set are skipped, and if none is left to compare the sets count as equivalent.
bool equivalent_sets(const std::vector<int>& t1, const std::vector<float>& w1, const std::vector<int>& t2,
                     const std::vector<float>& w2, const std::vector<int>& seminvariants) {
  for (int r : seminvariants) {
    const std::size_t i = ix(r - 1);
    if (i >= t1.size() || i >= t2.size() || w1[i] <= 0.01f || w2[i] <= 0.01f) continue;
    if (folded_difference(360 - t1[i], t2[i]) > 3 && folded_difference(t1[i], t2[i]) > 3) return false;
  }
  return true;
}

void set_stored_sets_capacity(int c) { capacity = c; }
int stored_sets_capacity() { return capacity; }
// slots_used runs past the capacity once new sets start to replace stored ones, so it has to be
// limited here.
int stored_sets_filled() { return std::min(fomstate.slots_used, capacity); }

// Returns cfom whether or not the set was stored, so the result says nothing about a slot. An
// unscored trial has cfom 0 and skips the figure block, but still passes through the slot logic.
float trial_figures_of_merit(const PhaseDirectives&, int trial_no, const TrialFigures& fig) {
  FomState& f = fomstate;
  TrialSetup& ts = trialsetup;
  const int nr = phasetab.nr;
  // The first trial starts a new run: the extremes get start values that any real figure replaces,
  // and the invariant lists are read here for the later trials to reuse.
  if (trial_no < 2) {
    f.slots_used = 0;
    f.lowest_cfom = 9.0f;
    f.progress_max = -1e20f;
    f.largest_cfom = -1e20f;
    f.min.fill(1e20f);
    f.max.fill(-1e20f);
    reference_slots.clear();
    ts.sets_stored = ts.equivalent_rejected = ts.zero_rejected = 0;
    // A stored list that cannot be read has been reported; the trials
    // are not scored without it (the phasing ends in error).
    f.lists_unreadable = 0;
    for (auto [type, records] : {std::pair{20, &f.negative_quartets}, std::pair{21, &f.enantio_quartets},
                                 std::pair{11, &f.enantio_triplets}, std::pair{10, &f.negative_triplets}})
      if (read_records(type, *records) != 0) f.lists_unreadable = 1;
    f.n_enantio_invariants = static_cast<int>(f.enantio_triplets.size() + f.enantio_quartets.size());
  }
  std::array<float, 11> desc{};
  SetRankKey key;
  key.trial = trial_no;
  float cfom = 0.0f;
  std::array<float, 21> fg{};
  float angle = 0.0f;
  if (fig.scored) {
    // Alpha figures.
    std::array<float, 5> nalf = fig.nalf;
    nalf[4] /= 0.968f;
    nalf[1] /= 0.798f;
    // The mean of four parts. Negative inputs are set to 0 before the root, which would otherwise
    // give NaN; nalf[1] enters without a root.
    const float raw_alcomb = 0.25f * (std::sqrt(std::max(0.0f, nalf[4])) + std::sqrt(std::max(0.0f, nalf[3])) +
                                      std::sqrt(std::max(0.0f, nalf[2])) + nalf[1]);
    // Negative invariants.
    double num_q = 0, den_q = 0, num_t = 0, den_t = 0, sum_k = 0;
    int used = 0;
    for (const auto& rec : f.negative_quartets) {
      int phi = 0;
      float k = 0.0f;
      if (!quartet_phase(rec, phi, k)) continue;
      // The cosine is subtracted, so phase sums near 180 degrees raise the figure: with k = 1.5,
      // phi = 180 adds 1.5 and phi = 0 takes 1.5 away. den_q collects the amount this sum is
      // measured against.
      num_q -= k * cos_degrees(phi);
      den_q += k * bessel_ratio(k);
      sum_k += k;
      ++used;
    }
    for (const auto& rec : f.negative_triplets) {
      int phi = 0;
      float k = 0.0f;
      if (!triplet_phase(rec, phi, k)) continue;
      num_t -= k * cos_degrees(phi);
      den_t += k * bessel_ratio(k);
      sum_k += k;
      ++used;
    }
    const float nqu = den_q >= 0.00001 ? static_cast<float>(num_q / den_q) : 0.0f;
    const float ntr = den_t >= 0.00001 ? static_cast<float>(num_t / den_t) : 0.0f;
    // Quartets and triplets are pooled before dividing, so the larger denominator weighs more than
    // it would in a plain mean of nqu and ntr.
    const float raw_cphase = den_q + den_t > 0.00001 ? static_cast<float>((num_q + num_t) / (den_q + den_t)) : 0.0f;
    // The weight of cphase comes from the mean k and is 0 when no record could be used, which
    // leaves cfom to alcomb alone.
    const float wn = used > 0 ? std::sqrt(std::max(0.0f, bessel_ratio(static_cast<float>(sum_k / used)))) : 0.0f;
    // Psi-zero figures.
    std::array<float, 4> nps{};
    float raw_pscomb = 0.0f;
    const PsiEData& pe = psiedata;
    const bool groups = !pe.groups.empty();
    if (groups) {
      const float x = ts.concentration;
      const float g = centric_group() ? x : 2.0f * x;
      const float c = centric_group() ? 0.798f : 0.886f;
      double s3 = 0, s2 = 0, s1 = 0, sobs = 0, sexp = 0;
      for (const PsiZeroGroup& grp : pe.groups) {
        double cc = 0, cs = 0, q = 0;
        for (int i = grp.first; i <= grp.last; ++i) {
          // Both ends of the group's range are included. An entry holds two signed reflections and
          // a shift in steps of 15 degrees.
          const auto& w = pe.psizero_words[ix(i)];
          const int j = std::abs(w[0]), k = std::abs(w[1]);
          if (j < 1 || j > nr || k < 1 || k > nr || trial.t[ix(j)] == 0 || trial.t[ix(k)] == 0) continue;
          // compactrefl.e counts from 0 while the reflection numbers count from 1.
          const double gr = g * compactrefl.e[ix(j - 1)] * compactrefl.e[ix(k - 1)];
          const int phi = (w[0] < 0 ? -1 : 1) * trial.t[ix(j)] + (w[1] < 0 ? -1 : 1) * trial.t[ix(k)] + 15 * w[2];
          cc += gr * cos_degrees(phi);
          cs += gr * sin_degrees(phi);
          q += gr * gr;
        }
        // robs is the length of the vector sum, rexp the root mean square length for random
        // phases. Terms 3 and 4 give rexp = 5: in phase, robs is 7 and the ratio 1.4; at right
        // angles the ratio is 1.
        const double robs = std::hypot(cc, cs), rexp = std::sqrt(q);
        // A group without usable terms gets ratio 0 but still counts in p, so it adds c * c to s3
        // and 1 to s2.
        const double ratio = rexp > 0.0001 ? robs / rexp : 0.0;
        s3 += (ratio - c) * (ratio - c);
        s2 += std::fabs(ratio * ratio - 1.0);
        s1 += ratio * ratio;
        sobs += robs;
        sexp += rexp;
      }
      const double p = static_cast<double>(pe.groups.size());
      nps[3] = static_cast<float>(s3 / p / 0.215);
      nps[2] = static_cast<float>(s2 / p / 0.736);
      nps[1] = static_cast<float>(s1 / p);
      nps[0] = std::fabs(sexp) > 0.0001 ? static_cast<float>(sobs / (0.886 * sexp)) : 0.0f;
      if (fig.mabs > 0.0001f)
        raw_pscomb = 0.25f * (std::sqrt(nps[3]) + std::sqrt(nps[2]) + std::sqrt(nps[1]) + nps[0]) / fig.mabs;
    }
    // Enantiomorph-sensitive figures.
    float entr = 0.0f, enqu = 0.0f;
    // In a centric group these figures and the angle stay 0, which the final listing takes as no
    // estimate.
    if (!centric_group()) {
      double st = 0, sq = 0;
      int nt = 0, nq = 0;
      for (const auto& rec : f.enantio_triplets) {
        int phi = 0;
        float k = 0.0f;
        if (!triplet_phase(rec, phi, k)) continue;
        st += std::fabs(sin_degrees(phi));
        ++nt;
      }
      for (const auto& rec : f.enantio_quartets) {
        int phi = 0;
        float k = 0.0f;
        if (!quartet_phase(rec, phi, k)) continue;
        sq += std::fabs(sin_degrees(phi));
        ++nq;
      }
      if (nt > 0) entr = static_cast<float>(st / nt);
      if (nq > 0) enqu = static_cast<float>(sq / nq);
      // The angle whose sine equals the mean of |sin phi|: a mean of 0.5 gives 30 degrees. The
      // limit at 1 keeps rounding from pushing the argument of asin out of its domain.
      if (nt + nq > 0) angle = static_cast<float>(std::asin(std::min(1.0, (st + sq) / (nt + nq))) * 180.0 / M_PI);
    }
    fg[kMabs] = fig.mabs;
    for (int i = 1; i <= 4; ++i) fg[ix(i)] = nalf[ix(i)];
    fg[kNqu] = nqu;
    fg[kNtr] = ntr;
    for (int i = 0; i < 4; ++i) fg[ix(kNps0 + i)] = nps[ix(i)];
    fg[kEntr] = entr;
    fg[kEnqu] = enqu;
    fg[kRawAlcomb] = raw_alcomb;
    fg[kRxy] = fig.rxy;
    for (int i = 0; i <= kRxy; ++i) update_min_max(i, fg[ix(i)]);
    const float alcomb = alcomb_transform(raw_alcomb);
    // pscomb is stored and listed but does not enter cfom or the ranking key.
    const float pscomb = pscomb_transform(raw_pscomb, groups);
    const bool negatives = !f.negative_quartets.empty() || !f.negative_triplets.empty();
    const float cphase = cphase_transform(raw_cphase, negatives);
    cfom = combined_figure(alcomb, wn, cphase);
    key = {uncapped_combined_figure(alcomb, wn, cphase), alcomb, cphase, raw_alcomb, raw_cphase, trial_no};
    update_min_max(kAlcomb, alcomb);
    update_min_max(kPscomb, pscomb);
    update_min_max(kCphase, cphase);
    update_min_max(kCfom, cfom);
    f.largest_cfom = std::max(f.largest_cfom, cfom);
    desc[kDMabs] = fig.mabs;
    desc[kDAlcomb] = alcomb;
    desc[kDPscomb] = pscomb;
    desc[kDCphase] = cphase;
    desc[kDCfom] = cfom;
  }
  desc[kDNund] = static_cast<float>(fig.n_undetermined);
  desc[kDError] = fig.mean_error;
  desc[kDWError] = fig.weighted_error;
  desc[kDAngle] = angle;
  desc[kDTrial] = static_cast<float>(trial_no);
  desc[kDRxy] = fig.rxy;
  for (int i = 0; i <= kRxy; ++i) {
    if (f.min[ix(i)] > 1e19f) f.min[ix(i)] = 0.0f;
    if (f.max[ix(i)] < -1e19f) f.max[ix(i)] = 0.0f;
  }
  if (phaseopts.print_all) {
    listing_blank();
    listing_blank();
    listing_blank();
    listing_line(std::string(30, ' ') + "++++++++++  figures  of  merit  ++++++++++");
    std::string head = "      ";
    for (const char* t : {"mabs ", " nalf(1)", " nalf(2)", " nalf(3)", " nalf(4)", "    ss1 ", "    ss2 ", "    nqu ",
                          "    ntr ", "  nps(0)", "  nps(1)", "  nps(2)", "  nps(3)", "   entr ", "   enqu "})
      head += t;
    listing_line(head);
    std::string mn = " min  ", mx = " max  ", row = " trial" + ff::i(trial_no, 4);
    for (int i = 0; i < 15; ++i) {
      mn += ff::f(f.min[ix(i)], 8, 3);
      mx += ff::f(f.max[ix(i)], 8, 3);
      row += ff::f(fg[ix(i)], 8, 3);
    }
    listing_line(mn);
    listing_line(mx);
    listing_line(row);
  }

  // Progress.
  ++f.slots_used;
  ++ts.sets_stored;
  // Trials numbered above the planned total do not raise the progress maximum.
  if (trial_no <= ts.total_trials) f.progress_max = std::max(f.progress_max, cfom);
  trial_progress_line(trial_no, ts.total_trials, cfom, f.progress_max);

  // The place in the table.
  int slot = 0;
  if (ts.reference_mode == 1) {
    // The reference sets take the slots after the capacity.
    --f.slots_used;
    slot = ++f.reference_slot;
  } else if (f.slots_used > capacity) {
    {
      // Finds the worst stored set: the choice moves on to j whenever the current one ranks before
      // j.
      int lowest = 1;
      for (int j = 2; j <= capacity; ++j)
        if (ranks_before(f.keys[ix(lowest)], f.keys[ix(j)])) lowest = j;
      // A newcomer has to beat the worst set by the full key, so equal cfom values are still
      // decided. A capacity below 1 leaves no slot to replace.
      if (capacity < 1 || ranks_before(f.keys[ix(lowest)], key)) {
        --f.slots_used;
        if (cfom < 0.01f) ++ts.zero_rejected;
        return cfom;
      }
      slot = lowest;
    }
  } else {
    slot = f.slots_used;
    if (slot == 1) f.lowest_cfom = 9.0f;
    f.lowest_cfom = std::min(f.lowest_cfom, cfom);
    // Trial 1 is exempt and keeps its slot even with a zero cfom; later sets give theirs back.
    if (trial_no > 1 && cfom < 0.01f) {
      --f.slots_used;
      ++ts.zero_rejected;
      return cfom;
    }
  }
  // reference_slot is raised above without a limit, so the range is checked before the slot arrays
  // are indexed.
  if (slot < 1 || slot > kPhaseSetSlots) return cfom;
  std::vector<int> t(ix(nr));
  std::vector<float> w(ix(nr));
  for (int r = 1; r <= nr; ++r) {
    t[ix(r - 1)] = trial.t[ix(r)];
    w[ix(r - 1)] = std::min(trial.w[ix(r)], 1.0f);
  }
  const std::vector<int>& sem = phaseopts.one_phase_seminvariants;
  if (ts.reference_mode == 0 && phaseopts.n_one_phase_seminvariants > 0) {
    const std::vector<int> used(sem.begin(), sem.begin() + std::min<std::size_t>(sem.size(), ix(phaseopts.n_one_phase_seminvariants)));
    // slots_used already includes the new set, so one less leaves it out; once the table is full,
    // the capacity is the limit.
    const int last = std::min(f.slots_used - 1, capacity);
    for (int j = 1; j <= last; ++j) {
      const auto& sj = f.table[ix(j)];
      // The cheap checks on the figures come before the phases are compared. Differences of 0.01,
      // 0.01 and 0.005 average 0.0083 and pass, provided cfom also differs by less than 0.009.
      if (std::fabs(cfom - sj[kDCfom]) >= 0.009f) continue;
      if ((std::fabs(desc[kDMabs] - sj[kDMabs]) + std::fabs(desc[kDAlcomb] - sj[kDAlcomb]) +
           std::fabs(desc[kDCphase] - sj[kDCphase])) / 3.0f > 0.009f)
        continue;
      if (!equivalent_sets(t, w, slot_phases[ix(j)].t, slot_phases[ix(j)].w, used)) continue;
      --f.slots_used;
      ++ts.equivalent_rejected;
      // With the reference switch on, the smaller mean error wins; otherwise the ranking decides.
      // A better newcomer takes over slot j, so the pair does not occupy two slots.
      const bool better =
          jobopts.reference_switch >= 1 ? sj[kDError] > desc[kDError] : ranks_before(key, f.keys[ix(j)]);
      if (!better) return cfom;
      slot = j;
      break;
    }
  }
  // Row, key and phases of a slot belong together: later trials compare against all three, and
  // write_set reads the row, so they are set before it is called.
  f.table[ix(slot)] = desc;
  f.keys[ix(slot)] = key;
  slot_phases[ix(slot)] = {t, w};
  if (ts.reference_mode == 1) reference_slots.push_back(slot);
  const bool reference_set = ts.reference_mode == 1;
  // With reference switch 1 and storing turned off, a reference set stays in memory for the final
  // listing only.
  if (!(reference_set && jobopts.reference_switch == 1 && phaseopts.store_reference_sets == 0)) write_set(slot);
  return cfom;
}

// Ranks slots 1 to n. Status -1 means that the ranked sets all have too many undetermined phases,
// that no trial was scored or that the ranking could not be recorded; a queued rerun of the
// normalisation puts it back to 0.
void rank_and_store_phase_sets(const PhaseDirectives&, int n, int& status) {
  FomState& f = fomstate;
  const int nr = phasetab.nr;
  status = 0;
  const bool reference = jobopts.reference_switch >= 1;
  struct Row {
    std::array<float, 11> d;
    int slot;
  };
  std::vector<Row> rows;
  for (int s = 1; s <= n && s <= kPhaseSetSlots; ++s) rows.push_back({f.table[ix(s)], s});
  std::stable_sort(rows.begin(), rows.end(),
                   [&f](const Row& a, const Row& b) { return ranks_before(f.keys[ix(a.slot)], f.keys[ix(b.slot)]); });
  // Taken before the reference sets are appended, so these stay unsorted at the end and have no
  // say in whether the phasing stops.
  const int ranked = static_cast<int>(rows.size());
  if (jobopts.reference_switch == 1)
    for (int s : reference_slots) rows.push_back({f.table[ix(s)], s});

  // A random-normalisation run with rounds left: the normalisation runs
  // again with a new random start instead of the job ending here.  True
  // when the rerun took over (the status is then its own).
  auto random_rerun_left = [&]() {
    if (!store_entry(6).present()) return false;
    int nref = 0;
    if (open_extraction_info_list(nref) != 0) return false;
    const int round = extrinfohead.trial_words[0], rounds = extrinfohead.trial_words[1];
    // Round 2 of 5 goes on to a rerun; round 0 or the last round leaves the failure as it is.
    if (round > 0 && round < rounds) {
      int done = 0, rerun_status = 0;
      rerun_normal_random(done, rerun_status);
      if (rerun_status < 0) {
        report_error(" The rerun of the normalisation with a new random start could not be queued");
        return false;
      }
      // At later rounds the section written at the first one runs again.
      if (done == 1 || round > 1) {
        status = 0;
        return true;
      }
    }
    return false;
  };

  // largest_cfom starts at -1e20, so a negative value means that no trial was scored.
  if (f.largest_cfom >= 0.0f) {
    listing_blank();
    listing_blank();
    listing_blank();
    listing_line(std::string(10, ' ') + "+++++++++++++  Figures  of  merit  ++++++++++++");
    listing_blank();
    listing_blank();
    listing_line(std::string(14, ' ') + "  mabs  alcomb pscomb R(x,y) cphase  cfom      ");
    std::string mn = std::string(10, ' ') + "min", mx = std::string(10, ' ') + "max";
    for (int i : {static_cast<int>(kMabs), static_cast<int>(kAlcomb), static_cast<int>(kPscomb), static_cast<int>(kRxy),
                  static_cast<int>(kCphase), static_cast<int>(kCfom)}) {
      mn += ff::f(f.min[ix(i)], 7, 3);
      mx += ff::f(f.max[ix(i)], 7, 3);
    }
    listing_line(mn);
    listing_line(mx);
    listing_blank();
    listing_blank();
    listing_blank();
    std::string head = std::string(" set  (trial)") + " " + "  mabs  alcomb pscomb R(x,y) cphase  cfom";
    head += reference ? std::string(2, ' ') + "nund" + std::string(3, ' ') + "error   w-err" : std::string(3, ' ') + "nund";
    listing_line(head);
    int counted = 0, counted_ranked = 0;
    bool angle_warning = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Row& row = rows[i];
      auto& x = row.d;
      // The division is between integers: with 101 reflections, 50 undetermined phases are enough
      // to mark the set.
      const bool bad = x[kDNund] >= static_cast<float>(nr / 2);
      if (bad) {
        ++counted;
        if (static_cast<int>(i) < ranked) ++counted_ranked;
        // Only the copy is cleared, and after sorting, so the order stays. The zero cfom is also
        // what reaches list 16, while the trial number and the undetermined count are kept for the
        // listing.
        for (int k : {static_cast<int>(kDMabs), static_cast<int>(kDAlcomb), static_cast<int>(kDPscomb),
                      static_cast<int>(kDCphase), static_cast<int>(kDCfom), static_cast<int>(kDError),
                      static_cast<int>(kDWError), static_cast<int>(kDAngle), static_cast<int>(kDRxy)})
          x[ix(k)] = 0.0f;
      }
      std::string line = ff::i(static_cast<long long>(i) + 1, 3) + "  (" + ff::i(static_cast<int>(x[kDTrial]), 5) + ")" +
                         ff::f(x[kDMabs], 7, 3) + ff::f(x[kDAlcomb], 7, 3) + ff::f(x[kDPscomb], 7, 3) +
                         ff::f(x[kDRxy], 7, 3) + ff::f(x[kDCphase], 7, 3) + ff::f(x[kDCfom], 7, 3) +
                         ff::i(static_cast<int>(x[kDNund]), 5);
      if (reference) line += "  " + ff::f(x[kDError], 7, 2) + " " + ff::f(x[kDWError], 7, 2);
      const std::size_t mark_at = reference ? 77 : 65;
      float angle = x[kDAngle];
      // An angle of 0 stands for no estimate and is moved out of the warning range.
      if (std::fabs(angle) < 0.0001f) angle = 99.0f;
      if (bad) {
        line = ff::pad(line, mark_at) + "(**)";
      } else if (angle < 30.0f && f.n_enantio_invariants >= 70) {
        // Takes at least 70 sensitive invariants, so a mean over a short list does not raise the
        // warning.
        line = ff::pad(line, mark_at) + ff::f(angle, 4, 1) + " (*)";
        angle_warning = true;
      }
      listing_line(line);
    }
    // A single ranked set with enough phases keeps the status at 0.
    if (ranked > 0 && counted_ranked == ranked) status = -1;
    if (angle_warning) {
      listing_blank();
      listing_blank();
      listing_line("  (*)   ***  Warning  ***   Possible loss of enantiomorph.");
      listing_line(std::string(8, ' ') + "The written figure is the average value of the");
      listing_line(std::string(8, ' ') + "enantiomorphic sensitive triplet and quartet phase values.");
    }
    if (counted > 0) {
      listing_line("  (**)  ***  warning  ***   " + ff::i(counted, 3) + " set(s)" +
                   " with a number of undetermined phases too hight");
      listing_line("  (**)  ***  warning  ***   the number of undetermined phases is too hight");
      if (status == -1)
        listing_line("        ***   error   ***   all sets have undetermined phases. The phasing stops");
    }
    // The ranking in list 16.
    const int recorded = ranked + (phaseopts.store_reference_sets != 0 && jobopts.reference_switch == 1
                                       ? static_cast<int>(reference_slots.size())
                                       : 0);
    std::vector<std::int32_t> cfoms, slots;
    for (int i = 0; i < recorded && i < static_cast<int>(rows.size()); ++i) {
      cfoms.push_back(bits(rows[ix(i)].d[kDCfom]));
      slots.push_back(rows[ix(i)].slot);
    }
    if (put_phase_set_info(cfoms, slots, static_cast<int>(cfoms.size())) != 0) status = -1;
    flush_buffers();
    std::vector<std::int32_t> a(ix(kPhaseSetSlots)), b(ix(kPhaseSetSlots));
    int loaded = 0;
    load_phase_sets(a, b, loaded);
    // The rerun is tried only after a failure. If it takes over, it resets status and the lists
    // stay; otherwise lists 15 and 16 are removed so that the results of a failed run do not
    // remain in the store.
    if (status == -1 && !random_rerun_left()) {
      delete_store_list(15);
      delete_store_list(16);
    }
  } else {
    status = -1;
    listing_line("      ***   error   ***   all sets have undetermined phases. The phasing stops");
    report_error(" No trial of the phase stage could be scored: every set has too many undetermined phases");
    // The return value is not needed: when the rerun takes over, the call itself changes status
    // from -1 to 0.
    random_rerun_left();
  }
}

}  // namespace pulx
