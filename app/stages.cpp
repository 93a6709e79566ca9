#include "app/stages.h"

#include "store/project_store_open.h"
#include "core/job_cards.h"
#include "core/run_hooks.h"
#include "core/stage_table.h"
#include "drawing/drawing_service.h"
#include "dspace/search/sdirect_stage.h"
#include "dspace/search/zmatrix_stage.h"
#include "extraction/extraction_driver.h"
#include "extraction/extraction_link.h"
#include "fourier/fourier_routine.h"
#include "fourier/fourier_service.h"
#include "indexing/indexing_setup.h"
#include "indexing/nkaldo_driver.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_service.h"
#include "labelling/labelling_results.h"
#include "labelling/labelling_routine.h"
#include "model/menu_stage.h"
#include "model/structure_drawing.h"
#include "normal/normalization_for_spacegroup.h"
#include "normal/normalization_routine.h"
#include "normal/patterson_routine.h"
#include "fourier/patterson_map_side.h"
#include "pattern/data_step.h"
#include "pattern/later_module_arrays.h"
#include "pattern/plot_state.h"
#include "pattern/store_binding.h"
#include "phasing/invariants_stage.h"
#include "phasing/phase_stage.h"
#include "polyhedra/polyhedra_routine.h"
#include "rietveld/peak_matching.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/rietveld_list.h"
#include "rietveld/rietveld_stage.h"
#include "rietveld/stage_services.h"
#include "spacegroup/space_group_determination.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx {

// Each stage library adds its top routine here as it is built, e.g.
//   register_stage(kCmdNormal, [](StageArgs&, int& status) { normalization_routine(status); });
// A command whose stage is not registered answers "The %<name> stage is
// not available in this build" with status -1.
void install_stages() {
  // The structure viewer behind show_structure (a no-op without graphics).
  install_structure_viewer();
  // The project store: opened for each job, closed at the end of the run.
  install_project_store();
  // The cell, symmetry and species lists, loaded when the store is opened.
  register_list_loader(1, [] { return load_cell_list() < 0 ? -1 : 0; });
  register_list_loader(2, [] {
    if (load_symmetry_list() < 0) return -1;
    setup_cell_metric();
    return 0;
  });
  register_list_loader(3, [] { return load_species_list(); });
  // The pattern stages' words in the heads of lists 6, 7 and 12.
  bind_pattern_store_links();
  // The start-up reset of the pattern plot's state.
  add_init_state_hook([](int) {
    plotstate.fit_resume = 0;
    plotstate.frozen_scale = 0;
    plotstate.auto_scale = 1;
    plotstate.interval_view = 0;
  });
  // %data: the powder pattern, reflection generation and set-up.
  register_data_stage();
  install_space_group_determination(&normalization_for_spacegroup);
  // Every %data section starts a new indexing series (trial store, trialsol).
  install_indexing_resets();
  // %nkaldo: one run of the indexing series.
  register_stage(kCmdNkaldo, [](StageArgs&, int& status) { nkaldo_routine(status); });
  // %extraction and %recycle; the extraction keeps its settings with the
  // counts list.
  bind_extraction_store_links();
  register_extraction_stages();
  // What the executor frees after the stages: the plot's pixel arrays and
  // the map work area.
  register_pattern_plot_release([] { alloc_grafica_pattern(0); });
  register_fourier_work_release([] { alloc_teststuff(0); });
  // %normal: Wilson plot, E values and their statistics.
  register_normal_stage();
  // %patterson: Patterson maps, their peaks and the inverse Patterson cycles.
  register_patterson_stage();
  install_patterson_map_side();
  // %invariants: triplets, quartets and their estimates (lists 8 to 11, 20, 21, 24).
  register_stage(kCmdInvariants, [](StageArgs&, int& status) { invariants_routine(status); });
  // %phase: starting set, multisolution tangent refinement, list 16.
  register_stage(kCmdPhase, [](StageArgs&, int& status) { phase_routine(status); });
  // %changelabel: the heavy atoms of one or two species, judged by the
  // profile chi value.
  register_labelling_stage();
  // %menu: the final structure, list 15 stored again and the structure files.
  register_menu_stage(peakspec);
  // %polyedra: tetrahedra and octahedra of oxygen about the located cations,
  // rated by the profile figure of merit.
  register_polyhedra_stage();
  // ReGroup and the new-peaks results of the viewer run cluster recognition.
  install_cluster_service();
  // %fourier: the E-map of a set of phases, its peaks and the structure listing.
  register_fourier_stage();
  install_fourier_service();
  // The Rietveld settings: their defaults at start and on a new project,
  // list 13, the map routine's hand-over of new peaks while the Rietveld
  // Fourier switch is on, and the profile kernels, background, agreement
  // and limit checks the phase set-up calls; %rietveld.
  install_rietveld_state();
  bind_rietveld_store_links();
  install_rietveld_peak_matching();
  install_rietveld_computations();
  register_rietveld_stage();
  // %zmatrix: groups of atoms hung on the located ones, by Z-matrix trials.
  register_zmatrix_stage();
  // %sdirect: a model placed by simulated annealing; the Fourier stage runs
  // it again while a model is imported.
  register_sdirect_stage();
  // File > Export's PostScript and HPGL pictures: the drawing package.
  install_drawing_service();
}

}  // namespace pulx
