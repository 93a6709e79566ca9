/*
 * Refines the phases of one trial by weighted tangent-formula cycles and then scores the result.
 * The functions work in place on the global trial state: t holds phases in degrees, w weights and
 * al the alphas, which the cycles keep squared and the final statistics replace by plain values.
 * tangent_refinement drives the order: reset, cycles unless skipped, statistics, figures of merit.
 * The statistics also phase the psi-e reflections, which needs the trial weights in their final,
 * cleaned state.
 */
#include "phasing/tangent_refinement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "phasing/divergence_map.h"
#include "phasing/figures_of_merit.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/relation_records.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

float e_of(int r) {
  return r >= 1 && r <= static_cast<int>(compactrefl.e.size()) ? compactrefl.e[ix(r - 1)] : 0.0f;
}
int code_of(int r) { return std::abs(phasetab.restriction[ix(r)]); }
int reference_of(int r) { return phasetab.reference_phase[ix(r)]; }

bool random_mode() { return phaseopts.random_mode == 1; }

// The entries of the starting-set list in use: section 1, 2 and 3.
template <class F>
void for_section(int section, F&& f) {
  // The section values are last positions, not counts: section2 = 7 visits positions 4 to 7, and
  // section2 = 3 visits none. Entries of zero or less are passed over.
  const TrialSetup& s = trialsetup;
  int from = 0, to = -1;
  if (section == 1) from = 1, to = s.section1;
  if (section == 2) from = 4, to = s.section2;
  if (section == 3) from = random_mode() ? 497 : 16, to = s.section3;
  for (int p = from; p <= to && p <= kMaxPhaseReflections; ++p)
    if (s.list[ix(p)] > 0) f(s.list[ix(p)]);
}
bool section3_empty() { return trialsetup.section3 < (random_mode() ? 497 : 16); }

// The phase estimate of a relation of h with its partners' trial phases.
int relation_phase(const UnpackedRelation& u) {
  // The shift counts 24ths of a cycle, hence 15 degrees each. Slots 5 and -8 with phases 100 and
  // 40 and shift 12 give 180 + 100 - 40 = 240. The sum is not reduced to one turn.
  int phi = 15 * u.shift;
  for (int o : u.slot)
    if (o != 0) phi += (o < 0 ? -1 : 1) * trial.t[ix(std::abs(o))];
  return phi;
}

int n_partners(const UnpackedRelation& u) {
  int n = 0;
  for (int o : u.slot)
    if (o != 0) ++n;
  return n;
}

// Sums over the relations of one reflection: ss and sc are the weighted sine and cosine sums, ts
// and tc the same with |k| alone, rs and rc the random-mode sums. ae is the alpha expected from
// the relation strengths, v its variance measure, and m counts the relations used.
struct CycleSums {
  double ss = 0, sc = 0, ts = 0, tc = 0, rs = 0, rc = 0, ae = 0, v = 0;
  int m = 0;
};

// Steps of one cycle for reflection h.  Returns false on a corrupt store.
bool refine_reflection(int h, float threshold, double& sum_alpha, int& accepted, float& largest, double& err,
                       double& wsum, double& werr, bool debug) {
  // The new phase and weight are written straight into the trial state, so reflections treated
  // later in the same cycle already use them. True is also returned when h is left without a new
  // phase.
  TrialState& tr = trial;
  const bool rnd = random_mode();
  CycleSums s;
  for (int i = relation_index_begin(h); i <= relation_index_end(h); ++i) {
    UnpackedRelation u;
    if (!depacc(h, relation_at(i), u)) return false;
    bool usable = true;
    double p = 1.0;
    for (int o : u.slot) {
      if (o == 0) continue;
      const float wj = tr.w[ix(std::abs(o))];
      // One weak partner rules out the whole relation. The size is tested because a weight can
      // still carry the sign it had at the start.
      if (std::fabs(wj) < 0.1f) {
        usable = false;
        break;
      }
      p *= wj;
    }
    if (!usable) continue;
    const float k = std::min(u.value, 6.0f);  // a negative relation is not capped
    const float ak = std::fabs(k);
    const float a = bessel_ratio(k);
    const int phi = relation_phase(u);
    const double sn = sin_degrees(phi), cs = cos_degrees(phi);
    double w;
    if (rnd) {
      // Random mode weights by the product of partner weights times |k|. The rs and rc sums damp
      // this once more by the Bessel ratio and serve the alpha and phase when the consistency test
      // below applies.
      w = std::fabs(p) * ak;
      const double rw = bessel_ratio(static_cast<float>(std::fabs(p) * ak)) * ak;
      s.rs += rw * sn;
      s.rc += rw * cs;
    } else {
      // The reliability of the relation, reduced by the partner weights, is turned back into a
      // concentration. The cap at 1 keeps a product of large weights from leaving the range of a
      // Bessel ratio.
      w = inverse_bessel_ratio(static_cast<float>(std::min(1.0, std::fabs(a) * std::fabs(p))));
    }
    s.ss += w * sn;
    s.sc += w * cs;
    s.ts += ak * sn;
    s.tc += ak * cs;
    s.ae += ak * a;
    const float b = bessel_ratio(ak);
    // With b as I1/I0, the bracket is twice the variance of the cosine of a phase whose
    // concentration is ak. The guard avoids dividing by zero.
    if (ak > 0.0f) s.v += static_cast<double>(k) * k * (2.0 - 2.0 * b / ak - 2.0 * b * b);
    ++s.m;
  }
  if (s.m == 0) return true;
  const int code = code_of(h);
  // Both pairs of sums are projected, so that the phase and the tm compared with ae obey the same
  // restriction. Code 1 leaves them as they are.
  if (code != 1) {
    project_on_restriction(code, s.ss, s.sc);
    project_on_restriction(code, s.ts, s.tc);
    if (rnd) project_on_restriction(code, s.rs, s.rc);
  }
  // Sums that have vanished define no direction, so the reflection then keeps its earlier phase,
  // weight and alpha.
  const double q = s.ss * s.ss + s.sc * s.sc;
  if (!((std::fabs(s.ss) >= 1e-11 || std::fabs(s.sc) >= 1e-11) && (std::fabs(s.ts) >= 1e-11 || std::fabs(s.tc) >= 1e-11) &&
        q >= 1e-11))
    return true;
  if (rnd && !((std::fabs(s.rs) >= 1e-11 || std::fabs(s.rc) >= 1e-11) && s.rs * s.rs + s.rc * s.rc >= 1e-11)) return true;
  double al = q;
  const double tm = std::hypot(s.ts, s.tc);
  int phi = rounded_phase(s.ss, s.sc);
  const double ae = std::fabs(s.ae);
  double wp = 1.0;
  // An alpha larger than the relations lead one to expect is suspicious and gets damped; a smaller
  // one is not. The test needs at least five relations and a positive variance.
  if (s.m > 4 && tm > ae && s.v > 0.0) {
    const double chi = (tm - ae) * (tm - ae) / s.v;
    if (!rnd) {
      // With ae = 10, tm = 14 and v = 16, chi is 1, wp is about 0.72 and alpha becomes 7.2. The
      // floor of 0.2 takes over from chi of about 4.8. The phase stays that of the weighted sums.
      wp = std::max(0.2, std::cbrt(std::exp(-chi)));
      al = (ae * wp) * (ae * wp);
    } else {
      // Here damping starts only beyond one standard unit: chi = 9 gives exp(-2) to the power 0.2,
      // about 0.67.
      if (std::sqrt(chi) > 1.0) wp = std::max(0.001, std::pow(std::exp(1.0 - std::sqrt(chi)), 0.2));
      const double r = std::hypot(s.rs, s.rc) * wp;
      al = r * r;
      phi = rounded_phase(s.rs, s.rc);
    }
  }
  // The squared alpha is recorded even if the threshold rejects it, and only acceptance below
  // changes weight and phase.
  tr.al[ix(h)] = static_cast<float>(al);
  if (rnd) largest = std::max(largest, static_cast<float>(al));
  if (al < threshold) return true;
  if (rnd) {
    // In random mode the weight is the consistency factor alone, 1 when nothing was damped. The
    // determined mark lets the phase survive when tangent_cycles widens to all reflections.
    tr.w[ix(h)] = static_cast<float>(wp);
    tr.determined[ix(h)] = 1;
  } else {
    tr.w[ix(h)] = bessel_ratio(static_cast<float>(std::sqrt(al)));
  }
  tr.t[ix(h)] = phi;
  sum_alpha += al;
  ++accepted;
  if (jobopts.reference_switch >= 1) {
    // The unweighted and the sqrt(al)-weighted deviations from the reference are gathered for the
    // debug line of the cycle.
    const int d = folded_difference(phi, reference_of(h));
    err += d;
    wsum += std::sqrt(al);
    werr += std::sqrt(al) * d;
  }
  if (debug)
    listing_line(" code,jcris =" + ff::i(h, 5) + ff::i(s.m, 5) + " fasi " + ff::i(phi, 5) + ff::i(reference_of(h), 5) +
                 ff::f(std::sqrt(al), 9, 2) + ff::f(tm, 9, 2) + ff::f(ae, 9, 2));
  return true;
}

// Phases and weights grow in parallel, so each row of up to twenty phases is followed by the row
// of their weights. Reflections with a zero status word take no column.
void list_phases_and_weights() {
  std::string ph, wt;
  int on = 0;
  for (int r = 1; r <= phasetab.nr; ++r) {
    if (phasetab.status_word[ix(r)] == 0) continue;
    ph += ff::i(trial.t[ix(r)], 4);
    wt += ff::f(trial.w[ix(r)], 4, 2);
    if (++on == 20) {
      listing_line(std::string(41, ' ') + ph);
      listing_line(std::string(41, ' ') + wt);
      ph.clear();
      wt.clear();
      on = 0;
    }
  }
  if (on > 0) {
    listing_line(std::string(41, ' ') + ph);
    listing_line(std::string(41, ' ') + wt);
  }
}

// One psi-e relation record: its partners j and k in the phase table, its
// coupling code (g100) and the phase its partners give, phi = -(s2 t_j +
// s3 t_k) - 15 shift.  False when a partner lies outside the nr phased
// reflections or carries a weight of 0.1 or less.
bool psie_term(const std::array<std::int32_t, 3>& rec, const TrialState& tr, int nr, int& j,
               int& k, int& g100, int& phi) {
  int pos = 0, s2r2 = 0, c1 = 0, ms3r3 = 0, shift = 0;
  unpack_relation_word(rec[0], pos, s2r2, c1);
  unpack_relation_word(rec[1], ms3r3, g100, shift);
  j = std::abs(s2r2);
  k = std::abs(ms3r3);
  // j, k and g100 are already set when this fails but phi is not, so a caller may use the results
  // only after true.
  if (j < 1 || j > nr || k < 1 || k > nr || tr.w[ix(j)] <= 0.1f || tr.w[ix(k)] <= 0.1f) return false;
  phi = -((s2r2 < 0 ? -1 : 1) * tr.t[ix(j)] + (ms3r3 < 0 ? -1 : 1) * tr.t[ix(k)]) - 15 * shift;
  return true;
}

}  // namespace

// Repeats passes over the leading reflections of iorde with a falling acceptance threshold, widens
// to all nr, and ends with passes that refine the fixed phases too. Returns the number of cycles,
// which can exceed kMaxTangentCycles by one for the final pass, or -1 on a corrupt relation store.
int tangent_cycles(int trial_no) {
  TrialState& tr = trial;
  const int nr = phasetab.nr;
  const bool rnd = random_mode();
  const bool debug = phaseopts.debug_trial == trial_no;
  const int e0 = std::abs(phasecount.enantiomorph);
  const int norig = static_cast<int>(symblock.n_origin_fix);

  for (int r = 1; r <= nr; ++r) tr.determined[ix(r)] = 0;
  // The starting phases count as determined from the outset; otherwise the clearing at the
  // widening step would wipe them out if no cycle had accepted them.
  if (rnd) {
    for_section(1, [&](int r) { tr.determined[ix(r)] = 1; });
    if (e0 >= 1 && e0 <= nr) tr.determined[ix(e0)] = 1;
  }
  if (jobopts.reference_switch >= 1) {
    // The trial is put into the reference structure's origin and enantiomorph.
    if (e0 >= 1 && e0 <= nr && reference_of(e0) != 0) tr.t[ix(e0)] = held_degrees(reference_of(e0));
    if (norig != 0)
      for_section(1, [&](int r) {
        if (reference_of(r) != 0) tr.t[ix(r)] = held_degrees(reference_of(r));
      });
  }
  // Fixed reflections contribute to others but are not refined before the final cycle. Random mode
  // holds only the origin phases, and those only if there are origins to fix; otherwise all three
  // starting sections are held.
  if (rnd) {
    if (norig != 0) for_section(1, [&](int r) { tr.fixed[ix(r)] = 1; });
  } else {
    for_section(1, [&](int r) { tr.fixed[ix(r)] = 1; });
    for_section(2, [&](int r) { tr.fixed[ix(r)] = 1; });
    if (!section3_empty()) for_section(3, [&](int r) { tr.fixed[ix(r)] = 1; });
  }
  if (e0 >= 1 && e0 <= nr) tr.fixed[ix(e0)] = 1;
  // Starting weights arrive as alphas and are converted here, keeping their sign. In random mode a
  // value of 1 or less is taken to be a weight already and is left alone.
  for (int r = 1; r <= kMaxPhaseReflections; ++r) {
    float& w = tr.w[ix(r)];
    if (w != 0.0f && (!rnd || w > 1.0f)) {
      tr.al[ix(r)] = std::fabs(w);
      w = (w < 0.0f ? -1.0f : 1.0f) * bessel_ratio(std::fabs(w));
    }
  }
  // Thresholds apply to squared alpha, so 25 means alpha 5. The random value, alpha of about 316,
  // is so high that the first cycle mainly serves to find the largest alpha.
  float threshold = rnd ? 100000.0f : 25.0f;
  int nnn = rnd ? std::min(trialsetup.random_first_cycles, nr) : std::min(nr, 100);

  if (debug) {
    std::string line;
    int on = 0;
    for (int p = 1; p <= nr; ++p) {
      const int r = phasestate.iorde[ix(p)];
      if (r < 1) continue;
      line += ff::i(p, 5) + ff::i(reference_of(r), 5) + ff::i(tr.t[ix(r)], 5) + ff::i(tr.fixed[ix(r)], 3);
      if (++on == 6) {
        listing_line(line);
        line.clear();
        on = 0;
      }
    }
    if (on > 0) listing_line(line);
  }
  if (phaseopts.print_all) list_phases_and_weights();

  int cycle = 0;
  bool final_cycle = false;
  double current = 0.0, previous = 0.0;
  for (;;) {
    ++cycle;
    previous = current;
    current = 0.0;
    int accepted = 0;
    float largest = 0.0f;
    double err = 0, wsum = 0, werr = 0;
    for (int p = 1; p <= nnn && p <= kMaxPhaseReflections; ++p) {
      const int h = phasestate.iorde[ix(p)];
      if (h < 1 || h > nr) continue;
      if (!final_cycle && tr.fixed[ix(h)] != 0) continue;
      // The current total grows by the squared alpha of each accepted reflection and is what the
      // convergence test compares.
      if (!refine_reflection(h, threshold, current, accepted, largest, err, wsum, werr, debug)) return -1;
    }
    if (debug) {
      const double mean = accepted > 0 ? err / accepted : 0.0;
      const double wmean = wsum > 0.0001 ? werr / wsum : 0.0;
      listing_line(" kcycl=" + ff::i(cycle, 4) + " nnn=" + ff::i(nnn, 4) + " alpham=" + ff::f(std::sqrt(threshold), 8, 2) +
                   " error=" + ff::f(mean, 7, 2) + " w-error=" + ff::f(wmean, 7, 2) + " det.phases=" +
                   ff::i(accepted, 4) + " max alfa=" + ff::f(std::sqrt(largest), 8, 2));
    }
    // In random mode the scale comes from the trial itself: a largest value of 40 gives 26 for the
    // second cycle, then 16.9.
    if (rnd && cycle == 1) threshold = largest;
    // Starting at 25, six cycles bring the threshold to 1.89 and the seventh to 1.23, the first
    // value below the 1.5 that ends a stage outside random mode. The floor of 0.05 keeps it
    // positive.
    threshold = std::max(0.65f * threshold, 0.05f);

    bool converge_test = false;
    if (final_cycle) {
      converge_test = true;
    } else if ((rnd && nnn < nr && threshold > 0.5f) || threshold > 1.5f) {
      if (cycle < kMaxTangentCycles) continue;
      converge_test = true;
    } else if (nnn == nr) {
      converge_test = true;
    } else {
      // The leading set has settled, so all reflections join and the threshold starts again from
      // 25.
      nnn = nr;
      if (rnd) {
        // Random mode releases the starting phases as well. Multiplying by the 0 or 1 of
        // determined clears reflections that no cycle accepted, so their random phases do not
        // influence the wider set.
        for_section(1, [&](int r) { tr.fixed[ix(r)] = 0; });
        if (e0 >= 1 && e0 <= nr) tr.fixed[ix(e0)] = 0;
        for (int r = 1; r <= nr; ++r) {
          tr.w[ix(r)] *= static_cast<float>(tr.determined[ix(r)]);
          tr.t[ix(r)] *= tr.determined[ix(r)];
        }
      }
      threshold = 25.0f;
      if (cycle < kMaxTangentCycles) continue;
      converge_test = true;
    }
    if (converge_test) {
      // Going from 1000 to 1030 is a rise of 2.9 percent and earns another cycle; 1015 gives 1.5
      // percent and counts as converged.
      const bool growing = current > 0.0001 && (current - previous) / current > 0.02;
      if (growing && cycle < kMaxTangentCycles) continue;
      if (!final_cycle) {
        // The first convergence does not end the loop: it releases the fixed phases, which then
        // need at least one pass of their own before the break.
        final_cycle = true;
        continue;
      }
      break;
    }
  }
  return cycle;
}

// Recomputes alphas from the E values with the final phases, compares them with their expected
// values and condenses the differences into figures. It changes the trial state: weights become
// absolute, weak reflections are cleared and alphas are rescaled.
TrialFigures final_alphas_and_statistics(int trial_no) {
  (void)trial_no;
  TrialState& tr = trial;
  TrialFigures fig;
  PsiEData& pe = psiedata;
  const int nr = phasetab.nr;
  const int centric_word = static_cast<int>(symblock.centric);
  const float x = trialsetup.concentration;
  // Factors for relations with two partners (g) and three (g2), doubled when the centric word is
  // below 1. For x = 0.1 they are then 0.2 and 0.02.
  const float g = centric_word < 1 ? 2.0f * x : x;
  const float g2 = centric_word < 1 ? 2.0f * x * x : x * x;
  const bool reference = jobopts.reference_switch >= 1;

  double n1 = 0, sum_al = 0, sum_s = 0, err = 0, werr = 0;
  for (int r = 1; r <= nr; ++r) {
    tr.w[ix(r)] = std::fabs(tr.w[ix(r)]);
    tr.contributors[ix(r)] = 0;
    tr.mean_contribution[ix(r)] = 0.0f;
    // Clearing happens in the same loop that reads partners, so a weak partner later in the table
    // is still caught by its weight in the test below.
    if (tr.w[ix(r)] <= 0.1f) {
      ++fig.n_undetermined;
      tr.t[ix(r)] = 0;
      tr.w[ix(r)] = 0.0f;
      tr.al[ix(r)] = 0.0f;
      continue;
    }
    double cs = 0.0, cc = 0.0;
    int m = 0;
    for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i) {
      UnpackedRelation u;
      if (!depacc(r, relation_at(i), u)) break;
      if (u.two_phase) continue;
      bool usable = true;
      for (int o : u.slot)
        if (o != 0 && tr.w[ix(std::abs(o))] <= 0.1f) usable = false;
      if (!usable) continue;
      const int np = n_partners(u);
      // E of r itself is not a factor, so the later correlation of mean contribution with E is not
      // built in.
      double gr = (np == 3 ? g2 : g) * e_of(std::abs(u.slot[0])) * e_of(std::abs(u.slot[1]));
      if (np == 3) gr *= e_of(std::abs(u.slot[2]));
      const int phi = relation_phase(u);
      cs += gr * sin_degrees(phi);
      cc += gr * cos_degrees(phi);
      ++m;
    }
    project_on_restriction(code_of(r), cs, cc);
    if (std::fabs(cs) < 1e-16) cs = 0.0;
    if (std::fabs(cc) < 1e-16) cc = 0.0;
    tr.contributors[ix(r)] = m;
    if (m == 0) {
      tr.al[ix(r)] = 0.0f;
      continue;
    }
    tr.al[ix(r)] = static_cast<float>(std::hypot(cs, cc));
    ++n1;
    sum_al += tr.al[ix(r)];
    sum_s += pe.expected[ix(r)];
    if (reference) {
      const int d = folded_difference(tr.t[ix(r)], reference_of(r));
      err += d;
      werr += d * tr.al[ix(r)];
    }
  }
  // The integer half is a strict limit: with nr = 101, 49 undetermined phases are still scored and
  // 50 are not. An unscored trial returns before any alpha is rescaled.
  fig.scored = fig.n_undetermined < nr / 2;
  if (!fig.scored) return fig;

  // Psi-zero groups.
  struct GroupAlpha {
    float alpha = 0.0f;
    int m = 0;
  };
  std::vector<GroupAlpha> ga(pe.groups.size());
  // Starts from the full variance sum; groups and reflections found without contributions take
  // their share out again, so that nalf[2] divides by what was really observed.
  double variance_total = pe.variance_sum;
  for (std::size_t gi = 0; gi < pe.groups.size(); ++gi) {
    const PsiZeroGroup& grp = pe.groups[gi];
    if (grp.expected < 1e-6f && grp.sd < 1e-6f) continue;
    double cs = 0.0, cc = 0.0;
    int m = 0;
    for (int i = grp.first; i <= grp.last; ++i) {
      const auto& w = pe.psizero_words[ix(i)];
      const int j = std::abs(w[0]), k = std::abs(w[1]);
      // Phase 0 stands for an undetermined partner here, as the first loop set it for weak
      // reflections.
      if (j < 1 || j > nr || k < 1 || k > nr || tr.t[ix(j)] == 0 || tr.t[ix(k)] == 0) continue;
      const double gr = g * e_of(j) * e_of(k);
      const int phi = (w[0] < 0 ? -1 : 1) * tr.t[ix(j)] + (w[1] < 0 ? -1 : 1) * tr.t[ix(k)] + 15 * w[2];
      cs += gr * sin_degrees(phi);
      cc += gr * cos_degrees(phi);
      ++m;
    }
    if (grp.weak >= 1 && grp.weak <= static_cast<int>(compactrefl.restriction.size()))
      project_on_restriction(compactrefl.restriction[ix(grp.weak - 1)], cs, cc);
    ga[gi].alpha = static_cast<float>(std::hypot(cs, cc));
    ga[gi].m = m;
    if (m == 0) variance_total -= static_cast<double>(grp.sd) * grp.sd;
  }

  // Psi-e reflections: entry groups.size() + i of `ga` belongs to psi-e
  // reflection i, also when that reflection is passed over.
  psie_phase_extension();
  // The extension had to run first because the loop below reads its weights and phases. New
  // entries start with m = 0, so a psi-e reflection passed over stays out of the statistics.
  ga.resize(pe.groups.size() + pe.psie.size());
  for (std::size_t pi = 0; pi < pe.psie.size(); ++pi) {
    PsiEReflection& p = pe.psie[pi];
    if (p.weight <= 0.1f) {
      p.phase = 0;
      p.weight = 0.0f;
      p.alpha = 0.0f;
      continue;
    }
    double cs = 0.0, cc = 0.0;
    int m = 0;
    for (int i = p.first; i <= p.last; ++i) {
      int j = 0, k = 0, g100 = 0, phi = 0;
      if (!psie_term(pe.psie_records[ix(i)], tr, nr, j, k, g100, phi)) continue;
      const double gr = g * e_of(j) * e_of(k);
      cs += gr * sin_degrees(phi);
      cc += gr * cos_degrees(phi);
      ++m;
    }
    project_on_restriction(p.restriction, cs, cc);
    p.alpha = static_cast<float>(std::hypot(cs, cc));
    if (m == 0) p.alpha = 0.0f;
    ga[pe.groups.size() + pi] = {p.alpha, m};
  }

  // The ratio of observed to expected alpha puts both on one scale. Sums of 600 and 500 give 1.2,
  // and an alpha of 12 is then compared as 10.
  const double mabs = sum_s > 0.0001 ? sum_al / sum_s : 0.0;
  fig.mabs = static_cast<float>(mabs);
  const bool divide = mabs > 0.0001;
  double sum_d = 0, sum_d2 = 0, sum_d21 = 0, sum_e2 = 0;
  int n = 0;
  std::vector<double> xs, ys;
  // Expected 10, sigma 2 and observed 13 give d = -1.5, adding 1.5, 2.25 and 1.25 to the three
  // sums and 9 to sum_e2. A sigma near zero contributes to sum_e2 only.
  auto add = [&](double expected, double sigma, double observed) {
    const double e = expected - observed;
    sum_e2 += e * e;
    if (sigma >= 0.0001) {
      const double d = e / sigma;
      sum_d += std::fabs(d);
      sum_d2 += d * d;
      sum_d21 += std::fabs(d * d - 1.0);
    }
  };
  for (int r = 1; r <= nr; ++r) {
    if (tr.w[ix(r)] <= 0.0f || tr.contributors[ix(r)] == 0) {
      variance_total -= static_cast<double>(pe.sigma[ix(r)]) * pe.sigma[ix(r)];
      continue;
    }
    // Must come before the division by mabs: the correlation uses unscaled contributions here, as
    // it does for the psi-zero and psi-e entries.
    tr.mean_contribution[ix(r)] = tr.al[ix(r)] / static_cast<float>(tr.contributors[ix(r)]);
    if (divide) tr.al[ix(r)] = static_cast<float>(tr.al[ix(r)] / mabs);
    add(pe.expected[ix(r)], pe.sigma[ix(r)], tr.al[ix(r)]);
    xs.push_back(tr.mean_contribution[ix(r)]);
    ys.push_back(e_of(r));
  }
  int n2 = 0, n3 = 0;
  for (std::size_t gi = 0; gi < pe.groups.size(); ++gi) {
    const PsiZeroGroup& grp = pe.groups[gi];
    if (ga[gi].m == 0) continue;
    ++n2;
    const double obs = divide ? ga[gi].alpha / mabs : ga[gi].alpha;
    add(grp.expected, grp.sd, obs);
    xs.push_back(ga[gi].alpha / ga[gi].m);
    ys.push_back(e_of(grp.weak));
  }
  for (std::size_t i = 0; i < pe.psie.size(); ++i) {
    const PsiEReflection& p = pe.psie[i];
    const GroupAlpha& a = ga[pe.groups.size() + i];
    if (p.weight <= 0.1f || a.m == 0) continue;
    ++n3;
    const double obs = divide ? p.alpha / mabs : p.alpha;
    add(p.expected, p.sigma, obs);
    xs.push_back(p.alpha / a.m);
    ys.push_back(p.e);
  }
  n = static_cast<int>(n1) + n2 + n3;
  // nalf[1], [3] and [4] are means over the contributing reflections of all three kinds. nalf[4]
  // would be 0 if each deviation were exactly one sigma.
  if (n > 0) {
    fig.nalf[1] = static_cast<float>(sum_d / n);
    fig.nalf[3] = static_cast<float>(sum_d2 / n);
    fig.nalf[4] = static_cast<float>(sum_d21 / n);
  }
  fig.nalf[2] = variance_total > 0.0001 ? static_cast<float>(sum_e2 / variance_total) : 0.00001f;

  // R(x,y): mean contribution against E.
  if (!xs.empty()) {
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
    mx /= static_cast<double>(xs.size());
    my /= static_cast<double>(xs.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      sxy += (xs[i] - mx) * (ys[i] - my);
      sxx += (xs[i] - mx) * (xs[i] - mx);
      syy += (ys[i] - my) * (ys[i] - my);
    }
    // Without spread in either variable the correlation is undefined, and -9999 marks this.
    fig.rxy = sxx * syy > 0.0 ? static_cast<float>(sxy / std::sqrt(sxx * syy)) : -9999.0f;
  }
  if (n1 > 0) fig.mean_error = static_cast<float>(err / n1);
  if (sum_al > 0.0) fig.weighted_error = static_cast<float>(werr / sum_al);
  return fig;
}

// Gives each psi-e reflection a phase and weight from the phased strong ones, in a single pass,
// since its partners are never psi-e reflections themselves. Returns how many received a phase.
int psie_phase_extension() {
  PsiEData& pe = psiedata;
  const TrialState& tr = trial;
  const int nr = phasetab.nr;
  int phased = 0;
  for (PsiEReflection& p : pe.psie) {
    double ss = 0, sc = 0, ts = 0, tc = 0, ae = 0, v = 0;
    int m = 0;
    for (int i = p.first; i <= p.last; ++i) {
      int j = 0, k = 0, g100 = 0, phi = 0;
      if (!psie_term(pe.psie_records[ix(i)], tr, nr, j, k, g100, phi)) continue;
      const float kk = std::fabs(static_cast<float>(g100)) / 100.0f;
      const float a = bessel_ratio(kk);
      // The partner weights scale the reliability of the relation before it is turned back into a
      // concentration, as in the tangent cycles.
      const double w = inverse_bessel_ratio(std::min(1.0f, tr.w[ix(j)] * tr.w[ix(k)] * a));
      const double sn = sin_degrees(phi), cs = cos_degrees(phi);
      ss += w * sn, sc += w * cs;
      ts += kk * sn, tc += kk * cs;
      ae += kk * a;
      if (kk > 0.0f) v += kk * kk * (2.0 - 2.0 * a / kk - 2.0 * a * a);
      ++m;
    }
    project_on_restriction(p.restriction, ss, sc);
    project_on_restriction(p.restriction, ts, tc);
    const double q = ss * ss + sc * sc;
    // A zero weight is the mark of failure: with six or fewer usable terms, or a vanishing sum,
    // the old phase stays in place but is ignored by the statistics.
    p.weight = 0.0f;
    if (m > 6 && q >= 0.0001) {
      p.phase = rounded_phase(ss, sc);
      const double tm = std::hypot(ts, tc);
      double alpha2 = q;
      // The same damping as in the cycles outside random mode: alpha above expectation is replaced
      // by the expected value times a factor of 0.2 to 1.
      if (v >= 0.001 && tm > ae) {
        const double chi = (tm - ae) * (tm - ae) / v;
        const double al = ae * std::max(0.2, std::cbrt(std::exp(-chi)));
        alpha2 = al * al;
      }
      // The squared Bessel ratio gives these phases less weight than the plain ratio used in the
      // cycles; a ratio of 0.8 becomes 0.64.
      const float d1 = bessel_ratio(static_cast<float>(std::sqrt(alpha2)));
      p.weight = (tm < 0.0 || ae < 0.0) ? 0.0f : d1 * d1;
      ++phased;
    }
  }
  if (jobopts.print_level > 0) {
    listing_line(std::string(10, ' ') + "tabella pesi");
    std::string line;
    for (int r = 1; r <= nr; ++r) {
      line += "   " + ff::i(r, 5) + ff::f(tr.w[ix(r)], 9, 2);
      if (r % 7 == 0) {
        listing_line(line);
        line.clear();
      }
    }
    if (!line.empty()) listing_line(line);
    listing_line("lista riflessi psi-e con fasi determinate");
    listing_line(std::string("    num  kode  ( h  k  l )     E       w     ") +
                 " type  phi(p) phi(t)   diff  ncontr   alpha  alf(g)  alf(w)");
    int count = 0;
    for (const PsiEReflection& p : pe.psie) {
      if (p.weight <= 0.0f) continue;
      // k and l are stored with 256 added. The code 654084 gives h = 2, then 129796 / 512 - 256 =
      // -3 for k and 260 - 256 = 4 for l.
      const int h = p.index_code / 262144, k = (p.index_code % 262144) / 512 - 256, l = p.index_code % 512 - 256;
      listing_line(ff::i(++count, 6) + ff::i(p.record, 6) + "  (" + ff::i(h, 3) + ff::i(k, 3) + ff::i(l, 3) + ")" +
                   ff::f(p.e, 8, 2) + ff::f(p.weight, 8, 2) + ff::i(p.restriction, 6) + ff::i(p.reference_phase, 7) +
                   ff::i(p.phase, 7) + ff::i(folded_difference(p.phase, p.reference_phase), 7));
    }
  }
  return phased;
}

void list_reference_trial_phases() {
  // Three conditions of four words each: the multipliers of h, k and l, then a modulus. A modulus
  // of 1 or less imposes nothing, and without an active condition no table is printed.
  std::array<std::int32_t, 12> cond{};
  float slope = 0.0f, intercept = 0.0f;
  if (load_normalisation_list(cond, slope, intercept) != 1) return;
  bool any = false;
  for (int c = 0; c < 3; ++c) any = any || cond[ix(4 * c + 3)] > 1;
  if (!any) return;
  listing_blank();
  listing_blank();
  const std::string head = " code  h  k  l     E       alfa  cal pub ";
  listing_line(head + head + head);
  std::string line;
  int on = 0;
  for (int r = 1; r <= phasetab.nr; ++r) {
    int h = 0, k = 0, l = 0;
    reflection_indices(r, h, k, l);
    bool strong = true;
    for (int c = 0; c < 3; ++c) {
      const int m = cond[ix(4 * c + 3)];
      // A reflection is strong only if it meets each active condition. With multipliers 1 1 0 and
      // modulus 2, (3 1 0) is S and (2 1 0) is W.
      if (m > 1 && (cond[ix(4 * c)] * h + cond[ix(4 * c + 1)] * k + cond[ix(4 * c + 2)] * l) % m != 0) strong = false;
    }
    const int calc = trial.t[ix(r)], pub = reference_of(r);
    line += ff::i(r, 4) + ")" + ff::i(h, 3) + ff::i(k, 3) + ff::i(l, 3) + ff::f(e_of(r), 8, 3) + " " +
            (strong ? "S" : "W") + ff::f(std::sqrt(std::max(0.0f, trial.al[ix(r)])), 8, 2) + ff::i(calc, 4) +
            ff::i(pub, 4) + (calc != pub ? "*" : " ");
    if (++on == 3) {
      listing_line(line);
      line.clear();
      on = 0;
    }
  }
  if (on > 0) listing_line(line);
}

// Returns the combined figure of merit of the trial. A failure also returns 0, so status has to be
// checked before the value is used.
float tangent_refinement(const PhaseDirectives& d, int trial_no, bool skip, int& status) {
  TrialState& tr = trial;
  const int nr = phasetab.nr;
  status = 0;
  for (int r = 1; r <= nr; ++r) {
    tr.fixed[ix(r)] = 0;
    tr.al[ix(r)] = 0.0f;
  }
  // Skipping the cycles leaves the phases and weights as they came in, and the statistics then
  // score them directly.
  if (!skip && tangent_cycles(trial_no) < 0) {
    status = -1;
    return 0.0f;
  }
  if (phaseopts.debug_trial == trial_no) {
    std::string line;
    int on = 0;
    for (int r = 1; r <= nr; ++r) {
      line += ff::i(r, 5) + ff::i(reference_of(r), 5) + ff::i(tr.t[ix(r)], 5) + ff::f(tr.w[ix(r)], 6, 2) +
              ff::i(tr.fixed[ix(r)], 3);
      if (++on == 4) {
        listing_line(line);
        line.clear();
        on = 0;
      }
    }
    if (on > 0) listing_line(line);
  }
  // The reference phases scored as they are: listed against the classes of
  // a pseudo-translation.
  if (skip && trialsetup.reference_mode == 1) list_reference_trial_phases();
  // The figures of merit take these statistics as input, so the order of the two calls matters.
  const TrialFigures fig = final_alphas_and_statistics(trial_no);
  const float cfom = trial_figures_of_merit(d, trial_no, fig);
  if (fomstate.lists_unreadable) {
    status = -1;
    return 0.0f;
  }

  if (phaseopts.print_all) {
    listing_blank();
    std::string line = std::string(4, ' ') + "trial no." + ff::i(trial_no, 4) + std::string(3, ' ');
    if (jobopts.reference_switch >= 1)
      line += "error =" + ff::f(fig.mean_error, 7, 2) + " weighted error =" + ff::f(fig.weighted_error, 7, 2);
    line += " undetermined phases =" + ff::i(fig.n_undetermined, 4);
    listing_line(line);
    listing_blank();
    listing_blank();
  }
  if (d.trial_print) {
    const auto& listed = phaseopts.listed_trials;
    // Only the first n_listed_trials entries are searched; whatever follows them in the list is
    // not looked at.
    if (std::find(listed.begin(), listed.begin() + phaseopts.n_listed_trials, trial_no) !=
        listed.begin() + phaseopts.n_listed_trials) {
      listing_blank();
      listing_line("   Final phases for trial " + ff::i(trial_no, 4));
      listing_blank();
      const std::string head = "   code   h   k   l  phi alpha";
      listing_line(head + head);
      std::string line;
      int on = 0;
      for (int r = 1; r <= nr; ++r) {
        int h = 0, k = 0, l = 0;
        reflection_indices(r, h, k, l);
        // For a scored trial, the alphas printed for contributing reflections are those already
        // divided by the observed-to-expected ratio when that ratio is above 0.0001.
        line += ff::i(static_cast<long long>(phasetab.code[ix(r)]), 7) + ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) +
                ff::i(tr.t[ix(r)], 5) + ff::f(tr.al[ix(r)], 6, 1);
        if (++on == 2) {
          listing_line(line);
          line.clear();
          on = 0;
        }
      }
      if (on > 0) listing_line(line);
    }
  }
  return cfom;
}

}  // namespace pulx
