/*
 * Prepares the table of phases, weights and alphas from which reflections are later placed.
 * Starting reflections come from one-phase seminvariants and known phases, the stored relations
 * are assembled and indexed, and three passes over them estimate the alphas. Reflections with a
 * low alpha are then cut, and symbols and an origin are chosen among the rest. The state is global
 * (phasetab, phasestate, phasecount), and the order matters: iorde fills with starting reflections
 * from the front and eliminated ones from the back. Failures come back as -1 or false, without
 * ending the program.
 */
#include "phasing/convergence_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "phasing/alpha_estimates.h"
#include "phasing/origin_fixing.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_steps.h"
#include "phasing/relation_assembly.h"
#include "phasing/phase_relations.h"
#include "phasing/relation_records.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/symblock.h"
#include "store/typed_lists.h"

namespace pulx {

namespace {

bool in_list(int r, const int* list, int n) {
  for (int i = 0; i < n; ++i)
    if (list[i] == r) return true;
  return false;
}

bool in_perm(const PhaseDirectives& d, int r) { return in_list(r, d.perm.data(), d.n_perm); }

bool in_starting_set(int r) {
  // nss is the next free slot, not the number of entries, so the search stops before it.
  for (int i = 1; i < phasestate.nss; ++i)
    if (phasestate.iorde[i] == r) return true;
  return false;
}

void append_to_starting_set(int r) {
  if (phasestate.nss <= kMaxPhaseReflections) phasestate.iorde[phasestate.nss++] = r;
}

// A phase in whole degrees, 0 held as 360.
float held_phase(int degrees) {
  // The double remainder brings negative angles into range: -90 gives 270. A known value of 0
  // means that no phase is known, as in fix_given_origin, so a phase of 0 has to be held as 360.
  int p = ((degrees % 360) + 360) % 360;
  return static_cast<float>(p == 0 ? 360 : p);
}

void list_iorde() {
  listing_line("  contenuto iorde dopo  lettura seminvarianti");
  std::string line;
  for (int i = 1; i < phasestate.nss; ++i) {
    line += ff::i(phasestate.iorde[i], 5);
    if (i % 20 == 0) {
      listing_line(line);
      line.clear();
    }
  }
  if (!line.empty()) listing_line(line);
}

// The per-reflection table of the debug listing, three reflections a line.
void list_alpha_table() {
  std::string line;
  int on_line = 0;
  for (int r = 1; r <= phasetab.nr; ++r) {
    line += ff::i(r, 4) + "*" + ff::e(phasetab.alpha[r], 12, 3) + ff::e(phasetab.phase[r], 12, 3) +
            ff::i(phasetab.restriction[r], 4) + ff::f(phasetab.weight[r], 5, 2);
    if (++on_line == 3) {
      listing_line(line);
      line.clear();
      on_line = 0;
    }
  }
  if (on_line > 0) listing_line(line);
}

// An error that ends the stage (never the program): the message box, whose
// text also goes to the listing, then status -1.
int stop_with(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) {
    std::string_view t = trimmed(l);
    if (!text.empty()) {
      t.remove_prefix(std::min(t.size(), t.find_first_not_of(' ')));
      text += ' ';
    }
    text += std::string(t);
  }
  msgarea.msg_text = fixed_text(text, 256);
  report_error(text);
  return -1;
}

}  // namespace

namespace {

// One-phase seminvariants of list 22 into the starting set.
int take_one_phase_seminvariants(const PhaseDirectives& d) {
  if (!store_entry(22).present()) return 0;
  int r = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  // The first call, with -1, asks for the number of words alone, which sizes the buffer that the
  // second call fills.
  if (read_invariant_list(-1, 22, r, c1, c2, c3, c4, {}) != 0) return -1;
  if (r == 0) return 0;
  std::vector<std::int32_t> words(static_cast<std::size_t>(r));
  if (read_invariant_list(0, 22, r, c1, c2, c3, c4, words) != 0) return -1;
  const int nr = phasetab.nr;
  const int n = std::min(r, d.max_one_phase);
  for (int i = 0; i < n; ++i) {
    int refl = 0, b = 0, shift = 0;
    unpack_relation_word(words[static_cast<std::size_t>(i)], refl, b, shift);
    // The word holds G in hundredths, so 150 stands for 1.5.
    float g = static_cast<float>(b) / 100.0f;
    float p = 0.0f;
    if (refl > 0) {
      // Shifts of 12 or more are 180 degrees and up. With G = 1 and shift 12, g is -1, the tanh
      // formula gives 0.119 and the line after it turns this into 0.881, so the weight belongs to
      // the shifted phase and not to 0.
      if (shift >= 12) g = -g;
      p = 0.5f * (1.0f + std::tanh(g));
      if (g < 0.0f) p = 1.0f - p;
    } else {
      // A negative number marks the other kind of entry; its weight comes from a rational
      // approximation to the Bessel ratio I1/I0, for instance 0.697 at G = 1.
      const float x = 2.0f * g;
      p = std::min(1.0f, x * (x + 0.4807f) / (x * (x + 0.8636f) + 1.3943f));
      refl = -refl;
    }
    if (refl < 1 || refl > nr) continue;
    if (in_perm(d, refl)) {
      listing_line(" ****  warning : reflection with code " + ff::i(refl, 4) +
                   " is a seminvariant to be used in active way but it will be permuted  ****");
      continue;
    }
    // The user's phase has priority: a reflection in the phas list is left for take_known_phases,
    // which runs next.
    if (in_list(refl, d.phas_reflection.data(), d.n_phas())) continue;
    if (in_starting_set(refl)) continue;
    if (jobopts.print_level >= 1)
      listing_line(" code=" + ff::i(refl, 4) + "  g=" + ff::f(g, 7, 2) + "  p+=" + ff::f(p, 6, 3) + "  dshift=" +
                   ff::i(shift, 3));
    append_to_starting_set(refl);
    phasetab.known[refl] = held_phase(15 * shift);
    phasetab.weight[refl] = p;
    ++phasestate.one_phase_count;
  }
  if (jobopts.print_level >= 2) {
    if (phasestate.one_phase_count > 0)
      listing_line(" one phase seminvariants read " + ff::i(r, 5) + " of which are used " +
                   ff::i(phasestate.one_phase_count, 5));
    else
      listing_line(" no one phase seminvariants accepted ");
  }
  return 0;
}

// The user's known phases ("phas") into the starting set.
int take_known_phases(const PhaseDirectives& d) {
  for (int i = 0; i < d.n_phas(); ++i) {
    const int n = d.phas_reflection[static_cast<std::size_t>(i)];
    if (n < 1 || n > phasetab.nr)
      return stop_with({" ***  error  ***  reflexion number" + ff::i(n, 5) + "   out of range ****"});
    if (in_perm(d, n)) {
      listing_line(" ****  warning  :  reflection with code " + ff::i(n, 4) +
                   " has a known phase but it will be permuted  **** ");
      continue;
    }
    if (in_starting_set(n)) continue;  // a reflection is placed once
    append_to_starting_set(n);
    phasetab.known[n] = held_phase(d.phas_phase[static_cast<std::size_t>(i)]);
    phasetab.weight[n] = d.phas_weight[static_cast<std::size_t>(i)];
  }
  phasestate.known_size = phasestate.nss - 1;
  if (jobopts.print_level >= 2) list_iorde();
  return 0;
}

// "orig": the first nsemi given reflections become fixed.
int fix_given_origin(const PhaseDirectives& d, ConvergenceMap& cm) {
  const int nsemi = cm.nsemi;
  if (d.n_orig < nsemi)
    return stop_with({" *** error *** the number of reflections given in input",
                      "               is not sufficient to fix the origin:",
                      "               the program is interrupted"});
  // The first call flips the codes of unknown reflections other than the given ones, the second
  // flips those of every unknown one. Leaving aside what find_origin_set changes, the others
  // return to their old sign and the given ones end up flipped once.
  auto flip_unknown = [&](bool skip_given) {
    for (int r = 1; r <= phasetab.nr; ++r) {
      if (phasetab.known[r] != 0.0f) continue;
      if (skip_given && in_list(r, d.orig_reflection.data(), nsemi)) continue;
      phasetab.restriction[r] = -phasetab.restriction[r];
    }
  };
  flip_unknown(true);
  std::array<int, 3> copy{};
  for (int i = 0; i < nsemi; ++i) copy[static_cast<std::size_t>(i)] = d.orig_reflection[static_cast<std::size_t>(i)];
  if (find_origin_set(1, 0, copy) != 0)
    listing_line(" ****  warning  :  input reflexions do not properly fix the origin  ****");
  flip_unknown(false);
  if (jobopts.print_level >= 2) {
    std::string line = " orig:";
    for (int i = 0; i < d.n_orig; ++i)
      line += ff::i(d.orig_reflection[static_cast<std::size_t>(i)], 5) + ff::i(d.orig_phase[static_cast<std::size_t>(i)], 5);
    listing_line(line);
    for (int r = 1; r <= phasetab.nr; ++r)
      listing_line(ff::i(r, 5) + ff::i(phasetab.restriction[r], 5) + ff::f(phasetab.phase[r], 8, 1) +
                   ff::f(phasetab.known[r], 8, 1));
  }
  return 0;
}

void write_alpha_heading(bool reference) {
  for (int i = 0; i < 4; ++i) listing_blank();
  listing_line(std::string(22, ' ') + "***  Table of estimated alpha's  ***");
  const std::string head = reference ? "   code   h   k   l    E   phi   alpha   " : "  code  h   k   l    E  alpha";
  listing_line(head + head);
}

std::string alpha_table_entry(int r, bool reference) {
  int h = 0, k = 0, l = 0;
  reflection_indices(r, h, k, l);
  const std::string hkl = ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + ff::f(reflection_e(r), 6, 2);
  if (reference)
    return ff::i(r, 6) + ")" + hkl + ff::i(phasetab.reference_phase[r], 5) + " " + ff::f(phasetab.alpha[r], 9, 3);
  return ff::i(r, 4) + ")" + hkl + ff::f(phasetab.alpha[r], 6, 1);
}

}  // namespace

bool estimate_alphas_and_cut(const PhaseDirectives& d, ConvergenceMap& cm) {
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  const int nr = t.nr;
  const bool reference = jobopts.reference_switch >= 1;
  // One pass over the reflections in the given mode. update_alpha_estimates adds to alpha_total,
  // sum and root_sum; the first two are cleared here for each reflection, but root_sum must be
  // cleared before the pass.
  auto pass = [&](int mode, bool table) -> bool {
    float sum_a = 0.0f, sum_v = 0.0f, sum_s = 0.0f;
    std::string line;
    for (int r = 1; r <= nr; ++r) {
      st.alpha_total = 0.0f;
      float sum = 0.0f;
      if (!update_alpha_estimates(mode, r, sum)) return false;
      t.alpha[r] = std::fabs(st.alpha_total);
      t.triplet_alpha[r] = std::fabs(sum);
      sum_a += t.alpha[r];
      if (table) {
        line += alpha_table_entry(r, reference);
        if (r % 2 == 0 || r == nr) {
          listing_line(line);
          line.clear();
        }
      }
    }
    for (int r = 1; r <= nr; ++r) {
      t.root_sum[r] = std::sqrt(t.root_sum[r]);
      sum_v += t.root_sum[r];
      sum_s += t.triplet_alpha[r];
    }
    phasecount.sum_v = sum_v;
    phasecount.sum_s = sum_s;
    cm.sum_alpha = sum_a;
    return true;
  };

  if (d.tabl) write_alpha_heading(reference);
  if (!pass(kAlphaUnweighted, d.tabl != 0)) return false;
  // Each round turns half of the last alpha into a weight, 4.0 going in as 2.0, for every
  // reflection first and only then repeats the pass, so the whole pass sees weights of the same
  // round.
  for (int round = 0; round < 2; ++round) {
    for (int r = 1; r <= nr; ++r) {
      t.alpha[r] /= 2.0f;
      t.weight[r] = bessel_ratio(t.alpha[r]);
      t.root_sum[r] = 0.0f;
      t.triplet_alpha[r] = 0.0f;
    }
    if (!pass(kAlphaWeighted, false)) return false;
  }
  if (jobopts.print_level >= 2) list_alpha_table();

  for (int r = 1; r <= nr; ++r) {
    const int c = t.restriction[r];
    // Only codes from -13 to -1 go on, the reflections flipped as already fixed. With a non-zero
    // weight they get their known phase and an alpha of 0; the cut below passes over them because
    // it looks at positive codes.
    if (c >= 0 || c < -13) continue;
    if (t.weight[r] == 0.0f) {
      t.phase[r] = 0.0f;
    } else {
      t.phase[r] = t.known[r];
      t.alpha[r] = 0.0f;
    }
  }
  if (jobopts.print_level >= 2) {
    listing_line(" contenuto dei vettori  z  e  zp ");
    list_alpha_table();
  }

  // A quarter of the mean alpha from the last pass: a sum of 400 over 100 reflections gives 1.0.
  // With no reflections the division is avoided.
  cm.cut_threshold = nr > 0 ? cm.sum_alpha / (4.0f * static_cast<float>(nr)) : 0.0f;
  for (int r = 1; r <= nr; ++r) {
    const int c = t.restriction[r];
    // Alphas are compared as they stand at this moment: a removal lowers those of its partners, so
    // an earlier cut can push a later reflection under the threshold, while reflections already
    // passed are not looked at again.
    if (c <= 0 || t.alpha[r] > cm.cut_threshold) continue;
    t.restriction[r] = -20 - c;
    // remaining starts at nr and marks the last free slot, so eliminated reflections fill iorde
    // downwards and remaining ends as the number not cut.
    st.iorde[st.remaining] = r;
    --st.remaining;
    float unused = 0.0f;
    if (!update_alpha_estimates(kAlphaRemove, r, unused)) return false;
  }
  // A phase of 0 or below here means that none is set, which is why a known phase of 0 is held as
  // 360; such reflections must not lend weight to relations.
  for (int r = 1; r <= nr; ++r)
    if (t.restriction[r] < 0 && t.phase[r] <= 0.0f) t.weight[r] = 0.0f;
  if (jobopts.print_level >= 2) {
    listing_line("  contenuto dei vettori z  e  zp dopo aver  eliminato i riflessi con alfa troppo basso ");
    list_alpha_table();
  }
  return true;
}

void choose_symbols_and_origin(const PhaseDirectives& d, ConvergenceMap& cm) {
  PhaseState& st = phasestate;
  cm.nsym = d.n_symbols;
  cm.general_at_search = phasecount.general;
  // With fewer reflections left than symbols asked for, the number of symbols is lowered and no
  // origin is searched for.
  if (cm.nsym > st.remaining) {
    cm.nsym = st.remaining;
    cm.symbols_reduced = 1;
    return;
  }
  if (d.orig_flag) return;
  int& general = phasecount.general;
  auto trace = [&](int result) {
    if (jobopts.print_level >= 2)
      listing_line(" jump=" + ff::i(result, 4) + ff::i(cm.nsemi, 4) + ff::i(general, 4) + " igin=" +
                   ff::i(cm.origin[0], 5) + ff::i(cm.origin[1], 5) + ff::i(cm.origin[2], 5) + ff::i(st.nss, 5));
  };
  int result = find_origin_set(1, 0, cm.origin);
  trace(result);
  // Each turn raises general by one and searches again, up to nsemi. A negative general is raised
  // even when the search succeeds: from -1 with nsemi 3 there are at most 4 more searches.
  while ((result != 0 || general < 0) && general < cm.nsemi) {
    ++general;
    result = find_origin_set(1, 0, cm.origin);
    trace(result);
  }
  if (result == 0 && general >= 0) return;
  // Without an origin the run goes on with two symbols more, at most 12, so 11 becomes 12.
  cm.nsemi = 0;
  symblock.n_origin_fix = 0.0f;
  cm.origin = {0, 0, 0};
  listing_line(" ****  warning : the origin can not be fixed correctly  ****");
  cm.nsym = std::min(cm.nsym + 2, 12);
  if (cm.nsym > st.remaining) {
    cm.nsym = st.remaining;
    cm.symbols_reduced = 1;
  } else if (phaseopts.random_mode == 0) {
    listing_line(" **** the number of selected symbols will be increased  ****");
  }
}

int prepare_convergence_map(PhaseDirectives& d, ConvergenceMap& cm) {
  cm = ConvergenceMap{};
  reset_phasetab();
  reset_phasestate();
  reset_phasecount();
  clear_relation_store();

  // Space group, reflections-list head, directives.
  const int sym = load_symmetry_list();
  if (sym != 0) {
    if (sym > 0) report_absent_list(2);
    return -1;
  }
  {
    int n = 0, nref = 0, n_weak = 0, pt_flag = 0;
    std::int32_t seed = 0;
    if (open_reflection_list(n, nref, n_weak, pt_flag, seed) != 0) return -1;
    phasecount.n_reflections = n;
    invcount.nr = nref;
  }
  if (read_phase_directives(d) != 0) return -1;
  const bool partial = d.partial != 0;

  // The positive triplets: their number, NR and the weakest G.
  int max_one_phase = d.max_one_phase;
  if (!partial && store_entry(22).present()) {
    int r = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    if (read_invariant_list(-1, 22, r, c1, c2, c3, c4, {}) != 0) return -1;
    max_one_phase = std::min(max_one_phase, r);
    d.max_one_phase = max_one_phase;
  }
  int n8 = 0, positive = 0, nr = 0, p10 = 0, weakest = 0;
  // The presence test comes first so that a missing list is not read; a missing list, a failed
  // read and no positive triplets end with the same message.
  if (!store_entry(8).present() || read_invariant_list(-1, 8, n8, positive, nr, p10, weakest, {}) != 0 ||
      positive < 1)
    return stop_with({" ****  error : no triplets calculated  ****", " ****  try with more active reflections ****"});
  invcount.nr = nr;
  // Applies only when the threshold is still 0; the weakest G is stored in thousandths, so 850
  // gives 0.85.
  if (d.two_phase_threshold == 0.0f) d.two_phase_threshold = static_cast<float>(weakest) / 1000.0f;

  if (load_phase_reflections(1, nr) != 0) return -1;
  phasestate.remaining = nr;

  if (!partial) {
    if (take_one_phase_seminvariants(d) != 0) return -1;
    if (take_known_phases(d) != 0) return -1;
  }

  // Relations and their index.
  AssemblyControls controls;
  controls.two_phase_threshold = d.two_phase_threshold;
  controls.negative_triplets = d.yneg != 0;
  controls.negative_quartets = d.yngq != 0;
  controls.partial = partial;
  controls.reference = jobopts.reference_switch >= 1;
  controls.centric = symblock.centric == 1;
  controls.print_level = jobopts.print_level;
  RelationSources sources;
  if (read_relation_sources(controls, sources) != 0) return -1;
  if (assemble_relation_store(sources, controls) != 0) return -1;
  cm.store_length = relstore.length;
  cm.n_relations = relstore.n_relations;
  // The index must exist before the alpha passes, which find a reflection's relations through it.
  if (build_relation_index(nr) != 0) return -1;

  for (int r = 1; r <= nr; ++r) phasetab.status_word[r] = 0;
  seminvariant_vectors();
  cm.nsemi = static_cast<int>(symblock.n_origin_fix);
  phasestate.list_steps = std::max(0, d.list_value);
  phasecount.enantiomorph = 0;
  phasecount.enantiomorph_candidates = {0, 0, 0};
  if (d.orig_flag)
    for (int i = 0; i < 3; ++i) cm.origin[static_cast<std::size_t>(i)] = d.orig_reflection[static_cast<std::size_t>(i)];

  if (partial) {
    cm.general_at_search = 0;
    return 0;  // the partial-structure starting set takes over from here
  }

  // A reflection that already has a weight gets a negative code, so that estimate_alphas_and_cut
  // takes it as fixed and keeps it out of the cut.
  for (int r = 1; r <= nr; ++r)
    if (phasetab.weight[r] != 0.0f) phasetab.restriction[r] = -phasetab.restriction[r];
  phasecount.enantiomorph = d.enan;
  if (d.orig_flag && fix_given_origin(d, cm) != 0) return -1;

  if (!estimate_alphas_and_cut(d, cm)) return -1;
  // Has to follow the cut, since it compares the number of symbols with the reflections left.
  choose_symbols_and_origin(d, cm);
  cm.known_size = phasestate.known_size;
  return 0;
}

int compute_convergence_map(PhaseDirectives& d, ConvergenceMap& cm) {
  if (prepare_convergence_map(d, cm) != 0) return -1;
  // For a partial structure prepare_convergence_map returned before the alpha passes and the
  // origin search, so the starting set is made here, before both routes meet in divergence_map.
  if (d.partial) {
    phasecount.general = 0;
    if (partial_structure_starting_set(d, cm) != 0) return -1;
  }
  return divergence_map(d, cm);
}

}  // namespace pulx
