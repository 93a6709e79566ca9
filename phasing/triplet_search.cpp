/*
 * Finds triplets of reflections related through the symmetry operations and stores them as
 * relation lists: sigma2 among the strongest reflections, psi-zero and psi-e with one member taken
 * from the reflections after them. setup_triplets picks ranges and thresholds, then run_pass
 * sweeps the pairs, looks up the third reflection in tables that must be built first, and fills
 * the shared table reltab. Each pass overwrites that table, so it is stored before the function
 * returns. The sigma2 call also leaves its smallest g in the shared reflection state, which the
 * psi-e call passes on when storing.
 */
#include "phasing/triplet_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "phasing/invariant_reflections.h"
#include "phasing/invariant_statistics.h"
#include "phasing/pseudo_translation_triplets.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

int g_inconsistent = 0;

const StageReflection& at(int p) { return invrefl.pos[ix(p)]; }

// Whether the estimate's sign agrees with the cosine of the phase value.
bool sign_agrees(double g, int phase) {
  // A phase that folds to exactly 90, or a g of zero, counts as disagreement.
  const double f = folded_phase(phase);
  return (g > 0 && f < 90.0) || (g < 0 && f > 90.0);
}

// For sigma2, calculated can exceed stored, because a full table goes on counting while it
// replaces weaker entries. Only psi-zero passes raise rejected.
struct PassResult {
  int calculated = 0;
  int stored = 0;
  int rejected = 0;
};

}  // namespace

// Covers the latest pass only, since run_pass zeroes the counter on entry; after a psi-e retry the
// count of the first attempt is gone.
int last_inconsistent_count() { return g_inconsistent; }

// Code c stands for 15(c - 1) degrees and the opposite direction, so 4 gives 45,225. Each label is
// nine characters wide, blanks included, to keep the listing columns aligned.
std::string restriction_label(int code) {
  switch (code) {
    case 1: return "   any   ";
    case 3: return "  30,210 ";
    case 4: return "  45,225 ";
    case 5: return "  60,240 ";
    case 7: return "  90,270 ";
    case 9: return " 120,300 ";
    case 10: return " 135,315 ";
    case 11: return " 150,330 ";
    case 13: return "   0,180 ";
    default: return "         ";
  }
}

// Estimates how many strong reflections the structure needs, then returns x E^3 for the E at that
// position, the g of a triplet whose members all have that E. Returns 0 when there are no
// reflections.
double sigma2_gmin(int atoms_in_cell, double lattice_points) {
  const InvReflections& r = invrefl;
  if (r.nrtr < 1) return 0.0;
  const double L = std::max(lattice_points, 1.0);
  // With 100 atoms, 4 equivalents and L = 1 this is 100 + 100.5, truncated to 200. A centric
  // structure or a single operation adds 50 each.
  int m = static_cast<int>(4.0 * atoms_in_cell / (r.n_equiv * L) + 100.5);
  if (r.centric) m += 50;
  if (r.n_ops == 1) m += 50;
  m = std::min(m, kMaxStrongest);
  // Adds half of the room left below the maximum, 50 at most, so m cannot pass kMaxStrongest.
  m += std::min(100, kMaxStrongest - m) / 2;
  m = std::clamp(m, 1, r.nrtr);
  int p = m;
  // Steps back towards stronger reflections until E reaches 1, stopping at position 1 at the
  // latest.
  for (int step = 0; step < 1000 && p > 1 && at(p).e < 1.0f; ++step) --p;
  const double e = at(p).e;
  return r.x * e * e * e;
}

int setup_triplets(int kind, int mode, int following, InvSummary& summary, int& heading_flag,
                   int atoms_in_cell, double lattice_points) {
  InvReflections& R = invrefl;
  const InvOptions& o = invopts;
  const bool sigma2 = kind == kSigma2Triplets;
  const bool psie = !sigma2 && mode == 1;
  const bool psizero = !sigma2 && !psie;
  const int nrtr = R.nrtr, nrps = R.nrps, nlar = R.nlar;
  const double x = R.x;
  const bool centric = R.centric != 0;
  const bool reference = R.reference >= 1;
  const int print = o.print;
  const bool pseudo = pseudotr.count > 0;

  double gmin = 0.0;
  if (sigma2) {
    gmin = sigma2_gmin(atoms_in_cell, lattice_points);
    R.gmin_sigma2 = gmin;
  }
  // Psi-zero has its own limit; sigma2 and psi-e share the other one.
  const int capacity = psizero ? o.psizero_capacity : o.relation_capacity;

  // Headings.
  if (sigma2) {
    listing_blank();
    listing_line(" Sigma2 relationships estimated among the " + ff::i(nrtr, 4) + " strongest reflections.");
    listing_line(" (Emin =" + ff::f(R.emin, 6, 3) + ")");
    if (print > 0) listing_line(" set up sigma2 relationships");
  } else if (psizero) {
    listing_blank();
    listing_line(" Psizero relationships estimated among the " + ff::i(nlar, 4) + " strongest");
    listing_line(" and the " + ff::i(nrps, 4) + "  weakest reflections");
    if (print > 0) listing_line(" set up psizero relationships");
  } else {
    listing_blank();
    listing_line(" Psi-e relationships among the " + ff::i(nlar, 4) + "  strongest");
    listing_line(" and the " + ff::i(nrps, 4) + "  following  reflections");
  }

  show_progress(sigma2 ? "Set up sigma2 relationships" : psizero ? "Set up psi-zero relationships" : "Set up psi-E relationships",
                0, -1);
  build_triplet_tables(nrtr);
  const std::int32_t max_super = invcount.max_super;

  // Ranges.
  int h1_first, h1_last, h2_last, h3_last;
  // Sigma2 takes i1 < i2 < i3 from one list, so i1 must leave two places after it. The psi kinds
  // take i1 from the nrps reflections after nrtr and the other two from the first nlar.
  if (sigma2) {
    h1_first = 1, h1_last = nrtr - 2, h2_last = nrtr - 1, h3_last = nrtr;
  } else {
    h1_first = nrtr + 1, h1_last = nrtr + nrps, h2_last = nlar - 1, h3_last = nlar;
  }

  // g(min) of the psi-e relations.
  double g_psie = 0.6;
  if (psie) {
    if (!centric && nrtr >= 1 && nrps >= 1) {
      const double efmx = at(1).e, efmn = at(nrtr).e, eemx = at(nrtr + 1).e, eemn = at(nrtr + nrps).e;
      // Lies 40% of the way from the weakest product to the strongest. With E values 3, 1.5, 1.4
      // and 1.0 and x = 0.1, the products 12.6 and 2.25 give 6.39, hence 0.639, which the clamp
      // leaves as it is.
      g_psie = ((efmx * efmx * eemx - efmn * efmn * eemn) * 0.4 + efmn * efmn * eemn) * x;
      g_psie = std::clamp(g_psie, 0.6, 1.0);
      if (print > 0)
        listing_line(" efmx =" + ff::f(efmx, 8, 3) + "   efmn =" + ff::f(efmn, 8, 3) + "   eemx =" + ff::f(eemx, 8, 3) +
                     "   eemn =" + ff::f(eemn, 8, 3) + "   g(min) for psi-e =" + ff::f(g_psie, 8, 3));
    } else if (print > 0) {
      listing_line(" centrosymmetric, g(min) for psi-e =" + ff::f(g_psie, 8, 3));
    }
  }

  // Only sigma2 passes feed these statistics, so a psi call must not clear what an earlier sigma2
  // call gathered.
  if (sigma2) p3dist.clear();
  if (sigma2) pseudostats.clear(centric);
  pseudostats.reported = false;

  // Makes one full sweep from an empty table, so it can be repeated with another threshold.
  // g_accept matters to psi-e alone.
  auto run_pass = [&](double g_accept) {
    PassResult res;
    reltab.clear(capacity);
    g_inconsistent = 0;
    bool sorted_full = false;
    int weakest = 0, lowest = 0;
    std::vector<int> met;
    bool stop = false;
    for (int i1 = h1_first; i1 <= h1_last && !stop; ++i1) {
      const StageReflection& p1 = at(i1);
      if (sigma2 && sorted_full &&
          std::lround(100.0 * x * p1.e * p1.e * p1.e) < static_cast<long>(100.0f * reltab.g[ix(weakest)]))
        break;
      const std::int32_t s1 = super_index(p1.h, p1.k, p1.l);
      const int h2_first = sigma2 ? i1 + 1 : 1;
      int contributors = 0;
      std::string contrib_line;
      auto flush_contributors = [&]() {
        if (!contrib_line.empty()) listing_line(contrib_line);
        contrib_line.clear();
      };
      if (print > 1) {
        listing_line(" reflection " + ff::i(p1.h, 4) + ff::i(p1.k, 4) + ff::i(p1.l, 4) + "   code = " + ff::i(i1, 4) +
                     "   e = " + ff::f(p1.e, 6, 3) + "   phase =" + ff::i(p1.phase, 5));
      }
      for (int i2 = h2_first; i2 <= h2_last && !stop; ++i2) {
        const StageReflection& p2 = at(i2);
        met.clear();
        for (int j = 1; j <= invtab.ops && !stop; ++j) {
          const std::int32_t s2j = invtab.super(i2, j);
          if (s2j == 0) continue;
          int k2r = 0, l2r = 0, t2 = 0;
          unpack_equivalent_word(invtab.word(i2, j), k2r, l2r, t2);
          for (int s2 = -1; s2 <= 1 && !stop; s2 += 2) {
            const std::int32_t s = s1 + s2 * s2j;
            // Zero would mean a third reflection 0,0,0, and a larger index would fall outside the
            // lookup table.
            if (s == 0 || std::abs(s) > max_super) continue;
            // The indices are packed into one integer, so a k or l beyond its range could spill
            // into its neighbour and look like a different, valid reflection. Checking both
            // separately rules that out.
            if (std::abs(p1.k + s2 * k2r) > invcount.kmax || std::abs(p1.l + s2 * l2r) > invcount.lmax) continue;
            const std::int32_t v = invtab.isr[ix(std::abs(s))];
            if (v == 0) continue;
            // The entry packs position and operation: -1203 means reflection 12 through operation
            // 3, and its sign joins that of s in s3.
            const int i3 = std::abs(v) / 100;
            const int o3 = std::abs(v) % 100;
            const int s3 = (s > 0 ? 1 : -1) * (v > 0 ? 1 : -1);
            // Demanding i3 > i2 takes each pair of partners in one order only.
            if (i3 <= i2 || i3 > h3_last) continue;
            if (std::find(met.begin(), met.end(), i3) != met.end()) continue;
            // Noted before the checks below, so an i3 they turn down is not tried again for this
            // pair through another operation.
            met.push_back(i3);
            const StageReflection& p3 = at(i3);
            int k3r = 0, l3r = 0, t3 = 0;
            unpack_equivalent_word(invtab.word(i3, o3), k3r, l3r, t3);
            // Shifts count in 24ths of a turn, 15 degrees each. Adding 48 lifts negative
            // differences without changing the remainder: -12 becomes 36, then 12, which is 180
            // degrees.
            const int shift = (s3 * t3 - s2 * t2 + 48) % 24;
            int phase = p1.phase + s2 * p2.phase - s3 * p3.phase + 15 * shift;
            // Ten full turns, added because % would otherwise leave a negative remainder.
            if (phase < 0) phase += 3600;
            phase %= 360;

            // Consistency with the phase restrictions of the space group.
            const int c1 = p1.restriction, c2 = p2.restriction, c3 = p3.restriction;
            // With three restricted phases their sum must be a multiple of 180. Codes 13, 13 and 7
            // with s2 = s3 = 1 and no shift give 15 * 18 = 270, which fails; a shift of 6 makes it
            // 360, which passes.
            const bool consistent = c3 == 1 || centric || c1 == 1 || c2 == 1 ||
                                    (15 * ((c1 - 1) + s2 * (c2 - 1) - s3 * (c3 - 1) + shift)) % 180 == 0;
            if (!consistent) {
              ++g_inconsistent;
              // Only the first ten are listed, but the count goes on. The heading flag belongs to
              // the caller, so the heading is not repeated in later calls that pass the flag still
              // set.
              if (g_inconsistent <= 10) {
                if (heading_flag == 0) {
                  listing_blank();
                  listing_line("  The following triplets are symmetry inconsistent;");
                  listing_line(" they have been excluded from the procedure.");
                  listing_line("   code ph.rest.    code ph.rest.    code ph.rest.");
                  heading_flag = 1;
                }
                listing_line(ff::i(i1, 7) + " " + restriction_label(c1) + ff::i(s2 * i2, 7) + " " +
                             restriction_label(c2) + ff::i(-s3 * i3, 7) + " " + restriction_label(c3));
                if (g_inconsistent == 10) listing_line(" ..... and so on");
              }
              continue;
            }

            double g = x * p1.e * p2.e * p3.e;
            // Compared before the doubling below, on the same scale as the value from sigma2_gmin.
            if (sigma2 && g < gmin) continue;
            int pseudo_class = 0;
            if (pseudo) {
              // The class-dependent estimate under pseudo-translational symmetry.
              if (!sigma2 && p1.pseudo + p2.pseudo + p3.pseudo == 0) continue;
              if (!triplet_concentration_pseudo(i1, i2, i3, s2, s3, j, o3, p1.e, p2.e, p3.e, g, pseudo_class))
                continue;
              if (sigma2 && std::fabs(g) < 0.001) continue;
            }
            if (!centric) g *= 2.0;
            // Added ahead of the capacity test, so the statistics include triplets that find no
            // place in a full table.
            if (sigma2) p3dist.t.add(std::fabs(g), reference && sign_agrees(g, phase), folded_phase(phase));
            if (sigma2 && pseudo && reference) pseudostats.add(pseudo_class, g, phase, centric);
            // Under pseudo-translation a psi-zero triplet with g above 0.2 is counted as rejected
            // and not stored.
            if (psizero && pseudo && g > 0.2) {
              ++res.rejected;
              continue;
            }
            if (psie && g < g_accept) continue;

            TripletFields f;
            f.r1 = i1, f.s2r2 = s2 * i2, f.ms3r3 = -s3 * i3;
            f.g100 = concentration_field(g);
            f.g0_100 = f.g100;
            f.shift = shift;
            f.o2 = j, f.o3 = o3;
            f.phase = phase;
            const RelationRecord rec = pack_triplet(f);
            ++res.calculated;
            if (print > 1) {
              contrib_line += ff::i(s2 * i2, 6) + ff::i(-s3 * i3, 6) + ff::f(g, 8, 2) + ff::i(phase, 5);
              if (++contributors % 3 == 0) flush_contributors();
            }
            if (!reltab.full()) {
              reltab.append(rec, static_cast<float>(g));
              continue;
            }
            // The psi kinds do not replace entries: the triplet that no longer fits is uncounted,
            // and stop ends all the enclosing loops.
            if (!sigma2) {
              --res.calculated;
              stop = true;
              break;
            }
            // Sorting once, at the first overflow, puts the weakest relation last; later
            // replacements work in place without a new sort.
            if (!sorted_full) {
              sort_relations_by_g(reltab, reltab.n);
              sorted_full = true;
              weakest = lowest = reltab.n;
            }
            if (static_cast<float>(g) >= reltab.g[ix(weakest)]) {
              reltab.rec[ix(weakest)] = rec;
              reltab.g[ix(weakest)] = static_cast<float>(g);
              reltab.g0[ix(weakest)] = static_cast<float>(g);
              // Positions before lowest are still in sorted order, so the new minimum is at lowest
              // - 1 or later. With 9, 7, 5, 4, 3 and a new 6, position 5 is overwritten, the scan
              // starts at 4 and finds the 4 there.
              int w = std::max(lowest - 1, 1);
              for (int q = w; q <= reltab.n; ++q)
                if (reltab.g[ix(q)] <= reltab.g[ix(w)]) w = q;
              weakest = w;
              lowest = std::min(lowest, w);
            }
          }
        }
      }
      if (print > 1) {
        flush_contributors();
        listing_line(" number of contributors =" + ff::i(contributors, 6));
      }
    }
    res.stored = reltab.n;
    return res;
  };

  int status = 0;
  int written = 0;
  if (sigma2) {
    const PassResult res = run_pass(0.0);
    if (print > 0)
      listing_line(ff::i(res.calculated, 8) + " triplet(s) calculated and" + ff::i(res.stored, 8) + " stored");
    summary.calculated[kPositiveTriplets] = res.calculated;
    summary.stored[kPositiveTriplets] = res.stored;
    sort_relations_by_g(reltab, reltab.n);
    // Entries were replaced out of order, so the sort above must come first for the last one to be
    // the smallest. A g of 0.75 is kept as 750.
    R.last_g1000 = reltab.n > 0 ? static_cast<int>(1000.0f * reltab.g[ix(reltab.n)]) : 0;
    status = store_relations(8, 1, reltab.n, reltab.n, nrtr, o.p10, R.last_g1000, written);
    listing_blank();
    if (pseudo && reference)
      for (const std::string& line : pseudo_class_lines(centric)) listing_line(line);
    listing_line("***    P3 triplets statistic    ***");
    for (const std::string& line : distribution_lines(p3dist.t, reference, centric)) listing_line(line);
  } else if (psizero) {
    const PassResult res = run_pass(0.0);
    // Left unsorted: i1 drives the outer loop, so triplets of one weak reflection stand together
    // in the table.
    status = store_relations(9, 1, reltab.n, reltab.n, nrps, 0, 0, written);
    invopts.psizero_stored = written;
    if (print > 0)
      listing_line(ff::i(res.calculated, 8) + " psizero triplet(s) calculated and" + ff::i(written, 8) + " stored" +
                   ff::i(res.rejected, 8) + " rejected");
    summary.calculated[kPsiZeroTriplets] = res.calculated;
    summary.stored[kPsiZeroTriplets] = written;
  } else {
    double g = g_psie;
    PassResult res = run_pass(g);
    // Integer division means at least 11 triplets per reflection are needed: 1050 for 100
    // reflections gives 10 and triggers a retry. A threshold already at 0.60 is accepted whatever
    // the yield.
    if (!(std::lround(100.0 * g) <= 60 || (nrps > 0 && res.stored / nrps > 10))) {
      // Retried once only, and never below 0.6, so 0.70 drops to 0.60 and not 0.55.
      g = std::max(g - 0.15, 0.6);
      listing_line(" insufficient psi-e found - lower g value and try again");
      res = run_pass(g);
    }
    listing_line(ff::i(res.calculated, 8) + " psi-e triplet(s) calculated and" + ff::i(res.stored, 8) + " stored ");
    summary.calculated[kPsiETriplets] = res.calculated;
    summary.stored[kPsiETriplets] = res.stored;
    status = store_relations(24, 1, reltab.n, reltab.n, following, o.p10, R.last_g1000, written);
  }
  return status;
}

}  // namespace pulx
