// The Fourier side's dialogs (GTK): "Fourier Synthesis" (Refine > Fourier),
// "Select Tables to produce" (Refine > Tables) and "Restart conditions"
// (Restart > Explore other trials), with the menu handlers that open them.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>

#include "fourier/display_map.h"

namespace pulx {

// Registers "fourier_menu_cb", "tables_menu_cb", "explore_trials_cb" and
// "recycle_in_extraction_cb" ("fourier_peaks_ok", the new-peaks toolbar's
// OK, is the viewer's: model/gui/viewer_interface.h), the interface's restart dialog, the tables browser's hook and the new
// peaks' toolbar and redraw.
void install_fourier_dialogs();

// The Fourier dialog's record (map type 2 once the dialog is built).
extern FourierDialogRecord fourierrec;
// Called with the map type by on_fourier_type_toggled while the Rietveld
// window runs (the Rietveld window installs it).
std::function<void(int map_type)>& rietveld_map_type_hook();

void open_fourier_dialog();
GtkWidget* create_fourier_dialog();
void on_fourier_type_toggled(GtkToggleButton* button, int index);
void on_fourier_go_clicked(GtkWidget* button);

void open_tables_dialog();
GtkWidget* create_tables_dialog();
void on_table_choice_toggled(GtkToggleButton* button, int index);
void on_tables_ok_clicked(GtkWidget* button);
// CreateTables on the request, then the tables browser.
int run_create_tables(const std::array<float, 6>& request);

void explore_other_trials();
// Restart > Recycle in zolta: menus and main toolbar insensitive around
// recycle_fragment_in_extraction, then menu state 5.
void recycle_in_extraction_activated();
void show_restart_dialog(GtkWidget* main_window, const std::string& text, int cycles, int lines);
GtkWidget* create_restart_dialog(int cycles);
void on_trial_row_selected(GtkWidget* list, int row, bool selecting);
void on_restart_go_clicked(GtkWidget* window);
void restart_chosen_trial(int trial, int cycles);
// The selected trial (-1 none).
int& selected_trial();

// The dialogs as built (null before their first opening).
GtkWidget* fourier_dialog_window();
GtkWidget* tables_dialog_window();
GtkWidget* restart_dialog_window();
// Destroys the dialogs and resets the record (tests).
void reset_fourier_dialogs();

}  // namespace pulx
