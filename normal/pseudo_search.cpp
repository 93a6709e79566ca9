/*
 * Finds up to three index conditions that the strong reflections of a data set mostly obey.
 * search_pseudo_conditions collects the strong reflections, has axis_periods look for a period in
 * the indices along each axis, and then does the same for index differences between strong pairs.
 * The difference periods supply the coefficients of two- and three-index trials, which
 * test_trial_condition accepts or rejects by the share of strong E^2 that breaks them. Accepted
 * conditions gather in one table, where redundant ones are struck out by setting their modulus to
 * 0, so later steps must skip such rows. The order of the steps matters, because the second period
 * search leaves out periods already in the table.
 */
#include "normal/pseudo_search.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "core/listing.h"

namespace pulx {

namespace {

// Both users multiply this by 0.6, so a condition has to keep its violating share to about 0.3 of
// the strong E^2.
constexpr double kAcceptanceFactor = 0.5;  // the pseudo-translation section's value
// The least summed E^2 for which a histogram bin counts as occupied.
constexpr double kPopulated = 0.01;

int axis_coefficient(const SearchCondition& c, int axis) { return axis == 0 ? c.a : axis == 1 ? c.b : c.c; }

// Axis of a single-axis condition (0, 1, 2), or -1 for any other.
int single_axis(const SearchCondition& c) {
  if (c.kind != 1) return -1;
  if (c.a != 0) return 0;
  if (c.b != 0) return 1;
  return 2;
}

struct Strong {
  int h, k, l;
  double e2;
};

// The violating share of the strong E^2 of a trial (0 .. 1).
double violation_share(int a, int b, int c, int m, const std::vector<Strong>& strong, double total) {
  // For h = 2n and strong E^2 of 6 at h = 2, 3 at h = 4 and 1 at h = 3, the share is 1/10. A total
  // of 0 gives 1, the worst share, so the trial is rejected.
  double bad = 0.0;
  for (const Strong& s : strong) {
    long long v = static_cast<long long>(a) * s.h + static_cast<long long>(b) * s.k + static_cast<long long>(c) * s.l;
    if (v % m != 0) bad += s.e2;
  }
  return total > 0.0 ? bad / total : 1.0;
}

// Tries one trial; accepted trials go into the table.
bool test_trial_condition(int a, int b, int c, int m, int kind, std::vector<SearchCondition>& table,
                          const std::vector<Strong>& strong, double total,
                          const std::vector<PseudoCondition>& lattice) {
  // A centring condition is met by every reflection the lattice allows, so it would pass the test
  // below without telling anything about a pseudo-translation.
  for (const PseudoCondition& lc : lattice)
    if (lc.a == a && lc.b == b && lc.c == c && lc.m == m) return false;
  const double share = violation_share(a, b, c, m, strong, total);
  if (share > 0.6 * kAcceptanceFactor) return false;
  // A full table turns the trial down just like a bad share, so the caller goes on as if it had
  // failed.
  if (static_cast<int>(table.size()) >= kSearchTableSlots) return false;
  // The share is kept in whole millionths, 0.25 as 250000, for the comparison in the reduction
  // step.
  table.push_back({a, b, c, m, static_cast<int>(1000000.0 * share), kind});
  return true;
}

// True when every index triple that satisfies the conditions of `others`
// also satisfies s; checked on the residues modulo the least common
// multiple of the moduli (only when it is small enough to enumerate).
bool implied_by(const SearchCondition& s, const std::vector<const SearchCondition*>& others) {
  // Each modulus divides this common multiple, so testing the residues 0 .. mod-1 of h, k and l
  // covers all index triples. The moduli must not be 0; the caller leaves out struck rows.
  long long mod = s.m;
  for (const SearchCondition* o : others) mod = std::lcm(mod, static_cast<long long>(o->m));
  // At 48 the loops already visit 110592 triples. Beyond that the answer is false, which makes the
  // caller keep the condition.
  if (mod > 48) return false;
  const int n = static_cast<int>(mod);
  for (int h = 0; h < n; ++h)
    for (int k = 0; k < n; ++k)
      for (int l = 0; l < n; ++l) {
        bool all = true;
        for (const SearchCondition* o : others) {
          if ((static_cast<long long>(o->a) * h + static_cast<long long>(o->b) * k +
               static_cast<long long>(o->c) * l) % o->m != 0) {
            all = false;
            break;
          }
        }
        if (!all) continue;
        if ((static_cast<long long>(s.a) * h + static_cast<long long>(s.b) * k + static_cast<long long>(s.c) * l) %
                s.m != 0)
          return false;
      }
  return true;
}

}  // namespace

int lcm_of_three(int a, int b, int c) {
  // Divide out the smallest common prime factor again and again.
  int x[3] = {std::max(a, 1), std::max(b, 1), std::max(c, 1)};
  long long result = 1;
  // p moves on only when it divides none of the values, so repeated factors are taken out one at a
  // time. For 4, 6 and 9 the factors are 2, 2, 3, 3, giving 36.
  for (int p = 2; p <= 256;) {
    bool any = false;
    for (int& v : x)
      if (v % p == 0) any = true;
    if (!any) {
      ++p;
      continue;
    }
    result *= p;
    for (int& v : x)
      if (v % p == 0) v /= p;
  }
  for (int v : x) result *= v;  // factors above 256
  return static_cast<int>(result);
}

// Takes the largest divisor g up to 9 common to x, y and z, and returns false only when g exceeds
// 1 and is a multiple of a nonzero q. For (2, 0, 4) and q = 1, g is 2 and the result is false. A
// zero among x, y, z is divisible by every d and so does not limit g.
bool divisor_test(int x, int y, int z, int q) {
  int g = 1;
  for (int d = 9; d >= 1; --d) {
    if (x % d == 0 && y % d == 0 && z % d == 0) {
      g = d;
      break;
    }
  }
  if (g == 1) return true;
  return q == 0 ? true : g % q != 0;
}

// The reflection conditions of the centred lattices: A, B, C, I, F (three conditions) and R on
// hexagonal axes in the obverse setting. Other codes give none.
std::vector<PseudoCondition> lattice_conditions(int lattice) {
  switch (lattice) {
    case 2: return {{0, 1, 1, 2}};
    case 3: return {{1, 0, 1, 2}};
    case 4: return {{1, 1, 0, 2}};
    case 5: return {{1, 1, 1, 2}};
    case 6: return {{0, 1, 1, 2}, {1, 0, 1, 2}, {1, 1, 0, 2}};
    case 7: return {{-1, 1, 1, 3}};
    default: return {};
  }
}

// Treats each candidate period e as a hypothesis and sums the E^2 in occupied bins that are not
// multiples of e. The period with the least such sum wins and may then be raised to a multiple. An
// axis without an acceptable period gets 1.
int axis_periods(const AxisHistogram& hist, std::array<int, 3>& periods, double f,
                 const std::vector<SearchCondition>& table) {
  int with_period = 0;
  for (int ax = 0; ax < 3; ++ax) {
    const auto& bin = hist[static_cast<std::size_t>(ax)];
    double total = 0.0;
    for (int g = 1; g <= kSearchBins; ++g) total += bin[static_cast<std::size_t>(g)];
    std::array<bool, kSearchBins + 1> alive{};
    // A period whose own bin is not occupied is never a candidate.
    for (int g = 1; g <= kSearchBins; ++g) alive[static_cast<std::size_t>(g)] = bin[static_cast<std::size_t>(g)] >= kPopulated;
    std::array<double, kSearchBins + 1> s{};
    for (int e = 2; e <= kSearchBins; ++e) {
      if (!alive[static_cast<std::size_t>(e)]) continue;
      double sum = 0.0;
      for (int g = 1; g <= kSearchBins; ++g)
        if (alive[static_cast<std::size_t>(g)] && g % e != 0) sum += bin[static_cast<std::size_t>(g)];
      s[static_cast<std::size_t>(e)] = sum;
    }
    int best = 0;
    for (int e = 2; e <= kSearchBins; ++e) {
      const auto ue = static_cast<std::size_t>(e);
      if (!alive[ue]) continue;
      bool excluded = false;
      // Keeps a single-axis period already in the table from being found again: with h = 2n
      // accepted, 2 is barred for h but 4 can still be found.
      for (const SearchCondition& c : table)
        if (c.m == e && axis_coefficient(c, ax) == 1) excluded = true;
      if (excluded || !(total > 0.0) || s[ue] / total >= 0.6 * f) {
        // Clearing the flag also bars this period from the extension below, which therefore
        // reaches only periods that passed the test themselves.
        alive[ue] = false;
        continue;
      }
      // On a tie the larger period wins, since e rises and the comparison includes equality.
      if (best == 0 || s[ue] <= s[static_cast<std::size_t>(best)]) best = e;
    }
    int period = 1;
    if (best > 0) {
      period = best;
      // With E^2 of 1, 2 and 20 in bins 1, 2 and 4, period 2 violates 1/23 and period 4 violates
      // 3/23. Both pass, 2 is best, and this loop raises it to 4.
      for (int g = 2; g <= kSearchBins; ++g)
        if (alive[static_cast<std::size_t>(g)] && g % period == 0) period = g;
    }
    periods[static_cast<std::size_t>(ax)] = period;
    if (period > 1) ++with_period;
  }
  // One more than the number of axes with a period, so a result above 2 means at least two axes.
  return 1 + with_period;
}

std::vector<PseudoCondition> search_pseudo_conditions(int lattice, double strong_limit,
                                                       const std::vector<SearchReflection>& refl,
                                                       bool listing) {
  if (listing) {
    listing_blank();
    listing_line("          *** program searched for pseudo-translational symmetry ***");
  }
  // 1. The strong reflections and the index histograms.
  AxisHistogram hist{};
  std::vector<Strong> strong;
  for (const SearchReflection& r : refl) {
    // Limits the pair loop below, whose work grows with the square of this count. The reflections
    // earliest in refl are the ones kept.
    if (static_cast<int>(strong.size()) >= kSearchMaxStrong) break;
    // Negative E^2 counts as 0, and the negated comparison also skips a NaN.
    if (!(std::sqrt(std::max(r.e2, 0.0)) >= strong_limit)) continue;
    const int idx[3] = {r.h, r.k, r.l};
    for (int ax = 0; ax < 3; ++ax) {
      int v = std::abs(idx[ax]);
      // An index of 0 fits any period and is not counted; the reflection still joins the strong
      // list, whatever its indices.
      if (v >= 1 && v <= kSearchBins) hist[static_cast<std::size_t>(ax)][static_cast<std::size_t>(v)] += r.e2;
    }
    strong.push_back({r.h, r.k, r.l, r.e2});
  }
  double total = 0.0;
  for (const Strong& s : strong) total += s.e2;
  std::vector<SearchCondition> table;
  if (strong.empty() || !(total > 0.0)) return {};
  const std::vector<PseudoCondition> lat = lattice_conditions(lattice);

  // 2-3. Periods along each axis become single-axis conditions.
  std::array<int, 3> periods{1, 1, 1};
  // The table is still empty here, so no period is barred in this first search.
  axis_periods(hist, periods, kAcceptanceFactor, table);
  for (int ax = 0; ax < 3; ++ax) {
    int p = periods[static_cast<std::size_t>(ax)];
    if (p > 1 && static_cast<int>(table.size()) < kSearchTableSlots)
      table.push_back({ax == 0 ? 1 : 0, ax == 1 ? 1 : 0, ax == 2 ? 1 : 0, p, 0, 1});
    periods[static_cast<std::size_t>(ax)] = 1;
  }

  // 4. Periods of the index differences of strong pairs.
  AxisHistogram diff{};
  // Pairs that differ in one index only show periods which the indices themselves hide. Under h+k
  // = 2n, h can be odd or even, yet (1,1,0) and (3,1,0) differ by 2 in h and add both their E^2 to
  // bin 2 of that axis.
  for (std::size_t i = 0; i < strong.size(); ++i) {
    for (std::size_t j = i + 1; j < strong.size(); ++j) {
      const int d[3] = {strong[j].h - strong[i].h, strong[j].k - strong[i].k, strong[j].l - strong[i].l};
      int axis = -1, nonzero = 0;
      for (int ax = 0; ax < 3; ++ax)
        if (d[ax] != 0) {
          ++nonzero;
          axis = ax;
        }
      if (nonzero != 1) continue;
      int v = std::abs(d[axis]);
      if (v <= kSearchBins) diff[static_cast<std::size_t>(axis)][static_cast<std::size_t>(v)] += strong[i].e2 + strong[j].e2;
    }
  }
  const int count = axis_periods(diff, periods, kAcceptanceFactor, table);

  // 5-7. Two- and three-index trials from the difference periods.
  bool added_multi = false;
  if (count > 2) {
    int accepted_pairs = 0;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pr : pairs) {
      // For moduli of 2 the third pair would follow from the first two: h+k = 2n and h+l = 2n give
      // k+l = 2n.
      if (accepted_pairs >= 2) break;
      const int p1 = periods[static_cast<std::size_t>(pr[0])], p2 = periods[static_cast<std::size_t>(pr[1])];
      if (p1 < 2 || p2 < 2) continue;
      // Scaling by the common multiple gives each index its own period: 2 for h and 4 for k make
      // big 4 and the trial 2h+k = 4n.
      const int big = std::lcm(p1, p2);
      for (int sign : {1, -1}) {
        // Modulo 2 the plus and minus forms are the same condition.
        if (sign < 0 && big == 2) break;
        int co[3] = {0, 0, 0};
        co[pr[0]] = big / p1;
        co[pr[1]] = sign * big / p2;
        if (test_trial_condition(co[0], co[1], co[2], big, 2, table, strong, total, lat)) {
          ++accepted_pairs;
          added_multi = true;
          break;  // the minus sign is not tried after the plus sign was accepted
        }
      }
    }
    if (periods[0] > 1 && periods[1] > 1 && periods[2] > 1) {
      const int big = lcm_of_three(periods[0], periods[1], periods[2]);
      // The l coefficient stays positive, because reversing all three signs gives the same
      // condition; the four sign choices for h and k are therefore enough. Periods 4, 4 and 2
      // start with h+k+2l = 4n.
      const int c = big / periods[2];
      bool done = false;
      for (int sa : {1, -1}) {
        for (int sb : {1, -1}) {
          if (test_trial_condition(sa * big / periods[0], sb * big / periods[1], c, big, 3, table, strong, total,
                                   lat)) {
            done = true;
            added_multi = true;
            break;
          }
        }
        if (done) break;
      }
    }
  } else if (table.empty()) {
    return {};
  }

  // 9. Reduction.
  if (added_multi) {
    // At most one three-index condition exists, since its search stops at the first acceptance.
    int three = -1;
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].kind == 3) three = static_cast<int>(i);
    bool any_two = false;
    for (const SearchCondition& c : table) any_two = any_two || c.kind == 2;
    if (three >= 0 && any_two) {
      // One two-index condition that is at least as good strikes out the three-index one, and all
      // two-index conditions then stay. With 120000 for the triple and 90000 and 200000 for the
      // pairs, both pairs remain. Otherwise the pairs go.
      bool two_better = false;
      for (const SearchCondition& c : table)
        if (c.kind == 2 && c.violation <= table[static_cast<std::size_t>(three)].violation) two_better = true;
      for (SearchCondition& c : table)
        if ((two_better && c.kind == 3) || (!two_better && c.kind == 2)) c.m = 0;
    }
    // A single-axis condition that a multi-index condition already implies
    // is dropped; once dropped it is not examined again.
    for (int si = static_cast<int>(table.size()) - 1; si >= 0; --si) {
      // Rows are judged one by one against what is left, so two conditions cannot strike each
      // other out. With h = 2n, k = 2n and h+k = 4n, k goes first; h then stays, because h+k = 4n
      // alone does not imply it.
      SearchCondition& s = table[static_cast<std::size_t>(si)];
      const int x = single_axis(s);
      if (x < 0 || s.m == 0) continue;
      for (const SearchCondition& t : table) {
        if (t.m == 0 || t.kind == 1) continue;
        const int q = axis_coefficient(t, x);
        if (q == 0) continue;
        const int o1 = axis_coefficient(t, (x + 1) % 3), o2 = axis_coefficient(t, (x + 2) % 3);
        if (!divisor_test(o1, o2, t.m, q)) {
          s.m = 0;
          break;
        }
      }
      if (s.m == 0) continue;
      // Together with the other conditions still in the table.
      std::vector<const SearchCondition*> others;
      for (const SearchCondition& t : table)
        if (&t != &s && t.m != 0) others.push_back(&t);
      bool has_multi = false;
      for (const SearchCondition* t : others) has_multi = has_multi || t->kind != 1;
      if (has_multi && implied_by(s, others)) s.m = 0;
    }
  }

  // 10. The first three conditions of the table.
  std::vector<PseudoCondition> out;
  // Single-axis conditions come first in the table, then pairs, then the triple, so the limit of
  // three cuts from the multi-index end.
  for (const SearchCondition& c : table) {
    if (c.m == 0) continue;
    if (out.size() == 3) break;
    out.push_back({c.a, c.b, c.c, c.m});
  }
  return out;
}

}  // namespace pulx
