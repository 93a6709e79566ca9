/*
 * Re-estimates triplet phase relations with the help of free reflections K: the E values of K and
 * of the six reflections H + K and H - K strengthen, weaken or reverse each Cochran concentration.
 * apply_p10 loads list 8 into the shared relation table, sums over K, rescales, sorts, splits the
 * triplets into classes and stores them. It leaves the class ranges in file-level variables that
 * p10_statistics reads as positions in the sorted table, so the table must not be reordered
 * between the two.
 */
#include "phasing/p10_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/numeric_utils.h"
#include "core/listing.h"
#include "phasing/invariant_statistics.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"

namespace pulx {

P10Result p10result;

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

constexpr double kDeg = 180.0 / std::numbers::pi;

// Classes of the sorted estimates (first position and count).
struct Range {
  int first = 0, count = 0;
};

// Records the first match and the number of matches, so the result describes a contiguous block
// only when the table is already sorted by G. No match gives first = 0.
Range count_range(const std::vector<float>& g, int from, int to, bool (*in)(float, double), double limit) {
  Range r;
  for (int t = from; t <= to; ++t) {
    if (!in(g[ix(t)], limit)) continue;
    if (r.count == 0) r.first = t;
    ++r.count;
  }
  return r;
}

bool is_enantio(float g, double lim) { return std::fabs(g) <= lim; }
bool is_negative(float g, double lim) { return g <= lim; }

// Statistics ranges of the last classification.
Range st_pos, st_ena, st_neg;

}  // namespace

// Entries 2i and 2i + 1 of a belong to H + K and H - K of the same H. Each product joins a plus
// entry of one H to a minus entry of another, where K cancels and the two add up to minus the
// third H. With ek = 2, x2 = 0.01 and six entries of 1 the sum is 0.12.
double p10_sum_a(const std::array<double, 6>& a, double ek, double x2) {
  return ek * x2 * (a[2] * (a[1] + a[5]) + a[0] * (a[3] + a[5]) + a[4] * (a[1] + a[3]));
}

// Each product stands for three reflections that close a triangle: H1 goes with H2 - K and H3 + K,
// with H2 + K and H3 - K, or with K and either H1 + K or H1 - K. The other two lines do the same
// for H2 and H3.
double p10_sum_b(const std::array<double, 6>& a, double ek, const std::array<double, 3>& e, double x2) {
  return 0.5 * x2 *
         (e[0] * (a[3] * a[4] + a[2] * a[5] + ek * (a[0] + a[1])) +
          e[1] * (a[1] * a[4] + a[0] * a[5] + ek * (a[2] + a[3])) +
          e[2] * (a[1] * a[2] + a[0] * a[3] + ek * (a[4] + a[5])));
}

int apply_p10(InvSummary& summary, const InvInput& in) {
  InvOptions& o = invopts;
  const InvReflections& R = invrefl;
  const bool centric = R.centric != 0;
  const int numk = o.numk;
  p10result = P10Result{};

  // 1. Limits.
  double ena_lim = o.enantio_limit, neg_lim = o.negative_limit;
  const double pos_lim = o.gmin;
  // Without free vectors the Cochran values themselves are classified: no absolute value can pass
  // -10000, so the enantiomorph class stays empty, and G of 0 or less counts as negative.
  if (numk < 1) {
    ena_lim = -10000.0;
    neg_lim = 0.0;
  } else if (centric) {
    ena_lim = -10000.0;
  }

  // 2. List 8 into the relation table.
  int n = 0, c1 = 0, nstrong = 0, flag = 0, c4 = 0;
  // This call passes no buffer and serves to learn n; the second one fills words, three per
  // triplet.
  int status = read_invariant_list(-1, 8, n, c1, nstrong, flag, c4, {});
  if (status != 0) return -1;
  reltab.clear(std::max(n, 1));
  std::vector<std::int32_t> words(ix(std::max(n, 1)) * 3, 0);
  if (n > 0 && read_invariant_list(0, 8, n, c1, nstrong, flag, c4, words) != 0) return -1;
  for (int t = 1; t <= n; ++t) {
    reltab.rec[ix(t)] = {words[ix(3 * (t - 1))], words[ix(3 * (t - 1) + 1)], words[ix(3 * (t - 1) + 2)]};
    const TripletFields f = unpack_triplet(reltab.rec[ix(t)]);
    reltab.g[ix(t)] = static_cast<float>(f.g100) / 100.0f;
    reltab.g0[ix(t)] = static_cast<float>(f.g0_100) / 100.0f;
  }
  reltab.n = n;
  int pten = o.pten;
  // Zero, a negative value or one above n selects all triplets. Those past pten are not
  // re-estimated or classified.
  if (pten <= 0 || pten > n) pten = n;
  p10result.n = n;
  p10result.pten = pten;
  if (o.print > 0 && numk >= 0) {
    listing_line("0   " + ff::i(pten, 6) + "  ( over " + ff::i(n, 6) + ")  triplet relationships");
    listing_line("strengthned by means of " + ff::i(numk, 4) + "  free vectors");
  }

  // 3. Cochran estimates.
  double s0 = 0.0;
  for (int t = 1; t <= pten; ++t) s0 += reltab.g0[ix(t)];
  p10result.s0 = s0;

  // 4. Tables.
  const int nrtr = std::min(nstrong > 0 ? nstrong : R.nrtr, R.nrtr);
  build_p10_tables(in, nrtr);
  const double x2 = R.x * R.x;
  const int ops = invtab.ops;
  const std::int32_t max_super = invcount.max_super;
  // E^2 - 1 of every entry of isr, looked up with it.
  std::vector<float> isr_e(invtab.isr.size(), 0.0f);
  // A negative word points to a stage reflection, a positive one is 100 E and 0 means no entry: -7
  // takes E of reflection 7, while 150 means E = 1.5 and stores 1.25.
  for (std::size_t q = 1; q < invtab.isr.size(); ++q) {
    const std::int32_t w = invtab.isr[q];
    const double e = w < 0 ? R.pos[ix(-w)].e : w / 100.0;
    if (w != 0) isr_e[q] = static_cast<float>(e * e - 1.0);
  }
  auto e_of = [&](int p) {
    const double e = R.pos[ix(p)].e;
    return e * e - 1.0;
  };

  // 5. The P10 sums.
  std::vector<double> gp(ix(pten) + 1, 0.0);
  double sum_abs = 0.0;
  show_progress("Apply P-10 formula        ", 0, pten >= 100 ? 0 : -1);
  const int step = std::max(pten / 100, 1);
  for (int t = 1; t <= pten; ++t) {
    if (pten >= 100 && t % step == 0) show_progress("", t, pten);
    const RelationView v = unpack_relation(reltab, t);
    const double g = unpack_triplet(reltab.rec[ix(t)]).g100 / 100.0;
    double sigma = 0.0;
    if (numk >= 1) {
      // The three signed reflections H1 + H2 + H3 = 0.
      std::array<int, 3> hh{}, kk{}, ll{};
      std::array<std::int32_t, 3> ss{};
      const std::array<int, 3> ops3{1, v.o2, v.o3};
      for (int i = 0; i < 3; ++i) {
        const StageReflection& p = R.pos[ix(v.r[ix(i)])];
        int hr = p.h, kr = p.k, lr = p.l;
        if (i > 0 && symblock.n_sym >= 1) rotate_indices(p.h, p.k, p.l, ops3[ix(i)], hr, kr, lr);
        const int sg = v.sign[ix(i)];
        hh[ix(i)] = sg * hr, kk[ix(i)] = sg * kr, ll[ix(i)] = sg * lr;
        ss[ix(i)] = super_index(hh[ix(i)], kk[ix(i)], ll[ix(i)]);
      }
      const std::array<double, 3> e3{e_of(v.r[0]), e_of(v.r[1]), e_of(v.r[2])};
      std::vector<char> excluded(ix(ops) + 1, 0);
      // An operator is passed over only when the three reflections all have a zero table entry for
      // it; a reflection beyond nrtr keeps it in use.
      for (int j = 1; j <= ops; ++j) {
        bool all = true;
        for (int i = 0; i < 3; ++i)
          if (v.r[ix(i)] > nrtr || invtab.super(v.r[ix(i)], j) != 0) all = false;
        excluded[ix(j)] = all ? 1 : 0;
      }
      for (int k = 1; k <= numk; ++k) {
        if (k == v.r[0] || k == v.r[1] || k == v.r[2]) continue;
        const double ek = e_of(k);
        double sa = 0.0, sb = 0.0;
        for (int j = 1; j <= ops; ++j) {
          if (excluded[ix(j)]) continue;
          const std::int32_t sk = invtab.super(k, j);
          if (sk == 0) continue;
          int kK = 0, lK = 0, tK = 0;
          unpack_equivalent_word(invtab.word(k, j), kK, lK, tK);
          // A neighbour without a known E keeps 0 and adds nothing, as if its E were 1.
          std::array<double, 6> a{};
          bool drop = false;
          for (int i = 0; i < 3 && !drop; ++i) {
            for (int sgn = 1; sgn >= -1 && !drop; sgn -= 2) {
              // Superindices add like the indices they encode, so s belongs to H + K or H - K. The
              // lookup drops its sign because Friedel opposites share one E.
              const std::int32_t s = ss[ix(i)] + sgn * sk;
              const int kc = kk[ix(i)] + sgn * kK, lc = ll[ix(i)] + sgn * lK;
              // The k and l bounds are needed besides max_super: an index outside its range could
              // yield the superindex of a different reflection.
              if (s == 0 || std::abs(s) > max_super || std::abs(kc) > invcount.kmax || std::abs(lc) > invcount.lmax)
                continue;
              const std::int32_t w = invtab.isr[ix(std::abs(s))];
              if (w == 0) continue;
              // A neighbour that is a member of the triplet or K itself would enter the products
              // twice, so the whole set is rejected.
              if (w < 0) {
                const int p = -w;
                if (p == v.r[0] || p == v.r[1] || p == v.r[2] || p == k) {
                  drop = true;
                  break;
                }
              }
              const double av = isr_e[ix(std::abs(s))];
              // K must be the strongest of its set, so one larger neighbour rejects K for this
              // operator. The sums are updated only after the loops, so nothing partial remains.
              if (av > ek) {
                drop = true;
                break;
              }
              a[ix(2 * i + (sgn > 0 ? 0 : 1))] = av;
            }
          }
          if (drop) continue;
          sa += p10_sum_a(a, ek, x2);
          sb += p10_sum_b(a, ek, e3, x2);
        }
        // The clamp keeps the divisor at 1 or more, so it can damp sa but not enlarge it or change
        // its sign. The operators of one K are pooled before the division.
        double d = 0.5 * x2 * e3[0] * e3[1] * e3[2] + sb;
        if (d < 0.0) d = 0.0;
        sigma += sa / (1.0 + d);
        if (o.print > 1) listing_line(" sum+( suma/(1+sumb) ) = " + ff::f(sigma, 15, 5));
      }
    }
    // A sigma below -1 reverses the estimate: g = 1.2 with sigma = -1.5 becomes -0.6. Without free
    // vectors sigma is 0 and g is unchanged.
    gp[ix(t)] = (sigma + 1.0) * g;
    sum_abs += std::fabs(gp[ix(t)]);
  }
  p10result.sum_abs = sum_abs;

  // 6. Scale, limit and rewrite word 2.
  const double f = (numk >= 1 && sum_abs > 0.0) ? s0 / sum_abs : 1.0;
  // With s0 = 500 and sum_abs = 800 the scale is 0.625, and -0.6 becomes -0.375. Clamping
  // afterwards can leave the total of the absolute values below s0.
  p10result.scale = f;
  for (int t = 1; t <= pten; ++t) {
    const double g = std::clamp(f * gp[ix(t)], -kMaxConcentration, kMaxConcentration);
    // gp follows the order in which the triplets were read, so this loop has to finish before the
    // sort.
    reltab.g[ix(t)] = static_cast<float>(g);
    // Truncation as the stored field asks; the small guard keeps a value
    // such as 0.70 (read back from its field) from losing a hundredth.
    reltab.rec[ix(t)][1] = rewrite_concentration(reltab.rec[ix(t)][1], static_cast<int>(100.0 * g + std::copysign(1e-6, g)));
  }

  // 7. Sort.
  sort_relations_by_g(reltab, pten);

  // 8. Classes.
  const Range pos = count_range(reltab.g, 1, pten, [](float g, double lim) { return g >= lim; }, pos_lim);
  Range ena = count_range(reltab.g, 1, pten, is_enantio, ena_lim);
  Range neg = count_range(reltab.g, 1, pten, is_negative, neg_lim);
  p10result.enantio_before = ena.count;
  p10result.negative_before = neg.count;

  // 9. Capacities.
  while (ena.count > o.enantio_capacity) {
    // Each pass tightens the limit and recounts inside the previous block, dropping the values
    // furthest from zero.
    ena_lim -= 0.05;
    ena = count_range(reltab.g, ena.first, std::min(ena.first + ena.count, pten), is_enantio, ena_lim);
  }
  while (neg.count > o.negative_capacity) {
    // Here the strongest negative triplets survive. They stand last in the sorted table, so the
    // recount runs to pten.
    neg_lim -= 0.05;
    neg = count_range(reltab.g, neg.first, pten, is_negative, neg_lim);
  }
  // The tightened limits go back into the options only after a run with free vectors, so the
  // switch-off value -10000 never replaces the given enantiomorph limit.
  if (numk >= 1) {
    if (!centric) o.enantio_limit = ena_lim;
    o.negative_limit = neg_lim;
  }
  o.pos_first = pos.count > 0 ? 1 : 0, o.pos_count = pos.count;
  o.enantio_first = ena.first, o.enantio_count = ena.count;
  o.neg_first = neg.first, o.neg_count = neg.count;

  // 10. Counts.
  if (o.print > 0) {
    listing_line(ff::i(pos.count, 8) + " positive estimated triplets     (" + ff::i(pos.count, 8) + " stored)");
    listing_line(ff::i(p10result.negative_before, 8) + " negative estimated triplets     (" + ff::i(neg.count, 8) +
                 " stored)");
    if (!centric)
      listing_line(ff::i(p10result.enantio_before, 8) + " enantiomorph sensitive triplets (" + ff::i(ena.count, 8) +
                   " stored)");
  }

  // 11. Summary.
  summary.calculated[kPositiveTriplets] = pos.count;
  summary.stored[kPositiveTriplets] = pos.count;
  summary.calculated[kNegativeTriplets] = p10result.negative_before;
  summary.stored[kNegativeTriplets] = neg.count;
  summary.calculated[kEnantioTriplets] = centric ? 0 : p10result.enantio_before;
  summary.stored[kEnantioTriplets] = centric ? 0 : ena.count;

  // 12. Store.
  const int last_g1000 = pos.count > 0 ? static_cast<int>(1000.0f * reltab.g[ix(pos.count)]) : 0;
  int written = 0;
  status = store_relations(8, 1, n, pos.count, nstrong, o.p10, last_g1000, written);
  // List 10 is written even when empty, with 1 as its start; list 11 only when it has entries. A
  // failed store stops the later ones but not the statistics.
  if (status == 0) status = store_relations(10, neg.count > 0 ? neg.first : 1, neg.count, neg.count, nstrong, o.p10, last_g1000, written);
  if (status == 0 && !centric && ena.count != 0)
    status = store_relations(11, ena.first, ena.count, ena.count, nstrong, o.p10, last_g1000, written);

  // 13. Statistics ranges.
  st_pos = Range{pos.count > 0 ? 1 : 0, pos.count};
  st_ena = ena;
  st_neg = neg;
  // Widens the negative statistics of centrosymmetric groups to begin at the first triplet with G
  // from -0.2 up to 0, which sorting puts ahead of the stronger negative ones. The stored list
  // keeps its own range.
  if (centric && numk >= 1) {
    for (int t = 1; t <= pten; ++t) {
      if (reltab.g[ix(t)] < 0.0f && std::fabs(reltab.g[ix(t)]) <= 0.2f) {
        if (st_neg.count == 0 || t < st_neg.first) st_neg = Range{t, pten - t + 1};
        break;
      }
    }
  }

  // 14. Statistics.
  p10_statistics(pten);
  // The calculated counts now come from the first row of the sign tables; the stored counts stay
  // as they are.
  if (numk >= 1) {
    summary.calculated[kPositiveTriplets] = p10signs.positive.count.empty() ? 0 : p10signs.positive.count[0];
    summary.calculated[kNegativeTriplets] = p10signs.negative.count.empty() ? 0 : p10signs.negative.count[0];
  }
  return status;
}

void p10_statistics(int pten) {
  const InvReflections& R = invrefl;
  const InvOptions& o = invopts;
  const bool centric = R.centric != 0;
  const bool reference = R.reference >= 1;
  const int numk = o.numk;
  p10signs.init(centric);
  p3dist.clear();
  std::array<ClassErrors, 3> errs{};
  p10result.first_wrong = 0;

  // cls indexes errs: 0 positive, 1 enantiomorph-sensitive, 2 negative. The enantiomorph range
  // stays out of the sign tables because its triplets may also lie in another class.
  auto visit = [&](const Range& rg, int cls, bool feed_tables, bool list_lines) {
    for (int t = rg.first; t < rg.first + rg.count && t <= pten; ++t) {
      if (t < 1) continue;
      const RelationView v = unpack_relation(reltab, t);
      const double g = reltab.g[ix(t)];
      const double phi_ver = v.phase / kDeg;
      // r is the expected cosine of the triplet phase: just the sign of G in centrosymmetric
      // groups, a Bessel ratio otherwise. The clamp below matters because an approximated ratio
      // past 1 would make acos return NaN.
      const double r = centric ? (g >= 0 ? 1.0 : -1.0) : bessel_ratio_approx(static_cast<float>(g));
      const double phi_calc = std::acos(std::clamp(r, -1.0, 1.0));
      const double dphi = fold_angle(phi_calc - phi_ver);
      errs[ix(cls)].add(dphi);
      // The positive range runs from strong to weak, so this is the strongest triplet whose
      // reference cosine has the wrong sign.
      if (cls == 0 && p10result.first_wrong == 0 && r * std::cos(phi_ver) < 0.0) p10result.first_wrong = t;
      if (feed_tables) {
        const double fp = folded_phase(v.phase);
        // A phase of exactly 90 degrees or G = 0 does not count as right, and without reference
        // phases nothing does.
        const bool right = reference && ((g > 0 && fp < 90.0) || (g < 0 && fp > 90.0));
        if (g >= 0)
          p10signs.positive.add(std::fabs(g), right, fp);
        else
          p10signs.negative.add(std::fabs(g), right, fp);
        // Collects both signs by absolute G; this table is printed instead of the signed pair when
        // there are no free vectors.
        p3dist.t.add(std::fabs(g), right, fp);
      }
      if (list_lines && o.print > 0) {
        const TripletFields f = unpack_triplet(reltab.rec[ix(t)]);
        listing_line(ff::i(f.r1, 6) + ff::i(f.s2r2, 6) + ff::i(f.ms3r3, 6) + ff::f(g, 10, 2) +
                     ff::f(reltab.g0[ix(t)], 10, 2) + ff::f(phi_calc * kDeg, 12, 2) + ff::f(phi_ver * kDeg, 12, 2) +
                     ff::f(dphi * kDeg, 12, 2));
      }
    }
  };
  visit(st_pos, 0, true, false);
  if (!centric) visit(st_ena, 1, false, false);
  visit(st_neg, 2, true, true);

  if (reference && p10result.first_wrong > 0)
    listing_line(" serial number of the first wrong triplet =" + ff::i(p10result.first_wrong, 7));

  if (numk >= 1) {
    listing_blank();
    listing_line("***    P10 triplets statistics    ***");
    if (!centric && reference) {
      listing_line("                                    no.    <dphi>   </dphi/>");
      const char* names[3] = {" positive relationships ", " enantiomorph sensitive rel. ", " negative relationships "};
      for (int c = 0; c < 3; ++c) {
        const ClassErrors& e = errs[ix(c)];
        if (e.count == 0) continue;
        listing_line(ff::a(names[c], 30) + ff::i(e.count, 8) + ff::f(e.sum_dphi / e.count * kDeg, 10, 2) +
                     ff::f(e.sum_abs_dphi / e.count * kDeg, 10, 2));
      }
    }
  }
  listing_blank();
  if (numk < 1) {
    for (const std::string& line : distribution_lines(p3dist.t, reference, centric)) listing_line(line);
    return;
  }
  listing_line("P10 relationships ");
  if (reference) {
    if (centric) {
      listing_line(" number of relations(nr),number of correct rel.");
      listing_line("(nc) and perc.(%) of correct rel. ");
    } else {
      listing_line(" number of relationships(nr), percentages(%) of ");
      listing_line("correct signs");
      listing_line("average errors in relationships");
    }
  }
  std::string head = "           positive rel.              negative rel.";
  listing_line(head);
  std::string cols = "  g   ";
  const std::string block = !reference ? "  no.        " : centric ? "  no.  nc.    %    " : "  no.     %    <|phi|>    ";
  listing_line(cols + block + block);
  const LimitCounts& P = p10signs.positive;
  const LimitCounts& N = p10signs.negative;
  for (std::size_t i = 0; i < P.limits.size(); ++i) {
    // The limits of the positive table label the row for both, so the two tables must share the
    // same limits.
    if (P.count[i] == 0 && N.count[i] == 0) continue;
    std::string line = ff::f(P.limits[i], 5, 1) + " ";
    for (const LimitCounts* c : {&P, &N}) {
      line += ff::i(c->count[i], 5);
      if (reference) {
        if (centric)
          line += ff::i(c->correct[i], 5) + ff::f(c->percent(i), 7, 1) + "  ";
        else
          line += ff::f(c->percent(i), 7, 1) + ff::f(c->count[i] ? c->phi_sum[i] / c->count[i] : 0.0, 10, 2) + "  ";
      } else {
        line += "        ";
      }
    }
    listing_line(line);
  }
}

}  // namespace pulx
