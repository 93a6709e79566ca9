/*
 * Prepares the strong and weak reflections for the search of phase invariants and builds the
 * tables that find a reflection from its indices. The set-up fixes how three indices pack into one
 * signed number, settles the automatic counts and fills the stage positions, strong ones first.
 * The table builders then apply the symmetry operators to the strong positions and file each
 * equivalent under its packed index. They share global state (symblock, invcount, invopts,
 * invrefl, invtab), so the set-up has to succeed before either builder runs.
 */
#include "phasing/invariant_reflections.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "phasing/pseudo_translation_triplets.h"
#include "phasing/relation_store.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Known phase and restriction code from the low 15 bits of record word 5.
void decode_code_word(std::int32_t code, int& phase, int& restriction) {
  // The restriction takes the lowest 5 bits and the phase the bits above: 5762 = 180 * 32 + 2
  // gives phase 180 and restriction 2, and so does 32768 + 5762.
  const std::int32_t low = code % 32768;  // signed remainder
  phase = low / 32;
  restriction = low & 31;
  // A reflection without a restriction code (0) may take any phase.
  if (restriction == 0) restriction = 1;
}

StageReflection stage_entry(const ListReflection& r) {
  StageReflection s;
  s.h = r.h, s.k = r.k, s.l = r.l;
  s.e = r.e;
  // Rounds to the nearest hundredth: 1.237 gives 124.
  s.e100 = static_cast<int>(100.0f * r.e + 0.5f);
  decode_code_word(r.code, s.phase, s.restriction);
  return s;
}

void rewrite_head(InvInput& in, int nref, int nzro) {
  in.head.nref = nref;
  in.head.nzro = nzro;
  // The head in memory is updated in any case; the callback runs only when one is set.
  if (in.write_head) in.write_head(in.head.seed, nref, nzro);
}

}  // namespace

// For N equal atoms and one lattice point this reduces to 1 / sqrt(N), so 100 atoms give 0.1.
// Entries without a partner in the other list are ignored, and no scattering at all gives 0.
double concentration_scale(const std::vector<int>& counts, const std::vector<double>& scattering,
                           double lattice_points) {
  double s2 = 0.0, s3 = 0.0;
  for (std::size_t j = 0; j < counts.size() && j < scattering.size(); ++j) {
    const double z = scattering[j];
    s2 += counts[j] * z * z;
    s3 += counts[j] * z * z * z;
  }
  if (s2 <= 0.0) return 0.0;
  return std::sqrt(std::max(lattice_points, 1.0)) * s3 / std::pow(s2, 1.5);
}

// The indices multiply the matrix from the left, as a row vector, so each new index uses a column
// of rotation j. Swapping the subscripts would give the transposed operator.
void rotate_indices(int h, int k, int l, int j, int& hr, int& kr, int& lr) {
  hr = h * symblock.rot(j, 1, 1) + k * symblock.rot(j, 2, 1) + l * symblock.rot(j, 3, 1);
  kr = h * symblock.rot(j, 1, 2) + k * symblock.rot(j, 2, 2) + l * symblock.rot(j, 3, 2);
  lr = h * symblock.rot(j, 1, 3) + k * symblock.rot(j, 2, 3) + l * symblock.rot(j, 3, 3);
}

int translation_shift(int h, int k, int l, int j) {
  const double ht = h * static_cast<double>(symblock.trn(j, 1)) + k * static_cast<double>(symblock.trn(j, 2)) +
                    l * static_cast<double>(symblock.trn(j, 3));
  // The shift is in 24ths of a cycle, brought into 0 to 23. A product of -0.25 gives -6, whose C++
  // remainder stays negative, and then 18.
  long t = std::lround(24.0 * ht) % 24;
  if (t < 0) t += 24;
  return static_cast<int>(t);
}

// Takes the limits over the equivalents as well as the listed indices, because a rotation can move
// a large index to another axis.
int set_super_index_limits(const InvInput& in) {
  int hm = std::abs(in.head.hmax), km = std::abs(in.head.kmax), lm = std::abs(in.head.lmax);
  for (int i = 1; i < static_cast<int>(in.refl.size()); ++i) {
    const ListReflection& r = in.refl[ix(i)];
    for (int j = 1; j <= std::max(symblock.n_sym, 1); ++j) {
      int hr = r.h, kr = r.k, lr = r.l;
      if (symblock.n_sym >= 1) rotate_indices(r.h, r.k, r.l, j, hr, kr, lr);
      hm = std::max(hm, std::abs(hr));
      km = std::max(km, std::abs(kr));
      lm = std::max(lm, std::abs(lr));
    }
  }
  invcount.hmax = hm, invcount.kmax = km, invcount.lmax = lm;
  // Each multiplier spans the full range of the indices below it, so triples within the limits
  // pack without collision. With all limits 2 the multipliers are 5 and 25, and (1,-2,2) packs to
  // 17; (0,3,2), outside the limits, would also give 17.
  invcount.k_mult = 2 * lm + 1;
  invcount.h_mult = (2 * km + 1) * invcount.k_mult;
  const long long ms = static_cast<long long>(hm) * invcount.h_mult + static_cast<long long>(km) * invcount.k_mult + lm;
  // Clamping the 64-bit value keeps an oversized range large, so the capacity test in the set-up
  // still rejects it.
  invcount.max_super = static_cast<std::int32_t>(std::min<long long>(ms, INT32_MAX));
  invcount.isr_size = kIsrCapacity;
  invcount.refl_limit = 1000;
  invcount.packing_unit = 268435456;
  invcount.special_flag = 134217728;
  invcount.e_unit = 32768;
  return invcount.max_super;
}

// Opposite reflections get opposite signs, so the tables can use the absolute value as index and
// keep the sign apart. Indices outside within_limits may collide with others.
std::int32_t super_index(int h, int k, int l) { return h * invcount.h_mult + k * invcount.k_mult + l; }

bool within_limits(int h, int k, int l) {
  return std::abs(h) <= invcount.hmax && std::abs(k) <= invcount.kmax && std::abs(l) <= invcount.lmax;
}

// A status of -1 means failure. With mode 1 the reflections after the strong ones are loaded in
// place of the weakest; if there are none, mode becomes -1 while status stays 0, so callers have
// to look at both.
void setup_invariant_reflections(InvInput& in, int& status, double& suggested, int& mode, int& following) {
  status = 0;
  suggested = 0.0;
  InvOptions& o = invopts;
  InvReflections& r = invrefl;
  const int total = in.head.n;
  r.total = total;
  r.all.assign(ix(total) + 1, ListReflection{});
  r.all_factor.assign(ix(total) + 1, 0.0f);
  // Element 0 is unused, so the list needs total + 1 elements.
  if (static_cast<int>(in.refl.size()) < total + 1) {
    report_error(" The reflections list holds fewer records than its head says.");
    status = -1;
    return;
  }
  const int N = std::min(in.head.nref, kMaxStrongest);
  const int W = std::min(in.head.nzro, kMaxWeakest);
  r.centric = symblock.centric != 0 ? 1 : 0;
  r.reference = in.head.reference;
  r.n_ops = std::max(symblock.n_sym, 1);
  r.n_equiv = r.n_ops * (r.centric ? 2 : 1);
  r.x = in.head.x;
  if (!(r.x > 0.0) || !std::isfinite(r.x)) {
    report_error(" The concentration scale of the cell content is not known: check the cell content.");
    status = -1;
    return;
  }
  // Inverts the equal-atom relation: x = 0.1 gives 100. The 0.05 keeps a result just under a whole
  // number from being cut to the one below.
  r.nstar = static_cast<int>(1.0 / (r.x * r.x) + 0.05);
  // With nstar = 100 and 4 operators in a centric group this gives 100 / 8 + 30 = 42.
  if (o.numk == 0) o.numk = std::min(r.nstar / (r.n_ops * (r.centric ? 2 : 1)) + 30, 70);

  const int max_super = set_super_index_limits(in);
  if (max_super > kIsrCapacity) {
    listing_line(" actual size of isr ( =" + ff::i(kIsrCapacity, 7) + " ) is less then maximum super-index = " +
                 ff::i(max_super, 10));
    status = -1;
    return;
  }

  // Pseudo-translation conditions: the set-up rules of those triplets.
  if (in.head.pseudo > 0) {
    if (!apply_pseudo_setup_rules(in, suggested)) {
      status = -1;
      return;
    }
  } else {
    reset_pseudotr();
  }
  pseudostats.clear(r.centric != 0);

  // Automatic counts.
  if (o.nrtr == 0 || o.nrtr <= N / 2) o.nrtr = N;
  // These limits depend on nrtr, so they follow its choice. A request of at most half of N is
  // replaced by N.
  if (o.nlar == 0 || o.nlar > o.nrtr) o.nlar = o.nrtr;
  if (o.nrps == 0) o.nrps = W;
  o.numk = std::min(o.numk, o.nrtr);

  int nprime = std::max(o.nrtr, o.numk);
  if (total - o.nrps > nprime) {
    if (mode == 1) {
      int nf = std::min(static_cast<int>(0.8 * o.nrtr), kMaxWeakest);
      // r.nrps is assigned only at the end of this function, so here it still holds the count from
      // before this call; that many reflections at the weak end are left out.
      nf = std::min(nf, total - r.nrps - o.nrtr);
      if (nf < 1) {
        listing_line(" *** warning *** : there are no psi-e reflections");
        mode = -1;
        return;
      }
      o.nrps = nf;
      following = nf;
    }
  } else {
    if (mode == 1) {
      listing_line(" *** warning *** : there are no psi-e reflections");
      mode = -1;
      return;
    }
    // Only what the strong ones leave over can serve as weak: 250 reflections with nprime = 200
    // give 50.
    o.nrps = std::max(total - nprime, 0);
  }

  // First reading: the all-reflection table and the strong positions.
  for (int i = 1; i <= total; ++i) r.all[ix(i)] = in.refl[ix(i)];
  if (o.emin <= 0.0) o.emin = 1.0;
  if (total >= 1 && r.all[1].e < o.emin) o.emin = 1.0;
  nprime = std::min(nprime, total);
  r.pos.assign(ix(kStagePositions) + 1, StageReflection{});
  int accepted = 0;
  double last_e = o.emin;
  for (int i = 1; i <= nprime; ++i) {
    r.pos[ix(i)] = stage_entry(r.all[ix(i)]);
    if (pseudotr.count > 0) {
      const ListReflection& a = r.all[ix(i)];
      const double p = pseudo_translation_factor(a.h, a.k, a.l, pseudo_conditions(), pseudotr.factor,
                                                 pseudotr.op_count, pseudotr.op_count_real);
      r.all_factor[ix(i)] = static_cast<float>(p);
      r.pos[ix(i)].pseudo = static_cast<int>(1000.0 * p);
    }
    // The accepted reflections are taken to fill positions 1 to nrtr without gaps, which holds
    // only while the list runs from the largest e downwards.
    if (accepted < o.nrtr && r.all[ix(i)].e >= o.emin) {
      ++accepted;
      last_e = r.all[ix(i)].e;
    }
  }
  o.nrtr = accepted;
  // The threshold becomes the e of the last accepted reflection, so it describes the set really
  // used.
  if (accepted > 0) o.emin = last_e;
  o.nlar = std::min(o.nlar, o.nrtr);
  // Free vectors are strong positions: they may not outnumber them.
  o.numk = std::min(o.numk, o.nrtr);
  // The weak reflections follow the strong ones in the same array, so both together must fit the
  // reflection limit and the stage positions.
  o.nrps = std::min({o.nrps, invcount.refl_limit - o.nrtr, kStagePositions - o.nrtr});
  o.nrps = std::max(o.nrps, 0);
  if (mode != 1) rewrite_head(in, o.nrtr, o.nrps);

  // Second reading: the weakest (weakest first) or the following reflections.
  int stored = 0;
  if (mode == 1) {
    o.emax = 999.9;
    for (int rank = o.nrtr + 1; rank <= std::min(o.nrtr + o.nrps, total); ++rank)
      r.pos[ix(o.nrtr + ++stored)] = stage_entry(r.all[ix(rank)]);
    following = stored;
  } else {
    std::vector<int> kept;
    // Strong ranks are skipped so that no reflection plays both parts. Ranks 8, 9 and 10 of 10 are
    // then stored as 10, 9, 8.
    for (int rank = total - o.nrps + 1; rank <= total; ++rank)
      if (rank > o.nrtr && r.all[ix(rank)].e <= o.emax) kept.push_back(rank);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) r.pos[ix(o.nrtr + ++stored)] = stage_entry(r.all[ix(*it)]);
  }
  o.nrps = stored;
  // The emax test can store fewer weak reflections than the head was given above, so the final
  // count is written again. Mode 1 leaves the recorded weak count alone.
  rewrite_head(in, o.nrtr, mode == 1 ? in.head.nzro : o.nrps);

  r.nrtr = o.nrtr;
  r.nrps = o.nrps;
  r.nlar = o.nlar;
  r.numk = o.numk;
  r.emin = o.emin;
  r.emax = o.emax;
  r.following = mode == 1 ? stored : 0;
}

namespace {

// Sizes the equivalent tables for `nstrong` reflections under the
// operators of the group (at least one) and clears them; returns the
// number of operators.
int clear_equivalent_tables(InvTables& t, int nstrong) {
  const int ops = std::max(symblock.n_sym, 1);
  t.rows = nstrong;
  t.ops = ops;
  t.eq_super.assign(ix(std::max(nstrong, 0) * ops), 0);
  t.eq_word.assign(ix(std::max(nstrong, 0) * ops), 0);
  // Sized from max_super, so set_super_index_limits must have run for the current list.
  t.isr.assign(ix(invcount.max_super) + 1, 0);
  return ops;
}

}  // namespace

void build_triplet_tables(int nstrong) {
  InvTables& t = invtab;
  const int ops = clear_equivalent_tables(t, nstrong);
  for (int i = 1; i <= nstrong; ++i) {
    const StageReflection& p = invrefl.pos[ix(i)];
    std::vector<std::int32_t> seen;
    for (int j = 1; j <= ops; ++j) {
      int hr = p.h, kr = p.k, lr = p.l;
      if (symblock.n_sym >= 1) rotate_indices(p.h, p.k, p.l, j, hr, kr, lr);
      std::int32_t s = super_index(hr, kr, lr);
      // An operator that reproduces an index already seen gets 0, so each distinct equivalent
      // counts once. The opposite index is not a repeat here, unlike in build_p10_tables.
      const bool repeated = std::find(seen.begin(), seen.end(), s) != seen.end();
      seen.push_back(s);
      if (repeated) s = 0;
      t.super(i, j) = s;
      const int shift = symblock.n_sym >= 1 ? translation_shift(p.h, p.k, p.l, j) : 0;
      // Packs k, l and the shift into one word, with room for k and l from -64 to 63 and a shift
      // below 32. For k = 1, l = -2 and shift 6 this is (65 * 128 + 62) * 32 + 6 = 268230.
      t.word(i, j) = ((kr + 64) * 128 + (lr + 64)) * 32 + shift;
      if (s != 0 && std::abs(s) <= invcount.max_super) {
        std::int32_t& slot = t.isr[ix(std::abs(s))];
        // The first entry keeps the slot, so a lower position wins. Position 12 under operator 3
        // is stored as 1203, or -1203 when the packed index is negative; this needs fewer than 100
        // operators.
        if (slot == 0) slot = (s > 0 ? 1 : -1) * (100 * i + j);
      }
    }
  }
}

// Fills isr with two kinds of entry told apart by sign: -i for strong position i, and 100 e for
// the other listed reflections. Zero means that the index is not in the list.
void build_p10_tables(const InvInput& in, int nstrong) {
  InvTables& t = invtab;
  const int ops = clear_equivalent_tables(t, nstrong);
  for (int i = 1; i <= nstrong; ++i) {
    const StageReflection& p = invrefl.pos[ix(i)];
    std::vector<std::int32_t> seen;
    for (int j = 1; j <= ops; ++j) {
      int hr = p.h, kr = p.k, lr = p.l;
      if (symblock.n_sym >= 1) rotate_indices(p.h, p.k, p.l, j, hr, kr, lr);
      const std::int32_t s = super_index(hr, kr, lr);
      const bool repeated = std::find_if(seen.begin(), seen.end(), [s](std::int32_t v) { return v == s || v == -s; }) != seen.end();
      seen.push_back(s);
      t.super(i, j) = repeated ? 0 : s;
      t.word(i, j) = ((kr + 64) * 128 + (lr + 64)) * 32;
      if (s != 0 && std::abs(s) <= invcount.max_super) t.isr[ix(std::abs(s))] = -i;
    }
  }
  for (int i = 1; i < static_cast<int>(in.refl.size()); ++i) {
    const ListReflection& r = in.refl[ix(i)];
    // The floor of 0.01 makes the entry at least 1, so a listed reflection with e = 0 is not
    // mistaken for an absent one.
    const std::int32_t e100 = static_cast<std::int32_t>(100.0f * std::max(r.e, 0.01f) + 0.05f);
    for (int j = 1; j <= ops; ++j) {
      int hr = r.h, kr = r.k, lr = r.l;
      if (symblock.n_sym >= 1) rotate_indices(r.h, r.k, r.l, j, hr, kr, lr);
      const std::int32_t s = super_index(hr, kr, lr);
      if (s == 0 || std::abs(s) > invcount.max_super) continue;
      std::int32_t& slot = t.isr[ix(std::abs(s))];
      // Only empty slots are filled, so the strong entries survive; this loop has to come after
      // the one that writes them.
      if (slot == 0) slot = e100;
    }
  }
}

}  // namespace pulx
