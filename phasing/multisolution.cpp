/*
 * Turns the starting set into trials, refines and scores them one after another and ranks the
 * stored sets. The blocks trialsetup, phasetab and trial carry the state: prepare_starting_set
 * sorts the reflections into list sections and codes the symbols as status words, which
 * next_trial_phases advances like an odometer and translates into phases and weights. The magic
 * integers and the start of the sweep must be in place before its first call, because a permuting
 * call steps first and reads afterwards. The reference trials come last, once the number of sets
 * to rank is fixed.
 */
#include "phasing/multisolution.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "numeric/random_uniform.h"
#include "phasing/divergence_map.h"
#include "phasing/figures_of_merit.h"
#include "phasing/magic_integers.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/phase_steps.h"
#include "phasing/psie_relations.h"
#include "phasing/tangent_refinement.h"
#include "phasing/trial_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Code 1 marks a general phase. Another code allows two values, 15 x ((code - 1) mod 12) degrees
// and that plus 180, so code 7 allows 90 and 270.
int code_of(int r) { return std::abs(phasetab.restriction[ix(r)]); }
bool random_mode() { return phaseopts.random_mode == 1; }

// The enantiomorph words of the second binary counter.
std::vector<int*> enantiomorph_words() {
  // The order matters: the first word is the fastest digit of the counter, and the first zero word
  // ends it.
  std::vector<int*> w;
  if (symblock.centric < 0) w.push_back(&phasecount.enantiomorph);
  for (int& c : phasecount.enantiomorph_candidates) w.push_back(&c);
  return w;
}

// A status word's phase mirrored: (360 - phase) x 1000 + its weight code.
void mirror_status(int r) {
  // 90100 becomes 270100: the phase is mirrored and the weight code 100 stays. trial.t is changed
  // as well because the caller has already filled it for the trial about to run. Zero and negative
  // words are left alone.
  int& s = phasetab.status_word[ix(r)];
  if (s <= 0) return;
  const int phase = s / 1000, code = s % 1000;
  s = (360 - phase) * 1000 + code;
  trial.t[ix(r)] = held_degrees(360 - phase);
}

void print_active_header(int trial_no) {
  listing_blank();
  std::string line = std::string(5, ' ') + "trial no." + ff::i(trial_no, 4) + std::string(3, ' ') + "starting set phases" +
                     std::string(3, ' ');
  int on = 0;
  for (int r : trialsetup.active) {
    line += ff::i(r, 4);
    if (++on == 20) {
      listing_line(line);
      line = std::string(41, ' ');
      on = 0;
    }
  }
  if (on > 0) listing_line(line);
}

void print_debug_tables(const ConvergenceMap& cm) {
  const TrialSetup& ts = trialsetup;
  const int nr = phasetab.nr;
  listing_line(" nant=" + ff::i(phasecount.enantiomorph, 5) + ff::i(phasecount.enantiomorph_candidates[0], 5) +
               ff::i(phasecount.enantiomorph_candidates[1], 5) + ff::i(phasecount.enantiomorph_candidates[2], 5) +
               " nrel=" + ff::i(cm.n_relations, 7));
  listing_line("contenuto  vettore  iorde");
  std::string line;
  for (int p = 1; p <= nr; ++p) {
    line += ff::i(phasestate.iorde[ix(p)], 5);
    if (p % 20 == 0) listing_line(line), line.clear();
  }
  if (!line.empty()) listing_line(line), line.clear();
  listing_line("contenuto  vettore  iz");
  for (int r = 1; r <= nr; ++r) {
    line += ff::i(phasetab.status_word[ix(r)], 8);
    if (r % 10 == 0) listing_line(line), line.clear();
  }
  if (!line.empty()) listing_line(line), line.clear();
  for (int r = 1; r <= nr; ++r)
    listing_line(ff::i(r, 5) + ff::f(phasetab.phase[ix(r)], 8, 1) + ff::f(phasetab.alpha[ix(r)], 9, 3) +
                 ff::i(phasetab.status_word[ix(r)], 8) + ff::f(phasetab.weight[ix(r)], 7, 3));
  int on = 0;
  for (int p = 1; p <= kMaxPhaseReflections; ++p) {
    if (ts.list[ix(p)] == 0) continue;
    line += ff::i(p, 5) + ff::i(ts.list[ix(p)], 5);
    if (++on == 3) listing_line(line), line.clear(), on = 0;
  }
  if (on > 0) listing_line(line);
  listing_line("icont =" + ff::i(ts.section1, 5) + ff::i(ts.section2, 5) + ff::i(ts.section3, 5) + " nsymb =" +
               ff::i(ts.n_symbols, 5));
}

// Step 4 of the procedure: the sections of the starting-set list and the
// symbols' base states.
void prepare_starting_set() {
  // A negative phase marks a symbol (section 2), a negative weight sends a known phase to section
  // 3, and the remaining known phases fill the first three slots. Reflections beyond a section's
  // end are left out of the list without a message.
  TrialSetup& ts = trialsetup;
  PhaseTable& t = phasetab;
  const int nr = t.nr;
  const int e0 = std::abs(phasecount.enantiomorph);
  const int s2_end = random_mode() ? 496 : 15;
  const int s3_end = kMaxPhaseReflections;
  for (int r = 1; r <= nr; ++r) {
    const float p = t.phase[ix(r)];
    if (p != 0.0f) {
      if (p < 0.0f) {
        if (ts.section2 < s2_end) ts.list[ix(++ts.section2)] = r;
      } else if (t.weight[ix(r)] < 0.0f) {
        if (ts.section3 < s3_end) ts.list[ix(++ts.section3)] = r;
        trial.t[ix(r)] = static_cast<int>(p);
      } else {
        if (ts.section1 < 3) ts.list[ix(++ts.section1)] = r;
        trial.t[ix(r)] = static_cast<int>(p);
      }
    }
    int& s = t.status_word[ix(r)];
    const int on_entry = s;
    if (s == kStatusSymbol) {
      if (code_of(r) == 1) {
        ++ts.n_general;
      } else {
        const int rr = 15 * ((code_of(r) - 1) % 12);
        // The base state of a restricted symbol is its lower value plus 360, negated and times
        // 1000. Code 7 gives -450000, which next_trial_phases reads as 90 degrees; one step of
        // -180000 makes it -630000, or 270 degrees.
        s = -(360 + rr) * 1000;
        ++ts.n_binary;
        if (ts.first_restricted == 0) ts.first_restricted = r;
      }
    } else if (s < -1) {
      // A cleared word gives the reflection weight 0 and phase 0 in the trials made from the
      // status words.
      s = 0;
    } else if (s >= 0 && s % 1000 > 100 && r == e0) {
      ++ts.n_binary;
    }
    if (on_entry >= -1) ts.active.push_back(r);
  }
  for (int i = 0; i < 2; ++i)
    if (phasecount.enantiomorph_candidates[ix(i)] >= 1) ++ts.n_binary;
  // The symbols start at slot 4, so the three slots of section 1 are taken off.
  ts.n_symbols = ts.section2 - 3;
}

}  // namespace

// Works as an odometer. The sweep x is the fastest digit, the restricted symbols come next and the
// enantiomorph words last; a digit that runs out returns to its start and passes the carry on as
// more = 0. In random mode nothing is stepped and the answer is 1 throughout.
int next_trial_phases(float& x) {
  TrialSetup& ts = trialsetup;
  PhaseTable& t = phasetab;
  TrialState& tr = trial;
  const int nr = t.nr;
  const bool rnd = random_mode();
  const int centric = static_cast<int>(symblock.centric);
  int more = 0;
  for (;;) {
    if (rnd) {
      more = 1;
    } else {
      more = 0;
      if (ts.permutations != 1) {
        // At the end of the sweep x goes back up by 360 and this abscissa is used at once if a
        // slower digit advances, so no trial is lost at the carry.
        x -= ts.dx;
        if (x > -720.1f)
          more = 1;
        else
          x += 360.0f;
      }
    }
    for (int r = 1; r <= nr; ++r) {
      int& s = t.status_word[ix(r)];
      if (s < 0 && code_of(r) != 1) {
        // Runs only while a carry is pending. From -630000 the step gives -810000, which is past
        // -720000, so the word returns to -450000 and the carry goes to the next restricted
        // symbol; the first word that stays in range absorbs it.
        if (more == 0) {
          s -= 180000;
          if (720000 + s <= 0)
            s += 360000;  // back to the base state; the counter carries on
          else
            more = 1;
        }
        tr.w[ix(r)] = rnd ? 0.8f : 100.0f;
        tr.t[ix(r)] = held_degrees((std::abs(s) / 1000) % 360);
      } else if (s < 0) {
        tr.w[ix(r)] = rnd ? 0.8f : general_symbol_alpha(ts.n_general);
        // Both the magic integer (stored negated) and x are negative here, so the product is
        // positive and adding 0.5 rounds to the nearest degree. For -5 and x = -400 the product
        // 2000 leaves 200 degrees.
        const double v = std::fmod(static_cast<double>(s) * x, 360.0);
        tr.t[ix(r)] = held_degrees(static_cast<int>(v + 0.5));
      } else if (s > 0) {
        // A code from 100 up means full weight. A lower one is a weight in hundredths that is
        // turned back into an alpha: 90075 is phase 90 with weight 0.75.
        const int w = s % 1000;
        tr.w[ix(r)] = w >= 100 ? 100.0f : inverse_bessel_ratio(static_cast<float>(w) * 0.01f);
        tr.t[ix(r)] = held_degrees((s / 1000) % 360);
      } else {
        tr.w[ix(r)] = 0.0f;
        tr.t[ix(r)] = 0;
      }
    }
    const int e0 = phasecount.enantiomorph;
    if (centric != 0 || rnd || more == 0 || e0 == 0) break;
    const int r0 = std::abs(e0);
    if (r0 < 1 || r0 > nr) break;
    if (tr.w[ix(r0)] == 0.0f) tr.w[ix(r0)] = code_of(r0) == 1 ? 5.5f : 100.0f;
    // When symblock.centric is 0, only trials with the enantiomorph phase in one half circle are
    // let through: positive cosine for a negative word, positive sine for a positive one. A
    // rejected trial goes back to step the odometer again, which is why the trial count is halved
    // in multisolution_procedure.
    const bool accept = e0 < 0 ? cos_degrees(tr.t[ix(r0)]) > 0.0f : sin_degrees(tr.t[ix(r0)]) > 0.0f;
    if (accept) break;
  }
  if (more == 0 && centric != 1) {
    // The enantiomorph words as a second binary counter.
    std::vector<int*> words = enantiomorph_words();
    for (std::size_t i = 0; i < words.size(); ++i) {
      const int w = *words[i];
      if (w == 0) break;
      if (w < 0) continue;
      // A positive word is an unflipped digit, a negative one a flipped digit. Flipping words 0 to
      // i turns the first positive one over and puts the faster ones back, so two words run ++,
      // -+, +-, --. When all are negative, nothing flips and the trials end.
      for (std::size_t j = 0; j <= i; ++j) {
        *words[j] = -*words[j];
        const int r = std::abs(*words[j]);
        if (r >= 1 && r <= nr) mirror_status(r);
      }
      more = 1;
      break;
    }
  }
  if (phaseopts.print_all && more == 1) {
    std::string line = std::string(41, ' ');
    int on = 0;
    for (int r = 1; r <= nr; ++r) {
      if (t.status_word[ix(r)] == 0) continue;
      line += ff::i(tr.t[ix(r)], 4);
      if (++on == 20) listing_line(line), line = std::string(41, ' '), on = 0;
    }
    if (on > 0) listing_line(line);
  }
  return more;
}

int multisolution_procedure(PhaseDirectives& d, ConvergenceMap& cm) {
  reset_trial_blocks();
  TrialSetup& ts = trialsetup;
  PhaseTable& t = phasetab;
  const bool rnd = random_mode();
  // Section 3 begins after slot 496, which leaves the slots up to there to the symbols of random
  // mode.
  if (rnd) ts.section3 = 496;

  for (int i = 0; i < 3; ++i) listing_blank();
  listing_line(" " + std::string(78, '+'));
  listing_blank();
  listing_blank();
  listing_line(std::string(22, ' ') + "***   tangent formula section   ***");
  listing_blank();

  // The phasing reflections in compact form with the weak ones, the seed
  // word, the expected alphas.
  const int nr = t.nr;
  {
    int n = 0, nref = 0, nzro = 0, pt = 0;
    std::int32_t seed = 0;
    if (open_reflection_list(n, nref, nzro, pt, seed) != 0) return -1;
    ts.seed = seed;
  }
  if (load_phase_reflections(2, nr) != 0) return -1;
  ts.concentration = phase_concentration_scale();
  if (psi_e_alpha_setup(static_cast<int>(symblock.centric), ts.concentration) != 0) return -1;
  jobopts.fragment_flag = 0;

  prepare_starting_set();
  if (jobopts.print_level >= 2) print_debug_tables(cm);

  const int e0 = phasecount.enantiomorph;
  const int r0 = std::abs(e0);
  {
    // The enantiomorph reflection is counted separately only if it does not already hold one of
    // the first three slots. With no enantiomorph word the extra one is added too.
    bool in_first_three = false;
    for (int p = 1; p <= 3; ++p) in_first_three = in_first_three || (r0 != 0 && ts.list[ix(p)] == r0);
    ts.random_first_cycles = phaseopts.random_phases + static_cast<int>(symblock.n_origin_fix) + (in_first_three ? 0 : 1);
  }

  // Number of trials.
  int trials = 0;
  if (rnd) {
    // The seed of the run: the one "seed" gave, otherwise the fixed one, so
    // that a job repeats its trials unless the user asks for others.
    ts.seed = d.seed_given > 0 ? d.seed_given : kFixedSeed;
    trials = ts.permutations = phaseopts.random_trials;
    ts.remaining_random = phaseopts.random_trials;
  } else {
    if (ts.n_general == 0) {
      // Undoes one step in advance. The first call of next_trial_phases steps before it reads, so
      // without this the base state would not be the first trial.
      if (ts.first_restricted != 0) t.status_word[ix(ts.first_restricted)] += 180000;
      ts.permutations = 1;
    } else {
      const MagicIntegers m = magic_integer_sequence(ts.n_general);
      ts.mi = m.mi;
      ts.n_intervals = m.intervals;
      ts.dx = m.dx;
      ts.permutations = m.intervals;
      int j = 1;
      // The enantiomorph reflection takes the largest integer, mi(1), and the other general
      // symbols continue from mi(2). The words must be assigned before any trial, as they are the
      // multipliers of x.
      if (r0 >= 1 && r0 <= nr && t.status_word[ix(r0)] == kStatusSymbol && code_of(r0) == 1) {
        t.status_word[ix(r0)] = -ts.mi[1];
        j = 2;
      }
      if (m.intervals != 4)
        for (int r = 1; r <= nr; ++r) {
          if (r == r0 || t.status_word[ix(r)] != kStatusSymbol || code_of(r) != 1) continue;
          // The sequence is cut at 12 symbols, so any symbols after that share the last integer.
          t.status_word[ix(r)] = -ts.mi[ix(std::min(j++, 12))];
        }
      if (jobopts.print_level != 0) {
        listing_line("   sequence of" + ff::i(ts.n_general, 4) + "  m. i. (no. of intervals =" + ff::i(m.intervals, 5) +
                     " dx =" + ff::f(m.dx, 8, 4) + " )");
        std::string line = std::string(5, ' ');
        int on = 0;
        for (int k = ts.n_general; k >= 1; --k) {
          line += ff::i(ts.mi[ix(k)], 7);
          if (++on == 15) listing_line(line), line = std::string(5, ' '), on = 0;
        }
        if (on > 0) listing_line(line);
      }
    }
    // Three binary choices and 14 intervals give 8 x 14 = 112 trials, or 56 when the enantiomorph
    // test rejects half of them. From 32 binary choices on, the shift is skipped and the count
    // becomes 0.
    trials = ts.n_binary < 32 ? (1 << ts.n_binary) * ts.permutations : 0;
    if (e0 != 0) {
      if (symblock.centric == 0) trials /= 2;
      if (r0 >= 1 && r0 <= nr && t.status_word[ix(r0)] < 0 && code_of(r0) == 1) ts.permutations /= 2;
    }
  }
  ts.total_trials = trials;
  ts.sets_stored = ts.equivalent_rejected = ts.zero_rejected = 0;
  ts.reference_mode = 0;
  if (!rnd) {
    listing_blank();
    listing_line(std::string(11, ' ') + "     the total number of permutations is" + ff::i(trials, 5));
  } else {
    listing_line(std::string(11, ' ') + "          the number of random phases is" + ff::i(phaseopts.random_phases, 5));
    listing_line(std::string(11, ' ') + "      the total number of trials will be" + ff::i(trials, 5));
  }

  int max_sets = d.max_sets;
  // A limit of 300 is taken as no limit of the user's own: the number of trials replaces it, and
  // the cap of 300 is applied again further down.
  if (max_sets == 300) max_sets = trials;
  {
    // Both values are kept and put back so that reloading the lists cannot change them for the
    // trials.
    const float centric = symblock.centric;
    const float origin_fix = symblock.n_origin_fix;
    if (store_entry(1).present()) load_cell_list();
    if (store_entry(2).present()) load_symmetry_list();
    if (store_entry(3).present()) load_species_list();
    symblock.centric = centric;
    symblock.n_origin_fix = origin_fix;
  }
  if (d.test_flag == 0) ts.seed = kFixedSeed;
  max_sets = std::min({max_sets, std::max(trials, 1), 300});
  listing_line(std::string(10, ' ') + "the maximum number of sets stored will be " + ff::i(max_sets, 4));
  if (create_phase_sets_list(kPhaseSetSlots) != 0) return -1;
  set_stored_sets_capacity(max_sets);

  float x = 0.0f;
  if (!rnd && ts.permutations != 1) {
    if (phaseopts.print_all)
      listing_line(std::string(5, ' ') + "the number of magic integer permutations is" + ff::i(ts.permutations, 5));
    // The start lies one step before the first abscissa. With dx = 25.714 it is -347.14, so the
    // trials run from -372.86 down to -707.14, which is 14 values. A negative enantiomorph word
    // shifts the sweep by 90 degrees; the last value can then be -720, which the 0.1 tolerance in
    // next_trial_phases still admits.
    x = ts.dx / 2.0f - 360.0f;
    if (e0 < 0) x -= 90.0f;
    while (x <= -360.1f) x += ts.dx;
  }

  // The trials.
  int trial_no = 1;
  // The limit is tested at the head of the loop against the score of the trial before, so the
  // first test needs a start value that stands for no trial yet.
  float cfom = -0.1f;
  bool stopped_by_limit = false;
  int n_weak = 0;
  {
    int n = 0, nref = 0, pt = 0;
    std::int32_t seed = 0;
    if (open_reflection_list(n, nref, n_weak, pt, seed) != 0) return -1;
  }
  for (;;) {
    if (cfom > d.cfom_limit) {
      stopped_by_limit = true;
      break;
    }
    for (int r = 1; r <= nr; ++r) trial.t[ix(r)] = 0;
    if (phaseopts.print_all && trial_no <= trials) print_active_header(trial_no);
    int more = next_trial_phases(x);
    if (rnd) {
      if (--ts.remaining_random < 0) {
        more = 0;
      } else {
        for (int p = 4; p < ts.section2 && p <= 496; ++p) {
          const int r = ts.list[ix(p)];
          if (r == 0) break;
          float u = 0.0f;
          random_uniform(ts.seed, ts.seed, u);
          int ph = static_cast<int>(std::lround(u * 360.0f));
          if (code_of(r) != 1) {
            const int rr = 15 * ((code_of(r) - 1) % 12);
            // A random phase of a restricted reflection is moved to the nearer of its two
            // permitted values: 200 degrees with 90 and 270 allowed becomes 270.
            const int d1 = folded_difference(ph, rr), d2 = folded_difference(ph, rr + 180);
            ph = d1 < d2 ? rr : rr + 180;
          }
          trial.t[ix(r)] = held_degrees(ph);
        }
        // The advanced seed goes into the list head before the trial is refined.
        update_reflection_head(ts.seed, nr, n_weak);
      }
    }
    // With no symbols there is nothing to permute, yet the starting set must still be refined
    // once.
    if (more == 0 && !(trial_no == 1 && ts.n_symbols == 0)) break;
    int status = 0;
    cfom = tangent_refinement(d, trial_no, false, status);
    if (status != 0) return -1;
    ++trial_no;
  }
  if (stopped_by_limit) {
    listing_blank();
    listing_blank();
    listing_line(" a set with  cfom greater than" + ff::f(d.cfom_limit, 6, 3) + " has been found.");
    listing_blank();
    listing_blank();
    listing_line(" the multisolution procedure has been stopped.");
    listing_blank();
    listing_blank();
    if (trial_no <= max_sets) max_sets = trial_no - ts.equivalent_rejected - 1;
  }
  // trial_no is one past the last trial run. Five trials with one equivalent set rejected leave 6
  // - 1 - 1 = 4 sets at most, and no more than were really stored.
  max_sets = std::min({max_sets, trial_no - ts.equivalent_rejected - 1, stored_sets_filled()});
  const int n_rank = std::max(0, max_sets);
  ts.reference_mode = 1;
  fomstate.reference_slot = stored_sets_capacity();

  // Reference trials: refined from the reference phases, then as they are.
  if (jobopts.reference_switch >= 1) {
    auto reference_start = [&](float weight) {
      for (int r = 1; r <= nr; ++r) {
        const bool related = relation_index_end(r) >= relation_index_begin(r);
        // Reflections without any relation get weight 0. A reference phase of 0 is entered as 360,
        // the same angle, because 0 in trial.t goes with an unset phase.
        trial.w[ix(r)] = related ? weight : 0.0f;
        trial.t[ix(r)] = phasetab.reference_phase[ix(r)] == 0 ? 360 : held_degrees(phasetab.reference_phase[ix(r)]);
      }
    };
    reference_start(100.0f);
    int status = 0;
    tangent_refinement(d, trial_no, false, status);
    if (status != 0) return -1;
    ++trial_no;
    reference_start(1.0f);
    tangent_refinement(d, trial_no, true, status);
    if (status != 0) return -1;
  }

  if (ts.zero_rejected > 0) {
    listing_blank();
    listing_line(std::string(7, ' ') + "the number of sets rejected with cfom=0.0 is " + ff::i(ts.zero_rejected, 4));
    listing_blank();
    listing_blank();
  }
  if (ts.equivalent_rejected > 0) {
    listing_line(std::string(10, ' ') + "the number of equivalent sets rejected is " + ff::i(ts.equivalent_rejected, 4));
    listing_blank();
    listing_blank();
  }
  int status = 0;
  rank_and_store_phase_sets(d, n_rank, status);
  return status;
}

}  // namespace pulx
