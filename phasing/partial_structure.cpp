/*
 * Turns partial-structure phases into a starting set in two steps that must run in order, driven
 * by the last function. The estimation step reads the two partial values and the unpacked
 * relations, and leaves phase, S (triplet_alpha), V (root_sum) and an iorde sorted by S in the
 * shared tables. The selection step relies on that sorting to mark the known phases, uses V to
 * pick the symbols, and regroups iorde by status word. Partners travel as signed reflection
 * numbers, so table access goes through the absolute value.
 */
#include "phasing/partial_structure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "phasing/divergence_map.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/phase_steps.h"
#include "store/reflection_list.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

namespace {

constexpr double kRad = 0.017453292519943295;
constexpr int kStatusPartial = 100;

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// The triplets of r: partners with their signs, shift in 15-degree units.
// Two-phase seminvariants have no second partner and are skipped; of a
// quartet the first two partners are used.
struct Pair {
  int j = 0, k = 0, shift = 0;
  float kappa = 0.0f;
};
std::vector<Pair> partner_pairs(int r) {
  std::vector<Pair> out;
  // The relations of r end at first[r + 1], so that element must exist; without an index that long
  // r simply has no pairs.
  if (static_cast<int>(relstore.first.size()) <= r + 1) return out;
  for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i) {
    UnpackedRelation u;
    if (!depacc(r, relation_at(i), u) || u.two_phase || u.slot[1] == 0) continue;
    out.push_back({u.slot[0], u.slot[1], u.shift, u.value});
  }
  return out;
}

// A phase (degrees) taken with the sign of its slot.
double signed_phase(const PerReflection<float>& column, int slot) {
  const double p = column[ix(std::abs(slot))];
  return slot < 0 ? -p : p;
}
double signed_partial(int slot) {
  const double p = phasetab.partial_phase[ix(std::abs(slot))];
  return slot < 0 ? -p : p;
}

// atan2 in degrees, 0 when both are 0, in (0, 360].
double phase_of(double x, double y) {
  if (x == 0.0 && y == 0.0) return 0.0;
  // A direction of exactly 0 degrees comes back as 360, which leaves 0 to mean that there was no
  // vector at all.
  double p = std::atan2(y, x) / kRad;
  if (p <= 0.0) p += 360.0;
  return p;
}

// A restricted reflection (code not 1) takes s0 or s0 + 180, whichever is
// nearer; factor receives |cos(phase - s0)|.
double restrict_phase(int code, double phase, double* factor) {
  // An unrestricted reflection leaves factor untouched, so the caller has to preset it. Restricted
  // example: code 4 gives s0 = 45; a phase of 200 has cos(155) = -0.906, so the result is 225 and
  // factor is 0.906.
  if (code == 1) return phase;
  const double s0 = 15.0 * (code - 1);
  const double c = std::cos((phase - s0) * kRad);
  if (factor) *factor = std::abs(c);
  return c < 0.0 ? s0 + 180.0 : s0;
}

// Rebuilds iorde by decreasing triplet_alpha, whatever that column holds at the moment. The stable
// sort keeps the lower reflection number first among equal values.
void order_by_s() {
  const int nr = phasetab.nr;
  std::vector<int> order(ix(nr));
  for (int r = 1; r <= nr; ++r) order[ix(r - 1)] = r;
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return phasetab.triplet_alpha[ix(a)] > phasetab.triplet_alpha[ix(b)]; });
  for (int p = 1; p <= nr; ++p) phasestate.iorde[ix(p)] = order[ix(p - 1)];
}

// Unit weights let every reflection count. The first and last groups of the table follow iorde, so
// order_by_s has to run before this.
void print_error_table(const PerReflection<float>& estimate, const PerReflection<float>& reference) {
  const int nr = phasetab.nr;
  std::vector<float> ones(ix(nr) + 1, 1.0f);
  phase_error_statistics(std::span<const float>(estimate.data(), ix(nr) + 1),
                         std::span<const float>(reference.data(), ix(nr) + 1),
                         std::span<const int>(phasestate.iorde.data(), ix(nr) + 1), ones, nr);
}

// Numbers the classes 1 to 8 with h as the highest bit; (3, -2, 5) gives 4 + 0 + 1 + 1 = 6. The
// absolute values keep negative odd indices from giving a remainder of -1.
int parity_class(int r) {
  int h = 0, k = 0, l = 0;
  reflection_indices(r, h, k, l);
  return 4 * (std::abs(h) % 2) + 2 * (std::abs(k) % 2) + std::abs(l) % 2 + 1;
}

void list_five(int nr, const PerReflection<float>& value) {
  std::string line;
  int on = 0;
  for (int p = 1; p <= nr; ++p) {
    const int r = phasestate.iorde[ix(p)];
    line += ff::i(r, 5) + ff::i(phasetab.status_word[ix(r)], 8) + ff::i(phasetab.restriction[ix(r)], 4) +
            ff::f(value[ix(r)], 7, 1);
    if (++on == 5) {
      listing_line(line);
      line.clear();
      on = 0;
    }
  }
  if (on > 0) listing_line(line);
}

}  // namespace

// Rational approximation of the Bessel function ratio I1(x)/I0(x): 0 at x = 0, 4.9614 / 7.1215 =
// 0.697 at x = 2, and close to 1 for large x.
double partial_bessel_ratio(double x) {
  const double d = x * (x + 0.4807) / (x * (x + 0.8636) + 1.3943);
  return std::min(d, 1.0);
}

PhaseErrorTable phase_error_statistics(std::span<const float> phase1, std::span<const float> phase2,
                                       std::span<const int> order, std::span<const float> weight, int n) {
  PhaseErrorTable t;
  double sum[5] = {}, sq[5] = {};
  for (int k = 1; k <= n; ++k) {
    const int r = order[ix(k)];
    if (!(weight[ix(r)] > 0.0f)) continue;
    // Both phases are cut to whole degrees, then the difference is folded into 0..180: 350 against
    // 10 gives 340, which becomes 20.
    int d = std::abs(static_cast<int>(phase1[ix(r)]) - static_cast<int>(phase2[ix(r)]));
    d %= 360;
    if (d > 180) d = 360 - d;
    auto add = [&](int c) {
      sum[c] += d;
      sq[c] += static_cast<double>(d) * d;
      t.count[c] += 1.0;
    };
    add(0);
    // Groups go by position in the order list, and a skipped reflection still uses up its
    // position, so f50 can hold fewer than 50. With n below 100 the first and last groups overlap.
    if (k <= 50) add(1);
    if (k <= 100) add(2);
    if (k >= n - 99) {
      add(3);
      if (k >= n - 49) add(4);
    }
  }
  // An empty group keeps mean and rms at 0 instead of dividing by zero.
  for (int c = 0; c < 5; ++c)
    if (t.count[c] >= 0.1) {
      t.mean[c] = sum[c] / t.count[c];
      t.rms[c] = std::sqrt(sq[c] / t.count[c]);
    }
  listing_blank();
  listing_line(std::string(11, ' ') + "    all    f50   f100   l100    l50");
  listing_blank();
  std::string m = " (err)    =", s = " (err**2) =", c = " no. refl.=";
  for (int k = 0; k < 5; ++k) {
    m += ff::f(t.mean[k], 7, 1);
    s += ff::f(t.rms[k], 7, 1);
    c += ff::f(t.count[k], 7, 0);
  }
  listing_line(m);
  listing_line(s);
  listing_line(c);
  return t;
}

double partial_structure_phases(double f) {
  PhaseTable& t = phasetab;
  const int nr = t.nr;
  listing_blank();
  listing_blank();
  listing_line(std::string(45, ' ') + " partial structure procedure");
  listing_blank();
  listing_blank();
  std::vector<std::vector<Pair>> pairs(ix(nr) + 1);
  for (int r = 1; r <= nr; ++r) {
    phasestate.iorde[ix(r)] = r;
    // The partial term 2ab serves as a provisional S, so that the first error table below can
    // already be ordered by it.
    t.triplet_alpha[ix(r)] = 2.0f * t.partial_a[ix(r)] * t.partial_b[ix(r)];
    if (t.partial_phase[ix(r)] < 1) t.partial_phase[ix(r)] += 360;
    // The pairs are unpacked once here because the diagnostic passes, the estimation and the
    // maximum alpha all walk through them.
    pairs[ix(r)] = partner_pairs(r);
  }
  auto a = [&](int r) { return static_cast<double>(t.partial_a[ix(std::abs(r))]); };
  auto b = [&](int r) { return static_cast<double>(t.partial_b[ix(std::abs(r))]); };

  // Reference diagnostics: the partial phases, then two passes of the
  // estimate with the reference phases as the starting point.
  const bool reference = jobopts.reference_switch >= 1;
  PerReflection<float> kept{}, partial{};
  for (int r = 1; r <= nr; ++r) partial[ix(r)] = static_cast<float>(t.partial_phase[ix(r)]);
  if (reference) {
    for (int r = 1; r <= nr; ++r) {
      float p = static_cast<float>(t.reference_phase[ix(r)]);
      if (p <= 0.0f) p += 360.0f;
      kept[ix(r)] = p;
      t.phase[ix(r)] = p;
    }
    order_by_s();
    print_error_table(partial, kept);
    // Pass 0 combines the partner vectors left after subtracting the partial structure; pass 1 is
    // a tangent formula with kappa as the weight. Within a pass, a phase already replaced is used
    // by the later reflections.
    for (int pass = 0; pass <= 1; ++pass) {
      for (int r = 1; r <= nr; ++r) {
        double x = 0.0, y = 0.0;
        for (const Pair& q : pairs[ix(r)]) {
          const double pj = signed_phase(t.phase, q.j) * kRad, pk = signed_phase(t.phase, q.k) * kRad;
          const double s = 15.0 * q.shift * kRad;
          if (pass == 0) {
            const double ppj = signed_partial(q.j) * kRad, ppk = signed_partial(q.k) * kRad;
            // The partner's vector a exp(i phase) minus its partial contribution b exp(i partial
            // phase). The two differences are then multiplied as complex numbers and rotated by
            // the triplet shift s.
            const double xj = a(q.j) * std::cos(pj) - b(q.j) * std::cos(ppj);
            const double yj = a(q.j) * std::sin(pj) - b(q.j) * std::sin(ppj);
            const double xk = a(q.k) * std::cos(pk) - b(q.k) * std::cos(ppk);
            const double yk = a(q.k) * std::sin(pk) - b(q.k) * std::sin(ppk);
            const double xp = xj * xk - yj * yk, yp = xj * yk + yj * xk;
            x += xp * std::cos(s) - yp * std::sin(s);
            y += xp * std::sin(s) + yp * std::cos(s);
          } else {
            x += q.kappa * std::cos(pj + pk + s);
            y += q.kappa * std::sin(pj + pk + s);
          }
        }
        if (pass == 0) {
          // Only pass 0 works with differences from the partial structure, so only there is the
          // sum scaled by a(r) f and the reflection's own partial term put back.
          x *= a(r) * f;
          y *= a(r) * f;
          const double term = 2.0 * a(r) * b(r), pp = t.partial_phase[ix(r)] * kRad;
          x += term * std::cos(pp);
          y += term * std::sin(pp);
        }
        double modulus2 = x * x + y * y;
        double phase = phase_of(x, y);
        double factor = 1.0;
        const int code = std::abs(t.restriction[ix(r)]);
        if (code != 1) {
          phase = restrict_phase(code, phase, &factor);
          modulus2 *= factor;
        }
        t.triplet_alpha[ix(r)] = static_cast<float>(std::sqrt(modulus2));
        t.phase[ix(r)] = static_cast<float>(static_cast<int>(phase + 0.5));
      }
      order_by_s();
      print_error_table(t.phase, kept);
      // Puts the reference phases back, so that pass 1 starts from the same point as pass 0.
      for (int r = 1; r <= nr; ++r) t.phase[ix(r)] = kept[ix(r)];
    }
  }

  // Estimation from the partial phases.
  double sum_t = 0.0, sum_u = 0.0;
  // Reads only the partial phases and the a and b values, never t.phase, so the order in which
  // reflections are handled does not affect the result.
  for (int r = 1; r <= nr; ++r) {
    phasestate.iorde[ix(r)] = r;
    const double term = 2.0 * a(r) * b(r), pp = t.partial_phase[ix(r)] * kRad;
    double x = term * std::cos(pp), y = term * std::sin(pp), xt = 0.0, yt = 0.0;
    for (const Pair& q : pairs[ix(r)]) {
      const double theta = std::fmod(signed_partial(q.j) + signed_partial(q.k) + 15.0 * q.shift, 360.0) * kRad;
      // Each partner is weighted by how well its partial phase is determined. With a = 2 and b =
      // 1, D(2.8) is about 0.79; a partner with b = 0 gives weight 0 and removes the triplet from
      // the sum.
      const double w = partial_bessel_ratio(1.4 * a(q.j) * b(q.j)) * partial_bessel_ratio(1.4 * a(q.k) * b(q.k)) *
                       f * a(r);
      // Negative when just one partner has a below b; the contribution then points 180 degrees
      // away from theta.
      const double c = (a(q.j) - b(q.j)) * (a(q.k) - b(q.k)) * w;
      x += c * std::cos(theta);
      y += c * std::sin(theta);
      // The phase comes from x and y, which include the partial term. S is taken from the triplet
      // part alone, because the two parts can be balanced only once their totals over all
      // reflections are known.
      xt += c * std::cos(theta);
      yt += c * std::sin(theta);
    }
    double phase = phase_of(x, y);
    phase = restrict_phase(std::abs(t.restriction[ix(r)]), phase, nullptr);
    // A phase of 0 degrees is held as 360 (0 means no phase).
    const int whole = static_cast<int>(phase + 0.5);
    t.phase[ix(r)] = static_cast<float>(whole == 0 ? 360 : whole);
    t.triplet_alpha[ix(r)] = static_cast<float>(std::hypot(xt, yt));
    sum_t += term;
    sum_u += t.triplet_alpha[ix(r)];
  }

  // Scaling of the triplet part against the partial term.
  const double ratio = sum_u > 0.0 ? sum_t / sum_u : 1.0;
  for (int r = 1; r <= nr; ++r) {
    const double term = 2.0 * a(r) * b(r), s = t.triplet_alpha[ix(r)];
    // When sum_u is positive, both forms make the S values add up to sum_t, and they agree at
    // ratio 1. Totals of 10 and 20 give ratio 0.5, so s = 4 with term = 1 becomes (2 + 1) / 2 =
    // 1.5.
    t.triplet_alpha[ix(r)] = static_cast<float>(ratio <= 1.0 ? (ratio * s + term) / 2.0 : (s + term) / (1.0 / ratio + 1.0));
  }
  order_by_s();
  if (reference) print_error_table(t.phase, kept);

  // Maximum alpha, kept as its difference from the alpha.
  for (int r = 1; r <= nr; ++r) {
    const double term = 2.0 * a(r) * b(r);
    double v = term;
    // Tests the relation index, not the pairs: a reflection with no relations keeps the unscaled
    // term, while one whose relations were all skipped goes through the scaling with m = 0.
    const bool empty = static_cast<int>(relstore.first.size()) <= r + 1 || relation_index_end(r) < relation_index_begin(r);
    if (!empty) {
      double m = 0.0;
      // Adds absolute values, as if all triplets agreed in direction, and uses the factor 2.0 in D
      // where the estimate used 1.4.
      for (const Pair& q : pairs[ix(r)])
        m += std::abs((a(q.j) - b(q.j)) * (a(q.k) - b(q.k)) * partial_bessel_ratio(2.0 * a(q.j) * b(q.j)) *
                      partial_bessel_ratio(2.0 * a(q.k) * b(q.k)) * f * a(r));
      v = ratio > 1.0 ? (m + term) / (1.0 / ratio + 1.0) : (ratio * m + term) / 2.0;
    }
    t.root_sum[ix(r)] = static_cast<float>(std::abs(v - t.triplet_alpha[ix(r)]));
  }
  return ratio;
}

int choose_partial_starting_set(int& restricted_quota, int& general_quota, int& free_quota) {
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  const int nr = t.nr;
  auto s_at = [&](int p) { return t.triplet_alpha[ix(st.iorde[ix(p)])]; };

  // Threshold and window.
  int window = 15;
  // Relaxes the limits until more than 6 reflections pass: S of 4.0 within the first 15, 3.0
  // within 12, then 2.5 within 8. The last resort, 1.5 within 4, is accepted without a count.
  float threshold = 4.0f;
  for (;;) {
    int count = 0;
    for (int p = 1; p <= std::min(window, nr); ++p) count += s_at(p) >= threshold ? 1 : 0;
    if (count > 6) break;
    if (window == 15) {
      window = 12;
      threshold = 3.0f;
    } else if (window == 12) {
      window = 8;
      threshold = 2.5f;
    } else {
      window = 4;
      threshold = 1.5f;
      break;
    }
  }
  // Because iorde runs by decreasing S, the reflections that pass are exactly positions 1 to np;
  // the loops below depend on this.
  int np = 0;
  for (int p = 1; p <= nr; ++p) {
    const int r = st.iorde[ix(p)];
    if (p > window || t.triplet_alpha[ix(r)] < threshold)
      t.status_word[ix(r)] = kStatusOutside;
    else
      ++np;
  }
  if (jobopts.print_level > 1) list_five(nr, t.triplet_alpha);

  // The best-determined reflections become known phases.
  symblock.n_origin_fix = 0.0f;
  for (int p = 1; p <= nr; ++p) {
    const int r = st.iorde[ix(p)];
    // A status word set earlier is kept; only reflections still at 0 are turned into known phases
    // here.
    if (t.status_word[ix(r)] != 0) continue;
    // The word packs phase and kind: a phase of 135 degrees becomes 135100, read back with / 1000
    // and % 1000.
    t.status_word[ix(r)] = p <= np ? static_cast<int>(t.phase[ix(r)]) * 1000 + kStatusPartial : kStatusOutside;
  }

  // Do they define the enantiomorph?
  if (symblock.centric != 1) {
    bool defined = false;
    for (int p = 1; p <= np && !defined; ++p) {
      const int r = st.iorde[ix(p)];
      for (const Pair& q : partner_pairs(r)) {
        if (t.status_word[ix(std::abs(q.j))] <= 0 || t.status_word[ix(std::abs(q.k))] <= 0) continue;
        // Adding 1440 keeps the remainder from going negative: -200 - 90 + 30 = -260 becomes 1180,
        // and 1180 % 360 = 100, which lies in the first range below.
        const int sigma =
            static_cast<int>(std::lround(signed_partial(q.j) + signed_partial(q.k) + 15.0 * q.shift + 1440.0)) % 360;
        // Changing the hand negates the phase sum, which leaves 0 and 180 as they are, so only a
        // sum well away from both tells the two hands apart.
        if ((sigma >= 30 && sigma <= 148) || (sigma >= 210 && sigma <= 328)) {
          defined = true;
          break;
        }
      }
    }
    // This is only a warning; the starting set stays as chosen.
    if (!defined) {
      listing_blank();
      listing_blank();
      listing_line(std::string(53, ' ') + "* ** *** ** *");
      listing_line(std::string(26, ' ') + "the reflexions in the starting set will not define the enantiomorph");
      listing_blank();
      listing_blank();
    }
  }

  // The symbols, by the difference between maximum alpha and alpha,
  // spread over the parity classes.
  std::swap(t.triplet_alpha, t.root_sum);
  // From the swap above to the one that undoes it, triplet_alpha holds V and root_sum holds S.
  std::array<int, 9> count{};
  for (int r = 1; r <= nr; ++r) {
    const int s = t.status_word[ix(r)];
    // Counts symbols and phases of a kind above 100; the known phases just taken from the partial
    // structure, kind 100, do not count towards their class.
    if (s == kStatusSymbol || (s >= 0 && s % 1000 > kStatusPartial)) ++count[ix(parity_class(r))];
  }
  bool stopped_without_candidate = false;
  for (bool done = false; !done;) {
    // The lowest count among classes still open; closed ones hold -1. With counts 2, 0, 1 and so
    // on the level is 0, so a class 1 reflection is passed over even if its V is the largest.
    int level = 1000;
    for (int c = 1; c <= 8; ++c)
      if (count[ix(c)] >= 0) level = std::min(level, count[ix(c)]);
    bool any = false;
    for (int r = 1; r <= nr; ++r) {
      // Clears the negative signs that marked reflections as passed over in the previous round.
      t.triplet_alpha[ix(r)] = std::abs(t.triplet_alpha[ix(r)]);
      any = any || (t.status_word[ix(r)] == kStatusOutside && t.triplet_alpha[ix(r)] > 0.0f);
    }
    // No free reflection is left to choose from: the symbols chosen so far
    // are all there are.
    if (!any) {
      stopped_without_candidate = restricted_quota + general_quota + free_quota > 0;
      break;
    }
    for (;;) {
      int best = 0;
      float best_s = 0.0f;
      for (int r = 1; r <= nr; ++r)
        if (t.status_word[ix(r)] == kStatusOutside && t.triplet_alpha[ix(r)] > best_s) {
          best_s = t.triplet_alpha[ix(r)];
          best = r;
        }
      if (best == 0) {
        // Nothing usable was found at this level, so the classes at or below it are closed and the
        // next round can look at a higher count.
        for (int c = 1; c <= 8; ++c)
          if (count[ix(c)] <= level) count[ix(c)] = -1;
        break;
      }
      const int cls = parity_class(best);
      if (count[ix(cls)] <= level) {
        int* quota = std::abs(t.restriction[ix(best)]) == 1 ? &general_quota : &restricted_quota;
        // A reflection first draws on the quota of its own type, and on the free quota once that
        // is used up.
        if (*quota <= 0) quota = &free_quota;
        if (*quota > 0) {
          --*quota;
          t.status_word[ix(best)] = kStatusSymbol;
          ++count[ix(cls)];
          break;
        }
        // Reached only when the chosen quota is spent; with the other two at 0 as well, no symbol
        // is left to assign.
        if (restricted_quota == 0 && general_quota == 0) {
          done = true;
          break;
        }
      }
      // The sign marks this reflection as passed over: best_s starts at 0, so a negative V cannot
      // be picked again in this round.
      t.triplet_alpha[ix(best)] = -t.triplet_alpha[ix(best)];
    }
  }
  if (stopped_without_candidate) {
    listing_blank();
    listing_line(" *** note *** no further reflection can become a symbol: the starting set keeps the symbols chosen");
  }

  // The marks must go before the swap, or negative V values would end up in root_sum.
  for (int r = 1; r <= nr; ++r) t.triplet_alpha[ix(r)] = std::abs(t.triplet_alpha[ix(r)]);
  std::swap(t.triplet_alpha, t.root_sum);
  if (jobopts.print_level > 1) list_five(nr, t.root_sum);

  // The new order: known phases, fixed phases, symbols, the others.
  std::vector<int> order;
  // Walks the current iorde, so each group keeps its order of decreasing S.
  auto take = [&](auto keep) {
    for (int p = 1; p <= nr; ++p) {
      const int r = st.iorde[ix(p)];
      if (keep(t.status_word[ix(r)])) order.push_back(r);
    }
  };
  take([](int s) { return s >= 0 && s % 1000 == kStatusPartial; });
  take([](int s) { return s >= 0 && s % 1000 > kStatusPartial; });
  take([](int s) { return s == kStatusSymbol; });
  const int start = static_cast<int>(order.size());
  take([](int s) { return s == kStatusOutside; });
  // Catches every status the four groups above leave out, so no reflection drops out of iorde.
  take([](int s) { return !(s >= 0 && s % 1000 >= kStatusPartial) && s != kStatusSymbol && s != kStatusOutside; });
  for (int p = 1; p <= nr; ++p) st.iorde[ix(p)] = order[ix(p - 1)];
  if (jobopts.print_level > 1) {
    list_five(nr, t.triplet_alpha);
    jobopts.print_level = 0;
  }
  return start;
}

int partial_structure_starting_set(PhaseDirectives& d, ConvergenceMap& cm) {
  // The scale f: the primitive-cell ratio of the atoms not in the partial
  // structure, which the normalisation's partial pass keeps in the head of
  // the reflections list, halved.
  const float head = word_to_real(reflhead.content_ratio[1]);
  // An unusable head gives f = 0: the triplet sums vanish, and the phases rest on the partial term
  // alone.
  const double f = std::isfinite(head) && head > 0.0f ? head / 2.0 : 0.0;
  partial_structure_phases(f);
  // Five symbols with two restricted give quotas of 2, 0 and 3; general reflections therefore draw
  // on the free quota from the start.
  int restricted = std::max(0, d.restricted_symbols), general = 0, free = std::max(0, d.n_symbols - d.restricted_symbols);
  const int start = choose_partial_starting_set(restricted, general, free);
  int known = 0, nsym = 0;
  for (int p = 1; p <= start; ++p) {
    const int s = phasetab.status_word[ix(phasestate.iorde[ix(p)])];
    if (s == kStatusSymbol)
      ++nsym;
    else
      ++known;
  }
  // Known phases and symbols together fill positions 1 to start, so nss points just behind them.
  cm.known_size = known;
  cm.nsym = nsym;
  cm.nsemi = 0;
  cm.origin = {0, 0, 0};
  phasestate.known_size = known;
  phasestate.start_size = start;
  phasestate.nss = start + 1;
  phasestate.one_phase_count = 0;
  return 0;
}

}  // namespace pulx
