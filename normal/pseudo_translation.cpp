/*
 * Looks for classes of reflections whose E^2 shows a pseudo-translation, then either renormalises
 * E^2 for the class chosen, generates a rerun, or neglects the effect. The section function picks
 * the classes to test and fills one PseudoAnalysis; pseudo_class_statistics ranks them in it,
 * pseudo_fraction_line fits the unrepeated fraction against s2, and renormalise_pseudo applies
 * that line. These steps share the fraction key, worked out for a reflection from its equivalents,
 * so the symmetry block has to be filled beforehand. Results leave through the normalisation
 * values, the data header, the pseudo list and in_partial of the records; e2 itself is only read.
 */
#include "normal/pseudo_translation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "normal/normal_rules.h"
#include "normal/normal_store_io.h"
#include "normal/pseudo_search.h"
#include "pattern/pattern_blocks.h"
#include "spacegroup/sg_blocks.h"
#include "spacegroup/sgdet.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/symblock.h"

namespace pulx {

namespace {

// Weights and key differences below this count as zero. Class counts are whole numbers held as
// doubles, so comparing one with it asks whether any equivalent is in the class.
constexpr double kTiny = 0.00001;

// A negative width gives an empty string; without the clamp it would turn into a huge unsigned
// length.
std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

// The fraction key of one reflection, with the number of its equivalents in the class handed back
// through count. For a single condition of modulus 2 and 8 equivalents, all 8 inside give 2 * 8 /
// 8 = 2, 4 inside give 1 and none give 0. Without operators the key is 0 rather than a division by
// zero.
double key_of(const PseudoClass& c, const std::array<std::array<int, 3>, 48>& eq, int n_pg, double& count) {
  count = count_equivalents_in_class(eq, n_pg, c);
  return n_pg > 0 ? c.modulus_product() * count / n_pg : 0.0;
}

void banner() {
  listing_blank();
  listing_line(std::to_string(runstate.bannerdigit % 10) + std::string(78, '+'));
  listing_blank();
  listing_line(sp(22) + "***   pseudotranslation section   ***");
}

// A table holds 12 fraction keys: reflections with a further key are
// left out of that table's fraction, and the listing says so.
void refused_keys(const char* where) {
  listing_line(std::string(" *** warning *** more than 12 fraction keys in ") + where +
               ": reflections with further keys are left out of its fraction");
}

void no_symmetry(bool listing) {
  if (!listing) return;
  listing_blank();
  listing_line(sp(10) + "***  no pseudo-translational symmetry has been found   ***");
}

// The statistics after renormalisation of class k (count and mean).
struct RenormStat {
  double count = 0, sum = 0, mean = 0;
};

// Classes 1 to 64 are printed two to a line with their first condition only. Later classes get a
// line each, with their conditions joined by "&".
void list_renormalised(const PseudoAnalysis& an, const std::array<RenormStat, kPseudoSlots + 1>& st) {
  listing_blank();
  listing_line(sp(15) + "pseudo-translation statistic after renormalization");
  listing_blank();
  const std::string title = sp(18) + "number <e**2>";
  listing_line(title + sp(8) + title);
  std::string line;
  for (int k = 1; k <= 64; ++k) {
    const RenormStat& s = st[static_cast<std::size_t>(k)];
    std::string item = ff::i(k, 3) + ") " + pseudo_condition_columns(an.table[k].cond[0]) +
                       ff::i(nint(s.count), 6) + ff::f(s.mean, 6, 3);
    line += (line.empty() ? "" : sp(8)) + item;
    // Lines are written on even k, and since the loop ends at 64 no half-filled line is left over.
    if (k % 2 == 0) {
      listing_line(line);
      line.clear();
    }
  }
  // The user slot is listed only when the analysis reached it; otherwise the table stops at the
  // built-in classes.
  const int last = an.last >= kPseudoUserSlot ? kPseudoUserSlot : kPseudoBuiltIn;
  for (int k = 65; k <= last; ++k) {
    const PseudoClass& c = an.table[k];
    std::string t = ff::i(k, 3) + ") ";
    for (int i = 0; i < c.count; ++i) {
      if (i > 0) t += "   &  ";
      t += pseudo_condition_columns(c.cond[static_cast<std::size_t>(i)]);
    }
    const RenormStat& s = st[static_cast<std::size_t>(k)];
    listing_line(t + ff::i(nint(s.count), 6) + ff::f(s.mean, 6, 3));
  }
}

}  // namespace

bool accumulate_by_fraction(FractionTable& t, double e2, double weight, double key) {
  int at = -1;
  // Keys are ratios of small whole numbers, so the tolerance joins equal keys that differ by
  // rounding. The tables are short enough for a linear search.
  for (int i = 0; i < t.n; ++i)
    if (std::fabs(t.key[static_cast<std::size_t>(i)] - key) <= 0.001) {
      at = i;
      break;
    }
  if (at < 0) {
    // The return comes before either sum is touched, so a refused reflection is missing from both
    // and the mean at each stored key stays consistent.
    if (t.n >= kFractionKeys) {
      t.refused = true;
      return false;
    }
    at = t.n++;
    t.key[static_cast<std::size_t>(at)] = key;
  }
  t.e2_sum[static_cast<std::size_t>(at)] += e2 * weight;
  t.weight_sum[static_cast<std::size_t>(at)] += weight;
  return true;
}

// By the model a key's mean E^2 is kappa xi + 1 - xi, so (mean - kappa) / (1 - kappa) gives 1 -
// xi. With xi = 0.4, key 0 has mean 0.6 and gives 0.6; key 2 has mean 1.4 and gives (1.4 - 2) / (1
// - 2) = 0.6 as well. Dividing the returned sum by weight yields the weighted mean of these
// estimates.
double fraction_sum(const FractionTable& t, bool above_one, double& weight) {
  double sum = 0.0;
  weight = 0.0;
  for (int i = 0; i < t.n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const double w = t.weight_sum[u], kappa = t.key[u];
    if (w < kTiny) continue;
    const double d = 1.0 - kappa;
    // At kappa = 1 the expected E^2 is 1 whatever xi is, so such a key carries no information and
    // would divide by zero.
    if (above_one ? std::fabs(d) < kTiny : d < kTiny) continue;
    sum += w * (t.e2_sum[u] / w - kappa) / d;
    weight += w;
  }
  return sum;
}

// The indices are multiplied as a row vector from the left of the rotation matrix. Entries of eq
// past the returned count keep what an earlier reflection left there, so callers must stop at that
// count.
int symmetry_equivalents(int h, int k, int l, std::array<std::array<int, 3>, 48>& eq) {
  const int n = std::min(symblock.n_ops(), 48);
  for (int op = 1; op <= n; ++op) {
    for (int j = 1; j <= 3; ++j)
      eq[static_cast<std::size_t>(op - 1)][static_cast<std::size_t>(j - 1)] =
          h * symblock.rot(op, 1, j) + k * symblock.rot(op, 2, j) + l * symblock.rot(op, 3, j);
  }
  return n;
}

// Equivalents that coincide are counted separately, which matches the division by the full
// operator number in the key. The count comes back as a double so that this division is not done
// in integers.
double count_equivalents_in_class(const std::array<std::array<int, 3>, 48>& eq, int n, const PseudoClass& c) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const auto& e = eq[static_cast<std::size_t>(i)];
    if (c.holds(e[0], e[1], e[2])) ++count;
  }
  return count;
}

// Needs table, row, first and last of the analysis set beforehand; the class statistics and the
// order are cleared here. One pass over the records collects the sums, a second over the classes
// turns them into means, xi and figure of merit, and the ranking follows.
bool pseudo_class_statistics(const NormRecords& rec, int n, PseudoAnalysis& an) {
  for (auto& s : an.cls) s = PseudoClassStat{};
  an.order.fill(0);
  double sum_me = 0.0, sum_m = 0.0;
  std::array<std::array<int, 3>, 48> eq{};
  for (int i = 1; i <= n; ++i) {
    const NormRecord& r = rec[i];
    const double e = r.e2, m = r.m;
    sum_me += m * e;
    sum_m += m;
    const int n_pg = symmetry_equivalents(r.h, r.k, r.l, eq);
    for (int k = an.first; k <= an.last; ++k) {
      // A class whose row entry points elsewhere is equivalent to that representative and collects
      // no sums of its own.
      if (an.row[static_cast<std::size_t>(k)] != k) continue;
      PseudoClassStat& s = an.cls[static_cast<std::size_t>(k)];
      double c = 0.0;
      const double kappa = key_of(an.table[k], eq, n_pg, c);
      accumulate_by_fraction(s.keys, e, m, kappa);
      // One equivalent satisfying the conditions is enough to put the reflection inside the class;
      // the key records how many do.
      if (c < kTiny) {
        s.out_count += m;
        s.out_sum += m * e;
      } else {
        s.in_count += m;
        s.in_sum += m * e;
      }
    }
  }
  an.weight_all = sum_m;
  an.mean_all = sum_m > 0.0 ? sum_me / sum_m : 0.0;
  bool all_kept = true;
  const double mean_all = an.mean_all > 0.0 ? an.mean_all : 1.0;
  for (int k = an.first; k <= an.last; ++k) {
    if (an.row[static_cast<std::size_t>(k)] != k) continue;
    PseudoClassStat& s = an.cls[static_cast<std::size_t>(k)];
    if (s.keys.refused) all_kept = false;
    // The mean inside is taken relative to the overall mean. An empty class is divided by 1 in
    // place of its zero count and gets 0.
    s.in_mean = s.in_sum / ((s.in_count < kTiny ? 1.0 : s.in_count) * mean_all);
    if (s.out_count > kTiny)
      s.out_mean = s.out_sum / s.out_count;
    else
      s.flag = 1;
    double w = 0.0;
    // Only keys below 1 enter here, so xi is judged from the reflections that the
    // pseudo-translation would weaken.
    const double t = fraction_sum(s.keys, false, w);
    if (std::fabs(w) < kTiny) {
      // Flag 2 never replaces flag 1, so the first reason for rejecting a class is the one kept.
      if (s.flag == 0) s.flag = 2;
    } else {
      // t / w is the weighted mean of 1 - xi: a value of 0.6 gives xi = 0.4. A negative xi means
      // that the weakened reflections are stronger than the model allows, and the class is
      // dropped.
      s.xi = 1.0 - t / w;
      if (s.xi < 0.0 && s.flag == 0) s.flag = 2;
    }
    // The figure of merit stays 0, and the class out of the ranking, unless it is unflagged and
    // its outside mean lies in [0.001, 1). A mean of 1.5 inside and 0.5 outside gives 3.
    if (s.flag == 0 && s.out_mean >= 0.001 && s.out_mean < 1.0) s.fom = s.in_mean / s.out_mean;
  }
  // Only representatives compete: an equivalent class takes its
  // representative's values for the record and then no figure of merit.
  for (int k = an.first; k <= an.last; ++k) {
    const int rep = an.row[static_cast<std::size_t>(k)];
    if (rep == k) continue;
    PseudoClassStat& s = an.cls[static_cast<std::size_t>(k)];
    const PseudoClassStat& r = an.cls[static_cast<std::size_t>(rep)];
    s.in_count = r.in_count;
    s.in_mean = r.in_mean;
    s.fom = 0.0;
  }
  std::vector<int> cand;
  for (int k = an.first; k <= an.last; ++k)
    if (an.cls[static_cast<std::size_t>(k)].fom > 0.0) cand.push_back(k);
  // The stable sort leaves classes with equal figures of merit in ascending class number, so the
  // ranking is reproducible.
  std::stable_sort(cand.begin(), cand.end(), [&](int a, int b) {
    return an.cls[static_cast<std::size_t>(a)].fom > an.cls[static_cast<std::size_t>(b)].fom;
  });
  // Ranks start at 1 and unused places stay 0, which is why a zero in order[1] means that no class
  // qualified.
  for (std::size_t i = 0; i < cand.size() && i < kPseudoSlots; ++i) an.order[i + 1] = cand[i];
  return all_kept;
}

bool pseudo_fraction_line(const NormRecords& rec, int n, const PseudoClass& best, int shells, double s2max,
                          double xi, double& slope, double& intercept) {
  // The upper limit of 30 keeps index j + 1 of the pair loop below inside the arrays of 32.
  const int nsh = std::clamp(shells, 1, 30);
  std::array<double, 32> tw{}, ts2{}, tt{};
  std::array<FractionTable, 32> keys{};
  std::array<std::array<int, 3>, 48> eq{};
  for (int i = 1; i <= n; ++i) {
    const NormRecord& r = rec[i];
    // With 10 shells, s2 at 0.35 of s2max gives 3.5 + 1, cut to shell 4. At s2max itself the
    // result is 11, which the clamp brings back to 10.
    int j = s2max > 0.0 ? static_cast<int>(nsh * r.s2 / s2max + 1.0) : 1;
    j = std::clamp(j, 1, nsh);
    tw[static_cast<std::size_t>(j)] += r.m;
    ts2[static_cast<std::size_t>(j)] += r.m * r.s2;
    const int n_pg = symmetry_equivalents(r.h, r.k, r.l, eq);
    double c = 0.0;
    accumulate_by_fraction(keys[static_cast<std::size_t>(j)], r.e2, r.m, key_of(best, eq, n_pg, c));
  }
  bool all_kept = true;
  for (int j = 1; j <= nsh; ++j) {
    double w = 0.0;
    // Unlike the class statistics, the shells also use keys above 1, so strengthened reflections
    // contribute to the line.
    tt[static_cast<std::size_t>(j)] = fraction_sum(keys[static_cast<std::size_t>(j)], true, w);
    if (keys[static_cast<std::size_t>(j)].refused) all_kept = false;
  }
  // Shells 1 and 2 are emptied rather than skipped, so the first pair below consists of shell 3
  // alone. In the same way the last pair holds only the last shell, because the slot after it is
  // never filled.
  for (int j : {1, 2}) tw[static_cast<std::size_t>(j)] = ts2[static_cast<std::size_t>(j)] = tt[static_cast<std::size_t>(j)] = 0.0;
  double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  int points = 0;
  // Neighbouring pairs overlap, so an inner shell enters two points, which smooths the values that
  // the line is fitted to.
  for (int j = 2; j <= nsh; ++j) {
    const auto a = static_cast<std::size_t>(j), b = static_cast<std::size_t>(j + 1);
    const double w = tw[a] + tw[b];
    // The lower bound of 1 avoids a division by zero for an empty pair, which then adds nothing to
    // the sums since its weight is 0.
    const double x = (ts2[a] + ts2[b]) / std::max(1.0, w);
    const double y = (tt[a] + tt[b]) / std::max(1.0, w);
    if (w > 0.0) ++points;
    s += w;
    sx += w * x;
    sxx += w * x * x;
    sy += w * y;
    sxy += w * x * y;
  }
  const double det = sxx * s - sx * sx;
  // The determinant vanishes when the points share one resolution. It is compared with the size of
  // its own terms, and the negated test also catches a value that is not a number.
  if (points < 2 || !(std::fabs(det) > 1e-12 * std::max(1.0, sxx * s))) {
    slope = 0.0;
    intercept = 1.0 - xi;
    return all_kept;
  }
  // Weighted normal equations of a straight line. Points (0.1, 0.5) and (0.2, 0.6) of weight 1
  // give det = 0.01, slope = 0.01 / 0.01 = 1 and intercept = 0.004 / 0.01 = 0.4.
  slope = (s * sxy - sx * sy) / det;
  intercept = (sxx * sy - sx * sxy) / det;
  if (intercept < 0.0) intercept = 0.0;
  // A falling line would mean that the repeated fraction grows with resolution; the constant from
  // the class statistics takes its place.
  if (slope < 0.0) {
    slope = 0.0;
    intercept = 1.0 - xi;
  }
  return all_kept;
}

// Leaves e2 as it is and writes the corrected value to in_partial. The analysis is needed only for
// the listing, apart from the conditions of the chosen class.
void renormalise_pseudo(NormRecords& rec, int n, const PseudoAnalysis& an, int best, double slope,
                        double intercept, bool listing) {
  const PseudoClass& cls = an.table[best];
  std::array<std::array<int, 3>, 48> eq{};
  double sum_m = 0.0, sum_me = 0.0;
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    // The share of the scattering power not repeated by the
    // pseudo-translation is kept inside (0, 1) so that no reflection is
    // divided by zero.
    const double y = std::clamp(slope * r.s2 + intercept, 0.01, 0.99);
    const int n_pg = symmetry_equivalents(r.h, r.k, r.l, eq);
    double c = 0.0;
    const double kappa = key_of(cls, eq, n_pg, c);
    // The divisor is the E^2 expected by the model, with Y as 1 - xi. For Y = 0.6, key 2 divides
    // by 1.4 and key 0 by 0.6, so strengthened reflections come down and weakened ones go up.
    r.in_partial = r.e2 / ((1.0 - y) * kappa + y);
    sum_m += r.m;
    sum_me += r.m * r.in_partial;
  }
  // Sums without weight leave the factor at 1, so the values stay unscaled.
  const double f = sum_me > 0.0 ? sum_m / sum_me : 1.0;
  for (int i = 1; i <= n; ++i) rec[i].in_partial *= f;
  if (!listing) return;

  // Statistics after renormalisation.
  const int last = an.last;
  std::array<RenormStat, kPseudoSlots + 1> st{};
  double mean = 0.0, wsum = 0.0;
  for (int i = 1; i <= n; ++i) {
    const NormRecord& r = rec[i];
    mean += r.m * r.in_partial;
    wsum += r.m;
    const int n_pg = symmetry_equivalents(r.h, r.k, r.l, eq);
    // This runs from class 1, not from an.first, so the listing covers the built-in classes even
    // when just one class was tested.
    for (int k = 1; k <= last; ++k) {
      if (an.row[static_cast<std::size_t>(k)] != k) continue;
      if (count_equivalents_in_class(eq, n_pg, an.table[k]) >= kTiny) {
        st[static_cast<std::size_t>(k)].count += r.m;
        st[static_cast<std::size_t>(k)].sum += r.m * r.in_partial;
      }
    }
  }
  mean = wsum > 0.0 ? mean / wsum : 1.0;
  if (!(mean > 0.0)) mean = 1.0;
  for (int k = 1; k <= last; ++k) {
    RenormStat& s = st[static_cast<std::size_t>(k)];
    const int rep = an.row[static_cast<std::size_t>(k)];
    if (rep != k) continue;
    s.mean = s.sum / ((s.count < kTiny ? 1.0 : s.count) * mean);
  }
  // The copying waits until the means of the representatives are done, so it does not matter
  // whether a representative has a higher or lower number than its class.
  for (int k = 1; k <= last; ++k) {
    const int rep = an.row[static_cast<std::size_t>(k)];
    if (rep != k) st[static_cast<std::size_t>(k)] = st[static_cast<std::size_t>(rep)];
  }
  list_renormalised(an, st);
}

void pseudo_translation_section(NormRecords& rec, int n, NormValues& v, double& slope, double& intercept,
                                int& n_conditions, int& rerun, int& status, bool allow_rerun) {
  n_conditions = 0;
  slope = 0.0;
  intercept = 0.0;
  // Marks that no fraction was found. It survives the returns made before a class passes the limit
  // further down.
  datahdr.mfsp_fraction = -9999.0f;
  const int p = extrinfohead.info_counts[0], q = extrinfohead.info_counts[1];
  // The listing switch: 2 (the normalisation mode of the estimation
  // reruns) when the estimation count equals the flag the invariants stage
  // left in `sgdet`.
  const int switch_mode = q > 0 && q == sgdet.pseudo_flag ? 2 : normalisation_mode(p, q);
  const bool listing = mode_shows_all(switch_mode);
  if (listing) banner();
  // Kept because v.pseudo_state is overwritten with the chosen class long before the request to
  // neglect it is looked at.
  const int entry_state = v.pseudo_state;

  auto an = std::make_unique<PseudoAnalysis>();
  an->row = class_equivalence_row(symblock.crystal_system);

  // 2. The classes to test.
  if (v.pseudo_state >= 2 && v.pseudo_state <= kPseudoBuiltIn) {
    // A class requested by number is copied to the user slot and tested alone, so the state that
    // comes out is the slot's number and not the one requested.
    an->table[kPseudoUserSlot] = an->table[v.pseudo_state];
    an->first = an->last = kPseudoUserSlot;
  } else if (v.pseudo_state == 74) {
    if (v.pseudo_count < 1) {
      listing_line(" *** warning *** user must specify the condition for reflexions.");
      listing_line("                 pseudo directive ignored");
      v.pseudo_state = -1;
      return;
    }
    std::array<int, 12> w{};
    for (std::size_t i = 0; i < 12; ++i) w[i] = v.pseudo_conditions[i];
    an->table[kPseudoUserSlot] = pseudo_class_from_words(w, v.pseudo_count);
    an->first = an->last = kPseudoUserSlot;
  } else {
    // Without a request the built-in classes from 2 on compete, joined by the condition set of the
    // automatic search if that is new.
    an->first = 2;
    an->last = kPseudoBuiltIn;
    std::vector<SearchReflection> refl;
    refl.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) refl.push_back({rec[i].h, rec[i].k, rec[i].l, rec[i].e2});
    const std::vector<PseudoCondition> found =
        search_pseudo_conditions(symblock.lattice, v.strong_limit, refl, listing);
    if (!found.empty()) {
      PseudoClass c;
      c.count = static_cast<int>(found.size());
      for (std::size_t i = 0; i < found.size(); ++i) c.cond[i] = found[i];
      bool builtin = false;
      // A set already in the table is not added, since the same class would otherwise compete
      // twice with equal figures. The words are compared in order.
      for (int k = 2; k <= kPseudoBuiltIn; ++k)
        if (an->table[k].words() == c.words()) builtin = true;
      if (!builtin) {
        an->table[kPseudoUserSlot] = c;
        an->last = kPseudoUserSlot;
      }
    }
  }

  // 3-5. Statistics, figures of merit, order.
  if (!pseudo_class_statistics(rec, n, *an)) refused_keys("a class");
  reset_pseudolist();
  auto neglect = [&] {
    // Nothing is put in force: the E values stay as they are.
    v.pseudo_state = -1;
    v.pseudo_count = 0;
    v.pseudo_conditions.fill(0);
  };
  if (an->order[1] == 0) {
    no_symmetry(listing);
    neglect();
    return;
  }

  // 6. The classes examined and those affected.
  const int examined = std::min(10, an->last - an->first + 1);
  // At most the ten best places are looked at. With a single class under test the number is 1.
  pseudolist.count = examined;
  for (int i = 1; i <= kPseudoSlots; ++i) pseudolist.code[static_cast<std::size_t>(i)] = an->order[static_cast<std::size_t>(i)];
  int best = 0;
  for (int i = 1; i <= examined; ++i) {
    const int k = an->order[static_cast<std::size_t>(i)];
    if (k == 0) continue;
    const PseudoClassStat& s = an->cls[static_cast<std::size_t>(k)];
    // The percentage is cut, not rounded: xi = 0.129 becomes 12 and does not pass the limit.
    const int pct = static_cast<int>(100.0 * s.xi);
    // Strength is indexed by class number, whereas code is indexed by rank. It is also stored for
    // classes that fail the limit.
    pseudolist.strength[static_cast<std::size_t>(k)] = static_cast<float>(s.xi);
    if (pct <= 12) continue;
    // The first class in order of merit that passes the limit wins, even if a later one has a
    // larger xi.
    if (best == 0) {
      best = k;
      const PseudoClass& c = an->table[k];
      // The header stores the three a values, then the b, c and m values. The normalisation values
      // further down keep a, b, c, m together for each condition.
      for (std::size_t j = 0; j < 3; ++j) {
        datahdr.pseudo_conditions[j] = c.cond[j].a;
        datahdr.pseudo_conditions[3 + j] = c.cond[j].b;
        datahdr.pseudo_conditions[6 + j] = c.cond[j].c;
        datahdr.pseudo_conditions[9 + j] = c.cond[j].m;
      }
      datahdr.mfsp_fraction = static_cast<float>(s.xi);
      if (listing) {
        listing_blank();
        listing_line(" class(es) of reflections probably affected by pseudotranslational effects:");
        listing_blank();
        listing_line(sp(28) + "condition   number of   <E**2>  figure   (m.f.s.p.)");
        listing_line(sp(40) + "reflections         of merit");
      }
    }
    if (listing)
      listing_line(" " + pseudo_class_label(an->table[k]) + sp(3) + ff::i(nint(s.in_count), 6) + sp(5) +
                   ff::f(s.in_mean, 6, 3) + sp(3) + ff::f(s.fom, 5, 2) + sp(4) + ff::i(pct, 5) + " %");
  }
  if (best == 0) {
    no_symmetry(listing);
    neglect();
    return;
  }
  const PseudoClass& bc = an->table[best];
  const double xi = an->cls[static_cast<std::size_t>(best)].xi;
  v.pseudo_state = best;
  // Cleared first so that a class with one or two conditions leaves no words of an earlier set
  // behind.
  v.pseudo_conditions.fill(0);
  for (int i = 0; i < bc.count; ++i)
    for (int w = 0; w < 4; ++w) v.pseudo_conditions[static_cast<std::size_t>(4 * i + w)] = bc.words()[static_cast<std::size_t>(4 * i + w)];
  v.pseudo_count = bc.count;

  // 7. The fraction against resolution.
  if (!pseudo_fraction_line(rec, n, bc, v.shells, v.s2max, xi, slope, intercept)) refused_keys("a resolution shell");

  // 8. Displacive test.
  const double f0 = 1.0 - intercept, f1 = 1.0 - (slope * v.s2max + intercept);
  // Relative drop of the repeated fraction from s2 = 0 to the maximum. Intercept 0.4, slope 0.5
  // and s2max 0.3 give 0.6 and 0.45; with xi = 0.5 the test is 0.3 and is reported. It affects the
  // listing only.
  const double test = xi > 0.0 ? (f0 - f1) / xi : 0.0;
  if (test > 0.25 && listing) {
    listing_blank();
    listing_line(sp(10) + "remarkable deviations (of displacive type) from");
    listing_line(sp(10) + "ideal pseudotranslational symmetry are present:");
    listing_line(sp(10) + "at s**2 = 0.0    m.f.s.p. =" + ff::i(static_cast<int>(100.0 * f0), 4) + " %");
    listing_line(sp(10) + "at s**2 = max    m.f.s.p. =" + ff::i(static_cast<int>(100.0 * f1), 4) + " %");
    listing_line(sp(10) + "<m.f.s.p.>=" + ff::i(static_cast<int>(100.0 * xi), 4) + " %");
    listing_line(sp(10) + "test  =" + ff::f(test, 9, 3));
  }

  // 9. A rerun of the extraction with the pseudo-translation.
  const ExtrInfoHead& head = extrinfohead;
  // A rerun is considered only while the three other counts are zero and this one is below 2, so
  // the extraction cannot be repeated for this reason without end.
  if (allow_rerun && head.info_counts[1] == 0 && head.info_counts[2] == 0 && head.info_counts[3] == 0 && xi > 0.0 &&
      store_entry(12).present() && p < 2) {
    // At or below the threshold the flag is set anew: 0 on the first round, 1 on the second. Above
    // the threshold it keeps the value it came in with.
    if (xi <= v.pseudo_threshold) {
      if (p == 0) v.pseudo_rerun_flag = 0;
      if (p == 1) {
        v.pseudo_rerun_flag = 1;
        listing_line("***  Pseudotransl. symmetry =" + ff::i(nint(100.0 * xi), 4) + "%" + " lower   ***");
        listing_line("***    than the threshold value =" + ff::i(nint(100.0 * v.pseudo_threshold), 4) + "%" +
                     "     ***");
      }
    }
    // A rerun needs a display or a flag of 1, and none is generated during a space-group trial.
    if (dataopts.sg_trial == 0 && (runstate.gfxwanted > 0 || v.pseudo_rerun_flag == 1)) {
      int answer = 0;
      pseudo_rerun_directives(bc, xi, p, v.pseudo_rerun_flag, answer, status);
      if (status < 0) return;
      if (answer == 1) {
        if (normalisation_mode(p, q) == 0) {
          listing_blank();
          listing_line(sp(10) + "***   pseudotranslational symmetry will be used as   ***");
          listing_line(sp(10) + "***            prior information in Zolta            ***");
          listing_blank();
        }
        // The raised count goes into the head of list 6, where the rerun's
        // extraction and normalisation find it; the intensities stay.
        set_rerun_count(RerunCount::pseudo_translation, p + 1);
        const std::vector<float> stored(static_cast<std::size_t>(kUser), 0.0f);
        if (load_reflection_columns(stored) < 0) {
          listing_line(" *** error *** the extraction information list could not be rewritten");
          status = -1;
          return;
        }
        // The stage ends without renormalising, so n_conditions stays 0 while v already holds the
        // chosen class.
        rerun = 1;
        return;
      }
    }
  }

  // 10. Neglected, or put in force and the E values renormalised.
  if (entry_state == -1) {
    // Takes back the state and conditions stored above; the data header and the pseudo list keep
    // the class that was found.
    neglect();
    if (listing) {
      listing_blank();
      listing_line(sp(3) + "*** pseudotranslational symmetry will be neglected in subsequent steps ***");
    }
    return;
  }
  if (listing) {
    listing_blank();
    listing_line(" " + pseudo_class_label(bc) + " class has been selected as the most");
    listing_line(sp(38) + "probable one; pseudotranslational symmetry is");
    listing_line(sp(38) + "assumed as prior information in subsequent steps.");
  }
  renormalise_pseudo(rec, n, *an, best, slope, intercept, listing);
  // Set only after the renormalisation, so a nonzero count tells the caller that in_partial holds
  // corrected values.
  n_conditions = bc.count;
}

}  // namespace pulx
