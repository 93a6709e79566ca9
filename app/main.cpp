#include "app/stages.h"
#include "core/gui_run.h"
#include "core/main_program.h"
#include "gui/view_bridges.h"
#include "model/export_structure.h"
#include "model/restraints.h"
#include "pattern/data_step.h"
#include "store/project_files.h"
#include "gui/install_gtk.h"

int main(int argc, char** argv) {
  pulx::install_stages();
  pulx::install_gtk_interface();
  // The %data stage's waits are the continue step of the interface.
  pulx::data_wait_for_continue = [] { pulx::wait_for_continue(); };
  // A project's save copy takes the viewer's model with it.
  pulx::project_file_hooks().commit_model = [](int& status) { pulx::save_structure_model(status); };
  // File > Export.
  pulx::export_hooks().export_structure = [](int code, int choice) { return pulx::export_structure(code, choice); };
  return pulx::main_program(argc, argv);
}
