/*
 * Runs the invariants stage from its directives to the summary of stored relationships.
 * invariants_routine() gathers the run values, loads the project data into an InvInput and passes
 * both to run_invariants(). That parses the directives into the shared invopts, lets the
 * reflection set-up fill invrefl from them, and then works through psi-zero triplets, quartets,
 * sigma2 with P10, and psi-e. The sections share one InvSummary and depend on this order, because
 * later steps use or overwrite what earlier ones left in the shared blocks. A negative status ends
 * the stage at the step that failed.
 */
#include "phasing/invariants_stage.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "phasing/estimation_rerun.h"
#include "phasing/negative_quartets.h"
#include "phasing/p10_estimation.h"
#include "phasing/pseudo_translation_triplets.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "phasing/triplet_search.h"
#include "core/graphics_start.h"
#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/words.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// The largest value a whole-number directive of %invariants takes.
constexpr double kLargestDirectiveCount = 1.0e7;

// Reports the error and sets status, but does not leave the calling function; the caller must
// still return.
void error_box(const std::string& text, int& status) {
  print_and_show_message("ERROR", text, msgarea.msg_error);
  status = -1;
}

void print_banner(const InvRunValues& run) {
  listing_blank();
  listing_blank();
  listing_blank();
  // Only the last digit of the run counter is shown, which keeps the rule 79 characters wide: run
  // 12 starts with 2.
  listing_line(std::to_string(run.run_counter % 10) + std::string(78, '+'));
  listing_blank();
  listing_blank();
  listing_line(" Pulvixan  : Invariants routine        " + std::string(26, ' ') + "Release  02.01");
  listing_blank();
  listing_blank();
  listing_line(std::string(20, ' ') + ff::pad(run.job_title, 80));
  listing_line(" " + std::string(78, '+'));
}

// Both ends are inclusive positions in invrefl.pos, and an empty range prints nothing. Rows hold
// five entries; 12 positions give two full rows and one of two, which the check after the loop
// writes out.
void print_reflection_rows(int first, int last) {
  std::string line;
  int n = 0;
  for (int p = first; p <= last; ++p) {
    const StageReflection& r = invrefl.pos[ix(p)];
    line += ff::i(p, 3) + "*" + ff::i(r.h, 3) + ff::i(r.k, 3) + ff::i(r.l, 3) + ff::f(r.e, 5, 2) + ff::i(r.phase, 4) + "  ";
    if (++n % 5 == 0) {
      listing_line(line);
      line.clear();
    }
  }
  if (!line.empty()) listing_line(line);
}

}  // namespace

void list_strongest_weakest() {
  const InvReflections& r = invrefl;
  listing_blank();
  listing_line("   list of the" + ff::i(r.nrtr, 4) + "  strongest reflections");
  print_reflection_rows(1, r.nrtr);
  if (invopts.quartets || invopts.sigma2) {
    listing_line("0  list of the" + ff::i(r.nrps, 4) + "  weakest reflections for psizero");
    listing_line("and/or negative quartets cross-vectors");
    // Strong and weak reflections share one position table, so the weak ones start right after
    // nrtr.
    print_reflection_rows(r.nrtr + 1, r.nrtr + r.nrps);
  }
}

// Resets invopts, then applies the lines in order, so a later directive overrides an earlier one.
// The first faulty line ends the reading with status -1; fwhm and ypsi are assigned only when the
// whole set is accepted.
void read_invariants_directives(const std::vector<std::string>& lines, const InvInput& in, double& fwhm, int& ypsi,
                                int& status) {
  status = 0;
  reset_invopts();
  InvOptions& o = invopts;
  // Set before the lines are read, so an explicit fwhm directive still replaces the neutron
  // default.
  if (in.head.neutron == 1) o.fwhm = 0.2;
  // No E values: the head has no count of reflections to phase, or the
  // list holds the reflections of the data stage alone (E not above 0).
  const bool no_e = in.head.n >= 1 && static_cast<int>(in.refl.size()) > 1 && !(in.refl[1].e > 0.0f);
  // Testing the first record is enough because the list is in descending E. The negated comparison
  // also catches a NaN.
  if (in.head.nref == 0 || no_e) {
    error_box("Reflections have not been normalized", status);
    return;
  }
  for (const std::string& raw : lines) {
    std::string rest = raw, word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    if (word_length <= 0) continue;
    // Only the first four letters count, in either case: "EMINIMUM" is read as emin.
    const std::string key = lower_case(word.substr(0, std::min(word_length, 4)));
    std::array<float, kMaxListNumbers> reals{};
    std::array<int, kMaxListNumbers> ints{};
    int nv = 0, read_status = 0;
    if (rest_length > 0) parse_number_list(rest, reals, ints, nv, read_status);
    const bool read_ok = read_status != -1;
    // The lower bound of zero keeps a negative count from forming an invalid range.
    std::vector<double> v(reals.begin(), reals.begin() + std::max(nv, 0));
    // Accepts the line only if the numbers were readable and their count lies in lo..hi. A
    // directive without values keeps nv at 0, so want(1, 1) refuses it; that is what makes the
    // later uses of v[0] valid.
    auto want = [&](int lo, int hi) {
      if (read_ok && nv >= lo && nv <= hi) return true;
      error_box("Error in directive: " + std::string(trimmed(raw)) + (read_ok ? std::string() : number_fault_note(rest)),
                status);
      return false;
    };
    // Truncates towards zero, so 12.7 becomes 12. Call it only after whole_ok() or count_ok() has
    // bounded the value.
    auto ival = [&](double d) { return static_cast<int>(d); };
    // Whole-number values are taken as ints: one beyond the largest count
    // a stage can use is refused before the conversion (2147483647 read
    // as a 32-bit real does not fit an int).
    auto whole_ok = [&]() {
      // No value passes, since pten may stand alone. A NaN fails the comparison and is refused.
      if (nv == 0 || std::fabs(v[0]) <= kLargestDirectiveCount) return true;
      error_box("Error in directive: " + std::string(trimmed(raw)) + "\n the value must not exceed 10000000", status);
      return false;
    };
    // Counts of reflections and triplets are not negative.
    auto count_ok = [&]() {
      // whole_ok() has already shown its message when it fails, so the user sees one error, not
      // two.
      if (!whole_ok()) return false;
      if (nv == 0 || v[0] >= 0.0) return true;
      error_box("Error in directive: " + std::string(trimmed(raw)) + "\n the count must not be negative", status);
      return false;
    };
    if (key == "esti") {
      if (!want(0, 0)) return;
      o.esti = 1;
    } else if (key == "ypsi") {
      if (!want(0, 0)) return;
      o.ypsi = 1;
    } else if (key == "nohi") {
      if (!want(0, 0)) return;
      o.histogram = 0;
    } else if (key == "nsig") {
      if (!want(0, 0)) return;
      o.sigma2 = 0;
    } else if (key == "coch") {
      if (!want(0, 0)) return;
      o.cochran = 1;
      // Zero here is provisional: with cochran set, run_invariants() changes the flag to 2 once
      // the reflections are set up.
      o.p10 = 0;
    } else if (key == "nqua") {
      if (!want(0, 0)) return;
      o.quartets = 0;
    } else if (key == "npsi") {
      if (!want(0, 0)) return;
      o.psizero = 0;
    } else if (key == "emin") {
      if (!want(1, 1)) return;
      o.emin = v[0];
    } else if (key == "nrtr") {
      if (!want(1, 1) || !count_ok()) return;
      o.nrtr = ival(v[0]);
      const int n = static_cast<int>(std::lround(0.5 * in.head.nref));
      if (o.nrtr < n)
        print_and_show_message("Warning",
                               "Supplied number for strongest reflections is lower than accepted value (" +
                                   ff::i(n, 5) + ").  It will put to" + ff::i(in.head.nref, 5),
                               msgarea.msg_warning);
    } else if (key == "corr") {
      if (!want(1, 1)) return;
      o.corr = v[0];
      // The coefficient applies only under pseudo-translation, so it is refused when the list head
      // reports no condition.
      if (in.head.pseudo <= 0) {
        error_box("A PSEUDOTRASLATION procedure is not on", status);
        return;
      }
    } else if (key == "gmin") {
      if (!want(1, 1)) return;
      o.gmin = v[0];
    } else if (key == "pten") {
      if (!want(0, 1) || !count_ok()) return;
      // Undoes an earlier coch line. Without a number pten keeps its present value, which is 0,
      // meaning all triplets, unless an earlier pten line set it.
      o.p10 = 1;
      o.cochran = 0;
      if (nv == 1) o.pten = ival(v[0]);
    } else if (key == "fwhm") {
      if (!want(1, 1)) return;
      if (v[0] < 0.0 || v[0] > 1.0) {
        error_box("Error in directive: " + std::string(trimmed(raw)), status);
        return;
      }
      o.fwhm = v[0];
    } else if (key == "prin") {
      if (!want(1, 1) || !whole_ok()) return;
      o.print = ival(v[0]);
    } else if (key == "numk") {
      if (!want(1, 1) || !whole_ok()) return;
      // Checked for size but not for sign, because -1 is a meaningful value that selects the
      // Cochran estimate.
      o.numk = ival(v[0]);
    } else if (key == "emax") {
      if (!want(1, 1)) return;
      o.emax = v[0];
    } else if (key == "nlar") {
      if (!want(1, 1) || !count_ok()) return;
      o.nlar = ival(v[0]);
    } else if (key == "nrps") {
      if (!want(1, 1) || !count_ok()) return;
      o.nrps = ival(v[0]);
    } else {
      error_box(" Wrong directive follows: " + std::string(trimmed(raw)), status);
      return;
    }
  }
  // Together the two lines hold gmin above the enantiomorph limit and at most 1.0, so the positive
  // class cannot reach into the enantiomorph one. With the default limit of 0.2, an input of 0.1
  // becomes 0.2001.
  if (o.gmin > 1.0) o.gmin = 1.0;
  if (o.gmin <= o.enantio_limit) o.gmin = o.enantio_limit + 0.0001;
  if (o.emin == 0.0) o.emin = 1.0;
  if (o.nrtr > kMaxStrongest) o.nrtr = kMaxStrongest;
  // Covers both a missing value (0) and one of at most half nref. With nref 300, 150 is raised to
  // 300 while 151 is kept.
  if (o.nrtr <= in.head.nref / 2) o.nrtr = in.head.nref;
  if (o.nrps > kMaxWeakest) o.nrps = kMaxWeakest;
  // Done after all lines are read, so npsi switches the quartets off wherever it stands among the
  // directives.
  if (!o.psizero) o.quartets = 0;
  o.section_print.fill(o.print);
  fwhm = o.fwhm;
  ypsi = o.ypsi;
}

// The labels are indexed by SummaryRow, so their order must follow that enumeration.
std::vector<std::string> summary_lines(const InvSummary& s) {
  static const char* labels[7] = {"positive estimated triplets", "negative estimated triplets",
                                  "enantiomorph sensitive triplets", "psi-zero triplets", "psi-e triplets",
                                  "negative estimated quartets", "enantiomorph sensitive quartets"};
  // A zero appears as a dash, padded to the same eight columns as a number so the table stays
  // aligned.
  auto count = [](int c) { return c == 0 ? std::string(7, ' ') + "-" : ff::i(c, 8); };
  std::vector<std::string> out;
  out.push_back("");
  out.push_back(std::string(41, ' ') + "number of relationships");
  out.push_back(std::string(41, ' ') + "  calculated   stored   ");
  for (int r = 0; r < 7; ++r) {
    out.push_back("");
    out.push_back(std::string(9, ' ') + ff::a(labels[r], 32) + count(s.calculated[ix(r)]) + "   " +
                  count(s.stored[ix(r)]));
  }
  return out;
}

// Expects a loaded input and clears the summary first. It can also return early without an error,
// when the estimation step has inserted a rerun; the summary is then all zero.
void run_invariants(InvInput& in, const std::vector<std::string>& lines, const InvRunValues& run, InvSummary& summary,
                    int& status) {
  status = 0;
  summary.clear();
  // 1. Banner.
  const int rerun_limit = set_estimation_rerun_limit();
  // The banner belongs to the first pass and to the one at the rerun limit. With a limit of 3,
  // passes 1 and 2 print none.
  if (!run.banner_printed && (run.estimation_reruns == 0 || run.estimation_reruns == rerun_limit)) print_banner(run);

  // 2. Directives.
  double fwhm = 0.5;
  int ypsi = 0;
  read_invariants_directives(lines, in, fwhm, ypsi, status);
  if (status < 0) return;
  InvOptions& o = invopts;
  jobopts.print_level = o.print;

  // 3. Probabilistic |E| estimation.
  if (o.esti && in.head.fragment != 1 && run.estimation_reruns < rerun_limit && run.pseudo_info == 0 &&
      run.patterson_info == 0 && run.fragment_info == 0) {
    // This block is entered only below the rerun limit, so a pass at the limit goes on to the
    // triplets instead of asking for another one.
    int answer = 0;
    run_estimation_and_rerun(in, run.estimation_reruns, fwhm, answer, status);
    // A rerun was inserted: the generated section runs the extraction, the
    // normalisation and this stage again.
    if (status < 0 || answer == 1) return;
  }


  // 4. Reflections.
  double suggested = 0.0;
  int mode = 0, following = 0;
  // Must follow the directives, since it reads the counts and E limits from invopts and writes the
  // adjusted values back.
  setup_invariant_reflections(in, status, suggested, mode, following);
  if (status < 0) return;
  if (o.cochran && o.p10 == 0) {
    // Set after the reflection set-up, which would otherwise write its own numk over it. Both
    // copies are changed so that invopts and invrefl agree. With p10 at 2 and numk at -1, step 11
    // still calls apply_p10() but then takes its P3 branch.
    o.numk = -1;
    o.p10 = 2;
    invrefl.numk = -1;
  }

  // 5. Counts.
  summary.clear();

  // 6. Pseudo-translation conditions in force.
  if (pseudotr.count > 0)
    for (const std::string& line : pseudo_condition_lines(suggested)) listing_line(line);

  // 7. Listing of the reflections.
  if (o.print > 0) list_strongest_weakest();

  int heading_flag = 0;
  // 8. Psi-zero.
  if (o.psizero) {
    // The second argument separates the two uses of kPsiTriplets: 0 here for psi-zero, 1 for
    // psi-e, which also passes the number of following reflections.
    if (setup_triplets(kPsiTriplets, 0, 0, summary, heading_flag, in.atoms_in_cell, in.lattice_points) < 0) {
      status = -1;
      return;
    }
  }
  // Clears whatever the psi-zero section left in the flag; sigma2 and psi-e then share it from
  // here on.
  heading_flag = 0;

  // 9. Heading of the distributions.
  listing_blank();
  listing_line(" ***    Structure Invariants distribution    *** ");
  listing_line("  g  = concentration parameter of the Von Mises distribution");
  listing_line("  no = number of relationships (number of g's .gt. limit)");
  if (in.head.reference == 1) {
    listing_line("nc = number of correct relationships");
    listing_line("%  = percentage of correct relationships");
  }

  // 10. Quartets.
  if (o.quartets && negq(summary) < 0) {
    status = -1;
    return;
  }

  // 11. Sigma2 and P10.
  if (o.sigma2) {
    if (setup_triplets(kSigma2Triplets, 0, 0, summary, heading_flag, in.atoms_in_cell, in.lattice_points) < 0) {
      status = -1;
      return;
    }
    // Saved before P10 runs, because apply_p10() is handed the same summary and the messages below
    // need the sigma2 count.
    const int sigma2_stored = summary.stored[kPositiveTriplets];
    if (o.p10 > 0 && apply_p10(summary, in) < 0) {
      status = -1;
      return;
    }
    // Without free vectors, or with classification only, the estimates are plain P3. Lists 10 and
    // 11 are then dropped from the store and the calculated count is put back to the sigma2
    // figure.
    if (o.p10 == 2 || o.numk < 1) {
      delete_store_list(10);
      delete_store_list(11);
      listing_blank();
      listing_line(" triplets have been estimated using P3 formula");
      summary.calculated[kPositiveTriplets] = sigma2_stored;
    } else {
      listing_blank();
      listing_line(ff::i(sigma2_stored, 5) + " triplets have been strengthned by " + ff::i(o.numk, 3) +
                   "  free vectors using P10 formula");
    }
  }

  // 12. Psi-e.
  if (ypsi) {
    // Repeats the set-up in psi-e mode, which refills invrefl with following reflections in place
    // of the weakest. It therefore has to come after the quartets and sigma2, which need the first
    // table. If pmode comes back as -1 there are no psi-e reflections, and the section is skipped
    // without an error.
    int pmode = 1;
    setup_invariant_reflections(in, status, suggested, pmode, following);
    if (status < 0) return;
    if (pmode == 1 &&
        setup_triplets(kPsiTriplets, 1, following, summary, heading_flag, in.atoms_in_cell, in.lattice_points) < 0) {
      status = -1;
      return;
    }
  } else {
    // Keeps a list 24 from an earlier run from remaining in the store when psi-e is not requested.
    delete_store_list(24);
  }

  // 13. Summary.
  for (const std::string& line : summary_lines(summary)) listing_line(line);

  // 14. Nothing to phase with.
  if (summary.stored[kPositiveTriplets] <= 0) {
    // The summary has been listed by now, so the user can see the counts behind this stop.
    error_box("No suitable positive triplets stored. The program cannot go on.", status);
  }
}

// Fills the input from the project store and also loads the shared cell, symmetry and species
// blocks. On a negative status the input may be only partly filled and must not be used.
void load_invariant_input(InvInput& in, int& status) {
  status = 0;
  in = InvInput{};
  load_cell_list();
  load_symmetry_list();
  if (load_species_list() < 0) {
    status = -1;
    return;
  }
  // Checked before the reflections are opened, since the stage cannot build equivalents without
  // symmetry operators.
  if (symblock.n_sym < 1) {
    error_box("No space group in the binary structure file: run %data first.", status);
    return;
  }
  int n = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  if (open_reflection_list(n, w20, w21, pt, value) < 0) {
    status = -1;
    return;
  }
  ListHeadValues& h = in.head;
  h.n = n;
  h.nref = w20;
  h.nzro = w21;
  h.pseudo = pt;
  h.seed = value;
  h.hmax = reflhead.hmax, h.kmax = reflhead.kmax, h.lmax = reflhead.lmax;
  h.reference = reflhead.reference_switch;
  h.fragment = reflhead.fragment_info;
  h.neutron = jobopts.neutron_flag;
  // One extra element leaves index 0 blank, so list positions serve directly as indices: three
  // reflections need four elements.
  in.refl.assign(static_cast<std::size_t>(n) + 1, ListReflection{});
  for (int i = 1; i <= n; ++i) {
    ReflRecord r{};
    // Records are read in sequence with no index passed, so the list must have been opened just
    // before and i must follow its order.
    if (next_reflection(r) < 0) {
      status = -1;
      return;
    }
    ListReflection& x = in.refl[static_cast<std::size_t>(i)];
    x.h = r.h, x.k = r.k, x.l = r.l;
    // E is held in the record as a raw word and needs converting to a real; the code word is kept
    // packed as it is.
    x.e = word_to_real(r.w2);
    x.code = r.w5;
  }
  // The cell content: the concentration scale of the primitive cell.
  // Neutron data weigh the atoms by their scattering lengths.
  const bool neutron = jobopts.neutron_flag == 1 || neutron_species();
  // Both vectors are filled in species order, and entry j of each must describe the same species.
  std::vector<int> counts;
  std::vector<double> weight;
  for (int j = 0; j < species.n_species; ++j) {
    counts.push_back(species.n_in_cell[j]);
    weight.push_back(neutron ? species.scat_length[j] : species.atomic_number[j]);
  }
  in.atoms_in_cell = species.n_atoms_total;
  // Falls back to a primitive cell when no positive number is held, because a zero would make the
  // concentration scale vanish.
  in.lattice_points = symblock.lattice_points > 0.0f ? symblock.lattice_points : 1.0;
  // For equal atoms the scale reduces to sqrt(L / n): 200 atoms with two lattice points give 0.1,
  // the same as 100 atoms in a primitive cell.
  h.x = concentration_scale(counts, weight, in.lattice_points);
  // Captures nothing, so the hook stays valid after this function returns.
  in.write_head = [](std::int32_t seed, int nref, int nzro) { return update_reflection_head(seed, nref, nzro); };
}

// Entry point of the stage: it copies the run values out of the shared job blocks, so
// run_invariants() receives them as arguments.
void invariants_routine(int& status) {
  status = 0;
  InvInput in;
  InvRunValues run;
  run.run_counter = runstate.bannerdigit;
  run.job_title = iounits.job_title;
  run.estimation_reruns = jobopts.probabilistic_estimation;
  run.pseudo_info = jobopts.pseudo_symmetry;
  run.patterson_info = jobopts.patterson_info;
  run.fragment_info = jobopts.fragment_info;
  const std::vector<std::string> lines = take_stage_directives();
  // Printed before loading, so that any loading error appears under the stage heading.
  if (run.estimation_reruns == 0 || run.estimation_reruns == set_estimation_rerun_limit()) print_banner(run);
  // Set even when this pass prints no banner; run_invariants() applies the same test and would
  // otherwise print a second one.
  run.banner_printed = true;
  load_invariant_input(in, status);
  if (status < 0) return;
  InvSummary summary;
  run_invariants(in, lines, run, summary, status);
  // Reached whether or not run_invariants() succeeded; status still carries its result to the
  // caller.
  show_progress("", 0, 0);
}

}  // namespace pulx
