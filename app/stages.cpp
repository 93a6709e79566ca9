#include "app/stages.h"

#include "core/project_store_open.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "pattern/data_step.h"
#include "pattern/store_binding.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

// The crystallographic library reads its data files from the paths job
// control found in the configuration folder.
void point_to_data_files() {
  cryst_data_files.xen = filenames.data_path[kDataXen];
  cryst_data_files.spg = filenames.data_path[kDataSpg];
}

}  // namespace

// Each stage library adds its top routine here as it is built, e.g.
//   register_stage(kCmdNormal, [](StageArgs&, int& status) { normalization_routine(status); });
// A command whose stage is not registered answers "The %<name> stage is
// not available in this build" with status -1.
void install_stages() {
  // The project store: opened for each job, closed at the end of the run;
  // the cell, symmetry and species lists are loaded when it is opened.
  install_project_store();
  register_list_loader(1, [] { return load_cell_list() < 0 ? -1 : 0; });
  register_list_loader(2, [] {
    point_to_data_files();
    if (load_symmetry_list() < 0) return -1;
    setup_cell_metric();
    return 0;
  });
  register_list_loader(3, [] { return load_species_list(); });
  // The pattern stages' words in the heads of lists 6, 7 and 12.
  bind_pattern_store_links();
  // %data: the powder pattern, reflection generation and set-up.
  register_data_stage();
}

}  // namespace pulx
