/*
 * Turns the extracted intensities of list 6 into normalised E values and stores them as list 7.
 * One loop does the work: load the records, compute them, fit the Wilson plot, scale, gather
 * statistics and store. A partial request may add a second turn, which reads back the list 7
 * written by the first. The steps share `normvals`, `normrec`, `normcols` and the extraction head,
 * and the input section must have prepared the cell content before records are computed. B is held
 * doubled during part of each turn, so the place of a step in the loop matters.
 */
#include "normal/normalization_routine.h"
#include "store/crystal_rules.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "normal/cell_content.h"
#include "normal/e_values.h"
#include "normal/normal_directives.h"
#include "normal/normal_records.h"
#include "normal/normal_rules.h"
#include "normal/normal_state.h"
#include "normal/normal_store_io.h"
#include "normal/phasing_listings.h"
#include "normal/preferred_orientation.h"
#include "normal/pseudo_translation.h"
#include "normal/random_normalisation.h"
#include "normal/record_computation.h"
#include "normal/scattering_power.h"
#include "normal/wilson_plot.h"
#include "pattern/module_arrays.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }
std::string plus_line() { return std::string(78, '+'); }

// The scattering power of the content of the running pass.
ScatteringPower& stage_power() {
  // One object lives for the whole program: the input section fills it through
  // prepare_cell_content, and record_settings hands out its address, so it must outlast each call.
  static ScatteringPower power;
  return power;
}

// The pass of the space-group determination has no job-title line.
void stage_banner(bool with_title) {
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line(std::to_string(runstate.bannerdigit % 10) + plus_line());
  listing_blank();
  listing_line(" Pulvixan  : Normalization routine     " + sp(26) + "Release  02.01");
  listing_blank();
  if (with_title) listing_line(sp(20) + fixed_text(iounits.job_title, kTitleLength));
  listing_line(" " + plus_line());
  listing_blank();
}

// Settings are built anew for each computation, so they follow changes of `normvals` between
// passes. v.b must hold B itself here, not the doubled value used for scaling.
RecordSettings record_settings(const NormValues& v) {
  RecordSettings set;
  set.power = &stage_power();
  set.lattice_points = std::max(1.0f, symblock.lattice_points);
  set.partial = v.partial_mode > 0;
  set.wilson_b = v.b;
  // The second pass sets its own group count to 1, which then takes precedence over the count from
  // the directives.
  set.groups = v.second_pass_groups > 0 ? v.second_pass_groups : v.group_count;
  set.symmetry.n_ops = symblock.n_sym;
  set.symmetry.rot = symblock.sym_rot;
  set.symmetry.trn = symblock.sym_trn;
  set.symmetry.centric = symblock.centric != 0;
  return set;
}

// Needs `normrec` loaded and v.n set. The lambda supplies epsilon and multiplicity from the job's
// symmetry; a negative return means failure.
int run_record_computation(NormValues& v) {
  EpsilonMultiplicity em = [](int h, int k, int l, int& eps, int& m) { reflection_eps_m(h, k, l, eps, m); };
  return normalisation_records(normrec, v.n, record_settings(v), em, v.s2max, v);
}

// The records of the partial pass come from the reflections list stored
// by the first pass (or by an earlier run): indices, E, |F|, code word.
int load_partial_records(NormValues& v) {
  ReflectionsHead head;
  read_reflections_head(head);
  if (!head.present || head.n < 1) {
    listing_blank();
    listing_line(" *** Error *** No reflections in direct access file");
    return -1;
  }
  // Checked before the loop, which writes `normrec` up to index v.n.
  if (head.n > kNormMaxReflections) {
    print_and_show_message("ERROR", "Error: more than 3000 reflections in the reflections list", msgarea.msg_error);
    return -1;
  }
  v.n = head.n;
  listing_line(" JPART           1");
  for (int i = 1; i <= v.n; ++i) {
    ReflectionRecord rr;
    if (read_reflection_record(rr) != 0) return -1;
    NormRecord& r = normrec[i];
    r = NormRecord{};
    r.h = rr.h;
    r.k = rr.k;
    r.l = rr.l;
    r.f = rr.f;
    // The list 7 record holds no s2, so it is worked out again from the cell.
    r.s2 = reflection_s2(r.h, r.k, r.l);
    // The sign of the stored code moves to fp and the magnitude stays: a code of -12 becomes code
    // 12 with fp = -1. The field e2 takes the stored E unsquared.
    r.code = rr.code < 0 ? -rr.code : rr.code;
    r.e2 = rr.e;
    r.fp = rr.code < 0 ? -1.0 : 1.0;
    r.stored_group_word = rr.group_word;
    r.stored_ref_e = rr.ref_e;
  }
  normrec.n = v.n;
  return 0;
}

void job_step_note(const NormValues& v, int rerun_answer) {
  if (runstate.gfxwanted <= 0) return;
  // The position indexes the step texts, so a value out of range leaves them untouched.
  int ipos = jobcards.ipos;
  if (ipos < 1 || ipos > kMaxCommands) return;
  std::string note = "B =" + ff::f(v.b / 2.0, 8, 3);
  const bool po_in_force = extrinfohead.norm_words[0] >= 1 && v.po_parameter > v.po_threshold;
  // A rerun answer of 1 suppresses the pseudo text except in mode 2, and a negative pseudo state
  // suppresses it in every mode.
  const bool pseudo_text = (v.mode == 2 || rerun_answer != 1) && v.pseudo_state >= 0;
  if (!po_in_force) {
    if (pseudo_text) note += "  Pseudo used to renormalize E's";
  } else {
    if (extrinfohead.info_counts[0] < 3 || v.pseudo_state < 0) note += "  Pref. Or. correction applied  ";
    // The first 11 characters are "B =" and the 8-wide number; keeping just these replaces any
    // correction text appended above.
    if (pseudo_text) note = note.substr(0, 11) + fixed_text(" Pref.Or. corr. & Pseudo renorm. applied", 46);
  }
  runstate.steptexts[static_cast<std::size_t>(ipos)] = fixed_text(note, 80);
}

// The ordinary pass: statistics, the sorted columns and their listing.
void ordinary_final_statistics(NormValues& v, const FinalSettings& fs) {
  FinalStatistics st = final_statistics_columns(normrec, v.n, fs, normcols);
  if (v.mode != 1) list_intensity_statistics(st.stats);
  // From here v.n counts the rows kept in `normcols`, no longer the records loaded into `normrec`.
  v.n = st.kept;
  // The requested numbers of large and small E values are settled against what the statistics
  // found, so the listings below must use the returned counts.
  PhasingCounts pc = final_phasing_counts(v.nref, v.nzro, st.strong, st.weak, st.kept, fs.pseudo_in_force,
                                          v.partial_mode == -1);
  v.nref = pc.nref;
  v.nzro = pc.nzro;
  if (v.mode != 1) {
    listing_blank();
    listing_blank();
    listing_blank();
    listing_line(ff::i(v.nref, 6) + "  largest E-values to phase");
    list_phasing_reflections(normcols, 0, v.nref, fs.reference);
    listing_blank();
    listing_line(ff::i(v.nzro, 6) + "  smallest E-values for psi0 and negative quartets");
    // The small E values stand at the end of the sorted columns: with 500 rows and nzro 166 the
    // bounds are 334 and 500.
    if (v.nzro > 0) list_phasing_reflections(normcols, v.n - v.nzro, v.n, fs.reference);
    if (fs.pseudo_in_force) list_substructure_reflections(normcols, v.nref, v.pseudo_conditions);
  }
}

// The normalisation that follows a random attempt: the records from the
// rewritten list 6, NREF by the default rule, NZRO 166, no |F| limit, the
// Wilson plot when wanted, E and the final statistics.
int second_normalisation(NormValues& v, FinalSettings fs, double& kept_b) {
  // `fs` is a copy, so the new B and scale reach the statistics below without changing the
  // caller's settings. Preferred orientation and pseudo-translation are not treated again here.
  const double lat = std::max(1.0f, symblock.lattice_points);
  v.nref = default_nref(v.atoms_in_cell, symblock.centric, symblock.n_sym, lat);
  v.nzro = 166;
  v.fmax_word = -999.9;
  // Starts below any real value, because loading the records only raises it.
  v.s2max = -999.9;
  int n = 0;
  if (open_extraction_records(n) < 0 || n > kNormMaxReflections) return -1;
  v.n = n;
  if (load_extraction_records(normrec, n, v.s2max) < 0 || run_record_computation(v) < 0) return -1;
  v.shells = wilson_shell_count(v.n);
  if (v.wilson_wanted < 0) {
    if (wilson_plot_fit(normrec, v.n, v.shells, v.s2max, v.partial_mode, lat, v.print_level, wilsonplot) < 0)
      return -1;
    v.b = wilsonplot.b;
    v.scale = wilsonplot.scale;
    kept_b = 9999999.0;
    // A fitted B that is negative or practically zero is replaced by 0.001. The fitted value goes
    // to kept_b for the plot, where 9999999.0 means that nothing was replaced.
    if (v.b < 1.0e-7) {
      kept_b = v.b;
      v.b = 0.001;
    }
    if (mode_shows_all(v.mode)) show_wilson_plot(wilsonplot, kept_b);
  }
  // The scaling takes 2B; the value is halved again straight after it, before the statistics use
  // it.
  v.b *= 2.0;
  if (v.wilson_wanted >= 0) v.scale = 1.0;
  if (scale_e_squared(normrec, v.n, v.b, v.scale, v.wilson_wanted >= 0) < 0) return -1;
  v.b /= 2.0;
  fs.b = v.b;
  fs.scale = v.scale;
  ordinary_final_statistics(v, fs);
  return 0;
}

// The input section with or without the directives of a %normal command.
void input_section(int& status, bool directives);

}  // namespace

void normal_input_section(int& status) { input_section(status, true); }

// Leaves any directives untaken, so the pass runs on the defaults and the values from the list 7
// head.
void spacegroup_input_section(int& status) { input_section(status, false); }

namespace {

// The value of second_pass picks the branch: 0 resets and reads everything, otherwise only the
// changes for the partial pass are made. Errors come back as status -1.
void input_section(int& status, bool directives) {
  NormValues& v = normvals;
  if (v.second_pass == 0) {
    // Defaults of a run; the preferred-orientation threshold is the one
    // the program run has (a "nopr" of an earlier job stays).
    const double po_threshold = v.po_threshold;
    v = NormValues{};
    v.po_threshold = po_threshold;

    const JobLists lists = load_job_lists();
    ReflectionsHead head;
    read_reflections_head(head);
    // The stored head replaces the fresh defaults, and the directives read further down can in
    // turn override it.
    if (head.present) {
      v.b = head.b;
      v.scale = head.scale;
      v.seed = head.seed;
      v.reference_switch = head.reference;
      v.translated_fragment = head.translated;
      v.previous_ratio = head.nonlocal_ratio;
      v.nonlocal_ratio = head.nonlocal_ratio;
      v.primitive_ratio = head.primitive_ratio;
      v.fmax_word = head.fmax_word;
      v.saved_nref = head.nref;
      v.saved_nzro = head.nzro;
      v.n = head.n;
    }
    // Zero means not chosen: unless a directive sets a count, the pass works out the default
    // later. The stored count survives in saved_nref for a partial pass.
    v.nref = 0;
    v.partial_mode = 0;
    v.nzro = 166;
    v.pseudo_state = -1;

    if (directives) read_normal_directives(take_stage_directives(), v, status);
    if (status < 0) return;
    jobopts.print_level = v.print_level;

    // Group directives win over a pseudo request, which is dropped with a warning and does not
    // stop the run.
    if (v.pseudo_state != -1 && v.group_count > 0) {
      v.pseudo_state = -1;
      listing_line("  *** warning *** PSEUDO & PARTIAL directives are not compatible. PSEUDO ignored.");
    }
    // A positive scale, from the stored head or the directives, means the ordinary pass is not
    // needed, so the run goes straight to the partial pass on the stored list 7.
    if (v.partial_mode == -1 && v.scale > 0.0) v.partial_mode = 1;
    // Tested after the conversion above, so only a partial request that still needs the ordinary
    // pass is refused.
    if (v.partial_mode == -1 && v.wilson_wanted == 0) {
      listing_line("  *** error *** BFAC & PARTIAL directives are not compatible.");
      print_and_show_message("ERROR", "Error: BFAC & PARTIAL directives are not compatible", msgarea.msg_error);
      status = -1;
      return;
    }
    if (lists.cell) {
      if (v.print_level >= 1) {
        listing_blank();
        listing_line("direct cell" + sp(9) + "a =" + ff::f(cellmet.a, 8, 3) + sp(4) + "b =" + ff::f(cellmet.b, 8, 3) +
                     sp(4) + "c =" + ff::f(cellmet.c, 8, 3) + sp(4) + "alpha =" + ff::f(cellmet.alpha, 7, 2) + sp(4) +
                     "beta =" + ff::f(cellmet.beta, 7, 2) + sp(4) + "gamma =" + ff::f(cellmet.gamma, 7, 2));
      }
    } else {
      listing_blank();
      listing_line(" *** error *** no cell parameters supplied");
      status = -1;
    }
    // The three list checks set the status without returning, so one run reports all the missing
    // items.
    if (!lists.symmetry) {
      listing_line(" *** error *** no space group symbol supplied");
      status = -1;
    }
    if (!lists.species) {
      listing_line(" *** error *** no cell content supplied");
      status = -1;
    }
    if (status < 0) return;
    // List 7 must hold reflections even for an ordinary pass, whose records come from list 6.
    if (!head.present || head.n < 1) {
      listing_blank();
      listing_line(" *** error *** no reflections in direct access file");
      print_and_show_message("ERROR", "Error: no reflections in direct access file", msgarea.msg_error);
      status = -1;
      return;
    }
    if (prepare_cell_content(v, stage_power(), false) < 0) {
      status = -1;
      return;
    }
  } else {
    // Before the partial pass that follows an ordinary one.
    v.saved_nref = v.nref;
    v.saved_nzro = v.nzro;
    // The partial pass must fit its own Wilson plot, whatever was chosen for the first pass.
    // Setting partial_mode to 1 also makes the coming turn of the loop the last one.
    v.wilson_wanted = -1;
    v.partial_mode = 1;
    v.second_pass_groups = 1;
    if (prepare_cell_content(v, stage_power(), true) < 0) {
      status = -1;
      return;
    }
  }
}

}  // namespace

void normalization_routine(int& status) { normalisation_pass(false, status); }

// With `sg` true the checks on earlier runs, the preferred-orientation section, the rerun and the
// random attempts are left out, and no directives are read.
void normalisation_pass(bool sg, int& status) {
  NormValues& v = normvals;
  status = 0;
  reset_normrec();
  reset_normcols();
  pooutcome = PoOutcome{};  // no correction factors until this run's section
  // The stage does not need the pattern: its count arrays are released.
  alloc_conteggi(2);

  // The listing mode from the counts of the extraction information.
  int n6 = 0;
  // List 6 is opened here just for its head counts; its records are read later, after another
  // opening. Without the list the mode is 0.
  const bool have_list6 = open_extraction_records(n6) == 0;
  const int mode = have_list6 ? normalisation_mode(extrinfohead.info_counts[0], extrinfohead.info_counts[1]) : 0;
  if (mode_shows_all(mode)) stage_banner(!sg);

  ReflectionsHead head;
  read_reflections_head(head);
  if (!sg && head.present && head.data_kind < 0) {
    print_and_show_message("ERROR", "No data in direct access file", msgarea.msg_error);
    status = -1;
    return;
  }
  // List 7 then holds the results of a partial or pseudo run, so a new normalisation is refused
  // until the data are read again.
  if (!sg && head.present && (head.fragment_word != 0 || head.pseudo_word != 0)) {
    listing_blank();
    listing_blank();
    listing_line(" *** error ***  PARTIAL or PSEUDO have been used");
    listing_line("                in a previous run of Pulvixan.  ");
    listing_line("                Restart from %DATA.             ");
    status = -1;
    return;
  }
  if (jobopts.print_level >= 1) {
    listing_line(plus_line());
    listing_line(sp(23) + "***       input section       ***");
  }

  // `normvals` outlives a run and may still hold 1 from an earlier partial job, which would make
  // the input section skip its defaults.
  v.second_pass = 0;
  v.pseudo_conditions.fill(0);
  if (sg)
    spacegroup_input_section(status);
  else
    normal_input_section(status);
  if (status < 0) return;
  // Set only now because the input section replaces the whole of `normvals`; an earlier assignment
  // would be lost.
  v.mode = mode;
  const double lat = std::max(1.0f, symblock.lattice_points);

  double kept_b = 9999999.0;
  double saved_b = 0.0, saved_scale = 0.0;
  bool plot_shown = false;
  bool first_pass = true;
  // A partial_mode of 0 or 1 takes one turn. A value of -1 takes an ordinary turn and then a
  // partial one, unless an error ends the loop.
  while (status >= 0) {
    // Partial pass: the counts of the first pass, the atoms left.
    if (v.partial_mode == 1) {
      v.nref = v.saved_nref;
      v.nzro = v.saved_nzro;
      // The cell count is divided by the equivalent positions: 40 atoms and 4 positions print as
      // 10.00.
      const double ops = equivalent_positions_per_cell();
      listing_line(sp(12) + "Number of not localized atoms in asymmetric unit =" +
                   ff::f(v.atoms_in_cell / ops, 6, 2));
      // With a ratio of 0.1 and 2 lattice points q2 is 0.02, which prints as 50 equal atoms; a
      // zero q2 prints 0 instead of dividing.
      double q2 = v.nonlocal_ratio * v.nonlocal_ratio * lat;
      v.primitive_ratio = std::sqrt(q2);
      listing_line(sp(12) + "Equivalent number of equal atoms in primitive cell =" +
                   ff::i(q2 > 0.0 ? nint(1.0 / q2) : 0, 6));
    }
    if (first_pass && v.partial_mode != 1 && v.nref < 1)
      v.nref = default_nref(v.atoms_in_cell, symblock.centric, symblock.n_sym, lat);

    // Records.
    if (v.partial_mode == 1) {
      // The record computation adds to these sums, so they must start at zero. Sums of 12 and 100
      // give an r-factor of 0.120.
      v.r_sum_diff = v.r_sum_obs = 0.0;
      if (load_partial_records(v) < 0 || run_record_computation(v) < 0) {
        status = -1;
        return;
      }
      double r = v.r_sum_obs > 0.0 ? v.r_sum_diff / v.r_sum_obs : 0.0;
      listing_blank();
      listing_line(sp(20) + "r-factor =" + ff::f(r, 7, 3) + " for" + ff::i(v.n, 6) + " reflexions");
      listing_blank();
    } else {
      v.s2max = -999.9;
      int n = 0;
      // The count is checked before loading so that the records fit `normrec`.
      if (open_extraction_records(n) < 0 || n > kNormMaxReflections) {
        listing_blank();
        listing_line(n > kNormMaxReflections ? " *** error *** more than 3000 reflections in the extraction information"
                                             : " *** Error *** No reflections in direct access file");
        status = -1;
        return;
      }
      v.n = n;
      if (load_extraction_records(normrec, n, v.s2max) < 0 || run_record_computation(v) < 0) {
        status = -1;
        return;
      }
    }
    v.shells = wilson_shell_count(v.n);
    if (v.n < 1) {
      listing_blank();
      listing_line(" *** error *** no reflections supplied");
      status = -1;
      return;
    }
    if (v.wilson_wanted < 0 && v.print_level >= 1)
      listing_line(" number of points on wilson plot =" + ff::i(v.shells, 3));

    // Wilson plot.
    if (v.wilson_wanted < 0) {
      plot_shown = true;
      // The fit below overwrites B and scale with values for the atoms left; those of the whole
      // structure are set aside for the head of list 7.
      if (v.partial_mode == 1) {
        saved_b = v.b;
        saved_scale = v.scale;
      }
      if (wilson_plot_fit(normrec, v.n, v.shells, v.s2max, v.partial_mode, lat, v.print_level, wilsonplot) < 0) {
        status = -1;
        return;
      }
      v.b = wilsonplot.b;
      v.scale = wilsonplot.scale;
      kept_b = 9999999.0;
      // The same floor as in second_normalisation: a fit of -0.4 leaves kept_b = -0.4 and B =
      // 0.001.
      if (v.b < 1.0e-7) {
        kept_b = v.b;
        v.b = 0.001;
      }
      if (mode_shows_all(v.mode)) show_wilson_plot(wilsonplot, kept_b);
    }
    // From here until the halving before the final statistics v.b holds 2B, and steps placed
    // between must expect that.
    v.b *= 2.0;
    // Without a fit there is no scale from the plot, so 1 is used.
    if (v.wilson_wanted >= 0) v.scale = 1.0;

    if (v.partial_mode != 1) {
      if (scale_e_squared(normrec, v.n, v.b, v.scale, v.wilson_wanted >= 0) < 0) {
        status = -1;
        return;
      }
      if (!sg) {
        preferred_orientation_section(normrec, v.n, v, status);
        if (status < 0) return;
      }
      if (!sg && extrinfohead.norm_words[0] > 0) {
        // A correction is in force: the records are computed again and the
        // plot fitted again; a bad fit stops the stage here, before its
        // results are used.
        v.b /= 2.0;
        // The halving above is needed because record_settings passes v.b on as B; the value is
        // doubled again before the second scaling.
        if (run_record_computation(v) < 0) {
          status = -1;
          return;
        }
        if (v.wilson_wanted < 0) {
          if (wilson_plot_fit(normrec, v.n, v.shells, v.s2max, v.partial_mode, lat, v.print_level, wilsonplot) < 0) {
            status = -1;
            return;
          }
          v.b = wilsonplot.b;
          v.scale = wilsonplot.scale;
          if (mode_shows_all(v.mode)) show_wilson_plot(wilsonplot, kept_b);
        }
        v.b *= 2.0;
        if (v.wilson_wanted >= 0) v.scale = 1.0;
        if (scale_e_squared(normrec, v.n, v.b, v.scale, v.wilson_wanted >= 0) < 0) {
          status = -1;
          return;
        }
      }
      // Cleared on each ordinary turn, since the search below is skipped for a translated fragment
      // or for atom groups and old results would otherwise remain.
      v.pseudo_found = 0;
      v.pseudo_a = v.pseudo_b = 0.0;
      v.random_done = 0;
      if (v.translated_fragment == 0 && v.group_count == 0) {
        int rerun = 0;
        double slope = 0.0, intercept = 0.0;
        pseudo_translation_section(normrec, v.n, v, slope, intercept, v.pseudo_found, rerun, status, !sg);
        if (status < 0) return;
        // The intercept is coefficient a and the slope coefficient b; list 19 stores both, so they
        // must be set before it is written.
        v.pseudo_a = intercept;
        v.pseudo_b = slope;
        // Stands before the halving of v.b because the note divides by 2 itself.
        if (!sg) job_step_note(v, rerun);
        // The generated rerun of the extraction and normalisation takes
        // over the job: nothing of this run is stored.
        if (rerun == 1 && !sg) {
          if (plot_shown) plot_window_to_main_if_shown();
          return;
        }
      }
      if (v.pseudo_found && store_pseudo_normalisation_list(v) < 0) {
        status = -1;
        return;
      }
      if (!sg && mode_shows_all(v.mode)) {
        listing_blank();
        listing_line(plus_line());
        listing_blank();
      }
    }
    v.b /= 2.0;

    // Final statistics.
    FinalSettings fs;
    fs.b = v.b;
    fs.scale = v.scale;
    fs.lattice_points = lat;
    fs.s2_upper = v.s2_upper;
    fs.s2_lower = v.s2_lower;
    fs.strong_limit = v.strong_limit;
    fs.weak_limit = v.weak_limit;
    // Only a positive state counts as in force; -1, the default, and 0 do not.
    fs.pseudo_in_force = v.pseudo_state > 0;
    fs.reference = v.reference_switch == 1;
    if (v.partial_mode == 1) {
      partial_pass_columns(normrec, v.n, fs, normcols);
      list_partial_reflections(normcols, v.n, v.nref, v.nzro, fs.reference);
    } else {
      ordinary_final_statistics(v, fs);
    }

    // The callback repeats the normalisation on the rewritten list 6 and refills `normcols` and
    // v.n, so list 7 must be written after this step.
    if (!sg && v.random_wanted && !v.random_done && v.partial_mode != 1) {
      if (random_normalisation(v.random_done, [&]() { return second_normalisation(v, fs, kept_b); }) < 0) {
        status = -1;
        return;
      }
    }
    // Also done when a partial pass follows, because that pass reads its records back from this
    // list.
    if (v.partial_mode != 1) {
      if (write_reflections_list(normcols, v.n, v) < 0) {
        status = -1;
        return;
      }
    }

    if (v.partial_mode == 1) {
      // The head keeps the scale of the whole structure and the ratio of
      // the content; the primitive-cell ratio is that of the atoms left.
      v.b = saved_b;
      // Restored before the write, since the head is stored from `v` together with the rows.
      v.scale = saved_scale;
      v.nonlocal_ratio = v.previous_ratio;
      if (write_reflections_list(normcols, v.n, v) < 0) status = -1;
      break;
    }
    if (v.partial_mode == -1) {
      // Makes the input section take its short branch, which keeps the results of the first pass.
      // If that fails, the loop condition ends the run.
      v.second_pass = 1;
      first_pass = false;
      normal_input_section(status);
      continue;
    }
    break;
  }
  // A preferred-orientation correction in force goes back into the
  // extraction information with the corrected intensities.
  if (!sg && status >= 0 && extrinfohead.norm_words[0] > 0 && rewrite_po_intensities() < 0) {
    // List 7 has already been written at this point, so this failure concerns list 6 alone.
    listing_line(" *** error *** the extraction information list could not be rewritten");
    status = -1;
  }
  if (plot_shown) plot_window_to_main_if_shown();
}

void register_normal_stage() {
  // The wrapper drops the stage arguments, which the routine does not use, and passes the status
  // through.
  register_stage(kCmdNormal, [](StageArgs&, int& status) { normalization_routine(status); });
}

}  // namespace pulx
