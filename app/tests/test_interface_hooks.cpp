// The hook census: every hook and service the interface and its windows
// call, listed by name the way the menu test lists the handlers, and
// checked after the program's own wiring (install_program, which main()
// runs).  An empty hook answers "not available in this build" or does
// nothing, so a hook left unassigned is a window that does not work.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/program_wiring.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/job_services.h"
#include "core/run_hooks.h"
#include "core/user_config.h"
#include "fourier/display_map.h"
#include "fourier/fourier_routine.h"
#include "fourier/gui/fourier_dialogs.h"
#include "gui/continue_step.h"
#include "gui/file_dialog.h"
#include "gui/main_window.h"
#include "gui/pattern_mouse.h"
#include "gui/science_bridges.h"
#include "gui/science_windows.h"
#include "gui/tool_toolbar.h"
#include "gui/toolbar_stack.h"
#include "gui/view_bridges.h"
#include "model/gui/viewer_interface.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/viewer_services.h"
#include "pattern/data_step.h"
#include "pattern/gui/choice_dialogs.h"
#include "pattern/gui/edit_modes.h"
#include "pattern/window/pattern_handlers.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/stage_bridges.h"
#include "polyhedra/gui/polyhedra_dialog.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "rietveld/window/rietveld_window.h"
#include "rietveld/window_service.h"
#include "store/project_files.h"

namespace pulx {
namespace {

struct Hook {
  std::string name;
  bool assigned;
};

#define HOOK(expr) Hook{#expr, static_cast<bool>(expr)}

std::vector<Hook> census() {
  const InterfaceServices& is = interface_services();
  const ScienceBridgeHooks& sb = science_bridge_hooks();
  const PatternEditHooks& pe = pattern_edit_hooks();
  const ChoiceDialogHooks& cd = choice_dialog_hooks();
  const PatternWindowHooks& pw = pattern_window_hooks();
  const PatternHandlerHooks& ph = pattern_handler_hooks();
  const RietWindowHooks& rw = rietwin_hooks();
  const ToolToolbarHooks& tt = tool_toolbar_hooks();
  const PatternMouseHooks& pm = pattern_mouse_hooks();
  const ViewerBridgeHooks& vb = viewer_bridge_hooks();
  const ExportHooks& ex = export_hooks();
  const DisplayMapHooks& dm = displaymap_hooks();
  const PolyhedraHooks& po = polyhedra_hooks();
  const StructureDrawingHooks& sd = structure_drawing_hooks();
  const SensitivityHooks& se = sensitivity_hooks();
  const AreaHooks& ar = area_hooks();
  const ToolbarStackHooks& ts = toolbar_stack_hooks();
  const ViewerServices& vs = viewer_services();
  const DialogSelectionHooks& ds = dialog_selection_hooks();
  const GuiWaitHooks& gw = gui_wait_hooks();
  return {
      // The interface services the science side calls.
      HOOK(is.gfx_dispatch), HOOK(is.refresh_drawing_area), HOOK(is.draw_bicolour_lines),
      HOOK(is.draw_shaded_sphere), HOOK(is.draw_polyline_range), HOOK(is.get_palette_colour),
      HOOK(is.progress_control), HOOK(is.viewer_window_control), HOOK(is.message_box_service),
      HOOK(is.timed_message), HOOK(is.text_window_service), HOOK(is.continue_toolbar_control),
      HOOK(is.choice_dialog_service), HOOK(is.refresh_recent_projects), HOOK(is.select_colour_service),
      HOOK(is.draw_segment_list), HOOK(is.show_structure), HOOK(is.groups_parameters), HOOK(is.show_combined_model),
      HOOK(is.restart_trials_dialog),
      HOOK(fragment_import_service()),
      HOOK(gw.wait_for_continue), HOOK(gw.set_continue_items), HOOK(gw.toggle_cycle_item),
      HOOK(data_wait_for_continue),
      // The menu, toolbar and dialog bridges.
      HOOK(sb.tables_browser), HOOK(sb.autoscale), HOOK(sb.pattern_zoom), HOOK(sb.undelete_atoms),
      HOOK(sb.sort_atoms_by_species), HOOK(sb.regroup_atoms), HOOK(sb.intensity_bar_chart),
      HOOK(sb.start_polyhedra_procedure), HOOK(sb.invert_enantiomorph), HOOK(sb.delete_polyhedra),
      HOOK(sb.build_polyhedra_display), HOOK(sb.polyhedra_site_list), HOOK(sb.choose_object_colours),
      HOOK(sb.set_polyhedra_colours), HOOK(sb.set_sphere_radius), HOOK(sb.intervals_edit), HOOK(sb.range_edit),
      HOOK(sb.fit_background), HOOK(sb.pattern_options_exchange), HOOK(sb.fill_space_group_lists),
      HOOK(sb.show_cell_choice_list), HOOK(sb.set_cell_from_text), HOOK(sb.run_labelling_from_gui), HOOK(sb.labelling_dialog_data),
      HOOK(sb.run_polyhedra_from_gui), HOOK(sb.add_polyhedron_at_pick), HOOK(sb.pick_info),
      HOOK(sb.do_pick_action), HOOK(sb.peak_search_conditions), HOOK(sb.background_function_exchange),
      HOOK(sb.peak_list_save_restore), HOOK(sb.background_save_restore), HOOK(sb.redraw_pattern_structure),
      HOOK(sb.show_reflection_label), HOOK(sb.show_polyhedra_dialog),
      // The pattern window.
      HOOK(pe.rietveld_background), HOOK(pe.rietveld_window), HOOK(pe.open_rietveld_background_window),
      HOOK(cd.space_group_step), HOOK(cd.space_group_data_base), HOOK(cd.apply_indexing_cell),
      HOOK(stage_bridge_hooks().fill_space_group_lists),
      HOOK(pw.draw_range_markers), HOOK(pw.draw_pattern_legend), HOOK(pw.rietveld_background_count),
      HOOK(pw.rietveld_background_point), HOOK(pw.store_rietveld_background), HOOK(pw.recycling_factor),
      HOOK(pw.rietveld_reflection_profiles),
      HOOK(ph.show_reflection_label), HOOK(ph.draw_structure), HOOK(ph.gui_step_word),
      HOOK(pm.two_theta_to_d), HOOK(pm.clamp_spin_low), HOOK(pm.clamp_spin_high), HOOK(pm.zoom_to_area),
      HOOK(pm.drag_start), HOOK(pm.drag_end), HOOK(pm.redraw_view), HOOK(pm.drag_legend),
      // The Rietveld window.
      HOOK(rw.go), HOOK(rw.end_session), HOOK(rw.fit_background), HOOK(rw.output_file), HOOK(rw.background_edit),
      HOOK(rw.begin_atom_selection), HOOK(rietveld_window_service().open),
      // The structure viewer and its dialogs.
      HOOK(tt.set_pick_mode), HOOK(tt.begin_pick_command), HOOK(tt.finish_pick_command), HOOK(tt.prepare_labels),
      HOOK(tt.find_atom), HOOK(tt.rename_atom),
      HOOK(vb.view_command), HOOK(vb.user_vector_defined), HOOK(vb.show_whole_pattern),
      HOOK(ex.export_structure), HOOK(ex.style_not_exportable),
      HOOK(dm.show_toolbar), HOOK(dm.redraw), HOOK(rietveld_map_type_hook()),
      HOOK(po.choose_atoms), HOOK(po.show_toolbar), HOOK(po.pop_toolbar), HOOK(po.choose_colours),
      HOOK(sd.label_positions), HOOK(sd.cluster_recognition),
      HOOK(vs.show_toolbar), HOOK(vs.restraint_weights), HOOK(vs.show_report_window), HOOK(vs.pattern_pick_info),
      HOOK(vs.pattern_pick_action), HOOK(vs.pattern_zoom_to_area), HOOK(vs.pattern_reset_and_redraw),
      HOOK(vs.pattern_redraw), HOOK(vs.polyhedra_preview), HOOK(vs.leave_polyhedra_mode), HOOK(vs.model_edit_tool),
      HOOK(vs.pump_events), HOOK(vs.set_label_toggle),
      HOOK(ds.set_unset_parameters_dialog), HOOK(ds.restraint_atoms_selected), HOOK(ds.reselect_polyhedra_atoms),
      HOOK(polyhedra_mouse_selection_hook()), HOOK(polyhedra_dialog_opener()),
      // The main window, its toolbars and the files.
      HOOK(se.save_menu), HOOK(se.set_menu), HOOK(se.save_toolbar), HOOK(se.set_toolbar),
      HOOK(ar.view_resize_redraw), HOOK(ar.key_press), HOOK(ar.button_press), HOOK(ar.button_release),
      HOOK(ar.motion), HOOK(ar.confirm_quit),
      HOOK(ts.reset_pick_modes), HOOK(ts.normalise_picked_points), HOOK(ts.end_dialog_selection),
      HOOK(ts.main_toolbar_shown), HOOK(quit_hooks().finalise_model_on_exit),
      HOOK(file_dialog_hooks().run_job), HOOK(project_file_hooks().commit_model), HOOK(save_as_handler()),
      HOOK(config_hooks().message_box), HOOK(config_hooks().reallocate_colours),
  };
}

#undef HOOK

// Hooks left empty, each with its reason.  Keep both lists true: a name
// here that is assigned fails too, and so does a name the census lacks.
//
// Empty by design: the caller falls back on the program's own routine
// (the hook is a seam for tests and benchmarks), or no caller is left.
const std::set<std::string>& empty_by_design() {
  static const std::set<std::string> names = {
      "cd.space_group_step",        // falls back on space_group_step_gui
      "cd.space_group_data_base",   // falls back on the data folder's Pulvixan.spg
      "cd.apply_indexing_cell",     // falls back on the wizard's apply_indexing_cell
      "ph.gui_step_word",           // falls back on guirun.sub_step
      "rw.output_file",             // the button falls back on tables_browser_bridge code 5
      "sb.fill_space_group_lists",  // no caller: the stage's dialog goes through stage_bridge_hooks()
      "sb.show_cell_choice_list",   // no caller: the pattern window's wiring shows the cell list
      "ex.style_not_exportable",    // the picture export itself refuses the styles it does not draw
      "po.choose_atoms",            // falls back on the interface's multi-choice list
      "po.choose_colours",          // the Polyhedra colours bridge chooses them and hands them in
      "sd.cluster_recognition",     // no caller
      "ph.draw_structure",          // no caller asks a pattern redraw with the structure (code 1)
  };
  return names;
}

// Not built yet: the window's action does nothing (or says it is not
// available) until the routine behind it is written.
const std::set<std::string>& not_built_yet() {
  static const std::set<std::string> names = {
      "pw.recycling_factor",            // Info > Profile from the recycling's values
      "pw.rietveld_reflection_profiles",  // Info > Profile while the Rietveld window owns the pattern
      "rietveld_map_type_hook()",       // the Rietveld stage makes no map of its own to take the type
      "sd.label_positions",             // label places from the drawing package
  };
  return names;
}

TEST(InterfaceHooks, EveryHookTheInterfaceCallsIsInstalledByTheProgram) {
  install_program();
  const std::vector<Hook> hooks = census();
  std::set<std::string> seen;
  int installed = 0;
  for (const Hook& h : hooks) {
    EXPECT_TRUE(seen.insert(h.name).second) << h.name << " is listed twice";
    const bool empty = empty_by_design().count(h.name) + not_built_yet().count(h.name) > 0;
    if (empty)
      EXPECT_FALSE(h.assigned) << h.name << " is installed: take it off the lists of hooks left empty";
    else
      EXPECT_TRUE(h.assigned) << h.name << " is not installed";
    installed += h.assigned;
  }
  for (const auto* list : {&empty_by_design(), &not_built_yet()})
    for (const std::string& n : *list) {
      EXPECT_TRUE(seen.count(n)) << n << " is no hook of the census";
      EXPECT_FALSE(empty_by_design().count(n) && not_built_yet().count(n)) << n << " is on both lists";
    }
  std::cout << hooks.size() << " hooks, " << installed << " installed, " << empty_by_design().size()
            << " empty by design, " << not_built_yet().size() << " not built yet\n";
}

}  // namespace
}  // namespace pulx
