#include "dspace/search/sdirect_stage.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_timer.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "core/stage_table.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/sdirect_directives.h"
#include "dspace/search/search_stage_support.h"
#include "dspace/search/simulated_annealing.h"
#include "fourier/fourier_routine.h"
#include "fourier/fragment_atoms.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/menu_stage.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/words.h"

namespace pulx {

namespace {

constexpr float kFitFraction = 0.8f;
constexpr int kClearedEntries = 300;  // the peaks kept by the map search
constexpr float kLeastB = 0.5f;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

std::vector<std::string> import_lines;

// What every return after the fit data were loaded puts right: the arrays
// and the full point count (release_fit_data restores `npoints`).
struct StageExit {
  bool arrays = false;
  ~StageExit() {
    if (arrays) release_search_arrays();
    CPUTIME();
  }
};

void banner() {
  for (int k = 0; k < 3; ++k) listing_blank();
  const char first = jobcards.ipos == 1 ? static_cast<char>('0' + runstate.bannerdigit % 10) : ' ';
  listing_line(std::string(1, first) + std::string(78, '+'));
  listing_blank();
  listing_line(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01");
  listing_blank();
  listing_line(std::string(20, ' ') + ff::pad(iounits.job_title, 80));
  listing_line(" " + std::string(78, '+'));
  listing_blank();
}

// Species words and B values of a fragment model: `peakspec` from the
// codes, B from the recycling B B0 by the species ratio to the heaviest
// coded species (0.9 B0 for that species), at least 0.5; an atom without
// a species gets B0, at least 0.5.
void fragment_species_and_b(int n) {
  fill_peakspec(peakspec, n);
  const float b0 = fouropts.default_b;
  int smax = -9999;
  for (int i = 1; i <= n; ++i) {
    const int c = atomlist.code[uz(i)];
    if (c != 0) smax = std::max(smax, std::abs(c) / 100);
  }
  for (int i = 1; i <= n; ++i) {
    const int c = atomlist.code[uz(i)];
    const int s = std::abs(c) / 100;
    float b = b0;
    if (c != 0) b = (s < smax && s > 0) ? b0 * static_cast<float>(smax) / static_cast<float>(s) : 0.9f * b0;
    set_biso(i, std::max(b, kLeastB));
  }
}

// The best model as the run's model: the moving atoms, then the added
// atoms of a modp file, relabelled and saved with the moving atoms' bonds.
// An eight-character label as text, trailing blanks cut.
std::string label_text(const AtomLabel& l) {
  const std::string text(l.data(), l.size());
  return std::string(ff::rtrim(text.substr(0, text.find('\0'))));
}

// The map peaks with a species that no moving atom of that species covers
// (within the figure of merit's match distance): the user gave them (a
// fragment file, the run's model) and the written model keeps them.  A
// moving atom on a peak of another species is warned about: the placement
// took the peak for an atom it is not.
std::vector<int> uncovered_peaks(int n) {
  std::vector<int> kept;
  const int nprev = std::clamp(modelcounts.nprev, 0, kModelAtoms);
  for (int p = 1; p <= nprev; ++p) {
    const int peak_species = std::abs(prevmodel.code[uz(p)]) / 100;
    if (peak_species < 1) continue;
    const float peak[3] = {prevmodel.coord[uz(p)][0], prevmodel.coord[uz(p)][1], prevmodel.coord[uz(p)][2]};
    bool covered = false;
    for (int i = 1; i <= n; ++i) {
      const int s = std::abs(atomlist.code[uz(i)]) / 100;
      if (s < 1) continue;
      const float x[3] = {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]};
      float d = 0.0f;
      shortest_symmetry_distance(x, peak, d);
      if (d > kMatchDistance) continue;
      if (s == peak_species) {
        covered = true;
      } else {
        listing_line("  Warning: model atom " + label_text(atomlabels[uz(i)]) + " lies" +
                     ff::f(d, 6, 3) + " A from the map peak " + label_text(prevmodel.label[uz(p)]) +
                     " of another species: the peak is kept in the model");
      }
    }
    if (!covered) kept.push_back(p);
  }
  return kept;
}

void keep_best_model() {
  const int n = natom();
  const std::vector<int> peaks = uncovered_peaks(n);
  int total = n;
  if (sdirsw.modp_mode == 1) {
    const int nbase = modelcounts.nbase;
    for (int j = 1; j <= addedmodel.nadded && nbase + j <= kMaxAtoms && total < kMaxAtoms; ++j) {
      const int from = nbase + j, to = ++total;
      if (from == to) continue;
      atomlist.coord[uz(to)] = atomlist.coord[uz(from)];
      atomlist.code[uz(to)] = atomlist.code[uz(from)];
      atomlist.serial[uz(to)] = atomlist.serial[uz(from)];
      atomlist.disp[uz(to)] = atomlist.disp[uz(from)];
      atomlabels[uz(to)] = atomlabels[uz(from)];
    }
  }
  for (int p : peaks) {
    if (total >= kMaxAtoms) break;
    const int to = ++total;
    atomlist.coord[uz(to)] = prevmodel.coord[uz(p)];
    atomlist.code[uz(to)] = prevmodel.code[uz(p)];
    atomlist.serial[uz(to)] = 0;
    set_biso(to, prevmodel.b[uz(p)]);
  }
  natom() = total;
  mapgrid.peak_count = total;
  relabel_atom_range(1, total);
  save_atom_model(total, 1);
}

int run(const std::vector<std::string>& lines, StageExit& exit) {
  // 1-2. Banner and crystal data.
  banner();
  if (store_entry(1).present() && load_cell_list() < 0) return -1;
  if (store_entry(2).present() && load_symmetry_list() < 0) return -1;
  setup_cell_metric();
  if (store_entry(3).present() && load_species_list() < 0) return -1;
  if (store_entry(7).present()) {
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    if (open_reflection_list(nref, w20, w21, pt, value) != 0) return -1;
    fouropts.default_b = word_to_real(reflhead.data_words[0]);
  }
  // 3. Counts.
  if (!store_entry(12).present()) return search_error_box("No counts in direct acces file");
  int points = 0;
  if (open_counts_list(points) != 0) return -1;
  npoints = points;

  // 4. Directives.
  int fragment_unit = 0, status = 0;
  read_sdirect_directives(fragment_unit, status, &lines);
  if (status < 0) {
    if (fragment_unit != 0) io::close_unit(std::abs(fragment_unit));
    return -1;
  }
  if (sdirsw.import_model == 1) import_lines = lines;
  jobopts.print_level = 0;

  // 5-6.
  for (int i = 1; i <= kClearedEntries; ++i) {
    atomlist.code[uz(i)] = 0;
    atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
  }
  fouropts.recycle_count = 0;
  fouropts.model_cycle = 0;
  setup_map_cell();

  // 7-8. The fragment model.
  if (fragment_unit != 0) {
    int unit = fragment_unit;
    if (read_fragment_atoms(unit) < 0) return -1;
    const int n = mapgrid.peak_count;
    natom() = n;
    cluster_atom_count = n;
    if (Maincl(4, jobopts.print_level) != 0) return -1;
    const int kept_level = jobopts.print_level;
    if (jobopts.print_level == 0) jobopts.print_level = 2;
    const int rc = structure_listing(1);
    if (rc != 0) {
      jobopts.print_level = kept_level;
      return -1;
    }
    fragment_species_and_b(n);
    fouropts.model_r = 0.0f;
    save_atom_model(n, 1);
    jobopts.print_level = kept_level;
    if (runstate.gfxwanted != 0) gfx_clear();
  }

  // 9-10. The model.
  modelhead.jobopts_word = 2;
  int n = 0;
  // A model file to import needs no model of the run: the import then has
  // no map peaks beside it.
  if (!restore_search_model(n)) {
    if (sdirsw.import_model != 1) return search_error_box("No coordinates in direct access file");
    n = 0;
    natom() = 0;
    mapgrid.peak_count = 0;
    bondlist.count = 0;
    bondlist.bonds.clear();
  } else {
    relabel_atom_range(1, n);
    save_atom_model(n, 1);
  }

  // 11-13. Fit data, work arrays, profile tables.
  float fraction = kFitFraction;
  exit.arrays = true;
  load_fit_data(fraction, status);
  if (status < 0) return -1;
  renew_search_arrays();
  if (prepare_profile_tables(1, fragment_unit != 0) != 0) return -1;

  // 14. Annealing.
  if (sdirsw.auto_mode == -3 && sdirsw.auto_flag == 1) {
    for (int mode : {-2, -1, 0}) {
      sdirsw.auto_mode = mode;
      status = 0;
      anneal(status);
    }
  } else {
    anneal(status);
  }
  // 15.
  modelhead.jobopts_word = 3;
  jobopts.menu_before_sdirect = 0;
  if (status < 0) return -1;
  keep_best_model();
  return 0;
}

}  // namespace

void direct_routine(int& status, const std::vector<std::string>* lines) {
  CPUTIME0("sdirect");
  StageExit exit;
  const std::vector<std::string> taken = lines != nullptr ? *lines : take_stage_directives();
  status = run(taken, exit);
}

const std::vector<std::string>& model_import_directives() { return import_lines; }

void register_sdirect_stage() {
  // A new job does not re-enter the stage from its Fourier stage with the
  // model files of an earlier job.
  add_init_state_hook([](int) {
    sdirsw.import_model = 0;
    import_lines.clear();
  });
  register_stage(kCmdSdirect, [](StageArgs&, int& status) { direct_routine(status); });
  fourier_direct_space_hook() = [](int& status) {
    const std::vector<std::string> lines = import_lines;
    direct_routine(status, &lines);
  };
}

}  // namespace pulx
