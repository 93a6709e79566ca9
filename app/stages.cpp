#include "app/stages.h"

#include "core/project_store_open.h"
#include "core/stage_table.h"
#include "pattern/crystal_link.h"
#include "pattern/data_step.h"
#include "pattern/store_binding.h"

namespace pulx {

// Each stage library adds its top routine here as it is built, e.g.
//   register_stage(kCmdNormal, [](StageArgs&, int& status) { normalization_routine(status); });
// A command whose stage is not registered answers "The %<name> stage is
// not available in this build" with status -1.
void install_stages() {
  // The project store: opened for each job, closed at the end of the run.
  // The pattern stages keep words of theirs in the heads of lists 12 and 6;
  // the cell, symmetry and species lists are loaded with the stored job.
  install_project_store();
  bind_pattern_store_links();
  register_list_loader(1, [] {
    data_load_stored_lists();
    return 0;
  });
  register_data_stage();
}

}  // namespace pulx
