#include "gui/science_bridges.h"

#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/message_boxes.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "store/project_files.h"

namespace pulx {

ScienceBridgeHooks& science_bridge_hooks() {
  static ScienceBridgeHooks h;
  return h;
}

void reset_science_bridge_hooks() { science_bridge_hooks() = ScienceBridgeHooks{}; }

namespace {

// The box of a bridge whose routine is not installed.
bool not_available(const char* item) {
  message_box("Pulvixan", not_available_text(item), 1);
  return false;
}

// Runs a routine without arguments, or says it is not available.
template <class Fn>
bool call_or_say(const Fn& fn, const char* item) {
  if (!fn) return not_available(item);
  fn();
  return true;
}

int code_of(gpointer data) {
  // An item that passes its name (code -1) hands a pointer, never a code.
  const int code = GPOINTER_TO_INT(data);
  return code >= -1 && code < 1000 ? code : -1;
}

void polyhedra_colour_bridge() {
  auto& h = science_bridge_hooks();
  if (!h.polyhedra_site_list || !h.choose_object_colours || !h.set_polyhedra_colours) {
    not_available("Polyhedra colours");
    return;
  }
  std::array<int, 10> colours{};
  const std::string items = h.polyhedra_site_list(colours);
  if (h.choose_object_colours(items, colours)) h.set_polyhedra_colours(colours);
}

void sphere_radius_changed(GtkWidget* widget, gpointer) {
  if (!widget || !GTK_IS_SPIN_BUTTON(widget)) return;
  const double radius = gtk_spin_button_get_value(GTK_SPIN_BUTTON(widget));
  if (!science_bridge_hooks().set_sphere_radius) {
    not_available("Sphere radius");
    return;
  }
  science_bridge_hooks().set_sphere_radius(radius);
}

}  // namespace

const std::vector<ScienceBridgeName>& science_bridge_names() {
  static const std::vector<ScienceBridgeName> names = {
      {"tables_browser_bridge", "Tables"},
      {"autoscale_bridge", "Autoscale"},
      {"pattern_zoom_bridge", "Pattern zoom"},
      {"undelete_bridge", "Undelete"},
      {"sort_by_species_bridge", "Sort by Species"},
      {"regroup_bridge", "ReGroup"},
      {"bar_chart_bridge", "Bar Chart"},
      {"polyhedra_menu_bridge", "TENTA"},
      {"change_enantiomorph_bridge", "Enant."},
      {"delete_polyhedra_bridge", "DelPol"},
      {"draw_polyhedra_bridge", "DrawPoly"},
      {"polyhedra_colour_bridge", "Polyhedra colours"},
      {"sphere_radius_changed", "Sphere radius"},
  };
  return names;
}

bool intervals_edit_bridge(int code) {
  auto& fn = science_bridge_hooks().intervals_edit;
  if (!fn) return not_available("Intervals");
  fn(code);
  return true;
}

bool range_edit_bridge(int code) {
  auto& fn = science_bridge_hooks().range_edit;
  if (!fn) return not_available("Range");
  fn(code);
  return true;
}

bool fit_background_bridge() { return call_or_say(science_bridge_hooks().fit_background, "Fit background"); }

bool pattern_options_bridge(int code, std::vector<int>& record) {
  auto& fn = science_bridge_hooks().pattern_options_exchange;
  if (!fn) return not_available("Pattern options");
  busy_start();
  fn(code, record);
  busy_stop();
  return true;
}

int space_group_dialog_bridge(std::string& symbol) {
  auto& fn = science_bridge_hooks().fill_space_group_lists;
  if (!fn) return not_available("Space group"), 0;
  return fn(symbol);
}

bool select_cell_dialog_bridge() {
  return call_or_say(science_bridge_hooks().show_cell_choice_list, "Cell choice");
}
bool run_labelling_bridge() { return call_or_say(science_bridge_hooks().run_labelling_from_gui, "Labelling"); }
bool labelling_step_bridge() { return call_or_say(science_bridge_hooks().labelling_dialog_data, "Labelling"); }

bool run_polyhedra_bridge() {
  auto& fn = science_bridge_hooks().run_polyhedra_from_gui;
  if (!fn) return not_available("Polyhedra");
  if (mainwin.window && mainwin.menubar_on) set_menu_sensitivity(mainwin.window, 0);
  if (mainwin.toolbars_on && mainwin.toolbars_enabled) set_toolbar_sensitivity("toolbar_main", 0);
  gfxserver.viewer_tools_active = 0;
  busy_start();
  fn();
  busy_stop();
  gfxserver.viewer_tools_active = 1;
  if (mainwin.window) set_menubar_state(mainwin.window, 5);
  if (mainwin.toolbars_on && mainwin.toolbars_enabled) set_toolbar_sensitivity("toolbar_main", 1);
  return true;
}

bool fcall_polygon_select() { return call_or_say(science_bridge_hooks().add_polyhedron_at_pick, "Polyhedra"); }

bool fcall_pick_info(int x, int y) {
  auto& fn = science_bridge_hooks().pick_info;
  if (!fn) return not_available("Pick");
  fn(x, y);
  return true;
}

int fcall_pick_action() {
  auto& fn = science_bridge_hooks().do_pick_action;
  if (!fn) return not_available("Pick"), 0;
  return fn();
}

int read_fragment_bridge(const std::string& name, const std::string& folder, int kind) {
  int status = 0;
  import_fragment_file(name, folder, kind, status);
  return status;
}

bool peak_search_conditions_bridge(int code, double& low, double& high, std::array<double, 4>& record) {
  auto& fn = science_bridge_hooks().peak_search_conditions;
  if (!fn) return not_available("Peak search conditions");
  fn(code, low, high, record);
  return true;
}

bool background_function_bridge(int code, int& number, int view) {
  auto& fn = science_bridge_hooks().background_function_exchange;
  if (!fn) return not_available("Background function");
  fn(code, number, view);
  return true;
}

bool peak_list_save_restore_bridge(int& code) {
  auto& fn = science_bridge_hooks().peak_list_save_restore;
  if (!fn) return not_available("Peak list");
  fn(code);
  return true;
}

bool background_edit_bridge(int code, int& count) {
  auto& fn = science_bridge_hooks().background_save_restore;
  if (!fn) return not_available("Background");
  fn(code, count);
  return true;
}

bool background_edit_bridge(int code) {
  int count = 0;
  return background_edit_bridge(code, count);
}

bool redraw_pattern_bridge(int code) {
  auto& fn = science_bridge_hooks().redraw_pattern_structure;
  if (!fn) return not_available("Redraw pattern");
  fn(code);
  return true;
}

bool hkl_label_bridge(const std::string& text) {
  auto& fn = science_bridge_hooks().show_reflection_label;
  if (!fn) return not_available("Reflections");
  fn(text);
  return true;
}

void pattern_noop_bridge() {}

bool polyhedra_dialog_bridge(const std::string& labels, int n) {
  auto& fn = science_bridge_hooks().show_polyhedra_dialog;
  if (!fn) return not_available("Polyhedra dialog");
  fn(mainwin.window, labels, n);
  return true;
}

bool push_toolbar_service(const std::string& name) {
  const int depth = toolbarstack.depth;
  push_toolbar(mainwin.window, name);
  return toolbarstack.depth != depth;
}

void install_science_bridges() {
  register_gui_handler("tables_browser_bridge", [](GtkWidget*, gpointer data) {
    auto& fn = science_bridge_hooks().tables_browser;
    if (!fn) return void(not_available("Tables"));
    fn(code_of(data));
  });
  register_gui_handler("pattern_zoom_bridge", [](GtkWidget*, gpointer data) {
    auto& fn = science_bridge_hooks().pattern_zoom;
    if (!fn) return void(not_available("Pattern zoom"));
    fn(code_of(data));
  });
  using Member = std::function<void()> ScienceBridgeHooks::*;
  const struct {
    const char* handler;
    Member routine;
  } plain[] = {
      {"autoscale_bridge", &ScienceBridgeHooks::autoscale},
      {"undelete_bridge", &ScienceBridgeHooks::undelete_atoms},
      {"sort_by_species_bridge", &ScienceBridgeHooks::sort_atoms_by_species},
      {"regroup_bridge", &ScienceBridgeHooks::regroup_atoms},
      {"bar_chart_bridge", &ScienceBridgeHooks::intensity_bar_chart},
      {"polyhedra_menu_bridge", &ScienceBridgeHooks::start_polyhedra_procedure},
      {"change_enantiomorph_bridge", &ScienceBridgeHooks::invert_enantiomorph},
      {"delete_polyhedra_bridge", &ScienceBridgeHooks::delete_polyhedra},
      {"draw_polyhedra_bridge", &ScienceBridgeHooks::build_polyhedra_display},
  };
  for (const auto& p : plain) {
    const char* item = "";
    for (const auto& n : science_bridge_names())
      if (std::string(n.handler) == p.handler) item = n.item;
    Member routine = p.routine;
    register_gui_handler(p.handler, [routine, item](GtkWidget*, gpointer) {
      call_or_say(science_bridge_hooks().*routine, item);
    });
  }
  register_gui_handler("polyhedra_colour_bridge", [](GtkWidget*, gpointer) { polyhedra_colour_bridge(); });
  register_gui_handler("sphere_radius_changed", sphere_radius_changed);
}

}  // namespace pulx
