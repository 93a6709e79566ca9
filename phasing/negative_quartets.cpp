/*
 * Combines pairs of psi-zero relations that share their weak reflection into quartets, estimates
 * the quartet phases from the cross terms and stores the negative and the enantiomorph-sensitive
 * ones as lists 20 and 21. negq drives the search: it loads one candidate into the shared work
 * state w, has iedeb look up the cross terms in the code table, and calls quartet_representations
 * when a special or extinct term is involved. Candidates become seven-word records that are
 * sorted, entered in the statistic and only then rewritten into packed form. The relation table
 * must hold the relations of one weak reflection consecutively.
 */
#include "phasing/negative_quartets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "phasing/invariant_reflections.h"
#include "phasing/quartet_codes.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"

namespace pulx {

QuartetResult quartetresult;

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDegToRad = std::numbers::pi / 180.0;

struct Vec {
  int h = 0, k = 0, l = 0;
  std::int32_t s = 0;  // super-index
};

Vec operator+(const Vec& a, const Vec& b) {
  Vec v{a.h + b.h, a.k + b.k, a.l + b.l, 0};
  // The super-index is formed anew from the summed indices, so it always matches h, k and l.
  v.s = super_index(v.h, v.k, v.l);
  return v;
}

// One operator equivalent of a member's reflection (without its sign).
struct MemberEquivalent {
  std::int32_t super = 0;  // 0 when an earlier operator gave the same |super-index|
  int h = 0, k = 0, l = 0;
  int shift = 0;
};

// The working state of one candidate quartet.
struct QuartetWork {
  std::array<std::vector<MemberEquivalent>, 5> table;  // member table, [q][op], 1-based
  std::array<int, 5> refl{}, op{}, sign{};             // members 1..4
  std::array<Vec, 5> m{};                              // member vectors with their signs
  std::array<Vec, 4> x{};                              // cross terms 1..3
  std::array<double, 4> e2m1{};                        // E^2 - 1 of the cross terms
  std::array<int, 4> number{};                         // their reflection numbers
  std::array<int, kQuartetRepresentationSlots + 1> slots{};  // cross-term numbers of all representations
  int outside = 0, absent = 0, extinct = 0, specials = 0;
  double scos = 0.0, ssin = 0.0;
};
// One candidate is worked on at a time, and the helpers below read and write this object directly.
// A helper that tries other members must therefore save and restore it.
QuartetWork w;

const StageReflection& stage(int n) { return invrefl.pos[ix(n)]; }

// The member table of member q from the equivalents table of its strong
// reflection r.
void member_equivalents(int r, int q, int ops) {
  std::vector<MemberEquivalent>& t = w.table[ix(q)];
  // Entry 0 stays blank so that operators can be addressed from 1.
  t.assign(ix(ops) + 1, MemberEquivalent{});
  for (int j = 1; j <= ops; ++j) {
    MemberEquivalent& me = t[ix(j)];
    me.super = invtab.super(r, j);
    unpack_quartet_equivalent(invtab.word(r, j), me.h, me.k, me.l, me.shift);
  }
}

// The table of member q must be filled first, since the vector is read from its entry o. The sign
// turns all three indices over before the super-index is formed.
void set_member(int q, int r, int o, int g) {
  w.refl[ix(q)] = r;
  w.op[ix(q)] = o;
  w.sign[ix(q)] = g;
  const MemberEquivalent& me = w.table[ix(q)][ix(o)];
  Vec v{g * me.h, g * me.k, g * me.l, 0};
  v.s = super_index(v.h, v.k, v.l);
  w.m[ix(q)] = v;
}

// The cross term x_k = m1 + m_{k+1} against the code table.  Returns 0
// (accepted), the rejection value 1 - mode (cross term too strong), or -1
// when the quartet belongs to an earlier weak reflection.
int iedeb(int k, int p, int mode) {
  const double e_lim = mode == 0 ? invopts.q_emin : invopts.q_3;
  const int n_lim = mode == 0 ? invopts.q_100 : invopts.q_300;
  // Mode 0 checks the first representation and answers 1 for a cross term that is too strong. In
  // mode 1 the rejection value is 0, so a strong term in a further representation does not drop
  // the quartet; its positive E^2 - 1 simply enters the sum.
  const int reject = 1 - mode;
  // Clears this cross term and the later ones, so that an early return leaves nothing from the
  // previous candidate. The call with k = 2 keeps the first term, which negq has set itself.
  for (int i = k; i <= 3; ++i) {
    w.e2m1[ix(i)] = 0.0;
    w.x[ix(i)] = Vec{};
    w.number[ix(i)] = 0;
  }
  const Vec v = w.m[1] + w.m[ix(k + 1)];
  const std::int32_t as = std::abs(v.s);
  // The range tests must stand before the table lookup, as the super-index is used as its
  // subscript. A term outside the table counts as unknown: it is accepted with E^2 - 1 = 0 and
  // number 0.
  if (v.s == 0 || as > invcount.max_super || std::abs(v.k) > invcount.kmax || std::abs(v.l) > invcount.lmax ||
      invtab.isr[ix(as)] == 0) {
    ++w.outside;
    return 0;
  }
  const std::int32_t code = invtab.isr[ix(as)];
  const QuartetCode q = decode_quartet_code(code);
  int answer = 0;
  double e = 0.0;
  int number = 0;
  switch (q.kind) {
    case QuartetCodeKind::kOrdinary:
      e = q.e100 / 100.0;
      number = q.number;
      if (e > e_lim) answer = reject;
      // A weak term pulls the sum down and a strong one lifts it: E = 0.2 gives -0.96, E = 1.5
      // gives +1.25.
      w.e2m1[ix(k)] = e * e - 1.0;
      break;
    case QuartetCodeKind::kExtinct:
      ++w.extinct;
      // Counted as special too, which makes negq go through the other representations.
      ++w.specials;
      w.e2m1[ix(k)] = 0.0;
      break;
    case QuartetCodeKind::kSpecialAbsent:
      ++w.specials;
      ++w.absent;
      w.e2m1[ix(k)] = 0.0;
      break;
    case QuartetCodeKind::kStrong:
      e = stage(q.number).e;
      // Stage reflections are entered with a negative number, which keeps them apart from the
      // positive numbers of the other codes when repeats are looked for.
      number = -q.number;
      w.e2m1[ix(k)] = e * e - 1.0;
      answer = reject;
      break;
    case QuartetCodeKind::kWeak:
    case QuartetCodeKind::kWeakSpecialZero:
      // The same quartet can be reached through each of its weak cross terms. Leaving it to the
      // one with the lowest number keeps it from being entered twice.
      if (q.number < p) return -1;
      e = stage(q.number).e;
      number = -q.number;
      w.e2m1[ix(k)] = e * e - 1.0;
      if (q.kind == QuartetCodeKind::kWeakSpecialZero) ++w.specials;
      break;
    case QuartetCodeKind::kWeakSpecial:
      e = q.e100 / 100.0;
      number = q.number;
      w.e2m1[ix(k)] = e * e - 1.0;
      if (q.e100 > n_lim)
        answer = reject;
      else
        ++w.specials;
      break;
    case QuartetCodeKind::kNone:
      break;
  }
  w.x[ix(k)] = v;
  w.number[ix(k)] = number;
  return answer;
}

std::string member_line(const std::array<int, 5>& refl, const std::array<int, 5>& sign) {
  std::string s;
  for (int q = 1; q <= 4; ++q) s += ff::i(sign[ix(q)] * refl[ix(q)], 6);
  return s;
}

// Adds the other symmetry representations of the quartet to Scos and Ssin.
// Returns 0, or -1 when the quartet is to be dropped.
int quartet_representations(int p, int limit) {
  const bool centric = invrefl.centric != 0;
  const int ops = invtab.ops;
  // The loops read the original members from this copy while iedeb and the rebuilt vectors
  // overwrite w.
  const QuartetWork saved = w;
  const int print = invopts.print;
  int count = 1;
  // Slots 1 to 3 already hold the cross-term numbers of the first representation, put there by
  // negq.
  int next = 4;
  // Member 1 stays fixed and only members 2 to 4 are moved, so a common symmetry operation on all
  // four does not have to be tried.
  const std::int32_t c1 = w.m[1].s;
  const std::array<int, 2> factors{1, -1};
  const int nf = centric ? 2 : 1;
  for (int o2 = 1; o2 <= ops; ++o2) {
    const MemberEquivalent& e2 = saved.table[2][ix(o2)];
    if (e2.super == 0) continue;
    for (int i2 = 0; i2 < nf; ++i2) {
      const int f2 = factors[ix(i2)];
      for (int o3 = 1; o3 <= ops; ++o3) {
        const MemberEquivalent& e3 = saved.table[3][ix(o3)];
        if (e3.super == 0) continue;
        for (int i3 = 0; i3 < nf; ++i3) {
          const int f3 = factors[ix(i3)];
          // Adding super-indices stands for adding the vectors. Members 2 and 3 are chosen freely,
          // and member 4 must then have the super-index -sum to close the quartet.
          const std::int32_t sum = c1 + f2 * saved.sign[2] * e2.super + f3 * saved.sign[3] * e3.super;
          if (sum == 0) continue;
          int o4 = 0, f4 = 0;
          for (int o = 1; o <= ops && o4 == 0; ++o) {
            const std::int32_t c4 = saved.sign[4] * saved.table[4][ix(o)].super;
            if (saved.table[4][ix(o)].super == 0) continue;
            if (c4 == -sum) {
              o4 = o, f4 = 1;
            } else if (centric && c4 == sum) {
              o4 = o, f4 = -1;
            }
          }
          if (o4 == 0) continue;
          const MemberEquivalent& e4 = saved.table[4][ix(o4)];
          // This representation's members 2 to 4.
          const std::array<const MemberEquivalent*, 5> eq{nullptr, nullptr, &e2, &e3, &e4};
          const std::array<int, 5> fac{0, 1, f2, f3, f4};
          for (int q = 2; q <= 4; ++q) {
            const int g = fac[ix(q)] * saved.sign[ix(q)];
            Vec v{g * eq[ix(q)]->h, g * eq[ix(q)]->k, g * eq[ix(q)]->l, 0};
            v.s = super_index(v.h, v.k, v.l);
            w.m[ix(q)] = v;
          }
          int shift_sum = saved.sign[1] * saved.table[1][ix(saved.op[1])].shift;
          for (int q = 2; q <= 4; ++q) shift_sum += fac[ix(q)] * saved.sign[ix(q)] * eq[ix(q)]->shift;
          // Shifts count in steps of 15 degrees. A sum of 6 gives -90 + 720 = 630, hence 270; a
          // sum of 60 gives -180, which the next line lifts to 180.
          int phase = (-15 * shift_sum + 720) % 360;
          if (phase < 0) phase += 360;
          for (int k = 1; k <= 3; ++k) {
            const int answer = iedeb(k, p, 1);
            if (answer != 0) {
              if (print >= 2)
                listing_line(member_line(saved.refl, saved.sign) + " quart. rejected  iedeb=" + ff::i(answer, 3));
              w = saved;
              return -1;
            }
          }
          std::string marks;
          for (int k = 1; k <= 3; ++k) {
            const int num = w.number[ix(k)];
            bool repeated = false;
            for (int s = 1; s < next && num != 0; ++s)
              if (w.slots[ix(s)] == num) repeated = true;
            // A cross term that an earlier representation already used adds nothing. This also
            // keeps the first representation from counting twice when the loops come round to it.
            if (repeated) w.e2m1[ix(k)] = 0.0;
            marks += repeated ? "*" : " ";
          }
          const double sigma = w.e2m1[1] + w.e2m1[2] + w.e2m1[3];
          const double ph = phase * kDegToRad;
          // Each representation adds a vector of length sigma at its own phase angle, so terms
          // with different shifts can strengthen or cancel one another.
          double scos = w.scos + sigma * std::cos(ph);
          double ssin = w.ssin + sigma * std::sin(ph);
          if (print >= 2) {
            listing_line(member_line(saved.refl, saved.sign) + "  rep." + ff::i(count, 4) + "  phase" + ff::i(phase, 5) +
                         "  sume=" + ff::f(w.e2m1[1], 7, 3) + marks[0] + ff::f(w.e2m1[2], 7, 3) + marks[1] +
                         ff::f(w.e2m1[3], 7, 3) + marks[2] + "  sumeps=" + ff::f(sigma, 8, 3) + "  sumcos=" +
                         ff::f(scos, 8, 3) + "  sumsin=" + ff::f(ssin, 8, 3) + "  cos=" + ff::f(std::cos(ph), 6, 3) +
                         "  sin=" + ff::f(std::sin(ph), 6, 3));
          }
          for (int k = 1; k <= 3; ++k) w.slots[ix(next + k - 1)] = w.number[ix(k)];
          w.scos = scos;
          w.ssin = ssin;
          next += 3;
          if (next < limit) {
            ++count;
          } else {
            listing_line(member_line(saved.refl, saved.sign) + " quartet with more than " + ff::i(limit, 4) +
                         " equivalents");
            w = saved;
            return -1;
          }
        }
      }
    }
  }
  // The members and cross terms of the first representation come back;
  // the sums and the counters keep what the representations added.
  const double scos = w.scos, ssin = w.ssin;
  const int outside = w.outside, absent = w.absent, extinct = w.extinct, specials = w.specials;
  w = saved;
  w.scos = scos, w.ssin = ssin;
  w.outside = outside, w.absent = absent, w.extinct = extinct, w.specials = specials;
  return 0;
}

QuartetRecord make_record(double p100src, double b, double psi, int shift, int word7) {
  QuartetRecord r{};
  // Each member word holds reflection x 32 + operator under the member's sign: reflection 45 with
  // operator 3 and a minus sign is -1443.
  for (int q = 1; q <= 4; ++q) r[ix(q - 1)] = (w.refl[ix(q)] * 32 + w.op[ix(q)]) * w.sign[ix(q)];
  r[4] = quartet_p_word(p100src, shift);
  r[5] = quartet_b_psi_word(b, psi);
  r[6] = word7;
  return r;
}

// Returns B in hundredths, the unit in which records are compared and sorted.
int b_field(const QuartetRecord& r) { return r[5] / 1000; }

}  // namespace

double quartet_b_min(double x) {
  // The negated test also sends a NaN to the default.
  if (!(x > 0.0)) return 0.35;
  const double n = 1.0 / (x * x);
  if (n < 70.0) return 0.35;
  // Falls smoothly between the two plateaus: x = 0.1 gives n = 100 and 0.35 x exp(-0.06) = 0.33,
  // and close to n = 700 the value has come down to about 0.1.
  if (n < 700.0) return 0.35 * std::exp(-(n - 70.0) / 500.0);
  return 0.1;
}

std::int32_t quartet_b_psi_word(double b, double psi) {
  psi = std::fmod(psi, kTwoPi);
  if (psi < 0.0) psi += kTwoPi;
  long p100 = std::lround(100.0 * psi);
  if (p100 >= 1000) p100 = 999;  // cannot happen once psi is below 2 pi; kept as the field's bound
  const long b100 = std::lround(100.0 * std::min(b, kMaxConcentration));
  // B in hundredths stands above three digits for psi in hundredths of a radian: B = 1.25 and psi
  // = 3.14 give 125314.
  return static_cast<std::int32_t>(b100 * 1000 + p100);
}

std::int32_t quartet_p_word(double p, int shift) {
  // The shift, 0 to 23 as negq forms it, fits below the factor 32 and comes back as the remainder:
  // p = 2.5 with shift 6 gives 8006.
  return static_cast<std::int32_t>(std::lround(100.0 * std::min(p, kMaxConcentration)) * 32 + shift);
}

void rewrite_quartet_words(QuartetRecord& q) {
  // All four members are read before words 0 to 2 are overwritten, and the operators are dropped
  // by the division. Call this once per record: a second pass would take packed words for member
  // words.
  std::array<int, 4> rs{};
  for (int i = 0; i < 4; ++i) {
    const int word = q[ix(i)];
    rs[ix(i)] = (word < 0 ? -1 : 1) * (std::abs(word) / 32);
  }
  const int shift = q[4] % 32;
  q[0] = pack_relation_word(rs[0], rs[1], -1);
  q[1] = pack_relation_word(rs[2], rs[3], -1);
  q[2] = pack_relation_word(1024, q[5] / 1000, shift);
}

// Exchanges over shrinking gaps and repeats each gap until nothing moves, so the last gap of 1
// leaves B in descending order. The strict comparison leaves equal values in place; otherwise the
// passes would never end.
void sort_quartets_by_b(std::vector<QuartetRecord>& q, int n) {
  for (int gap = n / 2; gap >= 1; gap /= 2) {
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (int i = 0; i + gap < n; ++i) {
        if (b_field(q[ix(i)]) < b_field(q[ix(i + gap)])) {
          std::swap(q[ix(i)], q[ix(i + gap)]);
          exchanged = true;
        }
      }
    }
  }
}

// Returns -1 if a list could not be stored, but still completes the counts, the listing and
// quartetresult.
int negq(InvSummary& summary) {
  const InvReflections& R = invrefl;
  const InvOptions& o = invopts;
  const bool centric = R.centric != 0;
  const bool reference = R.reference >= 1;
  const int print = o.print;
  const int capacity_neg = o.q_500a, capacity_ena = o.q_500b, extra_limit = o.q_2000;
  QuartetResult& res = quartetresult;
  res = QuartetResult{};

  // Codes, threshold, headings.
  setup_quartet_codes();
  const int ops = invtab.ops;
  const double x = R.x;
  const double b_min = quartet_b_min(x);
  res.b_min = b_min;
  const int count = reltab.n;
  listing_blank();
  listing_line(" Negative quartets relationships estimated using" + ff::i(count, 6) + " psi-zero relationships ");
  show_progress("Set up negative quartets relationships", 0, 0);

  std::vector<QuartetRecord> neg, ena;
  neg.reserve(ix(capacity_neg));
  bool ena_full = false;
  bool sorted_full = false;
  int weakest = 0, lowest = 0;
  int extra = 0;
  bool stop = false;

  for (int i = 1; i < count && !stop; ++i) {
    const RelationView ri = unpack_relation(reltab, i);
    const int p = ri.r[0];
    if (p < 1 || p >= static_cast<int>(R.pos.size())) continue;
    for (int j = i + 1; j <= count && !stop; ++j) {
      const RelationView rj = unpack_relation(reltab, j);
      // Leaving at the first different weak reflection is what relies on the grouping of the
      // relations.
      if (rj.r[0] != p) break;
      // Members 1 and 2 from relation i, 3 and 4 from relation j with their signs reversed.
      w.outside = w.absent = w.extinct = 0;
      w.scos = w.ssin = 0.0;
      w.slots.fill(0);
      {
        const StageReflection& sp = stage(p);
        const std::int32_t sp_s = super_index(sp.h, sp.k, sp.l);
        const std::int32_t code = sp_s != 0 && std::abs(sp_s) <= invcount.max_super ? invtab.isr[ix(std::abs(sp_s))] : 0;
        // If p itself is special, the count starts at 1, so the other representations are examined
        // even when the other two cross terms are ordinary.
        w.specials = has_special_flag(code) ? 1 : 0;
      }
      // Two relations with a strong reflection in common would give a quartet with the same
      // reflection twice.
      if (rj.r[1] == ri.r[1] || rj.r[1] == ri.r[2] || rj.r[2] == ri.r[1] || rj.r[2] == ri.r[2]) continue;
      member_equivalents(ri.r[1], 1, ops);
      member_equivalents(ri.r[2], 2, ops);
      member_equivalents(rj.r[1], 3, ops);
      member_equivalents(rj.r[2], 4, ops);
      // Relation i gives m1 + m2 = -p and the reversed relation j gives m3 + m4 = p, so the four
      // members sum to zero.
      set_member(1, ri.r[1], ri.o2, ri.sign[1]);
      set_member(2, ri.r[2], ri.o3, ri.sign[2]);
      set_member(3, rj.r[1], rj.o2, -rj.sign[1]);
      set_member(4, rj.r[2], rj.o3, -rj.sign[2]);
      ++res.pairs;

      // x1 = m1 + m2 = -p.
      const double ep = stage(p).e;
      w.x[1] = w.m[1] + w.m[2];
      w.e2m1[1] = ep * ep - 1.0;
      w.number[1] = -p;
      if (iedeb(2, p, 0) != 0) continue;
      if (iedeb(3, p, 0) != 0) continue;
      if (w.outside >= 2 || w.absent >= 2) continue;
      // The counters cover the second and third cross terms here. One absent and one extinct term
      // give 6 - 2 - 1 = 3, which passes; one outside and one extinct give 2, which does not.
      const int quality = 6 - 3 * w.outside - 2 * w.absent - w.extinct;
      if (quality < 3) continue;
      const double s = w.e2m1[1] + w.e2m1[2] + w.e2m1[3];
      // A sum above -1 is normally not weak enough. It is let through when special or extinct
      // terms are present, because the further representations may still change the sum.
      if (!(w.specials > 0 || w.extinct > 0 || s <= -1.0)) continue;

      int shift_sum = 0, ref_sum = 0;
      for (int q = 1; q <= 4; ++q) {
        shift_sum += w.sign[ix(q)] * w.table[ix(q)][ix(w.op[ix(q)])].shift;
        ref_sum += w.sign[ix(q)] * stage(w.refl[ix(q)]).phase;
      }
      // Brings the shift into 0 to 23 whatever its sign: a sum of 6 gives 18, or 270 degrees, and
      // a sum of 100 gives -4 and then 20.
      const int t = ((96 - shift_sum) % 24 + 24) % 24;
      const double phi0 = kTwoPi * t / 24.0;
      w.scos = s * std::cos(phi0);
      w.ssin = s * std::sin(phi0);
      // Four phases of up to 360 degrees sum to no less than -1440, so five full turns make the
      // remainder non-negative.
      if (ref_sum < 0) ref_sum += 1800;
      int phi_ref = ref_sum % 360;
      phi_ref = (15 * t + phi_ref) % 360;
      double pval = x * x;
      for (int q = 1; q <= 4; ++q) pval *= stage(w.refl[ix(q)]).e;

      // Must precede the call below, which looks for repeated cross terms in these slots.
      for (int k = 1; k <= 3; ++k) w.slots[ix(k)] = w.number[ix(k)];
      if (w.specials > 0 && quartet_representations(p, kQuartetRepresentationSlots) < 0) continue;
      // The constant 1 joins the sum along phi0 only if no extinct term has turned up, those of
      // the further representations included.
      if (w.extinct == 0) {
        w.scos += std::cos(phi0);
        w.ssin += std::sin(phi0);
      }
      // A vanishing vector has no direction, so no phase could be taken from it.
      if (std::fabs(w.scos) < 0.0001 && std::fabs(w.ssin) < 0.0001) continue;
      double b = (centric ? 1.0 : 2.0) * pval * std::sqrt(w.scos * w.scos + w.ssin * w.ssin);
      b = std::min(b, kMaxConcentration);
      // For phi0 = 270 and a sum of -0.96 the vector points to 90 degrees; psi becomes 270, then
      // 540 with phi0 added, and finally 180, a negative quartet.
      double psi = -std::atan2(w.ssin, w.scos);
      if (psi < 0.0) psi += kTwoPi;
      psi += phi0;
      psi = std::fmod(psi, kTwoPi);

      if (!centric && b <= b_min) {
        if (ena_full) continue;
        // There is no replacement here: once the capacity is reached, later enantiomorph-sensitive
        // quartets are passed over whatever their B.
        if (static_cast<int>(ena.size()) >= capacity_ena) {
          ena_full = true;
          continue;
        }
        ena.push_back(make_record(pval, b, psi, t, phi_ref * 80));
        if (print >= 2)
          listing_line(member_line(w.refl, w.sign) + "  /g/=" + ff::f(b, 8, 3) + "  theta=" + ff::f(psi / kDegToRad, 8, 2) +
                       "  --- enantiomorph sensitive quartet");
        continue;
      }
      if (!(std::cos(psi) < 0.0 && b >= b_min)) continue;
      // The reduction follows the test against b_min, so a stored B can lie below it: 0.36 becomes
      // 0.306. One outside or absent term is enough to bring the quality under 5.
      if (quality < 5) b *= 0.85;
      const QuartetRecord rec = make_record(pval, b, psi, t, phi_ref * 80 + quality);
      if (static_cast<int>(neg.size()) < capacity_neg) {
        neg.push_back(rec);
        continue;
      }
      if (!sorted_full) {
        // Sorting once at the first overflow puts the weakest record last, and replacement starts
        // from there.
        sort_quartets_by_b(neg, static_cast<int>(neg.size()));
        sorted_full = true;
        weakest = lowest = static_cast<int>(neg.size()) - 1;
      }
      ++extra;
      // The lower bound of 1 avoids a division by zero when the limit is under 100.
      if (extra % std::max(extra_limit / 100, 1) == 0) show_progress("", extra, extra_limit);
      if (b_field(rec) >= b_field(neg[ix(weakest)])) {
        neg[ix(weakest)] = rec;
        // Records before lowest have not been replaced and are still in descending order. The new
        // weakest can therefore only lie from lowest - 1 onwards, and the scan need not cover the
        // whole list.
        int wk = std::max(lowest - 1, 0);
        for (int q = wk; q < static_cast<int>(neg.size()); ++q)
          if (b_field(neg[ix(q)]) <= b_field(neg[ix(wk)])) wk = q;
        weakest = wk;
        lowest = std::min(lowest, wk);
      }
      // Every candidate beyond the capacity counts towards the limit, whether or not it displaced
      // a record, and reaching it ends both loops.
      if (extra >= extra_limit) stop = true;
    }
  }

  // Needed after replacements too, since these have broken the descending order.
  sort_quartets_by_b(neg, static_cast<int>(neg.size()));

  // The statistic of the kept negative quartets.
  for (const QuartetRecord& q : neg) {
    const double b = b_field(q) / 100.0;
    // The last word is the reference phase x 80 plus the quality, which is at most 6, so the
    // division gives the phase back.
    const int phi_ref = std::abs(q[6] / 80);
    const double c = std::cos(phi_ref * kDegToRad);
    if (centric) {
      // The estimate counts as right when the reference cosine is negative. The general case below
      // does the same with a Bessel ratio in place of B and folds 270 degrees to 90.
      res.table.add(b, -b * c > 0.0, folded_phase(phi_ref));
    } else {
      const double r = bessel_ratio_approx(static_cast<float>(b));
      const double phi = phi_ref > 180 ? 360 - phi_ref : phi_ref;
      res.table.add(b, -r * c > 0.0, phi);
    }
  }

  // Copies are taken before the rewrite, as the operators of the members are lost there.
  res.negative_search = neg;
  res.enantio_search = ena;
  for (QuartetRecord& q : neg) rewrite_quartet_words(q);
  for (QuartetRecord& q : ena) rewrite_quartet_words(q);

  int status = 0;
  auto flat = [](const std::vector<QuartetRecord>& v) {
    std::vector<std::int32_t> words;
    words.reserve(v.size() * 7);
    for (const QuartetRecord& q : v) words.insert(words.end(), q.begin(), q.end());
    return words;
  };
  const int nneg = static_cast<int>(neg.size()), nena = static_cast<int>(ena.size());
  if (nneg > 0) {
    if (store_invariant_list(0, 20, nneg, nneg, 0, 0, 0, flat(neg)) < 0) status = -1;
    listing_blank();
    listing_line(std::string(15, ' ') + "***    Negative quartets statistic    ***");
    for (const std::string& line : distribution_lines(res.table, reference, centric)) listing_line(line);
  } else {
    // No list of an earlier run may stand for this run's quartets.
    delete_store_list(20);
  }
  if (!centric && nena > 0) {
    if (store_invariant_list(0, 21, nena, nena, 0, 0, 0, flat(ena)) < 0) status = -1;
  } else {
    delete_store_list(21);
  }

  // With 500 records kept and 37 candidates beyond the capacity, 537 are reported as calculated
  // and 500 as stored.
  res.negative_calculated = nneg + extra;
  if (print >= 1) {
    listing_blank();
    listing_line(ff::i(res.negative_calculated, 8) + " negative quartet(s) calculated and" + ff::i(nneg, 6) + " stored");
    listing_blank();
    if (!centric) listing_line(ff::i(nena, 8) + " enant.sens. quartet(s) calculated and" + ff::i(nena, 6) + " stored");
  }
  listing_blank();
  summary.calculated[kNegativeQuartets] = res.negative_calculated;
  summary.stored[kNegativeQuartets] = nneg;
  summary.calculated[kEnantioQuartets] = nena;
  summary.stored[kEnantioQuartets] = nena;
  res.negative = std::move(neg);
  res.enantio = std::move(ena);
  return status;
}

}  // namespace pulx
