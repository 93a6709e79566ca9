#include "app/pattern_window_wiring.h"
#include "app/stages.h"
#include "core/gui_run.h"
#include "core/main_program.h"
#include "gui/science_bridges.h"
#include "gui/view_bridges.h"
#include "model/display_model.h"
#include "model/info_services.h"
#include "model/regroup.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "model/export_structure.h"
#include "model/restraints.h"
#include "model/viewer_services.h"
#include "rietveld/rietveld_blocks.h"
#include "pattern/data_step.h"
#include "store/project_files.h"
#include "gui/install_gtk.h"
#include "model/gui/model_edit_dialogs.h"
#include "model/gui/viewer_interface.h"
#include "wizard/wizard.h"

int main(int argc, char** argv) {
  pulx::install_stages();
  pulx::install_gtk_interface();
  pulx::install_wizard();
  pulx::install_viewer_interface();
  pulx::install_model_edit_dialogs();
  // The %data stage's waits are the continue step of the interface.
  pulx::data_wait_for_continue = [] { pulx::wait_for_continue(); };
  // A project's save copy takes the viewer's model with it.
  pulx::project_file_hooks().commit_model = [](int& status) { pulx::save_structure_model(status); };
  // File > Export.
  pulx::export_hooks().export_structure = [](int code, int choice) { return pulx::export_structure(code, choice); };
  // The menu and toolbar bridges whose routines exist today.
  auto& bridges = pulx::science_bridge_hooks();
  bridges.invert_enantiomorph = [] { pulx::invert_enantiomorph(); };
  bridges.intensity_bar_chart = [] { pulx::intensity_bar_chart(); };
  bridges.sort_atoms_by_species = [] { pulx::sort_atoms_by_species(); };
  bridges.regroup_atoms = [] { pulx::regroup_atoms(); };
  bridges.start_polyhedra_procedure = [] { pulx::start_polyhedra_procedure(); };
  // The restraints dialog's end takes the weights of the Rietveld parameters.
  pulx::viewer_services().restraint_weights = [](std::array<float, 3>& w) {
    for (int k = 1; k <= 3; ++k) w[static_cast<std::size_t>(k - 1)] = pulx::rietpar.prof.restraint_weights(k);
    return true;
  };
  pulx::wire_pattern_window();
  return pulx::main_program(argc, argv);
}
