#include "rietveld/refinement_strategy.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/gui_run.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "fourier/phase_error_distribution.h"
#include "fourier/reference_comparison.h"
#include "pattern/plot_state.h"
#include "pattern/rwp_graphic.h"
#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/le_bail.h"
#include "rietveld/least_squares_cycle.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_windows.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

RietStrategy rietstrategy;
void reset_rietstrategy() { rietstrategy = RietStrategy{}; }

namespace {

constexpr int kStepCycles = 50;

int phases() { return std::clamp(rietphase.n_phases, 0, kRietPhases); }

void clear_esds() {
  RietWork& w = rietwork;
  for (int k = 3; k <= 5; ++k)
    if (w.rn_par[static_cast<std::size_t>(k)].allocated())
      std::fill_n(w.rn_par[static_cast<std::size_t>(k)].data(), w.rn_par[static_cast<std::size_t>(k)].size(), 0.0f);
  for (int g = 1; g <= kRietGlobals; ++g) {
    rietphase.global_esd(g) = 0.0f;
    rietphase.global_shown_esd(g) = 0.0f;
    rietphase.global_old_esd(g) = 0.0f;
  }
  rietcnt.chi2_rises() = 0;
}

// The listing line of a step stopped by a singular matrix: which step,
// which parameter, and that the values of the last good cycle are kept.
void end_singular_step(int step, int cycle, int nref) {
  std::string name;
  const int j = rietcycle.singular_column;
  if (j >= 1 && j <= static_cast<int>(rietcycle.params.size())) {
    const auto& n = rietcycle.params[static_cast<std::size_t>(j - 1)].name;
    name = std::string(ff::rtrim(std::string_view(n.data(), n.size())));
  }
  listing_blank();
  listing_line(" Step" + ff::i(step, 3) + "/" + ff::i(rietctl.n_steps, 2) + " (" +
               std::string(ff::rtrim(rietstrategy.step_label)) + ") stopped in cycle" + ff::i(cycle, 3) +
               ": singular least-squares matrix" + (name.empty() ? std::string() : " at parameter " + name) +
               " of" + ff::i(nref, 4) + "; the parameters keep the values of the last good cycle");
}

void set_step_label(const std::string& label) {
  rietstrategy.step_label = ff::pad(label, 80);
  rietstrategy.status_step = ff::pad("Step refinement n. " + ff::i(rietctl.current_step, 3) + "/" + ff::i(rietctl.n_steps, 3), 100);
  rietstrategy.status_label = ff::pad(label, 120);
  // The graph's note box shows the step in force.
  rwpgraph.note1 = std::string(ff::rtrim(rietstrategy.status_step));
  rwpgraph.note2 = std::string(ff::rtrim(rietstrategy.status_label));
}

// The Rwp graph of a run: started at cycle 0 with the Rwp in force, then
// one point per cycle at the stage's cycle count (which the graph restarts
// at 1 after 1000).  Drawn only while the window's Rwp switch is on.
void start_rwp_graph(int& first, int notes) {
  first = rietctl.total_cycles + 1;
  int start = 0;
  rwp_graphic(rietagree.Rwp, start, first, notes, rietpar.n_cycles, guirun.rwp_graph != 0);
}

void add_rwp_point(int& first, int notes) {
  rwp_graphic(rietagree.Rwp, rietctl.total_cycles, first, notes, rietpar.n_cycles, guirun.rwp_graph != 0);
}

// The R(F) lines of print level 1 on the program's listing.
void print_rf_lines() {
  if (rietctl.print_level != 1) return;
  listing_blank();
  listing_line(ff::x(6) + "R(F) alpha1/alpha2");
  std::string line = ff::x(13);
  for (int p = 1; p <= std::min(phases(), 10); ++p) line += ff::f(rietagree.R_F(p), 8, 2) + ff::x(2);
  listing_line(line);
  if (rietagree.n_wavelengths == 2.0f) {
    std::string second = ff::x(13);
    for (int p = 1; p <= std::min(phases(), 10); ++p) second += ff::f(rietagree.R_F_2(p), 8, 2) + ff::x(2);
    listing_line(second);
  }
}

std::string gof_text() { return ff::f(rietagree.GoF, 8, 3); }

void set_profile_flags(int p, std::initializer_list<int> words) {
  for (int w : words) rietref.flag(profile_slot(w), p) = 1;
}

void set_cell_flags(int p) {
  for (int k = 1; k <= 6; ++k) rietref.flag(cell_slot(k), p) = rietphase.free_cell(k, p) != 0 ? 1 : 0;
}

}  // namespace

void set_profile_step_flags() {
  clear_refinement_flags();
  const int step = rietctl.current_step;
  static const char* const kLabels[10] = {"",
                                          "zero, background, scale",
                                          "scale,cell parameters",
                                          "scale,W,mixing,asymmetry",
                                          "zero,background,scale,cell parameters",
                                          "zero,background,scale,cell,profile",
                                          "scale,FWHM",
                                          "scale,background,profile",
                                          "zero,back.,scale,cell,profile",
                                          "all parameters"};
  const bool zero = step == 1 || step == 4 || step == 5 || step == 8 || step == 9;
  const bool background = zero || step == 7;
  const bool cell = step == 2 || step == 4 || step == 5 || step == 8 || step == 9;
  if (zero) rietglob.refine_zero = 1;
  if (background) rietglob.refine_background = 1;
  for (int p = 1; p <= phases(); ++p) {
    if (step >= 1 && step <= 9) rietref.flag(profile_slot(kScale), p) = 1;
    if (cell) set_cell_flags(p);
    switch (step) {
      case 3: set_profile_flags(p, {kWidthW, kM0, kAsym}); break;
      case 5: set_profile_flags(p, {kWidthW, kM0, kAsym}); break;
      case 6: set_profile_flags(p, {kWidthW, kWidthV, kWidthU}); break;
      case 7: set_profile_flags(p, {kM0, kM1, kM2, kAsym}); break;
      case 8: set_profile_flags(p, {kM0, kAsym, kWidthW, kWidthV, kWidthU}); break;
      case 9: set_profile_flags(p, {kM0, kM1, kM2, kWidthW, kWidthV, kWidthU, kAsym, kScale}); break;
      default: break;
    }
    // A Gaussian or Lorentzian has no shape words; a Lorentzian no U.
    const int code = rietglob.profile_code(p);
    if (code == kRietGaussian || code == kRietLorentzian)
      for (int w : {kM0, kM1, kM2}) rietref.flag(profile_slot(w), p) = 0;
    if (code == kRietLorentzian) rietref.flag(profile_slot(kWidthU), p) = 0;
  }
  // A Chebyshev background is never refined by the strategy.
  if (rietglob.background_type == 2) rietglob.refine_background = 0;
  set_step_label(step >= 1 && step <= 9 ? kLabels[step] : "");
  for (int k = 1; k <= 10; ++k) rietpar.damping(k) = rietphase.step_damping(k);
}

void plan_structure_steps() {
  RietStrategy& s = rietstrategy;
  const int n = rietcnt.natoms(1);
  std::vector<float> keys(static_cast<std::size_t>(std::max(n, 1)));
  std::vector<int> atoms(static_cast<std::size_t>(std::max(n, 1)));
  for (int a = 1; a <= n; ++a) {
    keys[static_cast<std::size_t>(a - 1)] = static_cast<float>(std::abs(rietphase.atom_code(a, 1)) / 100);
    atoms[static_cast<std::size_t>(a - 1)] = a;
  }
  if (n > 1) sort_reals_paired(-1, keys.data(), 1, n, atoms.data());
  s.sorted_atoms.assign(atoms.begin(), atoms.begin() + n);
  s.group_size.clear();
  s.group_species.clear();
  for (int j = 0; j < n; ++j) {
    const int sp = static_cast<int>(keys[static_cast<std::size_t>(j)]);
    if (s.group_species.empty() || s.group_species.back() != sp) {
      s.group_species.push_back(sp);
      s.group_size.push_back(0);
    }
    ++s.group_size.back();
  }
  // At most 8 species: 27 steps.
  const int g = std::min(static_cast<int>(s.group_species.size()), 9);
  s.n_groups = g;
  s.step_code.fill(0);
  int k = 0;
  for (int j = 1; j <= g; ++j) s.step_code[static_cast<std::size_t>(++k)] = 1;
  s.step_code[static_cast<std::size_t>(++k)] = 4;
  for (int j = 1; j <= g; ++j) s.step_code[static_cast<std::size_t>(++k)] = 2;
  s.step_code[static_cast<std::size_t>(++k)] = 6;
  for (int j = 1; j <= g; ++j) s.step_code[static_cast<std::size_t>(++k)] = 3;
  s.step_code[static_cast<std::size_t>(++k)] = 5;
  rietctl.n_steps = 3 * g + 3;
  s.group_counter = 0;
}

void set_structure_step_flags() {
  RietStrategy& s = rietstrategy;
  clear_refinement_flags();
  const int step = rietctl.current_step;
  if (step == 1) s.group_counter = 0;
  const int code = step >= 1 && step <= 30 ? s.step_code[static_cast<std::size_t>(step)] : 0;
  auto flag_atom = [&](int a, bool xyz, bool b) {
    for (int p = 1; p <= phases(); ++p) {
      if (a > rietcnt.natoms(p)) continue;
      if (xyz)
        for (int m = kAtomX; m <= kAtomZ; ++m) rietref.flag(atom_slot(a, m), p) = 1;
      if (b) rietref.flag(atom_slot(a, kAtomB), p) = 1;
    }
  };
  std::string label;
  if (code >= 1 && code <= 3) {
    const int k = ++s.group_counter;  // 1-based group
    const bool xyz = code == 1 || code == 3, b = code == 2 || code == 3;
    if (k >= 1 && k <= s.n_groups) {
      int first = 0;
      for (int j = 1; j < k; ++j) first += s.group_size[static_cast<std::size_t>(j - 1)];
      for (int j = 0; j < s.group_size[static_cast<std::size_t>(k - 1)]; ++j)
        flag_atom(s.sorted_atoms[static_cast<std::size_t>(first + j)], xyz, b);
      const int sp = s.group_species[static_cast<std::size_t>(k - 1)];
      const std::string symbol = sp >= 1 && sp <= kMaxSpecies ? rietphase.species[0].symbol(sp - 1) : "";
      label = std::string(code == 1 ? "Refine x,y,z for " : code == 2 ? "Refine B for " : "Refine x,y,z,B for ") + symbol;
    }
    if (s.group_counter >= s.n_groups) s.group_counter = 0;
  } else if (code >= 4 && code <= 6) {
    const bool xyz = code == 4 || code == 5, b = code == 5 || code == 6;
    for (int p = 1; p <= phases(); ++p)
      for (int a = 1; a <= rietcnt.natoms(p); ++a) {
        if (xyz)
          for (int m = kAtomX; m <= kAtomZ; ++m) rietref.flag(atom_slot(a, m), p) = 1;
        if (b) rietref.flag(atom_slot(a, kAtomB), p) = 1;
      }
    label = code == 4 ? "Refine x,y,z" : code == 5 ? "Refine x,y,z,B" : "Refine B";
  }
  rietpar.damping(3) = rietphase.step_damping(3);
  rietpar.damping(4) = rietphase.step_damping(4);
  set_step_label(label);
  int count = 0;
  count_atom_parameters(count);
}

void refresh_pattern_plot(int cycle) {
  if (runstate.guiactive != 1) return;
  const int every = std::max(1, rietprof.redraw_cycles);
  if (cycle % every != 0 && cycle != rietpar.n_cycles) return;
  build_reflection_markers();
  if (plothooks.draw) plothooks.draw();
}

void automatic_refinement(int& status) {
  status = 0;
  RietStrategy& s = rietstrategy;
  // 1-2. Fifty cycles a step; the e.s.d.s cleared; the damping factors.
  rietpar.n_cycles = kStepCycles;
  clear_esds();
  if (rietopts.ls_method != 1) {
    for (int k = 1; k <= 10; ++k) rietphase.step_damping(k) = rietpar.damping(k) = 1.0f;
  } else {
    for (int k = 1; k <= 10; ++k) rietphase.step_damping(k) = k == 2 ? 0.01f : 0.1f;
  }
  // 3. The strategy and the derivative extents.
  const bool profile = rietpar.auto_profile == 1;
  rietagree.profile_extent = rietglob.n_profile;
  if (profile) {
    rietctl.n_steps = 9;
    rietagree.struct_refl = 1;
    rietagree.struct_atoms = 1;
  } else {
    compare_with_reference(1);
    plan_structure_steps();
    rietagree.struct_refl = rietagree.extr_refl;
    rietagree.struct_atoms = rietagree.model_atoms;
  }
  // 4-5.
  show_progress("Starting refinement", 0, 0);
  alloc_gesref(1);
  int rwp_first = 1;
  start_rwp_graph(rwp_first, 1);
  structure_r_values();
  print_rf_lines();
  // 6. The steps.
  int last_count = -1;
  int k10 = 0;
  bool stopped = false;
  for (int step = 1; step <= rietctl.n_steps && !stopped; ++step) {
    rietctl.current_step = step;
    adapt_profile_windows(1, 3);
    if (profile)
      set_profile_step_flags();
    else
      set_structure_step_flags();
    int converged = 0, nref = 0;
    count_refined_parameters(nref);
    last_count = nref;
    RietStrategy::StepRecord record{std::string(ff::rtrim(s.step_label)), nref, 0, 0};
    if (nref == 0) {
      s.steps.push_back(record);
      continue;
    }
    alloc_refmatrix(nref, 1);
    name_refined_parameters(nref);
    compute_profiles(nref);
    rietcycle.lambda = 0.001;
    for (int cycle = 1; cycle <= rietpar.n_cycles; ++cycle) {
      ++rietctl.total_cycles;
      ++record.cycles;
      if (s.before_cycle) s.before_cycle(step, cycle);
      int st = 0;
      least_squares_cycle(cycle, rietpar.n_cycles, nref, converged, st);
      if (st < 0 && rietcycle.singular) {
        // The step cannot go on: its parameters keep the values of the last
        // good cycle, the step ends and the strategy goes on with the next.
        end_singular_step(step, cycle, nref);
        record.status = st;
        ++s.singular_steps;
        break;
      }
      if (st < 0) {
        status = st;
        record.status = st;
        break;
      }
      ++s.refined_cycles;
      add_rwp_point(rwp_first, 1);
      k10 = k10 % 10 + 1;
      show_progress("Rp = " + ff::f(rietagree.Rp, 8, 2) + " - Rwp = " + ff::f(rietagree.Rwp, 8, 2) + "        Cycle # " +
                        ff::i(rietctl.total_cycles, 4),
                    k10, 10);
      if (runstate.guiactive == 1 && (rietctl.total_cycles % std::max(1, rietprof.redraw_cycles) == 0 ||
                                      rietctl.total_cycles == rietpar.n_cycles))
        refresh_pattern_plot(rietpar.n_cycles);
      if (converged > 0) break;
      int left = 0;
      count_refined_parameters(left);
      last_count = left;
      if (left == 0) break;
      if (stop_requested() != 0) {
        stopped = true;
        break;
      }
    }
    alloc_refmatrix(0, 0);
    s.steps.push_back(record);
  }
  // 7-9.
  refresh_pattern_plot(rietpar.n_cycles);
  show_progress("", 0, -1);
  s.converged_at_end = last_count == 0;
  print_and_show_message("Rietveld Refinement",
                         std::string("Automatic Refinement completed.\n") +
                             (s.converged_at_end ? "Convergence reached, GoF = " : "Convergence NOT reached, GoF = ") +
                             gof_text(),
                         msgarea.msg_warning);
  alloc_gesref(2);
  clear_refinement_flags();
}

void user_refinement(int& status) {
  status = 0;
  RietStrategy& s = rietstrategy;
  // 1.
  clear_esds();
  rietagree.struct_refl = rietagree.extr_refl;
  rietagree.struct_atoms = rietagree.model_atoms;
  alloc_gesref(1);
  structure_r_values();
  print_rf_lines();
  adapt_profile_windows(1, 3);
  // 2.
  const int ncyc = std::max(1, rietpar.n_cycles);
  int converged = 0, nref = 0;
  show_progress("Starting refinement", 0, 0);
  count_refined_parameters(nref);
  alloc_refmatrix(nref, 1);
  name_refined_parameters(nref);
  compute_profiles(nref);
  rietcycle.lambda = 0.001;
  int rwp_first = 1;
  start_rwp_graph(rwp_first, 0);
  RietStrategy::StepRecord record{"user cycles", nref, 0, 0};
  // 3-5. Batches of cycles until convergence, a failure or a No.
  for (;;) {
    int done = 0, left = nref;
    bool stopped = false;
    for (int cycle = 1; cycle <= ncyc; ++cycle) {
      ++rietctl.total_cycles;
      ++record.cycles;
      if (s.before_cycle) s.before_cycle(0, cycle);
      least_squares_cycle(cycle, ncyc, nref, converged, status);
      if (status < 0) break;
      add_rwp_point(rwp_first, 0);
      ++done;
      show_progress(" Rp = " + ff::f(rietagree.Rp, 8, 2) + " - Rwp = " + ff::f(rietagree.Rwp, 8, 2) + "       Cycle # " +
                        ff::i(rietctl.total_cycles, 4),
                    done, ncyc);
      refresh_pattern_plot(cycle);
      if (converged > 0) break;
      count_refined_parameters(left);
      if (left == 0) break;
      if (stop_requested() != 0) {
        stopped = true;
        break;
      }
    }
    if (status < 0 || stopped) break;
    if (done < ncyc) refresh_pattern_plot(ncyc);
    if (left == 0) {
      s.converged_at_end = true;
      print_and_show_message("Rietveld Refinement", "User refinement completed.\nConvergence reached. GoF = " + gof_text(),
                             msgarea.msg_warning);
      break;
    }
    s.converged_at_end = false;
    int answer = kAnswerNo;
    print_and_show_message("Rietveld Refinement",
                           " Convergence NOT reached. GoF = " + gof_text() + "\n Do you want to continue?",
                           msgarea.msg_yesno_yes, answer);
    if (answer != kContinueYes) break;
    converged = 0;
  }
  record.status = status;
  s.steps.push_back(record);
  // 6.
  show_progress("", 0, -1);
  alloc_gesref(2);
  alloc_refmatrix(0, 0);
}

}  // namespace pulx
