// The one-line bridges from the menus, the toolbars and the dialogs to
// the science side: the tables browser, the model's atom list, the
// polyhedra, the pattern window's scale and edit modes, the space-group
// and cell dialogs, the labelling dialog and fragments read from a file.
//
// Each bridge calls its routine through `science_bridge_hooks()`; the
// program (app/) installs the routines that exist, and the later windows
// (the viewer, the pattern window, the dialogs) install theirs.  A bridge
// whose hook is empty shows "<item>: not available in this build" and
// changes nothing.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

struct ScienceBridgeHooks {
  // The menu and toolbar bridges; code is the item's code (-1 when the
  // item passes its name).
  std::function<void(int code)> tables_browser;   // the tables browser, code = the table
  std::function<void()> autoscale;                // the pattern back to its full scale
  std::function<void(int code)> pattern_zoom;     // 1 left, 2 right, 3 higher, 4 lower
  std::function<void()> undelete_atoms;
  std::function<void()> sort_atoms_by_species;
  std::function<void()> regroup_atoms;
  std::function<void()> intensity_bar_chart;
  std::function<void()> start_polyhedra_procedure;
  std::function<void()> invert_enantiomorph;
  std::function<void()> delete_polyhedra;
  std::function<void()> build_polyhedra_display;
  // The polyhedra's item lines (one per polyhedron) and their 10 colour
  // indices; then the chosen colours back.  The chooser returns false
  // when cancelled.
  std::function<std::string(std::array<int, 10>& colours)> polyhedra_site_list;
  std::function<bool(const std::string& items, std::array<int, 10>& colours)> choose_object_colours;
  std::function<void(const std::array<int, 10>& colours)> set_polyhedra_colours;
  // The viewer's sphere radius, from the selection toolbar's spin.
  std::function<void(double radius)> set_sphere_radius;
  // The bridges the science side and the dialogs call.
  std::function<void(int code)> intervals_edit, range_edit;
  std::function<void()> fit_background;
  std::function<void(int code, std::vector<int>& record)> pattern_options_exchange;
  std::function<int(std::string& symbol)> fill_space_group_lists;  // returns the chosen symbol's length
  std::function<void()> show_cell_choice_list;
  // A cell typed into the interface's cell fields (guitext entries 1-6):
  // stored, its space group determined, the symbol back in entry 1.
  std::function<int()> set_cell_from_text;
  std::function<void()> run_labelling_from_gui;
  std::function<void()> labelling_dialog_data;
  // The polyhedra stage run from its dialog.
  std::function<void()> run_polyhedra_from_gui;
  // The viewer's pick handlers: a polyhedron at the pick, the picked
  // point's information, the pick command's action (its result).
  std::function<void()> add_polyhedron_at_pick;
  std::function<void(int x, int y)> pick_info;
  std::function<int()> do_pick_action;
  // The pattern window's edit toolbars and dialogs, each with its
  // arguments by reference: the peak-search conditions (code 1 fetches
  // the bounds and the record of minimum 2-theta, maximum 2-theta, per
  // cent threshold and number of peaks; other codes store and search
  // again), an interval's number of background coefficients (code 1
  // fetches, others store), the peak list (code 1 saves and returns the
  // peak-list step state in code; others restore) and the background
  // points (code 1 saves, 2 restores; the interval count back).
  std::function<void(int code, double& low, double& high, std::array<double, 4>& record)> peak_search_conditions;
  std::function<void(int code, int& number, int view)> background_function_exchange;
  std::function<void(int& code)> peak_list_save_restore;
  std::function<void(int code, int& count)> background_save_restore;
  // The pattern redrawn (code 1 also the structure).
  std::function<void(int code)> redraw_pattern_structure;
  // The "Reflections" window with the hkl lines at the cursor.
  std::function<void(const std::string& text)> show_reflection_label;
  // The polyhedra procedure dialog over the main window, with the atom
  // labels joined by at-signs and their number.
  std::function<void(GtkWidget* main_window, const std::string& labels, int n)> show_polyhedra_dialog;
};
ScienceBridgeHooks& science_bridge_hooks();
void reset_science_bridge_hooks();

// The handler names these bridges register, with the item each names in
// its "not available" box.
struct ScienceBridgeName {
  const char* handler;
  const char* item;
};
const std::vector<ScienceBridgeName>& science_bridge_names();

// The bridges called by name from the science side and the dialogs.  Each
// returns false (after the box) when its routine is not installed.
bool intervals_edit_bridge(int code);
bool range_edit_bridge(int code);
bool fit_background_bridge();
// The busy animation runs around the exchange.
bool pattern_options_bridge(int code, std::vector<int>& record);
// The length of the chosen symbol; 0 when the dialog is not available.
int space_group_dialog_bridge(std::string& symbol);
bool select_cell_dialog_bridge();
bool run_labelling_bridge();
bool labelling_step_bridge();
// The polyhedra stage from its dialog: menus and main toolbar insensitive,
// viewer tools off and the busy animation meanwhile; afterwards the viewer
// tools on, menu state 5 and the main toolbar sensitive.
bool run_polyhedra_bridge();
// The pick bridges; false (after the box) without the viewer's routine.
bool fcall_polygon_select();
bool fcall_pick_info(int x, int y);
// The pick action's result; 0 without the viewer's routine.
int fcall_pick_action();
// A fragment file read into the model (the project store's import with
// the file's name, its folder and the kind); the status it returns.
int read_fragment_bridge(const std::string& name, const std::string& folder, int kind);

// The pattern edit bridges; each returns false (after the box) when its
// routine is not installed, and then leaves its arguments as they were.
bool peak_search_conditions_bridge(int code, double& low, double& high, std::array<double, 4>& record);
bool background_function_bridge(int code, int& number, int view);
bool peak_list_save_restore_bridge(int& code);
bool background_edit_bridge(int code, int& count);
bool background_edit_bridge(int code);
bool redraw_pattern_bridge(int code);
bool hkl_label_bridge(const std::string& text);
// A toolbar button without science work: does nothing.
void pattern_noop_bridge();
// The polyhedra dialog over the main window.
bool polyhedra_dialog_bridge(const std::string& labels, int n);
// The science side's request to show "toolbar_<name>" (`push_toolbar` on
// the main window); false when no such toolbar exists.
bool push_toolbar_service(const std::string& name);

// Registers the menu and toolbar bridges.
void install_science_bridges();

}  // namespace pulx
