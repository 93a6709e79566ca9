#include "fourier/fourier_routine.h"
#include "store/crystal_rules.h"

#include <cmath>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "fourier/bond_link_ranking.h"
#include "fourier/edm_blocks.h"
#include "fourier/emap_interpretation.h"
#include "fourier/emap_peak_search.h"
#include "fourier/fomlink.h"
#include "fourier/set_fit_values.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_directives.h"
#include "dspace/sdirect_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/fragment_atoms.h"
#include "labelling/cluster_recognition.h"
#include "fourier/map_search_setup.h"
#include "fourier/peak_density.h"
#include "fourier/reference_comparison.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "model/atom_labels.h"
#include "model/menu_stage.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"
#include "core/run_hooks.h"
#include "labelling/labelling_results.h"
#include "labelling/labelling_values.h"
#include "labelling/species_labelling.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

void banner(bool edm) {
  const std::string plus(78, '+');
  const std::string title = "  " + fixed_text(iounits.job_title, 80);
  listing_line("1" + plus);
  listing_blank();
  if (edm) {
    listing_line(" VELPDR.02 : EDM - Fourier routine        " + std::string(23, ' ') + "Release  02.01");
    listing_blank();
    listing_line(std::string(20, ' ') + "***  Electron Density Modification section  ***");
  } else {
    listing_line(" Pulvixan  : Fourier/Least-Squares routine" + std::string(23, ' ') + "Release  02.01");
    listing_blank();
    listing_line(std::string(20, ' ') + "***  fast fourier transform section   ***");
  }
  listing_blank();
  listing_line(" " + plus);
  listing_line(std::string(trimmed(title)));
  listing_line(" " + plus);
}

void close_scratch() {
  io::close_unit(map_section_unit());
  io::close_unit(transform_scratch_unit());
}

// The sets of phases list 16 holds (0 without the list).
int stored_phase_sets() {
  if (!store_entry(16).present()) return 0;
  std::vector<std::int32_t> a(400), b(400);
  int n = 0;
  if (load_phase_sets(a, b, n) != 0) return 0;
  return n;
}

// The random-partition trial of the extraction and the number of trials
// (the list-6 head words; the trial index is -1 without random trials).
int trial_index() { return extrinfohead.trial_words[0]; }
int trial_count() { return extrinfohead.trial_words[1]; }

}  // namespace

int fourier_trial_change() {
  int nref = 0;
  if (!store_entry(6).present()) return 0;
  if (open_extraction_info_list(nref) != 0) return -1;
  const int trial = trial_index(), trials = trial_count();
  if (!(trial > 0 && trial < trials)) return 0;
  // The rerun parks the rest of the job on the scratch unit of the map
  // sections: the stage's scratch files are closed first.
  close_scratch();
  return close_random_trial(trial, trials, nref);
}

namespace {

// 10. The bond-link evaluation of the set just interpreted.
int bond_link_evaluation() {
  const int set = mapgrid.set_number;
  if (jobflags.choiceflag != 0) {
    int status = 0;
    emap_chi_fit(set, setfom.stored_sets, status);
    if (status < 0) return status;
  }
  // With "tutt" the set is judged on the whole cell: the interpretation
  // below expands the peaks to every symmetry copy, and the figure counts
  // the fragments of the copies.  Without it the sets are judged on the
  // asymmetric unit: on the whole cell the copies of a wrong set's peaks
  // join into fragments that run through the cell, and the figure no longer
  // tells a wrong set from the right one.
  if (clusopts.whole_cell_request != 0) clusopts.whole_cell_request = 1;
  if (clusopts.whole_cell_request != 0 && fouropts.recycle_count == 0 && set > 0) {
    clusopts.whole_cell_request = 1000;
    listing_line(" fourie itutcefou,jrecyc,numset,itutce,ktutce " + ff::i(clusopts.whole_cell_request, 12) +
                 ff::i(fouropts.recycle_count, 12) + ff::i(set, 12) + ff::i(clusopts.whole_cell_mode, 12) +
                 ff::i(clusopts.whole_cell_list_present, 12));
  }
  save_fomlink_model();
  if (structure_listing(0) != 0) return -1;
  listing_blank();
  listing_line("               Set" + ff::i(set, 5));
  int nau = 0;
  const float fomcal = fomcal_value(nau);
  setfom.fomcal = fomcal;
  if (set == 1) setfom.stored_sets = stored_phase_sets();
  const FomLinkResult r = FOMLINK(3, fomcal, nau);
  float a = r.a, b = r.b;
  const float norm = fomcal > 0.0f ? fomcal : 1.0f;
  listing_line(" FOMTEST " + ff::f(a / norm, 14, 6));
  if (a >= fomcal) a = b = fomcal;
  const float value = a;
  listing_line("SET" + ff::i(set, 5));
  listing_line(" FOMTEST " + ff::f(value / norm, 14, 6));
  listing_blank();
  listing_line("  FOMLINK" + ff::f(a, 10, 2) + ff::f(b, 10, 2) + ff::f(value, 10, 2));
  listing_blank();
  listing_line("SET" + ff::i(set, 3) + ff::f(a, 8, 2) + ff::f(b, 8, 2) + ff::f(value, 8, 2) + ff::i(3, 3) + ff::i(r.q, 3) +
               ff::i(fomlinkwork.saved_count, 3));
  if (set == 1) {
    listing_blank();
    listing_line("  FOMCAL" + ff::f(fomcal, 15, 2));
  }
  const bool in_table = set >= 1 && set <= kBondLinkSets;
  if (in_table) {
    setfom.value[uz(set)] = value;
    setfom.peaks[uz(set)] = fomlinkwork.saved_count;
  }
  restore_fomlink_model();
  if (in_table) setfom.r_value[uz(set)] = link_model_r_value();
  if (in_table && set == setfom.stored_sets) {
    const bool labelling = labdist.label_switch == 1;
    rank_bond_link_sets(set, labelling, labelling ? best_chi_cycle() : 0);
    chicycle.cycle = 0;
  }
  if (set == 10 && trial_index() > 0 && trial_index() < trial_count()) return fourier_trial_change();
  return 0;
}

// The direct-space stage while a %sdirect command of the run imports a
// model.
int direct_space_entry() {
  if (sdirsw.import_model != 1 || !fourier_direct_space_hook()) return 0;
  int status = 0;
  fourier_direct_space_hook()(status);
  return status < 0 ? status : 0;
}

// 11-13. The recycling: step A (every peak scatters as the heaviest
// species, weighted by its height) and step B (species, coordinates and B
// refined by diagonal least squares), each of up to ten cycles; then the
// final interpretation of the kept model and the electron report.
int run_recycling(float& nau, bool negative_species) {
  int status = 0;
  reset_recycling();
  const int passes = (neutron_species() && negative_species) ? 2 : 1;
  int total = 0;
  for (int step = 1; step <= 2 && status >= 0; ++step) {
    if (total == fouropts.recycle_count) break;
    recycling.step = step;
    int stop = 0;
    if (restore_restraint_block() != 0) return -1;
    if (step == 2) {
      listing_blank();
      listing_blank();
      listing_line("         Minimum R-value in step A  = " + ff::f(100.0f * recycling.lowest_r, 7, 2) + "%" +
                   "  in cycle # " + ff::i(recycling.lowest_index, 2));
    }
    for (int c = 2; c <= 11 && stop == 0; ++c) {
      ++total;
      if (c == 11 || total == fouropts.recycle_count) stop = 1;
      for (int i = 1; i <= fouropts.peaks_kept; ++i) {
        atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
        atomlist.code[uz(i)] = 0;
      }
      for (int pass = 0; pass < passes; ++pass) {
        recycling_map_and_peaks(pass, c, stop, nau, status);
        if (status < 0) return status;
        if (stop > 0 || status != 0) break;
      }
      if (status == 0) {
        const int m = mapgrid.peak_count;
        peak_heights_from_sign(m);
        for (int i = 1; i <= m; ++i) atomlist.code[uz(i)] = 1;
        save_atom_model(m, 1);
        if (structure_listing(0) != 0) return -1;
        save_atom_model(m, 1);
      } else {
        ++stop;
        recycling.converged = total;
        status = 0;
      }
    }
  }
  if (status < 0) return status;
  if (fouropts.recycle_count != 20) {
    recycling.lowest_r = recycling.emap_r;
    fouropts.model_r = recycling.emap_r;
    fouropts.model_cycle = fouropts.recycle_count;
    save_atom_model(mapgrid.peak_count, 1);
    save_restraint_block();
    write_fourier_map_file();
  }
  if (final_interpretation() != 0) return -1;
  if (const int rc = direct_space_entry(); rc != 0) return rc;
  if (species.radiation_mode != 3) electron_report();
  int nn = mapgrid.peak_count;
  relabel_atom_range(1, nn);
  save_atom_model(nn, 1);
  return 0;
}

// The body; the caller closes the scratch units.
int run_stage() {
  // 1. Crystal data.
  if (store_entry(2).present() && load_symmetry_list() < 0) return -1;
  if (store_entry(3).present() && load_species_list() < 0) return -1;
  fouropts.model_r = 0.0f;
  // No whole-cell expansion carries over from an earlier command.
  end_whole_cell_mode();
  // 2. Scratch files: the map section file and the transform scratch file.
  int iostat = 0;
  if (open_sequential(map_section_unit(), "", 2048, kOpenScratch, kUnformatted, iostat) != 0) {
    listing_line(" *** error ***  open error on scratch file jrel, code =" + ff::i(iostat, 5) + ",  channel =" +
                 ff::i(map_section_unit(), 5));
    return -1;
  }
  if (open_sequential(transform_scratch_unit(), "", 2048, kOpenScratch, kUnformatted, iostat) != 0) {
    listing_line(" *** error ***  open error on scratch file ifour, code =" + ff::i(iostat, 5) + ",  channel =" +
                 ff::i(transform_scratch_unit(), 5));
    return -1;
  }
  // 3. The cell.
  if (!store_entry(1).present() || load_cell_list() < 0) {
    const std::string text = "No cell parameters supplied";
    msgarea.msg_text = fixed_text(text, 256);
    print_and_show_message("ERROR", text, msgarea.msg_error);
    return -1;
  }
  // 4. Map-search defaults, the map cell and the directives.
  fourier_defaults();
  setup_map_cell();
  map_search_setup();
  for (int i = 1; i <= fouropts.peaks_kept; ++i) {
    atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
    atomlist.code[uz(i)] = 0;
  }
  const FourierDirectiveResult d = read_fourier_directives();
  // 5. Bond-link mode: a set beyond those stored ends this trial's sets.
  if (d.status == 0 && d.figu != 0) {
    int nref = 0;
    if (store_entry(6).present() && open_extraction_info_list(nref) != 0) return -1;
    setfom.stored_sets = stored_phase_sets();
    const int set = mapgrid.set_number;
    if (setfom.stored_sets < set && (set > 9 || trial_index() != 1)) return fourier_trial_change();
  }
  // 6. Banner (the directive reader's failure is returned after it).
  banner(fouropts.edm_switch != 0);
  if (d.status != 0) return d.status;
  // "edmo": electron density modification runs on the chosen set in place
  // of the first map's interpretation; cluster recognition lists nothing
  // while it runs.
  edm_mode = fouropts.edm_switch != 0 ? 1 : 0;
  edmrun.stop_flag = 0;
  // 7. Default B: the overall B of the Wilson plot.
  {
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    if (open_reflection_list(nref, w20, w21, pt, value) != 0) return -1;
    const float b = word_to_real(reflhead.data_words[0]);
    fouropts.default_b = b > 0.0f ? b : 0.0f;
    for (int i = 1; i <= kFourierAtoms; ++i) set_biso(i, fouropts.default_b);
  }
  // "tutt" with a given set and no recycling: the first map's
  // interpretation is made on the whole cell.
  if (fouropts.recycle_count == 0 && clusopts.whole_cell_request == 1 && mapgrid.set_number >= 1)
    clusopts.whole_cell_request = 1000;
  // 8. Known atoms from a fragment file: they replace the first map.
  float nau = 0.0f;
  int status = 0;
  bool negative_species = false;
  for (int s = 0; s < species.n_species; ++s)
    if (species.scat_length[s] < 0.0f) negative_species = true;
  if (d.fragment_unit != 0) {
    if (fouropts.recycle_count == 1) fouropts.recycle_count = 0;
    int unit = d.fragment_unit;
    if (read_fragment_atoms(unit) != 0) return -1;
    const int nf = mapgrid.peak_count;
    if (fouropts.recycle_count == 0) {
      const int saved = jobopts.print_level;
      cluster_atom_count = nf;
      if (clusopts.whole_cell_request == 1) request_whole_cell();
      if (fourier_cluster_recognition(4, jobopts.print_level) != 0) return -1;
      if (jobopts.print_level == 0) jobopts.print_level = 2;
      const int rc = structure_listing(1);
      jobopts.print_level = saved;
      if (rc != 0) return rc;
      const int ns = species.n_species;
      for (int i = 1; i <= nf; ++i) {
        const int code = atomlist.code[uz(i)];
        peakspec[uz(i)] = code == 0 ? kNeglected : (ns - std::abs(code) / 100 + 1) * 100 + std::abs(code) % 100;
      }
      relabel_atom_range(1, nf);
      save_atom_model(nf, 1);
      return direct_space_entry();
    }
    return run_recycling(nau, negative_species);
  }
  // 9. The first map.  A set this random trial did not store is passed
  // over quietly.
  fouropts.model_cycle = 0;
  {
    const int set = mapgrid.set_number;
    if (set >= 1 && set < 1000 && trial_index() == 1) {
      const int stored = stored_phase_sets();
      if (stored < 10 && set > stored) return 0;
    }
  }
  fourier_map_and_peaks(0, 1, nau, status);
  if (status < 0) return status;
  if (edmrun.stop_flag == 1) return 0;
  if (neutron_species() && negative_species) {
    fourier_map_and_peaks(1, 1, nau, status);
    if (status < 0) return status;
  }
  const int n = mapgrid.peak_count;
  peak_heights_from_sign(n);
  for (int i = 1; i <= n; ++i) atomlist.code[uz(i)] = 1;
  fouropts.model_r = 0.0f;
  save_atom_model(n, 0);
  if (structure_listing(0) != 0) return -1;
  save_atom_model(n, 1);
  save_restraint_block();
  write_fourier_map_file();
  // The first map's peaks against a reference structure (nothing while
  // the reference switch is 0).
  compare_with_reference(0);
  if (d.figu != 0) {
    const int rc = bond_link_evaluation();
    if (rc != 0) return rc;
  }
  if (fouropts.recycle_count > 0) return run_recycling(nau, negative_species);
  // 14. End.
  relabel_atom_range(1, n);
  save_atom_model(n, 1);
  return 0;
}

}  // namespace

void fourier_routine(int& status) {
  status = run_stage();
  close_scratch();
  // The stages after this one interpret their own lists in the asymmetric
  // unit unless they ask for the whole cell themselves.
  end_whole_cell_mode();
  // "edmo" holds for its own %fourier command only: the listings of later
  // stages are not suppressed when EDM ended without its final table.
  edm_mode = 0;
}

std::function<void(int& status)>& fourier_direct_space_hook() {
  static std::function<void(int& status)> hook;
  return hook;
}

void register_fourier_stage() {
  // A new job starts with an empty bond-link table.
  add_init_state_hook([](int) {
    reset_setfom();
    reset_emapchi();
  });
  register_stage(kCmdFourier, [](StageArgs&, int& status) { fourier_routine(status); });
}

}  // namespace pulx
