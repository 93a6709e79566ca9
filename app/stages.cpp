#include "app/stages.h"

#include "core/project_store_open.h"
#include "core/stage_table.h"

namespace pulx {

// Each stage library adds its top routine here as it is built, e.g.
//   register_stage(kCmdNormal, [](StageArgs&, int& status) { normalization_routine(status); });
// A command whose stage is not registered answers "The %<name> stage is
// not available in this build" with status -1.
void install_stages() {
  // The project store: opened for each job, closed at the end of the run.
  install_project_store();
}

}  // namespace pulx
