// The program's own file-selection dialog (not GtkFileChooser), the
// handlers of the Recent Projects entries and of the text windows'
// Save-as, the folder lister that fills its lists, the wizard's browse
// row and the links that hand a chosen name back to the wizard.
//
// One dialog, built on first use and then only re-configured, stored on
// itself and on the main window as "filesel".  Its widgets: "dirsel" (the
// folder list), "filsel" (the file list), "cwd_txt", "inp_txt", "out_txt",
// "labelw", "labelo", "combo_fil", "combo_txt", "label_fil", "bottoni",
// "ok_filesel", "go_filesel", "edit_filesel", "cancel_filesel"; object
// data "operation" (the code, GINT_TO_POINTER) and "tipo" (the filter's
// extension without "*.", a string owned by the dialog).
//
// Operation codes (`file_dialog`): 0 run a job (.pvx), 1 load a project
// (.bin), 2 restore a backup (.sav) and load it, 3 import a fragment
// (.fra), 4 / 5 / 15 / 35 the wizard's peak, profile-counts, reflections
// and structure names (modal: a nested main loop until OK or Cancel), 7 /
// 17 restore / save a model (not available: a box says so), 20-24 import
// old project data, 30 save a text window's text.  Any other code lists
// every file and does nothing on OK.
//
// The lists: the folder list starts with ".." (row data -1), then the
// folders each with a trailing "/"; the file list holds the files whose
// extension (from the last ".") equals the filter ignoring case, or every
// file for "All files".  Both in byte order.  The folder is read directly,
// every name whole, with no limit on their number.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pulx {

struct FileDialogState {
  GtkWidget* dialog = nullptr;  // built once
  int code = -1;                // the latest operation
  int modal = 0;                // the latest call runs a nested loop
  int result = 0;               // 1 after OK or GO, 0 after Cancel
  bool loop_done = true;        // ends the nested loop of a modal call
  // The wizard window the codes 4, 5, 15 and 35 read from and write to;
  // when null, the window named "wizard" (see `window_by_name`).
  GtkWidget* wizard = nullptr;
  // The file of the text window whose Save-as opened operation 30.
  std::string save_source;
};
extern FileDialogState filedialog;
// Destroys the dialog (when there is one) and clears the state (tests).
void reset_filedialog();

// What OK starts; the real routines unless a test replaces them.
struct FileDialogHooks {
  std::function<int(const std::string& file, const std::string& listing, const std::string& kind)> run_job;
};
FileDialogHooks& file_dialog_hooks();
void reset_file_dialog_hooks();

// Configures and shows the dialog for an operation (change_first non-zero:
// the current folder becomes the configured working folder first).
// Returns the result at once for non-modal codes (that of an earlier
// use), after OK or Cancel for the modal ones.
int file_dialog(int change_first, int code);

// The entries of a folder: the names of its sub-folders each followed by
// "/", and of its other entries, all in byte order, "." and ".." left
// out.  Empty when the folder cannot be read.
std::vector<std::string> list_directory_files(const std::string& folder);
// True when the name's extension (from its last ".") equals the filter
// (".pvx", ".*" for every name) ignoring case.
bool matches_file_filter(const std::string& name, const std::string& filter);

// Refills a list from the current folder by its object data "filtro"
// (".dir" the folder list; ".prj" shows the names cut at "_vel."): the
// folder list's "filnam" (entry or label) shows the folder followed by
// "/"; a list with a title label "chtit" shows "Files: *<filter>".
void fill_file_list(GtkWidget* list);

// The handlers of the dialog's buttons, lists, entry and combo.
void file_dialog_ok(GtkWidget* button, gpointer);
void file_dialog_cancel(GtkWidget* button, gpointer);
void file_list_selected(GtkWidget* list, int row);
void directory_list_activated(GtkWidget* list, int row);
gboolean file_list_button_press(GtkWidget* list, GdkEventButton* event, gpointer);
void input_name_changed(GtkWidget* entry, gpointer);
void filter_changed(GtkWidget* entry, gpointer);
// The popup of the latest right click on the file list (null when none was
// offered).
GtkWidget* file_preview_menu();

// Mode 0: the editable text window of the input file (its OK writes the
// text to a new file in the same folder, renamed over the old one when
// complete; on failure "Error in update file: <path>" and the file is
// unchanged).  Other modes (operation + 1): the read-only preview of the
// first 10 lines, with a column ruler for the operations 5 and 15.
// Returns the window, or null when the input names no file.
GtkWidget* file_view_window(int mode);

// The Recent Projects entry: the project path is the item's label (or the
// text when there is no item); loads it from its folder.
void open_recent_project(GtkWidget* item, const std::string& text);
// The text windows' Save-as: keeps the window's file as the text to save,
// closes the window by its code and opens the dialog with operation 30,
// whose OK copies that file whole to the chosen name (through a new file
// renamed over it; "Error in update file: <path>" when that fails).
void save_as_dialog(GtkWidget* button, int code);

// The wizard's file row: a vertical box with a label ("label"), then a row
// holding a non-editable entry ("entry"), when asked a "preview.xpm"
// button ("preview", its "entry" the entry) and a "..." button ("browse")
// whose "clicked" runs the handler.  Objects are stored on the box.
GtkWidget* build_browse_row(const std::string& label, bool with_preview, GCallback handler, gpointer data);

// A window by name: the object data of the main window under that name,
// else a top-level window with that title; null when none.
GtkWidget* window_by_name(const std::string& name);
// The base name of an entry's (or label's) text after changing the current
// folder to the text's folder; " " when the widget is absent.
std::string wizard_entry_base_name(const std::string& window, const std::string& widget);
// Sets an entry's or a label's text.
void set_wizard_text(const std::string& window, const std::string& widget, const std::string& text);
// Sets it to the base name of the path cut at "_vel.".
void set_wizard_structure(const std::string& window, const std::string& widget, const std::string& path);

// Registers "file_dialog", "open_recent_project", the Save-as handler of
// the text windows and the script step `select W K text` (selects the row
// of list K whose first column reads text, as a click does).
void install_file_dialog();

}  // namespace pulx
