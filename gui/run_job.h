// Running a job or loading a project from the interface, and the File
// menu's and the main toolbar's Save and Restore.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pulx {

struct RunJobState {
  // Set by the wizard while its own run goes on: after a job that showed
  // nothing the menus and the main toolbar stay insensitive (once).
  int wizard_run = 0;
  int jobs_run = 0;
};
extern RunJobState runjobstate;
void reset_runjobstate();

// Runs the job file (kind: its extension, or "n3o" after the wizard's
// indexing job) or loads the project file (kind "bin") through the
// science side's switch_project_files, with the menus and the main
// toolbar insensitive and the busy animation on meanwhile; afterwards
// sets them by the display mode.  A set job-finished word leaves the
// current main loop.  Without a display it says goodbye and returns.
// Returns the science side's status.
int run_job_from_gui(const std::string& file, const std::string& listing, const std::string& kind);

// File > Save and the main toolbar's Save.
void save_project_bridge(GtkWidget* widget, gpointer data);
// File > Restore: with a model shown the save copy is restored at once;
// otherwise the file dialog picks one.
void restore_project_bridge(GtkWidget* widget, gpointer data);

// Registers the two bridges.
void install_project_bridges();

}  // namespace pulx
