// The New Project wizard: one dialog, "New Project", with a notebook of
// seven pages (General, Data, Extraction, Normal, Invariants, Phase,
// Fourier).  Each page's accept button checks the page and writes its
// section of the job file (wizard/job_writer.h); the next page opens; the
// last page's GO asks for the file names, writes the job and runs it.
//
// Every named widget is object data on the wizard window and on its
// notebook ("structnam", "a:", "space_group", ...), so widget_by_name
// finds it from any widget of the window.  The window is built at its
// first opening and then only hidden.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

#include "wizard/indexing_merge.h"

namespace pulx {

inline constexpr int kWizardPages = 7;
inline constexpr int kContentRows = 8;

struct WizardState {
  GtkWidget* window = nullptr;
  GtkWidget* notebook = nullptr;
  int wizard_open = 0;
  int furthest_page = 0;
  int start_module = 1;      // 1 Initialize .. 6 Fourier: the page after General
  int peak_search_mode = 1;  // 1 the indexing's own peak search, 0 a peaks file
  int building = 0;          // set while the pages are built (no page closes)
  int nested_loop = 0;       // the wizard's own main loop runs ("newproj")
  // The fixed values of the last accepted space-group symbol (alpha,
  // beta, gamma; 0 free).
  std::array<int, 3> fixed_angles{};
};
extern WizardState wizardstate;

// Forgets the window (destroyed with the display) and the state; the job
// section table too.
void reset_wizard_state();

// Registers "open_new_project" (File > New, the main toolbar's New, and
// request 999 after a start with "newproj") and sets the job runner to
// run_job_from_gui.
void install_wizard();

// Builds the wizard once, resets it, shows it and pushes it on the window
// stack.  After a start with "newproj" it then runs its own main loop
// until the wizard is closed.
void open_new_project();
GtkWidget* build_wizard();
void reset_wizard();
void wizard_defaults();

void add_wizard_page(GtkWidget* box, int index, const char* title);
void open_wizard_page(int index, bool show);
void invalidate_later_pages(GtkWidget* widget, int page);
void accept_clicked(GtkWidget* button, int n);
void continue_toggled(GtkToggleButton* toggle, int index);
// GO: "Select filenames", the job file written in the working folder,
// the wizard closed, the job run.  1; -1 when the folder cannot be
// entered or the file cannot be written (the box says so, the wizard
// stays open and nothing runs).
int wizard_go();
// The modal "Select filenames"; false when no display.
bool ask_run_file_names();
// mode 0 Cancel (the indexing temporaries deleted), 1 after GO.
void close_wizard(GtkWidget* button, int mode);

// Reads page kind 1..7, checks it and writes its section: 0, or non-zero
// after a message (or after GO ran).
int accept_wizard_page(int kind);

// The page builders.
void build_general_page();
void build_data_page();
void build_extraction_page();
void build_normal_page();
void build_invariants_page();
void build_phase_page();
void build_fourier_page();
// The frames the Data page and "Missing Informations" share; the named
// widgets are stored on the owner.
GtkWidget* build_cell_frame(GtkWidget* owner);
GtkWidget* build_space_group_frame(GtkWidget* owner);
GtkWidget* build_cell_content_frame(GtkWidget* owner);
// The map printing options: kind 0 the Fourier page, 1 the Patterson
// frame; returns the check button.
GtkWidget* build_map_print_frame(GtkWidget* box, int kind);

// The symbols of the space-group data base: the first 12 characters,
// trimmed, of each line that begins with a letter and holds no ":".
std::vector<std::string> space_group_symbols(const std::string& path);

void space_group_activated(GtkWidget* entry, GtkWidget* owner);
void content_add_row(GtkWidget* button, GtkWidget* list);
void content_remove_rows(GtkWidget* button, GtkWidget* list);
void content_edit_row(GtkWidget* button, GtkWidget* list);
void data_kind_toggled(int kind);
void format_changed();
void browse_wizard_file(GtkWidget* button, int operation);
void choose_peak_source(int source);
void inverse_toggled(GtkToggleButton* toggle);

// The indexing frame's run button; the cell chosen after an indexing run.
void run_indexing_from_wizard(GtkWidget* button);
// cell: a, b, c, alpha, beta, gamma.  With the wizard open the values go
// into its cell entries; otherwise "Missing Informations" asks for the
// rest, the job file is completed and run again.
void apply_indexing_cell(const std::array<std::string, 6>& cell);
// "Missing Informations": the new cell, space-group and content lines;
// false without a display.
bool ask_missing_information(const std::array<std::string, 6>& cell, IndexingLines& lines);

// 0 for an empty text; the trimmed length when it reads as a number; -1
// when it does not.
int text_reads_as_number(const std::string& text);

// Wizard widgets by name (null when none).
GtkWidget* wizard_widget(const char* name);
// Stores a widget under a name on the owner (and, for the wizard window,
// on its notebook).
void keep_widget(GtkWidget* owner, const char* name, GtkWidget* widget);

}  // namespace pulx
