#include "extraction/profile_fitting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/gui_run.h"
#include "core/graphics_start.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/fit_listings.h"
#include "extraction/fit_state.h"
#include "pattern/peak_refinement.h"
#include "extraction/interval_handover.h"
#include "extraction/profile_agreement.h"
#include "extraction/profile_calculation.h"
#include "extraction/profile_derivatives.h"
#include "extraction/profile_functions.h"
#include "extraction/profile_table.h"
#include "extraction/stage_end.h"
#include "pattern/module_arrays.h"
#include "pattern/plot_state.h"
#include "store/disc_routines.h"

namespace pulx {

namespace {

bool gui_active() { return runstate.guiactive > 0; }
bool graphics_one() { return runstate.gfxwanted == 1; }
bool restart_run() { return extrswitch.pass_count > 0; }
bool prior_in_use() { return extrstate.prior_info > 0; }

// Everything one call of the driver carries.
struct FitRun {
  int quiet = 0;
  float initial_width = 0.0f;
  int& status;
};

void save_fit(SavedFit& s, int entry) {
  const ExtrLink& L = extrlink;
  s.cycle = extrctl.cycle;
  s.first_refl = intervals.wide_first_refl[entry];
  s.n = std::max(0, intervals.wide_last_refl[entry] - s.first_refl + 1);
  s.intensity.resize(s.n);
  for (int j = 0; j < s.n; ++j) s.intensity[j] = L.intensity(s.first_refl + j);
  read_fit_parameters(s.param);
  s.sigma = extrfit.sigma;
  s.entry = entry;
  s.noise = entry >= 1 && entry <= kIntervalEntries ? extrbgpoly.noise[entry] : 0.0f;
}

void restore_fit(const SavedFit& s) {
  const ExtrLink& L = extrlink;
  for (int j = 0; j < s.n; ++j) L.intensity(s.first_refl + j) = s.intensity[j];
  write_fit_parameters(s.param);
  extrfit.sigma = s.sigma;
  if (s.entry >= 1 && s.entry <= kIntervalEntries) extrbgpoly.noise[s.entry] = s.noise;
}

void store_slot(int code) {
  if (code < 1 || code > 4) return;
  FunctionSlot& s = extrfit.slot[code];
  s.width = profsaved.handover_width;
  s.shape = profsaved.handover_shape;
  s.range = extrset.profile_range;
  s.asymmetry = extrset.asymmetry;
  s.zero = extrset.zero;
  for (int j = 0; j < 6; ++j) {
    s.metric[j] = extrlink.metric[j];
    s.recip[j] = extrlink.recip[j];
  }
}

// Every slot value but the profile-range factor.
void restore_slot(int code) {
  if (code < 1 || code > 4) return;
  const FunctionSlot& s = extrfit.slot[code];
  profsaved.handover_width = s.width;
  profsaved.handover_shape = s.shape;
  extrset.asymmetry = s.asymmetry;
  extrset.zero = s.zero;
  for (int j = 0; j < 6; ++j) {
    extrlink.metric[j] = s.metric[j];
    extrlink.recip[j] = s.recip[j];
  }
}

int cycles_for(int entry) {
  const int last = intervals.count;
  const bool given = extrset.cycles_given != 0;
  const int n = std::clamp(extrset.cycles, 1, kMaxFitCycles);
  if (entry == last) {
    if (!given) {
      if (!restart_run()) return prior_in_use() ? 4 : 8;
      return extrset.dif_mode == 1 ? 6 : 20;
    }
    return restart_run() ? n : std::max(1, n / 3);
  }
  if (!given) return prior_in_use() ? 20 : 60;
  return n;
}

void set_entry1_limits(int first, int last, float from, float to) {
  Intervals& iv = intervals;
  iv.first_point[1] = iv.wide_first_point[1] = first;
  iv.last_point[1] = iv.wide_last_point[1] = last;
  iv.start[1] = iv.wide_start[1] = from;
  iv.end[1] = iv.wide_end[1] = to;
}

// Narrows the standard peak to the points where its calculated profile is
// not negligible, around its first reflection.
void trim_standard_peak() {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int p1 = iv.first_point[1], p2 = iv.last_point[1];
  const double peak = L.refl_tth(iv.first_refl[1]);
  double low = iv.start[1], high = iv.end[1];
  for (int pt = p1; pt <= p2; ++pt)
    if (L.calc(pt) > 1e-5f && L.tth(pt) < peak) {
      low = L.tth(pt);
      break;
    }
  for (int pt = p1; pt <= p2; ++pt)
    if (L.calc(pt) < 1e-5f && L.tth(pt) > peak) {
      high = L.tth(pt);
      break;
    }
  const double first = L.first_tth(), step = L.step();
  const int lo = static_cast<int>(std::lround((low - first) / step)) + 2;
  const int hi = static_cast<int>(std::lround((high - first) / step));
  if (hi > lo)
    set_entry1_limits(lo, hi, static_cast<float>((lo - 1) * step + first), static_cast<float>((hi - 1) * step + first));
}

// The interval's background goes into the background assembled over the
// pattern; points shared with the previous interval take the mean.
void assemble_background(int entry) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int N = iv.count - 1;
  for (int pt = iv.first_point[entry]; pt <= iv.last_point[entry]; ++pt) {
    if (entry >= 3 && entry <= N && pt <= iv.last_point[entry - 1])
      L.bkg_extr(pt) = 0.5f * (L.bkg_extr(pt) + L.bkg(pt));
    else
      L.bkg_extr(pt) = L.bkg(pt);
  }
}

void end_of_interval(int entry, int cycle, const FitRun& run) {
  ExtrFit& f = extrfit;
  const int last = intervals.count;
  f.int_rprof[entry] = peakfit.fit_rp;
  f.int_rp[entry] = f.cyc_rp[std::min(cycle, kMaxFitCycles)];
  f.int_rprofw[entry] = peakfit.fit_rwp;
  f.int_reffe[entry] = extrfit.reffe;
  f.function_name = profile_name(profcode.code);
  f.int_function[entry] = profile_name(f.best_code);

  list_cycle_table(entry, cycle);
  list_completion_lines(entry);
  if (extrlink.print_level <= 0 && f.nfunc == 1 && entry == last) {
    extrbgpoly.ncoef[1] = 2;
    if (extrctl.strategy > 0) f.int_function[1] = extrctl.strategy == 1 ? f.int_function[2] : "     -     ";
    list_fit_summary();
  }
  if (entry == last && f.nfunc == 1) list_observed_agreement();
  if (entry == 1 && extrset.nosi == 0) {
    const int code = profcode.code;
    const double hw = profsaved.handover_width;
    const double H = code == kLorentzian ? hw : std::sqrt(std::max(0.0, hw));
    if (H > 0.0)
      extrset.profile_range =
          static_cast<float>(std::min(15.0, (intervals.end[1] - intervals.start[1]) / H));
    if (extrstate.peak_width_given > 0.0f) extrset.profile_range = extrstate.peak_width_given;
  }
  if (entry == 1) list_standard_peak_report(run.initial_width);
  list_parameter_table(entry);
  f.cycle_state = kConverging;
}

// Each function tried on the standard peak starts from the profile the
// entry started with, not from the previous function's fit: the width is
// put into the form of the function's law (the Lorentzian keeps it in its
// 1/cos(theta) term) and the shape takes its default.  Otherwise every
// function after the first would start from parameters of another law.
void start_standard_peak_trial(int code) {
  ExtrFit& f = extrfit;
  if (code == 1) {
    read_fit_parameters(f.trial_start);
    f.trial_code = f.best_code;  // the code the entry started with
  } else {
    write_fit_parameters(f.trial_start);
  }
  const int r = intervals.first_refl[1];
  const double tth = extrlink.refl_tth(r) > 0.0f ? extrlink.refl_tth(r) : 0.5 * (extrstate.std_from + extrstate.std_to);
  float start[7];
  for (int j = 1; j <= 6; ++j) start[j] = f.trial_start[j <= 3 ? 2 + j : 3 + j];
  const double H = std::sqrt(std::max(0.0, width_squared(f.trial_code, start, tth)));
  float* p = profpar.p.data();
  if (code == kLorentzian) {
    p[1] = 0.0f;
    p[2] = static_cast<float>(H * std::cos(0.5 * tth * std::numbers::pi / 180.0));
  } else {
    p[1] = static_cast<float>(H * H);
    p[2] = 0.0f;
  }
  p[3] = 0.0f;
  p[4] = code == kPseudoVoigt ? 0.7f : (extrlink.neutron != 0 ? 1.6f : 0.8f);
  p[5] = p[6] = 0.0f;
  for (int j = 1; j <= 3; ++j) {
    profsaved.width[j] = p[j];
    profsaved.shape[j] = p[3 + j];
  }
}

// The background of an ordinary interval is solved with the intensities
// every second cycle (noisy counts only) and at the end of its cycles, so
// that the profile and the full pattern take the level the counts support
// and not the lower envelope of their noise.
// Not in the difference modes, with a background the user fixed (noba,
// smoo) or in a rerun with prior information (which keeps the background
// of the run before).
bool joint_background(int entry) {
  return entry != 1 && entry != intervals.count && extrset.dif_mode == 0 && extrswitch.noba == 0 &&
         extrswitch.smoo == 0 && extrstate.prior_info == 0;
}

// A value of the fit that is not a finite number ends the fit: nothing
// computed from it may be stored.
bool fit_values_finite(int entry, int cycle, const FitRun& run) {
  const std::string what = non_finite_fit_value(entry);
  if (what.empty()) return true;
  const int last = intervals.count;
  const std::string where = entry == 1 ? std::string("the standard peak")
                            : entry == last ? std::string("the full pattern")
                                            : "the interval number " + std::to_string(entry - 1);
  report_error("The profile fitting of " + where + " has given a value that is not a number in cycle " +
               std::to_string(cycle) + ": " + what + ".  The fit ends here and nothing is stored");
  run.status = -1;
  alloc_zoltaindix(0);
  return false;
}

// The cycles of one function trial.  Returns false when the stage must end.
bool cycle_loop(int entry, int first_cycle, const FitRun& run) {
  ExtrFit& f = extrfit;
  const int last = intervals.count;
  const int count = peakfit.max_cycles;
  f.divergence_seen = 0;
  // The loop may run one cycle past the count: a last cycle that made the
  // agreement worse is not kept, the last good one is restored and run
  // once more.
  for (int c = first_cycle; c <= count + 1; ++c) {
    extrctl.cycle = c;
    if (entry == 1 && extrset.nosi == 0 && c == count - 1) trim_standard_peak();
    if (f.cycle_state == kDiverging) {
      restore_fit(f.saved);
      f.cycle_state = kRestored;
      list_restored_cycle(f.saved.cycle);
    }
    prepare_interval_profiles(c, entry, f.cycle_state);
    calculate_interval_profile(c, f.cycle_state, run.status);
    if (run.status < 0) return false;
    float rp = 0.0f;
    profile_agreement(c, entry, f.cycle_state, 1, rp);
    if (!fit_values_finite(entry, c, run)) return false;
    if (c % 2 == 0 && joint_background(entry)) solve_background_with_intensities(entry, true);
    if (f.cycle_state == kDiverging) f.divergence_seen = 2;
    if (extrset.dif_mode == 2) extrset.dif_mode = 0;  // dif1 acts in the first cycle only
    if (c <= kMaxFitCycles) {
      f.cyc_rp[c] = rp;
      f.cyc_rprofw[c] = peakfit.fit_rwp;
      f.cyc_rprof[c] = peakfit.fit_rp;
      f.cyc_reffe[c] = extrfit.reffe;
    }
    if (f.cycle_state < kOneRise || f.cycle_state == kFinalCycle) save_fit(f.saved, entry);

    if (gui_active()) {
      ExtrFit& g = extrfit;
      g.interval_scale[entry] = extrset.scale;
      if (entry == 1 && extrset.nosi != 0) g.interval_scale[2] = extrset.scale;
      if (last == 3 && entry == 3) g.interval_scale[2] = extrset.scale;
      if (restart_run())
        for (int e = 1; e <= last; ++e) g.interval_scale[e] = extrset.scale;
      plotstate.show_background = 1;
      if (c == count || f.cycle_state == kFinalCycle || extrset.dif_mode != 0) {
        if (entry == last && f.nfunc == 1)
          f.pause = extrset.speed != 1;
        else
          f.pause = extrset.speed == 2;
      } else if (c == 1) {
        f.pause = 0;
      }
      plotstate.interval_view = entry;
      const float first = extrlink.patrange[0], lastt = extrlink.patrange[1];
      pattern_plot_mode(5, 0);
      extrlink.patrange[0] = first;
      extrlink.patrange[1] = lastt;
      flush_buffers();
      if (extrstate.optimise == 1) {
        if ((c == count && f.nfunc == 1) || f.cycle_state == kFinalCycle) f.pause = 1;
        f.repeat = 0;
      }
    }
    f.last_cycle = c;
    if (c == count && (f.cycle_state == kOneRise || f.cycle_state == kDiverging) && f.saved.n > 0 &&
        f.saved.first_refl == intervals.wide_first_refl[entry] && c < kMaxFitCycles) {
      f.cycle_state = kDiverging;
      continue;
    }
    if (c >= count || f.cycle_state == kFinalCycle) {
      end_of_interval(entry, c, run);
      return true;
    }
    if (extrset.dif_mode != 1 && f.cycle_state != kDiverging) {
      accumulate_profile_derivatives(entry);
      lsq_parameter_step(c, entry, f.start, f.sigma);
      if (!fit_values_finite(entry, c, run)) return false;
    }
  }
  return true;
}

// The function trials of one entry (one pass in repeat mode).  Returns
// false when the stage must end.
bool function_loop(int entry, bool repeat, const FitRun& run) {
  ExtrFit& f = extrfit;
  const int last = intervals.count;
  const int strategy = extrctl.strategy;
  const int trials = (f.nfunc == 4 && !repeat) ? 4 : 1;
  for (int fn = 1; fn <= trials; ++fn) {
    f.func = fn;
    int first_cycle = 1;
    if (!repeat) {
      if (f.nfunc == 4) {
        profcode.code = fn;
        if (!restart_run() && entry > 1) restore_slot(fn);
        extrset.profile_range = f.slot[fn].range;
        if (entry == 1) {
          set_entry1_limits(extrstate.std_first, extrstate.std_last, extrstate.std_from, extrstate.std_to);
          start_standard_peak_trial(fn);
        }
      } else {
        profcode.code = f.best_code;
        if (strategy > 0 && f.cycle_state < kFinalCycle) restore_slot(f.best_code);
        if (strategy > 0) extrset.profile_range = f.slot[f.best_code].range;
      }
      list_function_line();
      if (f.cycle_state != kFinalCycle) {
        extrlink.origin() = extrbgpoly.origin[entry];
        extrbgpoly.current = extrbgpoly.coef[entry];
      }
      list_interval_banner(entry);
      if (f.cycle_state != kFinalCycle) {
        if (entry == last && !restart_run()) {
          int st = 0;
          full_pattern_start(st);
          if (st < 0) {
            run.status = st;
            alloc_zoltaindix(0);
            return false;
          }
        }
        peakfit.max_cycles = cycles_for(entry);
      }
    } else {
      first_cycle = 2;
    }

    if (!cycle_loop(entry, first_cycle, run)) return false;

    store_slot(f.nfunc == 4 && !repeat ? fn : profcode.code);
    if (entry != 1) {
      f.interval_scale[entry] = extrset.scale;
      if (joint_background(entry)) solve_background_with_intensities(entry);
      assemble_background(entry);
    }
    // A trial whose agreement is not a number never wins.
    const float r = std::isfinite(peakfit.fit_rp) ? peakfit.fit_rp : std::numeric_limits<float>::max();
    if (trials == 1) {
      f.best_rprof = peakfit.fit_rp;
    } else if (fn == 1 || r <= f.best_rprof) {
      f.best_rprof = r;
      f.best_code = fn;
      f.best = f.saved;
      f.best_start = f.start;
    }
  }
  return true;
}

// The best of the four functions becomes current again.
void restore_best_function() {
  ExtrFit& f = extrfit;
  restore_fit(f.best);
  for (int j = 1; j <= kFitSigmas; ++j) f.start[j] = f.best_start[j];
}

// Fills the function slots at a fresh start of the fit.
void fresh_start() {
  ExtrFit& f = extrfit;
  f.best_code = profcode.code;
  for (int code = 1; code <= 4; ++code) {
    FunctionSlot& s = f.slot[code];
    s.range = extrset.profile_range;
    for (int j = 0; j < 6; ++j) {
      s.metric[j] = extrlink.metric[j];
      s.recip[j] = extrlink.recip[j];
    }
  }
  // Widths recorded by an earlier run belong to another fit.
  extrhand.recorded.fill(0);
}

}  // namespace

void fit_extraction_profiles(int /*mode*/, int quiet, float initial_width, int& status) {
  ExtrFit& f = extrfit;
  f.quiet = quiet;
  FitRun run{quiet, initial_width, status};
  const int last = intervals.count;

  for (;;) {
    f.pause = 0;
    int first_entry = 1;
    bool repeat = false;
    const int resume = plotstate.fit_resume;
    if (resume < 0) {
      const int done = -resume;
      plotstate.fit_resume = 3;
      if (guirun.step_word == 1) {
        // "Cycle": the same entry once more, from cycle 2.
        guirun.step_word = 0;
        extrstate.optimise = 1;
        f.cycle_state = kConverging;
        if (peakfit.max_cycles > 1) {
          first_entry = done;
          repeat = true;
          f.repeat = 1;
        } else {
          first_entry = done + 1;  // nothing to repeat: go on as after its end
        }
      } else {
        first_entry = done + 1;
      }
      if (first_entry > last) {
        release_profile_table();
        end_extraction_stage(quiet, status);
        return;
      }
    } else {
      fresh_start();
      first_entry = prior_in_use() ? 2 : 1;
      if (restart_run()) first_entry = last;
    }
    show_progress("_", 0, 0);

    bool paused = false;
    for (int entry = first_entry; entry <= last; ++entry) {
      f.interval = entry;
      plotstate.interval_view = entry;
      if (!repeat) {
        if (!restart_run()) close_interval(f.saved.n);
        f.cycle_state = kConverging;
        const int s = extrctl.strategy;
        const bool reach = s == 3 || (s == 2 && entry <= 2) || (s == 1 && entry == 1);
        f.nfunc = s >= 1 && reach ? 4 : 1;
      }
      if (!function_loop(entry, repeat, run)) return;
      if (!repeat && entry >= 2 && f.nfunc == 4 && extrctl.strategy > 0) {
        restore_best_function();
        f.nfunc = 1;
        f.cycle_state = kFinalCycle;
        if (!function_loop(entry, false, run)) return;
      }
      repeat = false;
      f.repeat = 0;

      // Pause between entries.
      if (graphics_one() && quiet == 0) toggle_cycle_item(2);
      if (gui_active() && f.pause) {
        plotstate.fit_resume = -entry;
        if (entry != 1 && f.divergence_seen == 2 && graphics_one() && quiet == 0) toggle_cycle_item(1);
        clear_status_text();
        if (runstate.gfxwanted) gfx_progress_request(3, 0, 0, " ");
        wait_for_continue();
        if (guirun.stop_request == 1) return;
        paused = true;
        break;
      }
    }
    if (paused) continue;
    // The fit's profile table is not needed by the end of the stage.
    release_profile_table();
    end_extraction_stage(quiet, status);
    return;
  }
}

}  // namespace pulx
