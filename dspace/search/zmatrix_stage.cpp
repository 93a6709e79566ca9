#include "dspace/search/zmatrix_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/cpu_timer.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "dspace/cheshire_cell.h"
#include "dspace/crystal_geometry.h"
#include "dspace/default_b_values.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "dspace/search/group_placement.h"
#include "dspace/search/search_stage_support.h"
#include "dspace/search/zmatrix_directives.h"
#include "dspace/search/zmatrix_fom.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_chains.h"
#include "fourier/fragment_atoms.h"
#include "fourier/reference_comparison.h"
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

constexpr std::int32_t kStartSeed = 67543;
constexpr float kFitFraction = 0.8f;
constexpr float kBFloor = 1.0f;
constexpr int kClearedEntries = 300;  // the atoms-kept setting of the reader

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

void set_count(int n) {
  natom() = n;
  mapgrid.peak_count = n;
}

// What every return of the stage puts right: the arrays it allocated, the
// point count, the overall B it raised for its trials, the CPU timer.
struct StageExit {
  bool arrays = false;
  bool b_raised = false;
  std::int32_t overall_b_word = 0;
  ~StageExit() {
    if (arrays) release_search_arrays();
    if (b_raised) reflhead.data_words[0] = overall_b_word;
    CPUTIME();
  }
};

// The species symbol (4 characters) of an atom code.
std::string species_symbol_of(int code) {
  const int s = std::abs(code) / 100;
  if (s < 1 || s > std::min(species.n_species, kMaxSpecies)) return "    ";
  return ff::pad(std::string_view(species.species_symbol[s - 1], 4), 4);
}

// Steps 2-16; the caller's StageExit does step 17.
int run(const std::vector<std::string>* lines, StageExit& exit) {
  // 2-3. The counts and the banner.
  if (!store_entry(12).present()) return search_error_box("No counts in direct acces file");
  int points = 0;
  if (open_counts_list(points) != 0) return -1;
  npoints = points;
  listing_routine_banner(" Pulvixan  : Z - matrix routine       " + std::string(26, ' ') + "Release  02.01");

  // 4. The crystal data and the overall B.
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

  // 5. The directives.
  int fragment_unit = 0, auto_flag = 0, status = 0;
  read_zmatrix_directives(fragment_unit, auto_flag, status, lines);
  ZmatGroups& z = zmatgroups;
  z.saved_tol_dist = z.tol_dist;
  z.saved_tol_ang = z.tol_ang;
  const int level = jobopts.print_level;
  jobopts.print_level = 0;
  for (int i = 1; i <= kClearedEntries; ++i) {
    atomlist.code[uz(i)] = 0;
    atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
  }
  fouropts.recycle_count = 0;
  fouropts.model_cycle = 0;
  setup_map_cell();
  if (status < 0) {
    if (fragment_unit != 0) io::close_unit(-fragment_unit);
    jobopts.print_level = level;
    return -1;
  }
  // Without a group the sweeps would place nothing and list the model
  // itself five times as "feasible solutions".
  if (z.ngroup == 0 && auto_flag == 0) {
    if (fragment_unit != 0) io::close_unit(-fragment_unit);
    jobopts.print_level = level;
    return search_error_box("No group directive (ring, chai or cycl): %zmatrix has nothing to place");
  }
  if (z.mont_given == 1)
    listing_line(" The directive mont has no effect: every group starts with its random pass");

  // 6. The fragment file.
  if (fragment_unit < 0) {
    int unit = fragment_unit;
    if (read_fragment_atoms(unit) < 0) {
      jobopts.print_level = level;
      return -1;
    }
    const int n = mapgrid.peak_count;
    set_count(n);
    cluster_atom_count = n;
    if (Maincl(4, jobopts.print_level) != 0) {
      jobopts.print_level = level;
      return -1;
    }
    const int shown = jobopts.print_level;
    if (jobopts.print_level == 0) jobopts.print_level = 2;
    const int rc = structure_listing(1);
    jobopts.print_level = shown;
    if (rc != 0) {
      jobopts.print_level = level;
      return -1;
    }
    fill_peakspec(peakspec, n);
    set_default_b_values();
    fouropts.model_r = 0.0f;
    save_atom_model(n, 1);
    if (runstate.gfxwanted != 0) gfx_clear();
  }

  // 7-8. The model.
  int n_input = 0;
  if (!restore_search_model(n_input)) {
    jobopts.print_level = level;
    return search_error_box("No coordinates in direct access file");
  }
  modelhead.jobopts_word = 2;
  relabel_atom_range(1, n_input);
  save_atom_model(n_input, 1);
  if (jobopts.fourier_present == 0) {
    float r = 0.0f;
    groups_parameters_line(r);
  }
  if (n_input > kZmatrixModelAtoms) {
    jobopts.print_level = level;
    return search_error_box("The model holds" + ff::i(n_input, 6) + " atoms: the Z-matrix stage works on at most " +
                     std::to_string(kZmatrixModelAtoms));
  }

  // 9. The pattern, the tables, the starting figure of merit.
  float fraction = kFitFraction;
  exit.arrays = true;
  load_fit_data(fraction, status);
  if (status < 0) {
    jobopts.print_level = level;
    return -1;
  }
  renew_search_arrays();
  if (prepare_profile_tables(0) != 0) {
    jobopts.print_level = level;
    return -1;
  }
  cheshire_cell();
  reset_zmatrix_fom();
  zmatrix_fom(true);
  compare_with_reference(1);
  metric_tensor_2();
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);

  // 10. auto: the located model as Z-matrix chains.
  if (auto_flag == 1) {
    cluster_atom_count = natom();
    int st = 0;
    build_zmatrix_chains_stage(auto_flag, st);
    jobopts.print_level = level;
    return st < 0 ? -1 : 0;
  }

  // 11.
  ZmTrials& t = zmtrials;
  t.seed1 = t.seed2 = kStartSeed;
  const float k = 3.14159265f / 180.0f;
  cellpar.alpha = cellmet.alpha * k;
  cellpar.beta = cellmet.beta * k;
  cellpar.gamma = cellmet.gamma * k;
  zmfom.counter = 0;
  zmfom.listed = -1;
  for (int i = n_input + 1; i <= kZmatrixModelAtoms; ++i) {
    auto& c = atomlist.coord[uz(i)];
    c[0] = c[1] = c[2] = 0.0f;
  }
  z.saved_types = z.gtype;
  int n_now = 0;
  restore_search_model(n_now);
  zmatrix_fom(true);
  solstore.nsol = 0;
  if (fouropts.default_b < kBFloor) {
    // The trials take their B values from the overall B: raised with the
    // default B for the stage's run, and put back when it ends.
    exit.b_raised = true;
    exit.overall_b_word = reflhead.data_words[0];
    reflhead.data_words[0] = real_to_word(kBFloor);
    fouropts.default_b = kBFloor;
    for (int i = 1; i <= kZmatrixModelAtoms; ++i) set_biso(i, kBFloor);
    save_atom_model(n_input, 1);
  }

  // 12. The sweeps.
  for (int sweep = 1; sweep <= kZmatrixSweeps; ++sweep) {
    // The snapshot may hold an earlier sweep's groups: the atom count of
    // the input model drops them.
    restore_search_model(n_now);
    set_count(n_input);
    bool placed = true;
    for (int g = 1; g <= z.ngroup && placed; ++g) {
      const std::size_t ug = uz(g);
      z.gtype[ug] = z.saved_types[ug];
      if (g > 1) restore_search_model(n_now);
      z.tol_dist = z.saved_tol_dist;
      z.tol_ang = z.saved_tol_ang;
      if ((z.gtype[ug] == kGroupChain || z.gtype[ug] == kGroupCycle) && z.glist(g, 0) == 1) {
        const int listed = z.glist(g, 1);
        for (int a = 1; a <= natom() && z.glist(g, 0) < 4; ++a)
          if (a != listed) z.glist(g, ++z.glist(g, 0)) = a;
      }
      z.mont = 0;
      int st = 0;
      place_zmatrix_group(g, st);
      if (st < 0) placed = false;
    }
    if (!placed) continue;
    int n = 0;
    restore_search_model(n);
    const float fom = zmatrix_fom(true);
    if (solstore.nsol >= kMaxSolutions) break;
    store_solution(std::min(natom(), kSolutionAtoms), fom);
  }

  // 13-14.
  listing_line(" NVOLTET" + ff::i(solstore.nsol, 12));
  jobopts.print_level = level;
  if (solstore.nsol == 0) {
    listing_line("  No feasible solutions");
    return -1;
  }

  // 15. Ranking: repeated choice of the smallest, the first of equals first.
  const int nsol = solstore.nsol;
  std::vector<float> printed(uz(nsol + 1));
  for (int q = 1; q <= nsol; ++q) printed[uz(q)] = solstore.fom(q);
  std::vector<int> order;
  for (int pass = 1; pass <= nsol; ++pass) {
    int pick = 0;
    float low = 1.0e13f;
    for (int q = 1; q <= nsol; ++q)
      if (solstore.fom(q) < low) {
        low = solstore.fom(q);
        pick = q;
      }
    if (pick == 0) break;
    order.push_back(pick);
    solstore.fom(pick) = 1.0e11f;
  }

  // 16. The listed solutions; the first becomes the model.
  listing_line("  Number of feasible solutions:" + ff::i(nsol, 8));
  for (int p = 1; p <= std::min(nsol, kZmatrixListed) && p <= static_cast<int>(order.size()); ++p) {
    const int ks = order[uz(p - 1)];
    load_solution(ks);
    mapgrid.peak_count = natom();
    modelhead.jobopts_word = 0;
    listing_blank();
    listing_line(" Feasible solution #" + ff::i(p, 6) + " minimum errep" + ff::f(printed[uz(ks)], 20, 5));
    for (int j = 1; j <= natom(); ++j) {
      const auto& c = atomlist.coord[uz(j)];
      const int code = atomlist.code[uz(j)];
      if (code == 0)
        listing_line("ghost atom" + ff::f(c[0], 10, 4) + ff::f(c[1], 10, 4) + ff::f(c[2], 10, 4));
      else
        listing_line(species_symbol_of(code) + ff::f(c[0], 10, 4) + ff::f(c[1], 10, 4) + ff::f(c[2], 10, 4) +
                     ff::f(biso(j), 10, 4));
    }
    compare_with_reference(1);
    if (p == 1) {
      relabel_atom_range(1, natom());
      save_atom_model(natom(), 0);
      jobopts.menu_before_zmatrix = 0;
      float r = 0.0f;
      groups_parameters_line(r);
    }
  }
  // The run's model is the best solution: the atom list as the snapshot.
  restore_search_model(n_now);
  return 0;
}

}  // namespace

void zmatrix_routine(int& status, const std::vector<std::string>* lines) {
  CPUTIME0("zmatrix");
  StageExit exit;
  status = run(lines, exit);
}

void register_zmatrix_stage() {
  register_stage(kCmdZmatrix, [](StageArgs&, int& status) { zmatrix_routine(status); });
}

}  // namespace pulx
