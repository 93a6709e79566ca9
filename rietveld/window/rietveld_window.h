// The "Rietveld Refinement" window: its shell (the notebook of eight
// pages, Go and Cancel), its life cycle and the exchange between its
// widgets and the Rietveld parameter block `rietpar` (phase 1).
//
// The window is registered on the main window as "rietveld_window"; its
// widgets are object data on it, found with widget_by_name.  Some widgets
// store their field at once (their handlers are with the pages); the
// others reach the block at Go (toggles, then entries) and the entries
// also at Cancel.  After each Go the widgets are reloaded from the block.
//
// Entries are read with the longest leading number.  A text that does not
// begin with a number is never stored: at Go it shows "You must specify a
// numeric value for %s" and Go does not run (the block unchanged); at
// Cancel its field keeps its value.  A cell length or angle of 0 or less
// is refused the same way.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "rietveld/rietveld_blocks.h"

namespace pulx {

struct RietWindow {
  GtkWidget* window = nullptr;
  GtkWidget* main = nullptr;
  RietPar* block = nullptr;
  int n_atoms = 0;
  std::vector<std::string> labels;  // the atom labels, then the space group
  std::vector<int> species_index;   // per atom its legend position (0-based)
  std::array<int, 8> present{};     // per legend species: an atom of it is here
  int n_present = 0;
  int global_slots = 50;
  int po_planes = 1;                // plane rows shown on the P.O. page
  std::array<std::string, 6> cell_text;
  std::array<int, 3> length_colour{};  // colour-table index of each length entry
  std::array<int, 3> angle_free{};
  int weight_choice = 2;  // 1-3; kept between openings
  int lsq_method = 3;     // the options dialog's method
  int loop_level = 0;     // the nested loop of create_rietveld_window
};
extern RietWindow rietwin;
void reset_rietwin();

// What the window calls on the science side; tests put spies in.
struct RietWindowHooks {
  std::function<void()> go;           // rietveld_go
  std::function<void()> end_session;  // end_rietveld_session
  std::function<void(int mode)> fit_background;  // fit_rietveld_background
  std::function<void()> output_file;  // the output-file viewer
  std::function<void(int code)> background_edit;  // background points saved (1) or restored (2)
  // The structure view's atom selection for a dialog: mode 2 by clicks,
  // 3 by a polygon; kind 1 for Set/Unset Parameters, 2 for the
  // restraints.  Empty: the buttons say they are not available.
  std::function<void(int mode, int kind)> begin_atom_selection;
};
RietWindowHooks& rietwin_hooks();
void reset_rietwin_hooks();

// The colour table's fixed colours the window marks with.
inline constexpr int kRietBlack = 240, kRietDarkBlue = 244, kRietBlue = 250, kRietRed = 253;
GdkRGBA riet_colour(int index);
// Sets a widget's text to a colour-table colour (through CSS).
void riet_text_colour(GtkWidget* widget, int index);

// Opens the window (steps 1-8 of the opening) and returns; then
// create_rietveld_window runs the nested loop until it is closed.
void open_rietveld_window_shell(GtkWidget* main, RietPar* block, const std::string& labels, int n_atoms);
void create_rietveld_window(GtkWidget* main, RietPar* block, const std::string& labels, int n_atoms);
GtkWidget* build_rietveld_window();

void rietveld_go_clicked(GtkWidget* window);
void run_rietveld_go(RietPar* block);
void rietveld_window_cancel();
void rietveld_back();
void show_pattern_window_clicked(GtkWidget* widget, gpointer data);

void rietveld_toggles_to_block();
// All entries to the block.  With `strict` (Go) a text that is not a
// number, or a cell value not above 0, shows the box and nothing is
// stored (false); without (Cancel) such a field keeps its value.
bool rietveld_entries_to_block(bool strict);
void rietveld_block_to_window();
void fill_selected_atoms_list();
void set_damping_sensitivity(int on);
void count_present_species();

// The pages (rietveld_pages.cpp, structure_page.cpp).
void build_rietveld_general_page(GtkWidget* notebook, GtkWidget* window);
void prepare_cell_labels();
void build_cell_page(GtkWidget* notebook, GtkWidget* window);
void build_background_page(GtkWidget* notebook, GtkWidget* window);
void build_zero_scale_page(GtkWidget* notebook, GtkWidget* window);
void build_profile_page(GtkWidget* notebook, GtkWidget* window);
void build_structure_page(GtkWidget* notebook, GtkWidget* window);
void build_po_page(GtkWidget* notebook, GtkWidget* window);
void build_auto_page(GtkWidget* notebook, GtkWidget* window);

// Helpers of the window's files.
GtkWidget* riet_widget(const char* key);  // on the Rietveld window, null when none
void riet_register(GtkWidget* window, const char* key, GtkWidget* widget);
// The longest leading number of a text; false when it begins with none.
bool leading_number(const std::string& text, double& value);
// The change test: the nearest multiples of 0.000001 differ.
bool differs_at_precision(double a, double b);
// "%12.6f" (or another format) of a value to the nearest 0.000001.
std::string precise_text(const char* format, double value);
std::string entry_text(GtkWidget* entry);
void set_entry_text(GtkWidget* entry, const std::string& text);
void set_toggle(GtkWidget* toggle, bool on);
bool toggle_on(GtkWidget* toggle);
void refuse_text(const std::string& name);  // the numeric-value box
// Escape closes a dialog as its frame's close button does.
void riet_escape_closes(GtkWidget* dialog);

// Handlers that store at once (Profile and Zero & scale pages).
void on_profile_flag_toggled(GtkToggleButton* check, gpointer k);
void on_auto_refinement_toggled(GtkToggleButton* check, gpointer which);
void on_refinement_mode_toggled(GtkToggleButton* radio, gpointer mode);
void on_cell_check_toggled(GtkToggleButton* check, gpointer index);
void on_profile_function_toggled(GtkToggleButton* radio, gpointer k);

// The installed window: the service of the stage, the menu's
// "rietveld_menu_bridge" and the toolbar's "rietveld_back".
void install_rietveld_window();

}  // namespace pulx
