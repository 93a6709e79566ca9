#include "rietveld/rietveld_stage.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/gui_run.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_directives.h"
#include "fourier/map_search_setup.h"
#include "fourier/reference_comparison.h"
#include "model/display_model.h"
#include "model/new_peaks.h"
#include "model/structure_model.h"
#include "pattern/plot_state.h"
#include "pattern/rwp_graphic.h"
#include "rietveld/background_curve.h"
#include "rietveld/convergence.h"
#include "rietveld/le_bail.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/point_weights.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/refinement_strategy.h"
#include "rietveld/restraints.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/window_service.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/disc_routines.h"
#include "store/symblock.h"

namespace pulx {

RietSession rietsession;
void reset_rietsession() { rietsession = RietSession{}; }

namespace {

bool gui_active() { return runstate.guiactive == 1; }

void banner() {
  const int unit = rietctl.listing_unit;
  for (int k = 0; k < 3; ++k) write_riet_line(unit, "");
  const std::string rule = " " + std::string(78, '+');
  write_riet_line(unit, rule);
  write_riet_line(unit, "");
  write_riet_line(unit, "");
  write_riet_line(unit, " Pulvixan:   Rietveld routine        " + std::string(26, ' ') + "Release   1.0 ");
  write_riet_line(unit, "");
  write_riet_line(unit, "");
  write_riet_line(unit, std::string(20, ' ') + ff::pad(iounits.job_title, kTitleLength));
  write_riet_line(unit, rule);
  write_riet_line(unit, "");
  write_riet_line(unit, "");
}

std::string rp_rwp_text() { return " Rp = " + ff::f(rietagree.Rp, 8, 2) + " Rwp = " + ff::f(rietagree.Rwp, 8, 2); }

// The pattern again after the window's changes, and the box that says so.
void recompute_after_user_changes() {
  recompute_pattern();
  refresh_pattern_plot(0);
  show_progress(rp_rwp_text(), 0, -1);
  print_and_show_message("WARNING",
                         "User Modification applied. Rp = " + ff::f(rietagree.Rp, 8, 3) + " Rwp = " +
                             ff::f(rietagree.Rwp, 8, 3),
                         msgarea.msg_warning);
}

// The label list of the window: phase 1's atom labels, then the space group.
void window_labels() {
  const int n = std::clamp(rietcnt.natoms(1), 0, kGuiTextEntries - 1);
  for (int a = 1; a <= n; ++a) {
    const AtomLabel& l = atomlabels[static_cast<std::size_t>(a)];
    std::string label(ff::rtrim(std::string_view(l.data(), l.size())));
    guitext.entry[static_cast<std::size_t>(a)] = ff::pad(label + "@", 60);
  }
  guitext.entry[static_cast<std::size_t>(n + 1)] =
      ff::pad(std::string(std::string_view(symblock.sg_symbol, 16)) + "@", 60);
}

// The model snapshot of a batch run: every atom of the atom list whose
// species (code / 100, the sign of a flagged atom ignored) is not 0, in the
// order of the list; the unassigned peaks are left out wherever they stand
// (the final list of %fourier is in height order, so a peak may come
// before atoms), and the listing says how many.  Bonds follow their atoms;
// a bond to a peak left out goes with it.  An empty list leaves the
// snapshot as the store holds it.  An atom list left empty by the stage
// before is read again from the snapshot, else from list 15.
void snapshot_batch_model() {
  if (natom() < 1) {
    int m = 0, bonds = 0;
    if (modelsnap.first_length > 0) {
      if (restore_atom_model(m, 1, bonds) == 0) natom() = m;
    } else if (store_entry(15).present() && load_coordinates_list(m, 1, bonds) == 0) {
      natom() = m;
    }
  }
  const int total = std::min(natom(), kMaxAtoms);
  std::vector<int> new_of(static_cast<std::size_t>(total + 1), 0);  // old atom -> new position, 0 left out
  int n = 0;
  for (int a = 1; a <= total; ++a) {
    const std::size_t from = static_cast<std::size_t>(a);
    if (std::abs(atomlist.code[from]) / 100 == 0) continue;
    new_of[from] = ++n;
    if (n == a) continue;
    const std::size_t to = static_cast<std::size_t>(n);
    atomlist.coord[to] = atomlist.coord[from];
    atomlist.code[to] = atomlist.code[from];
    atomlist.serial[to] = atomlist.serial[from];
    atomlist.disp[to] = atomlist.disp[from];
    atomlabels[to] = atomlabels[from];
  }
  if (n < 1) return;
  if (n < total && bondlist.count > 0) {
    std::vector<std::array<std::int32_t, 3>> kept;
    const std::size_t held = std::min(bondlist.bonds.size(), static_cast<std::size_t>(bondlist.count));
    for (std::size_t k = 0; k < held; ++k) {
      const auto& b = bondlist.bonds[k];
      if (b[0] < 1 || b[0] > total || b[1] < 1 || b[1] > total) continue;
      const int i = new_of[static_cast<std::size_t>(b[0])], j = new_of[static_cast<std::size_t>(b[1])];
      if (i > 0 && j > 0) kept.push_back({i, j, b[2]});
    }
    bondlist.bonds = kept;
    bondlist.count = static_cast<std::int32_t>(kept.size());
  }
  if (n < total)
    listing_line(ff::i(total - n, 5) + " peaks without a species left out of the Rietveld model;" + ff::i(n, 5) +
                 " atoms refined");
  natom() = n;
  save_atom_model(n, 1);
}

// Atoms of one general position in the cell: the operators, the inversion
// and the lattice points.
double general_multiplicity() {
  return (symblock.centric + 1.0) * std::max(1, static_cast<int>(symblock.n_sym)) *
         std::max(1.0f, symblock.lattice_points);
}

// The model against the cell content, before the refinement starts: per
// species the atoms per cell the model holds (site factor x occupancy x
// the general multiplicity, summed) beside the content of %data; a species
// with more than the content allows is named.
void check_model_against_cell_content() {
  const int n = rietcnt.natoms(1);
  if (n < 1 || rietprof.le_bail(1) != 0) return;
  const Species& sp = rietphase.species[0];
  std::array<double, kMaxSpecies + 1> held{};
  for (int a = 1; a <= n; ++a) {
    const int s = std::abs(rietphase.atom_code(a, 1)) / 100;
    if (s < 1 || s > kMaxSpecies) continue;
    held[static_cast<std::size_t>(s)] +=
        static_cast<double>(rietphase.site_factor(a, 1)) * rietprof.atom_par(kAtomOcc, a, 1) * general_multiplicity();
  }
  for (int s = 1; s <= std::min(sp.n_species, kMaxSpecies); ++s) {
    const int content = sp.n_in_cell[s - 1];
    if (content < 1 || held[static_cast<std::size_t>(s)] <= content + 0.01) continue;
    listing_line(" Warning: the model holds" + ff::f(held[static_cast<std::size_t>(s)], 8, 2) + " atoms of " +
                 sp.symbol(s - 1) + " per cell, more than the cell content allows (" + ff::i(content, 5) + ")");
  }
}

// At the end: every atom whose B leaves 0 to 15 A^2 or whose occupancy
// leaves 0 to 1 is named.
void warn_atom_limits() {
  for (int a = 1; a <= rietcnt.natoms(1) && a <= kMaxAtoms; ++a) {
    std::string label;
    for (char c : atomlabels[static_cast<std::size_t>(a)])
      if (c != '\0' && c != ' ') label += c;
    const float b = rietprof.atom_par(kAtomB, a, 1), occ = rietprof.atom_par(kAtomOcc, a, 1);
    if (!(b >= 0.0f && b <= 15.0f))
      listing_line(" Warning: the B of " + label + " (" + ff::f(b, 8, 2) + " A^2) lies outside 0 to 15 A^2");
    if (!(occ >= 0.0f && occ <= 1.0f))
      listing_line(" Warning: the occupancy of " + label + " (" + ff::f(occ, 8, 4) + ") lies outside 0 to 1");
  }
}

// The e.s.d.s shown for the phase slots and the global values.
struct EsdCopy {
  std::vector<float> slots;
  std::array<float, kRietGlobals + 1> globals{};
};

EsdCopy copy_esds() {
  EsdCopy c;
  const auto& a = rietwork.rn_par[5];
  if (a.allocated()) c.slots.assign(a.data(), a.data() + a.size());
  for (int k = 1; k <= kRietGlobals; ++k) c.globals[static_cast<std::size_t>(k)] = rietphase.global_shown_esd(k);
  return c;
}

void keep_esds_not_refined(const EsdCopy& c) {
  auto& a = rietwork.rn_par[5];
  if (a.allocated() && c.slots.size() == a.size()) {
    float* e = a.data();
    for (std::size_t k = 0; k < c.slots.size(); ++k)
      if (!(e[k] > 0.0f) && c.slots[k] > 0.0f) e[k] = c.slots[k];
  }
  for (int k = 1; k <= kRietGlobals; ++k) {
    float& e = rietphase.global_shown_esd(k);
    if (!(e > 0.0f) && c.globals[static_cast<std::size_t>(k)] > 0.0f) e = c.globals[static_cast<std::size_t>(k)];
  }
}

// The refined cell's e.s.d.s for the structure files of the job (none
// when the cell was not refined).
void hand_over_cell_esds() {
  cellesd = CellEsd{};
  const auto& a = rietwork.rn_par[5];
  if (!a.allocated() || a.extent(2) < 1) return;
  for (int k = 1; k <= 6; ++k) {
    const float e = parshownesd(cell_slot(k), 1);
    cellesd.esd[static_cast<std::size_t>(k - 1)] = e > 0.0f && std::isfinite(e) ? e : 0.0f;
    if (cellesd.esd[static_cast<std::size_t>(k - 1)] > 0.0f) cellesd.set = 1;
  }
}

// With the display: the whole Rietveld pattern in the drawing area, every
// curve shown (observed, computed, background, difference, axis,
// reflections and background points).
void show_rietveld_pattern() {
  if (!gui_active() || rietphase.npts < 1) return;
  PlotState& p = plotstate;
  p.shown_first_point = 1;
  p.shown_last_point = rietphase.npts;
  p.tth_first = rietphase.first_tth;
  p.tth_last = rietphase.last_tth;
  p.interval_view = 200;
  p.frozen_scale = 0;
  p.stage = 101;
  guirun.plot_stage = 101;
  p.show_observed = p.show_computed = p.show_background = p.show_difference = 1;
  p.show_axis = p.show_reflections = p.show_bkg_points = 1;
  build_reflection_markers();
  gfx_clear();
  draw_pattern();
}

}  // namespace

void rietveld_starting_values(int& status) {
  status = 0;
  cellesd = CellEsd{};
  clear_kernel_fault();
  // 2. The model: the viewer's when it shows one; a job whose viewer holds
  // no model (a display job that starts at %rietveld) takes the stored
  // model as a batch run does, rather than committing an empty one.
  if (gui_active() && dispmodel.nmodel > 0)
    commit_structure_model(0);
  else
    snapshot_batch_model();
  // 3.
  rietglob.background_mode = 0;
  rietctl.total_cycles = 0;
  // 4. The atoms of the first species expected per asymmetric unit.
  mapsearch.expected_atoms = static_cast<float>(species.n_in_cell[0] / general_multiplicity());
  // 5. The phases, their reflections and the weights.
  set_starting_values(status);
  if (status < 0) return;
  load_first_phase(status);
  if (status < 0) return;
  if (rietprof.le_bail(1) == 0 && rietcnt.natoms(1) < 1) {
    report_error("No coordinates in direct access file");
    status = -1;
    return;
  }
  check_model_against_cell_content();
  alloc_rietnew(1);
  load_phase_reflections(status);
  if (status < 0) return;
  setup_phase_reflections();
  set_point_weights();
  // 6. The starting pattern.
  if (rietctl.params_saved == 0) {
    starting_profile_from_first_reflection();
    init_background();
    if (store_rietveld_list(1) != 0) {
      status = -1;
      return;
    }
    setup_phase_reflections();
    scale_to_observed();
  } else {
    if (rietprof.le_bail(1) == 1) {
      for (int i = 1; i <= rietphase.nrefl(1); ++i) phrefl(i, 1, 1) = phfobs(i, 1, 1);
      relative_intensities(1);
    }
    recompute_pattern();
  }
  // 7. The starting agreement.
  listing_line("      STARTING VALUES ");
  const int unit = rietctl.listing_unit;
  print_agreement_lines(unit, false);
  if (rietprof.le_bail(1) == 0) {
    structure_r_values();
    write_riet_line(unit, ff::x(2) + " RF =" + ff::f(rietagree.R_F(1), 8, 3) + "   RB  =" + ff::f(rietagree.R_Bragg(1), 8, 3));
    write_riet_line(unit, "");
  }
  // 8.
  show_progress(rp_rwp_text(), 0, -1);
  // 9. Sites, restraints, previous values; nothing flagged.
  prepare_phases();
  clear_refinement_flags();
  // 10.
  guirun.rietveld_mode = 1;
  show_rietveld_pattern();
  // 11.
  fourier_defaults();
  setup_map_cell();
  map_search_setup();
  rietpar.crystal_system = symblock.crystal_system;
}

void rietveld_controller(int& status) {
  status = 0;
  // 1-2. The window's changes.
  int modified = 0;
  apply_user_changes(modified, status);
  if (status < 0) return;
  if (modified > 0) recompute_after_user_changes();
  // 3.
  const int unit = rietctl.listing_unit;
  write_riet_line(unit, "");
  write_riet_line(unit, "");
  write_riet_line(unit, ff::x(5) + " Weighting scheme in Rietveld Refinement # " + ff::i(rietpar.weight_scheme, 2));
  write_riet_line(unit, "");
  write_riet_line(unit, "");
  write_riet_line(unit, "");
  write_riet_line(unit, ff::x(5) + " Convergence criterium - eps = " + ff::f(rietpar.conv_eps, 5, 3));
  write_riet_line(unit, "");
  // 4.
  rietctl.auto_mode = rietpar.auto_profile + rietpar.auto_structure;
  rietstrategy.singular_steps = rietstrategy.refined_cycles = 0;
  int& n = rietsession.n_user_atoms;
  if (rietctl.auto_mode == 0) {
    // 5. The user's flags.
    count_atom_parameters(n);
    if (n > 0) {
      rietagree.struct_refl = rietagree.extr_refl;
      rietagree.struct_atoms = rietagree.model_atoms;
    }
    rietagree.profile_extent = rietglob.n_profile;
    int flagged = 0;
    count_flagged_parameters(flagged);
    if (flagged != 0) {
      user_refinement(status);
    } else if (modified == 0) {
      print_and_show_message("ERROR", "User Refinement Stage. Please set the strategy before going on !",
                             msgarea.msg_error);
    }
  } else if (rietctl.auto_mode == 1) {
    // 6.
    automatic_refinement(status);
  } else {
    // 7. The profile strategy, then the structure strategy.
    // A parameter the structure strategy does not refine (the cell, the
    // profile) keeps the e.s.d. of its last cycle in the profile strategy.
    int first = 0, second = 0;
    rietpar.auto_structure = 0;
    automatic_refinement(first);
    const EsdCopy kept = copy_esds();
    rietpar.auto_structure = 1;
    rietpar.auto_profile = 0;
    automatic_refinement(second);
    keep_esds_not_refined(kept);
    rietpar.auto_profile = 1;
    status = std::min(first, second);
  }
  // Every automatic step met a singular matrix: nothing could be refined.
  if (status >= 0 && rietstrategy.singular_steps > 0 && rietstrategy.refined_cycles == 0) {
    listing_line(" Nothing could be refined: every step of the strategy met a singular least-squares matrix");
    status = -1;
  }
  // 8-9.
  if (n > 0 || rietpar.auto_structure == 1) compare_with_reference(1);
  if (status >= 0) save_previous_parameters();
}

void rietveld_go() {
  int status = 0;
  rietveld_controller(status);
  // With the window's Rwp switch off the graph counts as not shown: the
  // next graph opens its window anew.
  if (guirun.rwp_graph == 0) rwpgraph.window_open = 0;
}

void store_rietveld_results(int& status) {
  status = 0;
  if (kernel_fault_noted()) {
    // Parameters a kernel could not use are not kept: the stored ones stay.
    report_error("The Rietveld refinement met a value it cannot use: " + kernel_fault_text() +
                 ".  The refined parameters are not stored.");
    status = -1;
    return;
  }
  rietctl.params_saved = 1;
  const int nph = std::clamp(rietphase.n_phases, 1, kRietPhases);
  for (int p = 1; p <= nph; ++p) {
    if (store_rietveld_list(p) != 0) status = -1;
    if (rietcnt.natoms(p) > 0) {
      int st = 0;
      save_phase_atoms(p, st);
      if (st < 0 || store_coordinates_list(rietcnt.natoms(p), 1) != 0) status = -1;
      if (restrlist.count + rietcons.n_groups > 0 && store_restraint_list() != 0) status = -1;
    }
  }
  int st = 0;
  store_phase_cells(st);
  if (st < 0) status = -1;
  store_refined_reflections(st);
  if (st < 0) status = -1;
  print_final_rietveld_parameters(rietctl.listing_unit);
  warn_atom_limits();
  hand_over_cell_esds();
}

void release_rietveld_arrays() {
  alloc_refmatrix(0, 0);
  alloc_gesref(2);
  alloc_rietnew(2);
  alloc_riet_conteggi(2);
  guirun.rietveld_mode = 0;
  close_rwp_graphic();
}

void end_rietveld_session() {
  int answer = rietsession.save_answer;
  if (kernel_fault_noted()) {
    // Nothing to save: the refusal is the stage's error.
    int status = 0;
    store_rietveld_results(status);
  } else {
    print_and_show_message("WARNING", "Do you want to save parameters?", msgarea.msg_yesno_yes, answer);
  }
  if (answer == 1 && !kernel_fault_noted()) {
    int modified = 0, status = 0;
    apply_user_changes(modified, status);
    if (status >= 0 && modified > 0) recompute_after_user_changes();
    store_rietveld_results(status);
  }
  release_rietveld_arrays();
  alloc_grafica_pattern(2);
  load_structure_model(1);
  show_progress(" ", 0, -1);
}

void rietveld_routine(int& status) {
  status = 0;
  // 1. The banner; the stage takes no directives.
  banner();
  const std::vector<std::string> lines = take_stage_directives();
  for (const std::string& l : lines) {
    if (trimmed(l).empty()) continue;
    report_error(" wrong directive on following line:\n" + std::string(trimmed(l)));
    status = -1;
    return;
  }
  // 2. The starting values.
  rietveld_starting_values(status);
  if (status != 0) {
    release_rietveld_arrays();
    return;
  }
  if (gui_active()) {
    // 4. The window's labels, then the window: it runs until it is closed,
    // and its close ends the stage (end_rietveld_session), so the job goes
    // on only after the user has finished.  A build without the window
    // refines as in batch.
    window_labels();
    if (open_rietveld_window(std::clamp(rietcnt.natoms(1), 0, kGuiTextEntries - 2))) return;
    listing_line(" The Rietveld window is not available in this build: the automatic strategies run as in batch");
  }
  // 3. The automatic profile and structure strategies, line-search least
  // squares, every parameter printed; the results kept.
  rietopts.ls_method = 3;
  rietopts.print_all_parameters = 1;
  rietpar.auto_profile = 1;
  rietpar.auto_structure = 1;
  rietveld_controller(status);
  int stored = 0;
  store_rietveld_results(stored);
  release_rietveld_arrays();
  if (status >= 0 && stored < 0) status = -1;
}

void register_rietveld_stage() {
  register_stage(kCmdRietveld, [](StageArgs&, int& status) { rietveld_routine(status); });
}

}  // namespace pulx
