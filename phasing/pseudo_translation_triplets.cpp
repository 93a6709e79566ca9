/*
 * Estimates triplet concentrations when pseudo-translation makes one group of reflections strong
 * and the rest weak. The set-up rules come first: they fill the shared record pseudotr with cell
 * contents, operator count, conditions and the resolution line, and prepare the reciprocal cell.
 * Each triplet is then checked for closure, classed by how many of its reflections lack a pseudo
 * factor, and given its concentration from that record and the stage reflections. The class
 * statistics gather in pseudostats, which is cleared per pass and turned into listing lines at the
 * end.
 */
#include "phasing/pseudo_translation_triplets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "phasing/invariants_blocks.h"
#include "phasing/relation_store.h"
#include "store/cell_blocks.h"
#include "store/phasing_lists.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

PseudoStats pseudostats;

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

std::array<int, 3> rotated(const StageReflection& r, int op) {
  std::array<int, 3> v{r.h, r.k, r.l};
  // Operator 1 is taken as the identity, so the indices are returned as they stand; the same holds
  // when no operators are loaded.
  if (op > 1 && symblock.n_sym >= 1) rotate_indices(r.h, r.k, r.l, op, v[0], v[1], v[2]);
  return v;
}

const char* kClassLabels[4] = {"  S-S-S   ", "  S-S-W   ", "  S-W-W   ", "  W-W-W   "};

}  // namespace

std::vector<PseudoCondition> pseudo_conditions() {
  std::vector<PseudoCondition> c;
  for (int i = 0; i < pseudotr.count && i < 3; ++i) {
    const auto& q = pseudotr.conditions;
    // Four consecutive integers make one condition: the coefficients of h, k and l, then the
    // modulus.
    c.push_back({q[ix(4 * i)], q[ix(4 * i + 1)], q[ix(4 * i + 2)], q[ix(4 * i + 3)]});
  }
  return c;
}

bool load_pseudo_conditions() {
  std::array<std::int32_t, 12> ints{};
  float slope = 0.0f, intercept = 0.0f;
  // The list is read into locals first, so when it cannot be read the conditions already in
  // pseudotr stay as they were.
  if (load_normalisation_list(ints, slope, intercept) != 1) return false;
  PseudoTr& p = pseudotr;
  p.count = 0;
  p.conditions = {};
  for (int i = 0; i < 3; ++i) {
    // Skipped entries leave no gap: with entries 0 and 2 in use, they land in slots 0 and 1.
    // Dropping moduli below 1 also keeps the later remainder tests from dividing by zero.
    if (ints[ix(4 * i + 3)] < 1) continue;  // unused condition
    for (int c = 0; c < 4; ++c) p.conditions[ix(4 * p.count + c)] = ints[ix(4 * i + c)];
    ++p.count;
  }
  p.slope = slope;
  p.intercept = intercept;
  return p.count > 0;
}

double sin_theta_over_lambda_sq(int h, int k, int l) {
  const CellPar& c = cellpar;
  // This is a quarter of the squared length of the reciprocal vector, so reciprocal_cell() must
  // have run. With orthogonal axes and a* = 0.1, reflection 2 0 0 gives 0.25 * 4 * 0.01 = 0.01.
  return 0.25 * (h * h * c.astar * c.astar + k * k * c.bstar * c.bstar + l * l * c.cstar * c.cstar +
                 2.0 * h * k * c.astar * c.bstar * c.cos_gammastar + 2.0 * h * l * c.astar * c.cstar * c.cos_betastar +
                 2.0 * k * l * c.bstar * c.cstar * c.cos_alphastar);
}

double coefficient_www() {
  PseudoTr& p = pseudotr;
  p.factor = 1;
  // The moduli multiply: conditions modulo 2 and modulo 3 give a factor of 6 and a factor2 of 36.
  for (int i = 0; i < p.count; ++i) p.factor *= p.conditions[ix(4 * i + 3)];
  p.factor2 = static_cast<double>(p.factor) * p.factor;
  // The reciprocal cell for (sin theta / lambda)^2.
  cellpar.a = cellmet.a, cellpar.b = cellmet.b, cellpar.c = cellmet.c;
  cellpar.alpha = cellmet.alpha, cellpar.beta = cellmet.beta, cellpar.gamma = cellmet.gamma;
  reciprocal_cell();
  // The species, heaviest first (equal atomic numbers keep their order).
  std::array<int, 8> z = p.species_z, n = p.species_count;
  // An exchange sort with gaps 4, 2 and 1, each repeated until nothing moves. It works on copies
  // and moves each count with its atomic number, so the species order in pseudotr does not change.
  for (int gap = 4; gap >= 1; gap /= 2) {
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (int i = 0; i + gap < 8; ++i)
        if (z[ix(i)] < z[ix(i + gap)]) {
          std::swap(z[ix(i)], z[ix(i + gap)]);
          std::swap(n[ix(i)], n[ix(i + gap)]);
          exchanged = true;
        }
    }
  }
  // With 4 operators and factor 2 the target is 8 atoms. For 4 atoms of Z = 17 and 12 of Z = 8 the
  // sum runs 4, 16, so k stops at the second species and the suggestion is -0.5 * (17 - 8) / 17 =
  // -0.265.
  const int target = static_cast<int>(p.op_count * p.factor);
  int sum = 0, k = 0;
  for (int i = 0; i < 8; ++i) {
    if (n[ix(i)] == 0) break;
    sum += n[ix(i)];
    k = i;
    if (sum >= target) break;
  }
  const double z1 = z[0], zk = z[ix(k)];
  const double suggested = z1 > 0.0 ? -0.5 * (z1 - zk) / z1 : 0.0;
  // A value above 99000 marks a coefficient that was not given; a given one is kept and the
  // suggestion is only returned.
  if (p.corr > 99000.0) p.corr = suggested;
  return suggested;
}

bool apply_pseudo_setup_rules(const InvInput& in, double& suggested) {
  InvOptions& o = invopts;
  PseudoTr& p = pseudotr;
  for (int j = 0; j < 8; ++j) {
    p.species_count[ix(j)] = j < species.n_species ? species.n_in_cell[j] : 0;
    p.species_z[ix(j)] = j < species.n_species ? species.atomic_number[j] : 0;
  }
  const int ops = std::max(symblock.n_sym, 1);
  // A centre of symmetry doubles the operators, since the inverted ones are not listed in
  // symblock.
  p.op_count = ops * (symblock.centric ? 2 : 1);
  p.op_count_real = static_cast<float>(p.op_count);
  // Taken from the options anew on each set-up, so that a coefficient suggested for an earlier run
  // is not mistaken for a given one.
  p.corr = o.corr;
  o.emin = 1.0;
  if (!load_pseudo_conditions()) {
    report_error(" The pseudo-translation conditions of the normalisation (list 19) are not in the store:"
                 " run %normal again.");
    return false;
  }
  const int total = in.head.n;
  const int w = std::min(in.head.nzro, kMaxWeakest);
  // The weak reflections are set aside before the cap applies: 300 reflections with 100 weak ones
  // leave 200. The outer maximum keeps the result from going negative when the weak count exceeds
  // the total.
  o.nrtr = std::max(std::min({total - w, kMaxStrongest, total}), 0);
  if (o.nlar == 0) o.nlar = o.nrtr;
  o.p10 = 2;
  o.numk = -1;
  // Must follow the loading of species, operator count, conditions and corr, all of which it
  // reads.
  suggested = coefficient_www();
  return true;
}

double count_pseudo_operators(const std::array<int, 3>& h1, const std::array<int, 3>& h2,
                              const std::array<int, 3>& h3) {
  const std::vector<PseudoCondition> conds = pseudo_conditions();
  const int listed = std::max(symblock.n_sym, 1);
  int count = 0;
  for (int j = 1; j <= pseudotr.op_count; ++j) {
    bool all = true;
    for (const std::array<int, 3>& h : {h1, h2, h3}) {
      std::array<int, 3> r = h;
      // Numbers past the listed operators wrap round: with 4 listed, j = 6 uses operator 2.
      // Inversion only changes the sign of the sum, which does not affect divisibility, so the
      // indices need not be inverted.
      const int jj = (j - 1) % listed + 1;
      if (symblock.n_sym >= 1) rotate_indices(h[0], h[1], h[2], jj, r[0], r[1], r[2]);
      for (const PseudoCondition& c : conds)
        if ((c[0] * r[0] + c[1] * r[1] + c[2] * r[2]) % c[3] != 0) all = false;
      if (!all) break;
    }
    if (all) ++count;
  }
  return count;
}

double position_pseudo_factor(int position) {
  const InvReflections& R = invrefl;
  // The table is indexed by the position itself, counted from 1, hence the comparison with its
  // full size.
  if (position < 1 || position > R.nrtr || position >= static_cast<int>(R.all_factor.size())) return 0.0;
  return R.all_factor[ix(position)];
}

bool triplet_concentration_pseudo(int p1, int p2, int p3, int s2, int s3, int o2, int o3, double e1, double e2,
                                  double e3, double& g, int& cls) {
  const InvReflections& R = invrefl;
  const PseudoTr& t = pseudotr;
  const StageReflection &r1 = R.pos[ix(p1)], &r2 = R.pos[ix(p2)], &r3 = R.pos[ix(p3)];
  const std::array<int, 3> h1{r1.h, r1.k, r1.l};
  std::array<int, 3> h2 = rotated(r2, o2), h3 = rotated(r3, o3);
  // The signs are folded in here so that closure becomes a plain sum of zero in each index.
  for (int i = 0; i < 3; ++i) {
    h2[ix(i)] *= s2;
    h3[ix(i)] *= -s3;
  }
  if (h1[0] + h2[0] + h3[0] != 0 || h1[1] + h2[1] + h3[1] != 0 || h1[2] + h2[2] + h3[2] != 0) {
    ++pseudostats.non_closing;
    // Each triplet that does not close is counted, but only the first since the last clear is
    // listed.
    if (!pseudostats.reported) {
      pseudostats.reported = true;
      listing_line(ff::i(p1, 6) + ff::i(s2 * p2, 6) + ff::i(-s3 * p3, 6) + ff::i(o2, 4) + ff::i(o3, 4) + "  " +
                   ff::i(h1[0], 4) + ff::i(h1[1], 4) + ff::i(h1[2], 4) + "  " + ff::i(h2[0], 4) + ff::i(h2[1], 4) +
                   ff::i(h2[2], 4) + "  " + ff::i(h3[0], 4) + ff::i(h3[1], 4) + ff::i(h3[2], 4));
      report_error(" Programming error");
    }
    return false;
  }
  const std::array<const StageReflection*, 3> refl{&r1, &r2, &r3};
  const std::array<int, 3> posn{p1, p2, p3};
  double a_sum = 0.0, prod = 1.0;
  int outside = 0;
  for (int i = 0; i < 3; ++i) {
    const StageReflection& r = *refl[ix(i)];
    // The straight line gives the resolution-dependent part, capped at 0.99 so that the share 1 -
    // a left for the pseudo factor stays positive.
    const double a = std::min(t.slope * sin_theta_over_lambda_sq(r.h, r.k, r.l) + t.intercept, 0.99);
    const double p = position_pseudo_factor(posn[ix(i)]);
    a_sum += a;
    // For a = 0.2 a reflection with pseudo factor 2 contributes 0.2 + 0.8 * 2 = 1.8, and one
    // without a factor just 0.2.
    prod *= a + (1.0 - a) * p;
    if (p < 0.0001) ++outside;
  }
  cls = 1 + outside;
  // Guards the square root and the divisions below; written as negated comparisons, the tests also
  // turn away NaN. The class is already set at this point, g is not.
  if (!(prod > 0.0) || !(R.x > 0.0) || t.op_count < 1 || t.factor <= 0) return false;
  const double abar = a_sum / 3.0;
  const double rr = 1.0 / R.x;
  const double nop = count_pseudo_operators(h1, h2, h3);
  // Dividing by rr multiplies by R.x. With intercept 0.2, R.x 0.1, 4 of 4 operators fulfilled and
  // factor2 4, class 1 gives 0.8 * 0.1 * 4 + 0.2 * 0.1 = 0.34. In class 4 a corr of -0.25 cuts the
  // second term from 0.02 to 0.015.
  double q = ((1.0 - t.intercept) / rr) * nop * t.factor2 / t.op_count +
             (1.0 + (cls == 4 ? t.corr : 0.0)) * t.intercept / rr;
  if (cls == 3) q += (t.factor - 1.0) * (abar - t.intercept) / (rr * t.factor);
  g = q / std::sqrt(prod) * e1 * e2 * e3;
  return true;
}

void PseudoStats::clear(bool centric) {
  reported = false;
  non_closing = 0;
  for (LimitCounts& c : classes) c = LimitCounts(sign_table_limits(centric));
}

void PseudoStats::add(int cls, double g, int phase, bool centric) {
  if (cls < 1 || cls > 4) return;
  LimitCounts& t = classes[ix(cls - 1)];
  // Covers a class that has no limits yet; its table is then made for the current centric setting.
  if (t.limits.empty()) t = LimitCounts(sign_table_limits(centric));
  const double c = std::cos(phase * 0.017453292519943295);
  // A relation counts as right when the sign of g agrees with the cosine of the reference phase: g
  // = -1.2 with phase 180 gives a positive product.
  const bool right = centric ? g * c > 0.0 : bessel_ratio_approx(static_cast<float>(g)) * c > 0.0;
  t.add(std::fabs(g), right, folded_phase(phase));
}

std::vector<std::string> pseudo_class_lines(bool centric) {
  std::vector<std::string> out;
  out.push_back("");
  out.push_back(" number of relationships(nr), percentages(%) of ");
  out.push_back("correct signs");
  out.push_back("average errors in relationships");
  const std::vector<double>& lim = sign_table_limits(centric);
  for (int pair = 0; pair < 2; ++pair) {
    const LimitCounts& a = pseudostats.classes[ix(2 * pair)];
    const LimitCounts& b = pseudostats.classes[ix(2 * pair + 1)];
    out.push_back("");
    out.push_back("      " + ff::a(kClassLabels[2 * pair], 23) + "  " + ff::a(kClassLabels[2 * pair + 1], 23));
    out.push_back("  g    no.    %     <|phi|>    no.    %     <|phi|>");
    auto cell = [](const LimitCounts& t, std::size_t i) {
      // A class without limits or an empty interval prints zeros, which also avoids dividing by a
      // zero count.
      if (t.limits.size() <= i || t.count[i] == 0) return ff::i(0, 7) + ff::f(0.0, 7, 1) + ff::f(0.0, 9, 3);
      return ff::i(t.count[i], 7) + ff::f(t.percent(i), 7, 1) + ff::f(t.phi_sum[i] / t.count[i], 9, 3);
    };
    for (std::size_t i = 0; i < lim.size(); ++i) {
      const bool any = (a.limits.size() > i && a.count[i] > 0) || (b.limits.size() > i && b.count[i] > 0);
      // A row appears when at least one of the two classes side by side has entries in it.
      if (!any) continue;
      out.push_back(ff::f(lim[i], 5, 1) + cell(a, i) + cell(b, i));
    }
  }
  return out;
}

std::vector<std::string> pseudo_condition_lines(double suggested) {
  const PseudoTr& p = pseudotr;
  std::vector<std::string> out;
  out.push_back("");
  out.push_back(ff::i(p.count, 1) + " pseudo-translation(s) provided");
  for (const PseudoCondition& c : pseudo_conditions())
    out.push_back(ff::i(c[0], 1) + "h+" + ff::i(c[1], 1) + "k+" + ff::i(c[2], 1) + "l=" + ff::i(c[3], 2) + "n");
  out.push_back(" < e**2 > computed through least squares straight line");
  out.push_back(" slope =" + ff::f(p.slope, 8, 3) + "intercept =" + ff::f(p.intercept, 8, 3));
  // Reads the coefficient in force, so the set-up must be done; when none was given, this line and
  // the next show the same number.
  out.push_back("   applied coeff. for w-w-w triplets =" + ff::f(p.corr, 8, 3));
  out.push_back(" suggested coeff. for w-w-w triplets =" + ff::f(suggested, 8, 3));
  return out;
}

}  // namespace pulx
