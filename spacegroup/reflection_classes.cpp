/*
 * Sorts observed reflections into classes such as 0 0 l or h k 0 and measures, for each possible
 * absence condition, how weak the reflections that break it are against those that obey it. The
 * cell metric first gives a Laue code, which fixes how many conditions per class are evaluated.
 * The statistics then expand each reflection into its symmetry equivalents, fill the violated and
 * satisfied sets in `sgdet` and `reflsets`, and reduce them to ratios. The final driver runs
 * statistics, report, group table, pseudo-translation correction and family ranking in that order,
 * because each step reads shared state left by earlier ones.
 */
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "pattern/pattern_blocks.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/sg_blocks.h"
#include "spacegroup/stat_report.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

ReflSets reflsets;

// Correction factors go back to 1.0 and not 0, since they are multiplied in later. The
// pseudo-translation flag is cleared too, so a caller that needs it must save it first.
void reset_reflclass() {
  reflsets = ReflSets{};
  for (auto& row : reflsets.correction) row.fill(1.0);
  SgDet& s = sgdet;
  s.violated = {};
  s.sym_code = {};
  s.e = {};
  s.conditions_used = s.laue_conditions_used = s.nr = {};
  s.sum_we2 = s.sum_w = {};
  s.h = s.k = s.l = 0;
  s.e2 = s.fifth = s.w = 0.0f;
  s.laue_code = 0;
  s.ptcorr_flag = 0;
}

namespace {

// Entry 0 is blank so that the class number indexes the table directly.
const char* const kClassNames[kReflClasses + 1] = {
    "",         " 0  0  l", " 0  k  0", " h  0  0", " 0  k  l", " h  0  l", " h  k  0",
    " h  k  l", " h  h  0", " h -h  l", " h  h  l", " h  h  h", " h  k  h", " h  k  k"};

// Column 0 is a placeholder, as conditions count from 1. Slots beyond a class's last text are null
// pointers, which `reflection_condition_text` turns into empty strings. The order within a row
// must match the cases of `satisfies`.
const char* const kConditionTexts[kReflClasses + 1][kClassConditions + 1] = {
    {},
    {"", "l=2n", "l=4n", "l=3n", "l=6n"},
    {"", "k=2n", "k=4n", "k=3n", "k=6n"},
    {"", "h=2n", "h=4n", "h=3n", "h=6n"},
    {"", "k=2n", "l=2n", "k=2n,l=2n", "k+l=2n", "k=2n,l=2n,k+l=4n"},
    {"", "h=2n", "l=2n", "h=2n,l=2n", "h+l=2n", "h=2n,l=2n,h+l=4n"},
    {"", "h=2n", "k=2n", "h=2n,k=2n", "h+k=2n", "h=2n,k=2n,h+k=4n"},
    {"", "h+k=2n", "k+l=2n", "h+l=2n", "h+k+l=2n", "(h+k,k+l,h+l)=2n", "-h+k+l=3n", "h-k+l=3n", "h-k=3n"},
    {"", "h=2n"},
    {"", "l=2n", "h+l=3n", "l=2n,h+l=3n", "-h+l=3n", "l=2n,-h+l=3n"},
    {"", "l=2n", "l=2n,2h+l=4n", "l=3n", "h+l=2n", "h=2n,l=2n"},
    {"", "h=2n"},
    {"", "k=2n", "k=2n,2h+k=4n", "k=3n", "h+k=2n", "h=2n,k=2n"},
    {"", "h=2n", "h=2n,2k+h=4n", "h=3n", "h+k=2n", "h=2n,k=2n"},
};

// Conditions used per class: at the initialisation, and per Laue code.
constexpr int kInitialUsed[kReflClasses + 1] = {0, 4, 4, 4, 5, 5, 5, 7, 1, 5, 5, 1, 5, 5};
// Rows are Laue codes 0..8, columns are classes. A 0 means that no means or ratios are formed for
// the class, so its ratios stay at their starting 1.0.
constexpr int kUsedByLaue[9][kReflClasses + 1] = {
    {0, 1, 1, 1, 4, 4, 4, 4, 1, 5, 5, 1, 5, 5}, {0, 1, 1, 1, 4, 4, 4, 4, 1, 5, 5, 1, 5, 5},
    {0, 1, 1, 1, 4, 4, 4, 4, 1, 5, 5, 1, 5, 5}, {0, 1, 1, 1, 4, 4, 4, 4, 1, 5, 5, 1, 5, 5},
    {0, 2, 2, 2, 5, 5, 5, 5, 1, 5, 5, 1, 5, 5}, {0, 2, 2, 2, 5, 5, 5, 5, 1, 0, 2, 1, 5, 5},
    {0, 4, 2, 2, 5, 5, 5, 7, 0, 5, 3, 1, 5, 5}, {0, 4, 4, 4, 5, 5, 5, 5, 0, 0, 5, 0, 5, 5},
    {0, 2, 2, 2, 5, 5, 5, 5, 0, 0, 1, 1, 1, 1}};

// Zero is divisible by every m, so an index of 0 meets every single-index condition; the sign of x
// does not matter.
bool div(long long x, int m) { return std::llabs(x) % m == 0; }
bool even(long long x) { return div(x, 2); }

// Whether the reflection satisfies condition j of class c.
bool satisfies(int c, int j, int h, int k, int l) {
  // The caller must pass j within 1..kTested[c]: j = 0 on an axis would take a remainder by zero.
  // Membership of the reflection in class c is not checked here either.
  switch (c) {
    case 1: case 2: case 3: {
      const int x = c == 1 ? l : c == 2 ? k : h;
      const int m[5] = {0, 2, 4, 3, 6};
      return div(x, m[j]);
    }
    case 4: case 5: case 6: {
      // x and y are the two free indices in h, k, l order: k, l for class 4, h, l for class 5 and
      // h, k for class 6. Condition 5 accepts 0 2 6 (sum 8) but rejects 0 2 4 (sum 6).
      const int x = c == 4 ? k : h, y = c == 6 ? k : l;
      switch (j) {
        case 1: return even(x);
        case 2: return even(y);
        case 3: return even(x) && even(y);
        case 4: return even(x + y);
        default: return even(x) && even(y) && div(x + y, 4);
      }
    }
    case 7:
      switch (j) {
        case 1: return even(h + k);
        case 2: return even(k + l);
        case 3: return even(h + l);
        case 4: return even(h + k + l);
        // True when the three indices are all even or all odd: 1 1 1 passes, 1 1 2 fails on k + l
        // = 3.
        case 5: return even(h + k) && even(k + l) && even(h + l);
        case 6: return div(-h + k + l, 3);
        case 7: return div(h - k + l, 3);
        default: return div(h - k, 3);
      }
    case 8: case 11: return even(h);
    case 9:
      switch (j) {
        case 1: return even(l);
        case 2: return div(h + l, 3);
        case 3: return even(l) && div(h + l, 3);
        case 4: return div(l - h, 3);
        default: return even(l) && div(l - h, 3);
      }
    default: {  // 10, 12, 13
      // x is the index that stands alone and y the repeated one, except in class 13, where x = h
      // and y = k = l plays that part too. Condition 2 in class 10 thus accepts 1 1 2 (2 + 2 = 4)
      // and rejects 2 2 2 (4 + 2 = 6).
      const int x = c == 10 ? l : c == 12 ? k : h, y = c == 13 ? k : h;
      switch (j) {
        case 1: return even(x);
        case 2: return even(x) && div(2LL * y + x, 4);
        case 3: return div(x, 3);
        case 4: return even(x + y);
        default: return even(x) && even(y);
      }
    }
  }
}

// Conditions the statistics test per class.
constexpr int kTested[kReflClasses + 1] = {0, 4, 4, 4, 5, 5, 5, 8, 1, 5, 5, 1, 5, 5};

// Tolerances are absolute and inclusive: 90.3 still equals 90, while lengths may differ by 0.03.
bool same_angle(double x, double y) { return std::fabs(x - y) <= 0.3; }
bool same_length(double x, double y) { return std::fabs(x - y) <= 0.03; }

// [A], [B], [C] and [D] of a set.  An empty set has [D] = 0.1 (zeros for
// the single-reflection subsets); [D] is at least 0.1 otherwise.
void means(ClassSet& s, bool single) {
  // The count is held as a floating value, so it is rounded before the test for an empty set.
  const double n = static_cast<double>(std::lround(s.n));
  s.a = s.b = s.c = 0.0;
  if (n < 1.0) {
    // The zero for an empty single subset makes the caller skip its ratio, whereas 0.1 for an
    // empty full set still allows a division.
    s.d = single ? 0.0 : 0.1;
    return;
  }
  s.a = s.sum_e2 / n;
  s.b = s.sum_we2 / n;
  s.c = s.sum_w / n;
  // The count cancels here, so [D] is the weighted mean of the squared values: sum_we2 / sum_w.
  // With no weight it becomes 0 and is then raised to the floor of 0.1.
  s.d = s.c > 0.0 ? s.b / s.c : 0.0;
  s.d = std::max(s.d, 0.1);
}

}  // namespace

// Classes overlap: 0 0 4 belongs to classes 1, 4, 5, 7, 9 and 10 at once.
bool in_reflection_class(int c, int h, int k, int l) {
  switch (c) {
    case 1: return h == 0 && k == 0;
    case 2: return h == 0 && l == 0;
    case 3: return k == 0 && l == 0;
    case 4: return h == 0;
    case 5: return k == 0;
    case 6: return l == 0;
    case 7: return true;
    case 8: return (h == k || h == -k) && l == 0;
    case 9: return h == -k;
    case 10: return h == k;
    case 12: return h == l;
    case 13: return k == l;
    default: return false;
  }
}

// An unknown class or condition counts as satisfied, so it can never mark a reflection as a
// violation.
bool satisfies_condition(int c, int j, int h, int k, int l) {
  if (c < 1 || c > kReflClasses || j < 1 || j > kTested[c]) return true;
  return satisfies(c, j, h, k, l);
}

std::string reflection_class_name(int c) { return c >= 1 && c <= kReflClasses ? kClassNames[c] : ""; }

std::string reflection_condition_text(int c, int j) {
  if (c < 1 || c > kReflClasses || j < 1 || j > kClassConditions) return "";
  const char* t = kConditionTexts[c][j];
  return t ? t : "";
}

// Compares angles first and edges second, within the tolerances above. With all angles 90, edges
// 5, 5, 8 give 5 and edges 5, 6, 8 give 4. The equal pair has to be a and b: edges 5, 8, 8 also
// give 4.
int laue_code_of_cell(double a, double b, double c, double alpha, double beta, double gamma) {
  if (same_angle(alpha, beta) && same_angle(alpha, gamma)) {
    // Three equal angles other than 90: rhombohedral with equal edges,
    // otherwise no symmetry beyond the triclinic.
    if (!same_angle(alpha, 90.0)) return same_length(a, b) && same_length(a, c) ? 8 : 0;
    if (!same_length(a, b)) return 4;
    if (!same_length(a, c)) return 5;
    return 7;
  }
  // Not all three angles agree from here on, so the one that differs from 90 selects the code:
  // gamma gives 3 (or 6 at 120 with a = b), beta gives 2, and alpha gives 1 below.
  if (same_angle(alpha, 90.0)) {
    if (same_angle(alpha, beta)) return (same_angle(gamma, 120.0) && same_length(a, b)) ? 6 : 3;
    if (same_angle(alpha, gamma)) return 2;
  }
  return (same_angle(beta, 90.0) && same_angle(beta, gamma)) ? 1 : 0;
}

std::string laue_symbol(int code) {
  static const char* const s[9] = {" -1",          " 2/m 1 1", " 1 2/m 1", " 1 1 2/m", " m m m",
                                   " 4/m m m",     " 6/m m m", " m -3 m",  " -3 m"};
  return code >= 0 && code <= 8 ? s[code] : "";
}

void init_reflection_conditions(int& class_count, std::string& text) {
  // The reset would clear this flag, so it is carried across.
  const int keep_flag = sgdet.ptcorr_flag;
  reset_reflclass();
  sgdet.ptcorr_flag = keep_flag;
  set_sg_metric(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  sgdet.laue_code = laue_code_of_cell(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  const int laue = std::clamp(sgdet.laue_code, 0, 8);
  for (int c = 1; c <= kReflClasses; ++c) {
    // These starting counts are replaced by the Laue-dependent ones once the statistics run.
    sgdet.conditions_used[static_cast<std::size_t>(c)] = kInitialUsed[c];
    sgdet.laue_conditions_used[static_cast<std::size_t>(c)] = kUsedByLaue[laue][c];
  }
  set_symmetry_element_codes(sgdet.laue_code);
  text = ff::pad(laue_symbol(sgdet.laue_code), 80);
  class_count = 1;
  dataopts.sg_count = class_count;
}

// Needs the Laue code, the symmetry operators and the reflection arrays in place. It zeroes its
// own sums first, so it can be run again.
void reflection_class_statistics() {
  SgDet& s = sgdet;
  ReflSets& p = reflsets;
  const int laue = std::clamp(s.laue_code, 0, 8);
  for (auto& row : s.group_text) row[1] = row[2] = "/" + std::string(19, ' ');
  for (int c = 1; c <= kReflClasses; ++c) {
    const auto uc = static_cast<std::size_t>(c);
    s.nr[uc] = 0;
    s.sum_we2[uc] = s.sum_w[uc] = 0.0;
    for (int j = 0; j <= kClassConditions; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      s.violated[uc][uj] = p.satisfied[uc][uj] = p.single_violated[uc][uj] = p.single_satisfied[uc][uj] = ClassSet{};
      // A ratio of 1.0 is neutral: violators are as strong as the rest, so nothing favours the
      // condition.
      s.e[uc][uj] = p.e_single[uc][uj] = 1.0;
    }
  }
  const int n = std::min(fobsig.n, kUser);
  const int ops = std::clamp(symblock.n_ops(), 0, kMaxSymOps);
  for (int i = 1; i <= n; ++i) {
    double e2 = fobsig.at(i, 1);
    // Negative and negligible values both become exact zeros.
    if (e2 < 0.0001) e2 = 0.0;
    const double w = fobsig.at(i, 2);
    const bool single = std::lround(fobsig.at(i, 4)) == 1;
    const int h0 = xdata.i(i, kXdataList6First), k0 = xdata.i(i, kXdataList6First + 1),
              l0 = xdata.i(i, kXdataList6First + 2);
    s.h = h0, s.k = k0, s.l = l0;
    s.e2 = static_cast<float>(e2), s.fifth = 0.0f, s.w = static_cast<float>(w);
    // The origin would fall into every class and satisfy every condition, so it must not be
    // counted.
    if (h0 == 0 && k0 == 0 && l0 == 0) continue;
    // The distinct equivalents (up to sign), the reflection first.
    std::array<std::array<int, 3>, 48> eq{};
    int ne = 0;
    eq[0] = {h0, k0, l0};
    ne = 1;
    // Opposites are treated as duplicates because flipping all three signs changes neither class
    // membership nor any condition. The bound of 48 is the size of `eq`.
    for (int op = 1; op <= ops && ne < 48; ++op) {
      std::array<int, 3> e{};
      for (int j = 1; j <= 3; ++j)
        e[static_cast<std::size_t>(j - 1)] = h0 * symblock.rot(op, 1, j) + k0 * symblock.rot(op, 2, j) + l0 * symblock.rot(op, 3, j);
      bool seen = false;
      for (int q = 0; q < ne && !seen; ++q) {
        const auto& o = eq[static_cast<std::size_t>(q)];
        seen = o == e || (o[0] == -e[0] && o[1] == -e[1] && o[2] == -e[2]);
      }
      if (!seen) eq[static_cast<std::size_t>(ne++)] = e;
    }
    // Marks: each set of each (class, condition) takes the reflection once.
    std::array<std::array<bool, kClassConditions + 1>, kReflClasses + 1> mark_v{}, mark_s{};
    // Without the marks, a reflection with several equivalents in one class would be counted
    // repeatedly. It can still enter both sets of one condition: if 2 1 0 has the equivalent -1 2
    // 0, it both satisfies and violates h=2n in class 6.
    auto enter = [&](int c, int j, bool sat) {
      auto& mark = sat ? mark_s : mark_v;
      if (mark[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)]) return;
      mark[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] = true;
      ClassSet& set = (sat ? p.satisfied : s.violated)[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
      set.n += 1.0;
      set.sum_e2 += e2;
      set.sum_we2 += w * e2;
      set.sum_w += w;
      if (single) {
        ClassSet& one = (sat ? p.single_satisfied : p.single_violated)[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
        one.n += 1.0;
        one.sum_e2 += e2;
        one.sum_we2 += w * e2;
        one.sum_w += w;
      }
    };
    for (int q = 0; q < ne; ++q) {
      const int h = eq[static_cast<std::size_t>(q)][0], k = eq[static_cast<std::size_t>(q)][1],
                l = eq[static_cast<std::size_t>(q)][2];
      int classes[14];
      int nc = 0;
      classes[nc++] = 7;
      if (h == 0) classes[nc++] = 4;
      if (k == 0) classes[nc++] = 5;
      if (l == 0) classes[nc++] = 6;
      if (h == 0 && k == 0) classes[nc++] = 1;
      if (h == 0 && l == 0) classes[nc++] = 2;
      if (k == 0 && l == 0) classes[nc++] = 3;
      if (h == k) {
        classes[nc++] = 10;
        if (l == 0) classes[nc++] = 8;
      }
      if (h == -k) {
        classes[nc++] = 9;
        // Class 8 is not added twice, since h = k and h = -k with l = 0 together would need 0 0 0.
        if (l == 0) classes[nc++] = 8;
      }
      if (h == l) classes[nc++] = 12;
      if (k == l) classes[nc++] = 13;
      for (int t = 0; t < nc; ++t) {
        const int c = classes[t];
        const auto uc = static_cast<std::size_t>(c);
        // Class totals take just the reflection as listed, not its equivalents, so a set may hold
        // more reflections than `nr` shows.
        if (q == 0) {
          s.nr[uc] += 1;
          s.sum_we2[uc] += w * e2;
          s.sum_w[uc] += w;
        }
        for (int j = 1; j <= kTested[c]; ++j) enter(c, j, satisfies(c, j, h, k, l));
      }
    }
  }
  // Means and ratios for the conditions the Laue code uses.
  for (int c = 1; c <= kReflClasses; ++c) {
    const auto uc = static_cast<std::size_t>(c);
    s.conditions_used[uc] = kUsedByLaue[laue][c];
    // From here on the field holds a weighted mean instead of a sum; it stays 0 for a class
    // without weight.
    if (s.sum_w[uc] > 0.0) s.sum_we2[uc] = s.sum_we2[uc] / s.sum_w[uc];
    for (int j = 1; j <= s.conditions_used[uc]; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      means(s.violated[uc][uj], false);
      means(p.satisfied[uc][uj], false);
      means(p.single_violated[uc][uj], true);
      means(p.single_satisfied[uc][uj], true);
      // A small ratio means that the reflections breaking the condition are weak, which supports
      // it: 0.1 against 1.0 gives 0.1. Two empty sets give 0.1 / 0.1 = 1, again neutral.
      if (p.satisfied[uc][uj].d > 0.0) s.e[uc][uj] = s.violated[uc][uj].d / p.satisfied[uc][uj].d;
      if (p.single_satisfied[uc][uj].d > 0.0)
        p.e_single[uc][uj] = p.single_violated[uc][uj].d / p.single_satisfied[uc][uj].d;
    }
  }
}

// Picks the strongest relevant pseudo-translation and scales down the factors of the conditions it
// could imitate. Factors are first set back to 1, so results of an earlier call do not accumulate.
void pseudo_translation_correction() {
  SgDet& s = sgdet;
  s.ptcorr_flag = 0;
  for (auto& row : reflsets.correction) row.fill(1.0);
  auto relevant = [](int code) {
    return (code >= 2 && code <= 8) || code == 13 || code == 17 || code == 18 || (code >= 29 && code <= 31) ||
           (code >= 35 && code <= 40) || (code >= 68 && code <= 70) || code == 73 || code == 74;
  };
  for (int code = 1; code <= kPseudoCodes; ++code) s.relevant_pseudo[static_cast<std::size_t>(code)] = relevant(code) ? 1 : 0;
  int best = 0;
  double strength = 0.0;
  for (int i = 1; i <= std::min(pseudolist.count, kPseudoListSlots); ++i) {
    const int code = pseudolist.code[static_cast<std::size_t>(i)];
    if (!relevant(code)) continue;
    // Strength is indexed by code, not by list slot; the relevance test before it also keeps the
    // index within known codes.
    const double st = pseudolist.strength[static_cast<std::size_t>(code)];
    // The comparison is strict, so among equal strengths the first listed wins.
    if (st > 0.16 && st > strength) {
      best = code;
      strength = st;
    }
  }
  // Codes 73 and 74 compete for the strongest place but have no correction, so when one wins,
  // weaker codes are not applied either.
  if (best == 0 || best == 73 || best == 74) return;
  struct Entry {
    int c, j;
  };
  // Pairs are (class, condition), numbered as in the condition texts. Code 5, for instance, lists
  // h+k+l=2n together with the forms it takes in special classes, such as k+l=2n for 0 k l and
  // l=2n for h h l.
  std::vector<Entry> entries;
  switch (best) {
    case 2: entries = {{5, 1}, {6, 1}, {8, 1}, {11, 1}, {13, 1}}; break;
    case 3: entries = {{4, 1}, {6, 2}, {8, 1}, {11, 1}, {12, 1}}; break;
    case 4: entries = {{5, 2}, {4, 2}, {9, 1}, {10, 1}, {11, 1}, {12, 1}}; break;
    case 5: entries = {{4, 4}, {5, 4}, {6, 4}, {7, 4}, {9, 1}, {10, 1}, {12, 1}, {13, 1}}; break;
    case 6: entries = {{4, 1}, {5, 1}, {6, 4}, {7, 1}, {12, 1}}; break;
    case 7: entries = {{4, 2}, {5, 4}, {6, 1}, {7, 3}, {8, 1}, {10, 4}}; break;
    case 8: entries = {{4, 4}, {5, 2}, {6, 2}, {7, 2}, {8, 1}, {10, 4}}; break;
    case 13: entries = {{9, 2}}; break;
    case 17: entries = {{10, 3}, {7, 7}}; break;
    case 18: entries = {{10, 3}, {7, 6}}; break;
    case 29: case 70: entries = {{6, 4}}; break;
    case 30: case 69: entries = {{5, 4}}; break;
    case 31: case 68: entries = {{4, 4}}; break;
    case 35: entries = {{4, 1}}; break;
    case 36: entries = {{4, 2}}; break;
    case 37: entries = {{5, 2}}; break;
    case 38: entries = {{5, 1}}; break;
    case 39: entries = {{6, 1}}; break;
    case 40: entries = {{6, 2}}; break;
    default: break;
  }
  // The stronger the effect, the smaller the factor: a strength of 0.3 gives 0.7 * 0.7 = 0.49.
  const double f = (1.0 - strength) * (1.0 - strength);
  for (const Entry& e : entries) reflsets.correction[static_cast<std::size_t>(e.c)][static_cast<std::size_t>(e.j)] *= f;
  // This flag requests the corrected second pass of the family routines, so it is set only when
  // some factor was changed.
  if (!entries.empty()) s.ptcorr_flag = 1;
}

// The correction must precede the family routines, which read its flag, and the group table must
// be built before they look up groups. With Laue code 0 no family routine runs.
void REFCOR(int laue_index) {
  reflection_class_statistics();
  write_stat_spg_report(laue_index);
  listing_line(" ");
  listing_line(" ");
  build_extinction_group_table();
  sgdet.selection_state = 0;
  clear_standard_setting_lists();
  pseudo_translation_correction();
  run_family_figures_of_merit(sgdet.laue_code);
  listing_line(" ****************************************");
  listing_line("  For more details look at stat.spg file");
  listing_line(" ****************************************");
}

}  // namespace pulx
