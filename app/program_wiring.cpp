#include "app/program_wiring.h"

#include "core/job_services.h"
#include "core/view_blocks.h"
#include "fourier/fragment_import.h"
#include "pattern/gui/edit_modes.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "app/pattern_window_wiring.h"
#include "app/stages.h"
#include "core/gui_run.h"
#include "gui/science_bridges.h"
#include "gui/view_bridges.h"
#include "model/display_model.h"
#include "model/info_services.h"
#include "model/regroup.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "model/export_structure.h"
#include "model/restraints.h"
#include "model/viewer_services.h"
#include "model/wizard_services.h"
#include "rietveld/rietveld_blocks.h"
#include "pattern/data_step.h"
#include "store/project_files.h"
#include "gui/install_gtk.h"
#include "model/gui/model_edit_dialogs.h"
#include "model/gui/viewer_interface.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"
#include "gui/main_window.h"
#include "pattern/gui/pattern_gui_install.h"
#include "wizard/wizard.h"
#include "fourier/gui/fourier_dialogs.h"
#include "labelling/gui/labelling_dialog.h"
#include "polyhedra/gui/polyhedra_dialog.h"

namespace pulx {

void install_program() {
  install_stages();
  install_gtk_interface();
  install_wizard();
  install_viewer_interface();
  install_model_edit_dialogs();
  install_fourier_dialogs();
  install_labelling_dialog();
  install_polyhedra_dialog();
  install_rietveld_window();
  install_pattern_gui();
  // The %data stage's waits are the continue step of the interface.
  data_wait_for_continue = [] { wait_for_continue(); };
  // A project's save copy takes the viewer's model with it.
  project_file_hooks().commit_model = [](int& status) { save_structure_model(status); };
  // File > Export.
  export_hooks().export_structure = [](int code, int choice) { return export_structure(code, choice); };
  // The menu and toolbar bridges whose routines exist today.
  auto& bridges = science_bridge_hooks();
  bridges.invert_enantiomorph = [] { invert_enantiomorph(); };
  bridges.intensity_bar_chart = [] { intensity_bar_chart(); };
  bridges.sort_atoms_by_species = [] { sort_atoms_by_species(); };
  bridges.regroup_atoms = [] { regroup_atoms(); };
  bridges.start_polyhedra_procedure = [] { start_polyhedra_procedure(); };
  bridges.set_cell_from_text = [] { return set_cell_from_text(); };
  // The restraints dialog's end takes the weights of the Rietveld parameters.
  viewer_services().restraint_weights = [](std::array<float, 3>& w) {
    for (int k = 1; k <= 3; ++k) w[static_cast<std::size_t>(k - 1)] = rietpar.prof.restraint_weights(k);
    return true;
  };
  // The Rietveld window's atom selections go through the structure view.
  rietwin_hooks().begin_atom_selection = [](int mode, int kind) {
    begin_atom_selection(mainwin.window, mode, kind);
  };
  dialog_selection_hooks().set_unset_parameters_dialog = [] { set_unset_parameters_dialog(); };
  dialog_selection_hooks().restraint_atoms_selected = [](int) { restraint_atoms_selected(); };
  // File > Import: a fragment file becomes the model shown.
  fragment_import_service() = [](int& status, std::string_view file) { import_fragment_model(status, file); };
  // The polyhedra dialog's "Select by mouse click": the structure view's
  // selection bar by clicks (caller 4 page 1, 5 page 2); its OK hands the
  // picked atoms back to the dialog's page.
  polyhedra_mouse_selection_hook() = [](int code) { begin_atom_selection(mainwin.window, 2, code); };
  dialog_selection_hooks().reselect_polyhedra_atoms = [](int page) {
    // The selection's OK keeps the picked atoms in the saved pick list,
    // ended by 0.
    std::vector<int> picked;
    for (int atom : viewopt.saved_picks) {
      if (atom == 0) break;
      picked.push_back(atom);
    }
    reselect_polyhedra_atoms(page, picked);
  };
  // The pattern window's Background mode and Polynomial Coefficients while
  // the Rietveld window owns the pattern: its background function, its
  // window and its background-function dialog.
  pattern_edit_hooks().rietveld_background = [](int& function, int& coefficients) {
    const RietGlob& g = rietwin.block ? rietwin.block->glob : rietpar.glob;
    function = g.background_type;
    coefficients = g.n_background_coeff;
  };
  pattern_edit_hooks().rietveld_window = [] { return rietwin.window; };
  pattern_edit_hooks().open_rietveld_background_window = [] {
    GtkWidget* d = background_function_dialog();
    gtk_widget_show(d);
    gtk_window_present(GTK_WINDOW(d));
    win_stack_push(d);
  };
  // Modify Background and the background dialog's Cancel: the science side
  // saves (1) and restores (2) the background points and function.
  rietwin_hooks().background_edit = [](int code) { background_edit_bridge(code); };
  wire_pattern_window();
}

}  // namespace pulx
