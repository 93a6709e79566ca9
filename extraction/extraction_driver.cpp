/*
 * Runs the decomposition of a powder pattern into reflection intensities by calling three phases
 * in a fixed order: set-up, background, profile fit. Almost everything passes between them through
 * shared blocks such as extrset, extrstate, intervals and extrlink; only the peak width and the
 * status travel as arguments, and a negative status ends the run at once. The set-up does its full
 * work only while extrswitch.pass_count is 0: then the zero shift is applied and, without prior
 * information, the standard peak is chosen and the pattern divided. Prior information also removes
 * the pauses. extrlink holds raw pointers, so it is bound again once the pattern arrays have been
 * resized.
 */
#include "extraction/extraction_driver.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/gui_run.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_counts.h"
#include "extraction/extraction_directive.h"
#include "extraction/extraction_link.h"
#include "extraction/interval_subdivision.h"
#include "extraction/profile_table.h"
#include "extraction/standard_peak.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "store/cell_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

bool graphics_wanted() { return runstate.gfxwanted == 1; }

// The pause between the phases: the menu state applied, then the wait on
// the "continue" toolbar (at once without the GUI).  True when the user
// stopped the run.
bool pause_for_user(int menu_state) {
  guirun.menu_state = menu_state;
  wait_for_continue();
  // The stop request is read only after the wait has returned, because it is during the wait that
  // the user can raise it.
  return guirun.stop_request == 1;
}

// A pattern module of the current number of points: one allocated before
// with fewer rows is allocated anew.
void per_point_module(bool allocated, int rows, void (*alloc)(int)) {
  // Two rows more than there are points are required: with npoints 5000 a module of 5001 rows is
  // given up first, one of 5002 is kept. The call with 1 follows in both cases, so the allocator
  // must accept a module that already exists.
  if (allocated && rows < npoints + 2) alloc(0);
  alloc(1);
}

void set_note(const char* note) {
  // The position of the current command counts from 1; outside 1 to kMaxCommands the note is
  // dropped silently.
  const int ipos = jobcards.ipos;
  if (ipos >= 1 && ipos <= kMaxCommands) runstate.steptexts[static_cast<std::size_t>(ipos)] = note;
}

void frame(const char* first, const char* second) {
  listing_blank();
  listing_line(std::string(10, ' ') + first);
  listing_line(std::string(10, ' ') + second);
  listing_blank();
}

// The cell of the extraction and its quarter reciprocal metric, kept as
// the starting cell of the fit.
void extraction_cell(bool first_run, bool prior) {
  CellPar& c = cellpar;
  // Only a first run without prior information starts from the cell in sgdet; a rerun or a run
  // with prior information goes on from the cell in cellmet.
  if (!first_run || prior) {
    c.a = cellmet.a, c.b = cellmet.b, c.c = cellmet.c;
    c.alpha = cellmet.alpha, c.beta = cellmet.beta, c.gamma = cellmet.gamma;
  } else {
    c.a = sgdet.cell[0], c.b = sgdet.cell[1], c.c = sgdet.cell[2];
    c.alpha = sgdet.cell[3], c.beta = sgdet.cell[4], c.gamma = sgdet.cell[5];
  }
  // A rerun skips this step, so its metric is formed from the reciprocal constants already
  // standing in cellpar.
  if (first_run) reciprocal_cell();
  metric_from_reciprocal_cell();
  const float* m = cellmet.metric;
  for (int k = 0; k < 6; ++k) extrctl.start_metric[static_cast<std::size_t>(k)] = m[k];
  extrctl.start_cell = {c.astar, c.bstar, c.cstar, c.cos_alphastar, c.cos_betastar, c.cos_gammastar};
}

// The zero shift z (degrees theta): 2z comes off every working 2-theta,
// the pattern limits and the standard-peak entry.
void apply_zero_shift(float z) {
  if (std::fabs(z) <= 1e-8f) return;
  // For z = 0.02 a point at 10.00 degrees moves to 9.96. The shift is subtracted from the working
  // values in place, so a second call would add up with the first.
  const float d = 2.0f * z;
  for (int i = 1; i <= npoints; ++i) {
    tth(i) -= d;
    tth_corr(i) -= d;
  }
  if (npoints > 0) {
    // The limits are read back from the shifted points, not shifted themselves, so they agree
    // exactly with the first and last point.
    patrange.first_tth() = tth(1);
    patrange.last_tth() = tth(npoints);
  }
  Intervals& iv = intervals;
  // Entry 1 is the standard peak. Without prior information the ordinary intervals are made
  // afterwards, from the pattern already corrected, and so need no shift here.
  iv.start[1] -= d;
  iv.end[1] -= d;
  iv.wide_start[1] = iv.start[1];
  iv.wide_end[1] = iv.end[1];
}

// The set-up lines of `verb`.
void setup_listing(float z, float initial_width) {
  // The table also counts the standard peak (first entry) and the full pattern (last entry), so a
  // count of 10 means 8 ordinary intervals.
  listing_line("   The pattern has been divided in " + ff::i(intervals.count - 2, 4) + " intervals ");
  listing_blank();
  listing_line("   Profile has been corrected by a zero shift = " + ff::f(z, 6, 3));
  listing_blank();
  if (extrset.nosi == 0) {
    listing_line("   Standard peak from" + ff::f(extrstate.std_from, 9, 4) + " to" + ff::f(extrstate.std_to, 9, 4));
    listing_blank();
    listing_line("   Initial peak width    = " + ff::f(initial_width, 8, 2) + " * fwhm ");
    listing_blank();
  } else {
    listing_line("   Peak width            = " + ff::f(extrset.profile_range, 8, 2) + " * fwhm ");
    listing_blank();
  }
}

}  // namespace

// extraction_setup calls this before it opens list 12, whose head can bring back asymmetry,
// profile range and scale; run afterwards, it would wipe them out.
void init_extraction_state() {
  msgarea.msg_text = std::string(256, ' ');
  extrswitch.seed_in = kExtrStartSeed;
  extrswitch.seed_out = kExtrStartSeed;
  fill_sine_table();
  // Every background-point weight starts at 1, the whole capacity.
  extrbgpts.weight.fill(1.0f);
  extrset.asymmetry = 0.0f;
  extrset.zero = 0.0f;
  extrset.profile_range = 0.0f;
  extrstate.peak_width_given = 0.0f;
  extrset.scale = 1.0f;
}

void extraction_banners(int quiet) {
  JobOpts& o = jobopts;
  ExtrState& st = extrstate;
  if (extrctl.pseudo_given == 0 && extrctl.source != 3 && extrswitch.random_switch != 1 && st.prior_info == 0 &&
      extrset.dif_mode != 2) {
    o.pseudo_symmetry = o.probabilistic_estimation = o.patterson_info = o.fragment_info = 0;
  }
  st.prior_info = o.pseudo_symmetry + o.probabilistic_estimation + o.patterson_info + o.fragment_info;
  // Holds the larger flag value, not a sum, because extraction_listing_enabled compares it with
  // final_pass. Both must be set before the banner below asks whether listing is allowed.
  st.prior_pass = std::max(o.pseudo_symmetry, o.probabilistic_estimation);
  if (o.pseudo_symmetry > 0 || o.probabilistic_estimation > 0) st.final_pass = 2;

  if (quiet == 0) {
    if (extraction_listing_enabled()) {
      listing_blank();
      listing_blank();
      listing_blank();
      listing_line(ff::i(runstate.bannerdigit, 1) + std::string(78, '+'));
      listing_blank();
      listing_line(" Pulvixan : Intensities eXtraction routine " + std::string(22, ' ') + "Release  02.01");
      listing_blank();
      listing_line(std::string(20, ' ') + fixed_text(iounits.job_title, kTitleLength));
      listing_line(" " + std::string(78, '+'));
      listing_blank();
      listing_blank();
    }
    // Fragment information takes precedence: with it set, the other three frames are left out. The
    // pseudo-symmetry and probabilistic frames also wait for the flag value 2, the final pass.
    if (o.fragment_info == 0 && o.patterson_info == 1)
      frame("***   Modified Patterson map has been used as   ***", "***           prior information in Zolta        ***");
    if (o.pseudo_symmetry == 2 && o.fragment_info == 0)
      frame("***   pseudotranslational symmetry has been used as   ***",
            "***            prior information in Zolta             ***");
    if (o.probabilistic_estimation == 2 && o.fragment_info == 0)
      frame("***   Probabilistic |E|'s estimation has been used as   ***",
            "***            prior information in Zolta               ***");
    if (o.fragment_info == 1)
      frame("***   Structural fragment has been used as   ***", "***         prior information in Zolta       ***");
  }
  // Notes are set in quiet mode too. Each replaces the one before, so with pseudo symmetry and
  // fragment information both in use the fragment note remains.
  if (o.pseudo_symmetry > 0) set_note("  Pseudo symmetry actively used ");
  if (o.probabilistic_estimation > 0) set_note(" Prob. estimation actively used ");
  if (o.patterson_info > 0) set_note(" Patt. information actively used");
  if (extrswitch.random_switch == 1) set_note(" Random procedure used");
  if (o.fragment_info > 0) set_note(" Frag. information actively used");
}

void extraction_setup(int mode, int quiet, float& initial_width, int& status) {
  status = 0;
  init_extraction_state();
  int np = 0;
  if (!open_stored_list(12, open_counts_list, np, "No counts in direct acces file", status)) return;
  // Must be set before the modules below are sized, since per_point_module compares their rows
  // with npoints.
  npoints = np;
  per_point_module(point_mark.allocated(), point_mark.rows(), alloc_zoltaindix);
  // One allocator serves both arrays, so the shorter of the two decides whether they are made
  // anew.
  per_point_module(counts.allocated() && backgr.allocated(), std::min(counts.rows(), backgr.rows()),
                   alloc_conteggi);
  per_point_module(graphic_app.allocated(), graphic_app.rows(), alloc_graphicapp);

  ExtracResult dir;
  extrac(dir, mode, quiet, status);
  extrstate.optimise = dir.optimise;
  if (extrswitch.random_switch == 1) extrset.asymmetry = 0.0f;
  if (extrset.dif_mode != 0 && quiet == 0) {
    listing_blank();
    listing_line(std::string(18, ' ') + "***   Difference Plot Procedure  ***");
    listing_blank();
  }
  ExtrState& st = extrstate;
  st.interval_minimum = interval_minimum_width();
  st.prior_info = jobopts.pseudo_symmetry + jobopts.probabilistic_estimation + jobopts.patterson_info +
                  jobopts.fragment_info;
  const bool first_run = extrswitch.pass_count == 0;
  // A pattern no wider than the smallest interval gets a fixed background order with two
  // coefficients, a straight line, in every entry. With a minimum of 10 degrees, a pattern from 12
  // to 20 would fall here.
  if (first_run && patrange.last_tth() - patrange.first_tth() <= st.interval_minimum) {
    profcode.fixed_order = 1;
    for (int e = 1; e <= kIntervalEntries; ++e) extrbgpoly.ncoef[static_cast<std::size_t>(e)] = 2;
  }
  if (st.peak_width_given > 0.0f) extrset.profile_range = st.peak_width_given;

  read_extraction_reflections(status);
  if (status < 0) return;
  if (reflcnt.nref == 0) {
    report_error("No reflections supplied");
    status = -1;
    return;
  }
  extraction_banners(quiet);
  // Taken only after extraction_banners, which recomputes prior_info.
  const bool prior = st.prior_info != 0;

  if (extrctl.source == 2) {
    read_fsquared_file(dir.fsq_name, dir.fsq_format, dir.fval, status);
    if (status < 0) return;
  }
  int n = npoints;
  // n goes in as the full number of points and is then used to resize the pattern arrays; the
  // binding after that renews the column pointers.
  reduce_pattern_range(n, dir.lowb, quiet, status);
  if (status < 0) return;
  resize_conteggi(n);
  bind_extraction_link();
  // The pattern is copied before the zero shift alters its 2-theta values. Reruns and runs with
  // prior information leave the earlier copy alone.
  if (first_run && !prior) {
    for (int i = 1; i <= npoints; ++i) {
      tth_saved(i) = tth(i);
      obs_saved(i) = obs(i);
    }
  }
  if (npoints <= 0) {
    report_error("No counts supplied");
    status = -1;
    return;
  }

  extraction_cell(first_run, prior);
  // Set aside because the search for the standard peak can put its own measurement into
  // extrset.zero.
  const float remembered_zero = extrset.zero;
  profsaved.handover_width = 0.0f;
  profsaved.handover_shape = 0.0f;

  // On a rerun this value only feeds the listing; the pattern is not shifted again.
  float z = st.zero_applied;
  if (first_run) {
    st.fit_nosi = extrset.nosi;
    if (!prior) {
      float fwhm = 0.0f;
      int warning = 0;
      select_standard_peak(st.peak_width_given, fwhm, initial_width, warning, status);
      if (status < 0) return;
      if (warning == 1) report_warning("Be careful: the automatic selection of the single peak can be wrong");
    }
    // A given zero shift is a starting value: the standard peak, found on
    // the pattern corrected by it, measures what is left, as it measures
    // the whole shift when none is given.
    z = extrset.zero_given == 1 ? remembered_zero * 0.5f + (prior ? 0.0f : extrset.zero) : extrset.zero;
    // The given value is halved from 2-theta to theta. With 0.10 given and 0.01 measured, z is
    // 0.06 and every 2-theta falls by 0.12; with prior information nothing is measured and z is
    // 0.05.
    apply_zero_shift(z);
    st.zero_applied = z;
  }
  // The shift is now contained in the working 2-theta values, so keeping it here as well would
  // count it twice.
  extrset.zero = 0.0f;

  if (first_run && !prior) {
    subdivide_intervals(status);
    if (status < 0) return;
  }
  if (graphics_wanted() && first_run && !prior) {
    // The limits are saved and put back around the plot, so that the later phases work on the full
    // range whatever the plotting does to them.
    const float first = patrange.first_tth(), last = patrange.last_tth();
    plotstate.interval_view = 200;
    pksearch.view_first = 1;
    pksearch.view_last = npoints;
    show_status_text("The pattern has been divided into " + ff::i(intervals.count - 2, 3) + " intervals ");
    pattern_plot_mode(2, 2);
    show_status_text("Press \"Pattern>>Intervals\" to modify predefined intervals or \"Next\" to go on");
    patrange.first_tth() = first;
    patrange.last_tth() = last;
  }
  st.std_from = intervals.start[1];
  st.std_to = intervals.end[1];
  st.std_first = intervals.first_point[1];
  st.std_last = intervals.last_point[1];
  if (extraction_listing_enabled() && jobopts.print_level > 0 && quiet == 0) setup_listing(z, initial_width);
  bind_extraction_link();
}

void extraction_routine(int mode, int quiet, int& status) {
  status = 0;
  if (graphics_wanted()) alloc_grafica_pattern(1);
  if (graphics_wanted() && jobflags.stepwaits == 0) {
    continue_toolbar(0, " ");
    set_continue_items(0);
  }
  float initial_width = 0.0f;
  extraction_setup(mode, quiet, initial_width, status);
  if (status < 0) return;
  // Read after the set-up, which computes prior_info. A stop in either pause leaves status at 0,
  // so a caller has to look at guirun.stop_request as well.
  const bool pauses = extrstate.prior_info == 0;
  if (pauses && pause_for_user(2)) return;
  extraction_background_phase(mode, quiet, initial_width, status);
  if (status < 0) return;
  if (pauses && pause_for_user(3)) return;
  guirun.menu_state = 4;
  const bool cycle_item = graphics_wanted() && quiet == 0;
  // Paired with the call after the fit. A return placed between the two would leave the menu item
  // switched and the profile table unreleased.
  if (cycle_item) toggle_cycle_item(2);
  fit_extraction_profiles(mode, quiet, initial_width, status);
  release_profile_table();  // on every way out of the fit
  if (cycle_item) toggle_cycle_item(1);
  // A flag value of 1 marks a pass that is not the final one, so the closing prompt is held back.
  if (status >= 0 && guirun.stop_request != 1 && jobopts.pseudo_symmetry != 1 &&
      jobopts.probabilistic_estimation != 1)
    show_status_text("Press \"Next\" to continue or \"File>>Exit\"");
}

void register_extraction_stages() {
  register_stage(kCmdExtraction, [](StageArgs&, int& status) {
    extrswitch.pass_count = 0;
    extraction_routine(1, 0, status);
  });
  register_stage(kCmdRecycle, [](StageArgs&, int& status) { extraction_routine(2, 0, status); });
}

}  // namespace pulx
