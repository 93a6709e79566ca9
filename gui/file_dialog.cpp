/*
 * Runs the one file selection window, whose operation code decides title, filter, proposed name,
 * visible buttons and what OK does. file_dialog prepares the window and fills both lists from the
 * current folder; the list, filter and entry handlers keep names and lists in step, and
 * file_dialog_ok carries the operation out. Bare names are resolved against the current folder, so
 * a folder change has to come before the lists are filled or a file is opened. Codes that answer
 * the wizard wait in a nested loop; the others return at once and finish in the OK handler.
 */
#include "gui/file_dialog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/user_config.h"
#include "gui/descriptor_dialogs.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/gui_script.h"
#include "gui/interface_utils.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/message_boxes.h"
#include "gui/run_job.h"
#include "gui/science_bridges.h"
#include "gui/science_windows.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "store/project_files.h"

namespace fs = std::filesystem;

namespace pulx {

FileDialogState filedialog;

namespace {

constexpr const char* kShortName = "Pulx";

// One row of the operations table.
struct Operation {
  int code;
  const char* filter;  // "*.pvx"
  const char* title;   // "%s" is the short name
  const char* label;
};

// Each filter has to begin with "*.", because file_dialog skips one character for the list's
// filter (".pvx") and two for the bare type ("pvx"). The row with code -1 has to stay last, as
// operation_of falls back on it.
constexpr std::array<Operation, 17> kOperations{{
    {0, "*.pvx", "Load %s input file", "%s input filename"},
    {1, "*.bin", "Load old project", "%s binary filename"},
    {2, "*.sav", "Restore binary file", "Backup filename"},
    {3, "*.fra", "Import Fragment", "Fragment filename"},
    {4, "*.pea", "Choose peak file", "%s peak filename"},
    {5, "*.pow", "Choose Profile Counts file", "%s Profile Counts filename"},
    {7, "*.mdl", "Restore Model", "Backup filename"},
    {15, "*.hkl", "Select reflections file", "%s Reflections filename"},
    {17, "*.mdl", "Save Model", "Backup filename"},
    {20, "*.fra", "Import a fragment in Vel format", "Fragment filename"},
    {21, "*.fil", "Import a fragment in Vamo format", "Fragment filename"},
    {22, "*.ins", "Import a Shelx file", "Shelx filename"},
    {23, "*.pdb", "Import a PDB file", "PDB filename"},
    {24, "*.zmx", "Import a fragment in Z-matrix format", "Fragment filename"},
    {30, "*.txt", "Save As", "Enter filename"},
    {35, "*.prj", "Select structure name", "Structure name"},
    {-1, "*.*", nullptr, nullptr},
}};

// An unknown code gets the last row, whose null title and label make file_dialog leave the
// window's present ones as they are.
const Operation& operation_of(int code) {
  for (const auto& op : kOperations)
    if (op.code == code) return op;
  return kOperations.back();
}

// Replaces the first "%s" only. The text is not used as a printf format, so other percent signs do
// no harm.
std::string with_short_name(const char* format) {
  std::string s = format;
  if (const auto at = s.find("%s"); at != std::string::npos) s.replace(at, 2, kShortName);
  return s;
}

// The codes for which file_dialog waits in a nested loop; their answer goes into a widget of the
// wizard.
bool is_modal_code(int code) { return code == 4 || code == 5 || code == 15 || code == 35; }

std::string trimmed_text(const std::string& s) {
  std::string_view v = trimmed(s);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return std::string(v);
}

// Null while no dialog exists, which entry_text turns into an empty string and set_entry_text into
// doing nothing.
GtkWidget* dialog_widget(const char* key) {
  return filedialog.dialog ? find_widget_by_name(filedialog.dialog, key) : nullptr;
}

std::string entry_text(const char* key) {
  GtkWidget* w = dialog_widget(key);
  return w && GTK_IS_ENTRY(w) ? gtk_entry_get_text(GTK_ENTRY(w)) : "";
}

void set_entry_text(const char* key, const std::string& text) {
  if (GtkWidget* w = dialog_widget(key); w && GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
}

// Empty when the current folder cannot be read. Otherwise it ends in exactly the slash that
// callers rely on when they append a bare file name; the root folder stays "/" and is not doubled.
std::string current_folder_slash() {
  std::error_code ec;
  std::string dir = fs::current_path(ec).string();
  if (ec) return "";
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void go_to_working_folder() {
  if (!foldernames.working_folder.empty()) change_directory(foldernames.working_folder);
}

// Writable by access() and marked writable by its mode bits: a file or a
// folder the user made read-only stays so even for a super-user, whom
// access() lets write anything.
bool write_allowed(const std::string& path) {
  std::error_code ec;
  const fs::perms p = fs::status(path, ec).permissions();
  if (ec) return false;
  const fs::perms any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (p & any_write) != fs::perms::none && file_access_ok(path, 'w') == 1;
}

// A folder can pass the access test too, so it is ruled out separately.
bool readable(const std::string& path) { return file_access_ok(path, 'r') == 1 && !fs::is_directory(path); }

GtkWidget* preview_menu = nullptr;

// Only a modal dialog whose loop is still running is left. loop_done is set before the quit, so a
// second call cannot quit an outer main loop as well.
void leave_nested_loop() {
  if (filedialog.modal && !filedialog.loop_done) {
    filedialog.loop_done = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

void close_dialog() { dialog_close_by_code(filedialog.dialog, 1); }

// Writes the text over the file through a new file in the same folder,
// renamed over the old one once complete, so that a failed write leaves
// the file as it was.  False on any failure (the new file removed).
bool replace_file_text(const std::string& path, const std::string& text) {
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code exists_ec;
  // The rename changes the folder, so the folder must be writable. It would also replace a
  // read-only file without complaint, hence the separate test of an existing target.
  if (!write_allowed(folder.string()) || (fs::exists(target, exists_ec) && !write_allowed(path))) return false;
  std::string pattern = (folder / (".pulx-edit-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // g_mkstemp writes the chosen name into the buffer, which is why the pattern was copied to a
  // writable array with a closing zero. It also creates the file, so the name is taken from then
  // on.
  const int fd = g_mkstemp(name.data());
  if (fd < 0) return false;
  const std::string tmp(name.data());
  std::FILE* f = fdopen(fd, "wb");
  // When fdopen fails the descriptor still belongs to this function and has to be closed here;
  // after success fclose closes it.
  if (!f) {
    ::close(fd);
    std::remove(tmp.c_str());
    return false;
  }
  // A full disk may show only when the buffer is flushed or the file closed, so all three results
  // count. The calls stand before "&& ok" so that the file is closed even after an earlier
  // failure.
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  // The new file keeps the old one's permissions.
  std::error_code ec;
  if (ok) fs::permissions(tmp, fs::status(target, ec).permissions(), ec);
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// Saves the edited text and closes the window. The path string belongs to the window, so it has to
// be used before dialog_close_by_code.
void edit_window_ok(GtkWidget* button, int) {
  GtkWidget* win = gtk_widget_get_toplevel(button);
  GtkWidget* text = find_widget_by_name(win, "testo");
  const char* file = static_cast<const char*>(g_object_get_data(G_OBJECT(win), "pulx-edit-file"));
  if (!text || !file) return;
  std::string body = text_view_text(text);
  // The last line gets its newline if it lacks one; an empty text stays an empty file.
  if (!body.empty() && body.back() != '\n') body += '\n';
  if (!replace_file_text(file, body)) {
    // The window stays open: the edit is not lost.
    message_box("Error", fmt::format("Error in update file: {}", file), 8);
    return;
  }
  dialog_close_by_code(button, 11);
  if (filedialog.dialog) gtk_widget_set_sensitive(filedialog.dialog, TRUE);
}

void edit_window_cancel(GtkWidget* button, int) {
  dialog_close_by_code(button, 11);
  if (filedialog.dialog) gtk_widget_set_sensitive(filedialog.dialog, TRUE);
}

// The mode is the code plus one, since mode 0 means editing: code 0 previews as mode 1.
void preview_activated(GtkWidget*, gpointer) { file_view_window(filedialog.code + 1); }

void edit_clicked(GtkWidget*, gpointer) { file_view_window(0); }

// Closing by the window manager is turned into a click on cancel, so that the folder, the window
// and a nested loop are dealt with in one place. TRUE keeps GTK from destroying the window by
// itself.
gboolean dialog_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (GtkWidget* cancel = dialog_widget("cancel_filesel")) gtk_button_clicked(GTK_BUTTON(cancel));
  return TRUE;
}

// The list is flat, so the first index of the path is the row number.
void dir_row_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer) {
  const int* idx = gtk_tree_path_get_indices(path);
  if (idx) directory_list_activated(GTK_WIDGET(view), idx[0]);
}

// The pointer is kept without a reference, so the entry says nothing about how long the widget
// lives.
void store(GtkWidget* owner, const char* key, gpointer w) { g_object_set_data(G_OBJECT(owner), key, w); }

// Stores the button on the dialog under its key and gives it the same widget name, under which
// dialog_widget is asked for it later. filedialog.dialog has to be set before this is called.
GtkWidget* picture_button(GtkWidget* box, const char* key, const char* picture, bool at_end) {
  GtkWidget* b = new_pixmap_button(picture);
  store(filedialog.dialog, key, b);
  gtk_widget_set_name(b, key);
  if (at_end)
    gtk_box_pack_end(GTK_BOX(box), b, FALSE, FALSE, 2);
  else
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 2);
  return b;
}

// Packs a label above an entry and returns the entry. A null label_key is for a label that nobody
// needs to find again; the others are reached later to change their text or hide them.
GtkWidget* labelled_entry(GtkWidget* box, const char* label_key, const std::string& label, const char* entry_key) {
  GtkWidget* l = gtk_label_new(label.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  if (label_key) store(filedialog.dialog, label_key, l);
  gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
  GtkWidget* e = gtk_entry_new();
  store(filedialog.dialog, entry_key, e);
  gtk_box_pack_start(GTK_BOX(box), e, FALSE, FALSE, 0);
  return e;
}

void build_dialog() {
  GtkWidget* d = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Set before any child is made, because picture_button and labelled_entry store their widgets on
  // filedialog.dialog.
  filedialog.dialog = d;
  // The weak pointer sets filedialog.dialog back to null when the window is finalized; file_dialog
  // then knows that it has to build a new one, and the entry helpers find nothing instead of a
  // dead widget.
  g_object_add_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer*>(&filedialog.dialog));
  store(d, "filesel", d);
  if (mainwin.window) {
    store(mainwin.window, "filesel", d);
    store(d, "mainwindow", mainwin.window);
    gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(mainwin.window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
  }
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_MOUSE);
  gtk_window_set_default_size(GTK_WINDOW(d), 300, 400);
  gtk_container_set_border_width(GTK_CONTAINER(d), 4);
  g_signal_connect(d, "delete-event", G_CALLBACK(dialog_delete), nullptr);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(d), vbox);
  GtkWidget* cwd = labelled_entry(vbox, nullptr, with_short_name("%s Working Directory"), "cwd_txt");
  gtk_editable_set_editable(GTK_EDITABLE(cwd), FALSE);

  GtkWidget* lists = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), lists, TRUE, TRUE, 0);
  GtkWidget* dirs = new_scrolled_clist(d, lists, "Directories", "dirsel", 90);
  GtkWidget* files = new_scrolled_clist(d, lists, "Files", "filsel", 90);
  // The filter ".dir" is what makes fill_file_list treat this list as the folder list. The two
  // pointers stored next lead it to the entry that shows the folder and to the file list that has
  // to be refilled with it.
  g_object_set_data_full(G_OBJECT(dirs), "filtro", g_strdup(".dir"), g_free);
  store(dirs, "filnam", cwd);
  store(dirs, "lf", files);
  gtk_widget_set_tooltip_text(files, "Select file and use right button to preview");
  g_signal_connect(dirs, "row-activated", G_CALLBACK(dir_row_activated), nullptr);
  // The callback also reports rows losing their selection; those must not overwrite the name in
  // the entry.
  clist_set_row_callback(files, [](GtkWidget* list, int row, bool selected) {
    if (selected) file_list_selected(list, row);
  });
  g_signal_connect(files, "button-press-event", G_CALLBACK(file_list_button_press), nullptr);

  GtkWidget* filter_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(vbox), filter_row, FALSE, FALSE, 0);
  GtkWidget* lf = gtk_label_new("File filter");
  store(d, "label_fil", lf);
  gtk_box_pack_start(GTK_BOX(filter_row), lf, FALSE, FALSE, 0);
  GtkWidget* combo = gtk_combo_box_text_new_with_entry();
  gtk_widget_set_size_request(combo, 120, -1);
  store(d, "combo_fil", combo);
  GtkWidget* combo_entry = gtk_bin_get_child(GTK_BIN(combo));
  gtk_editable_set_editable(GTK_EDITABLE(combo_entry), FALSE);
  store(d, "combo_txt", combo_entry);
  gtk_box_pack_start(GTK_BOX(filter_row), combo, FALSE, FALSE, 0);

  GtkWidget* inp = labelled_entry(vbox, "labelw", with_short_name("%s Input Filename"), "inp_txt");
  labelled_entry(vbox, "labelo", with_short_name("%s Output Filename"), "out_txt");

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  store(d, "bottoni", buttons);
  gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 2);
  GtkWidget* ok = picture_button(buttons, "ok_filesel", "ok.xpm", false);
  GtkWidget* go = picture_button(buttons, "go_filesel", "gobutt.xpm", false);
  GtkWidget* edit = picture_button(buttons, "edit_filesel", "edit.xpm", false);
  GtkWidget* cancel = picture_button(buttons, "cancel_filesel", "cancel.xpm", true);
  // Both buttons run the same handler. file_dialog shows only one of them at a time, and the
  // operation code decides what the click does.
  g_signal_connect(ok, "clicked", G_CALLBACK(file_dialog_ok), nullptr);
  g_signal_connect(go, "clicked", G_CALLBACK(file_dialog_ok), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(file_dialog_cancel), nullptr);
  g_signal_connect(edit, "clicked", G_CALLBACK(edit_clicked), nullptr);
  // Connected after the entries exist, so that a change of the input name can write the derived
  // output name.
  g_signal_connect(inp, "changed", G_CALLBACK(input_name_changed), nullptr);
  g_signal_connect(combo_entry, "changed", G_CALLBACK(filter_changed), nullptr);
  gtk_widget_show_all(vbox);
}

// The wizard window the hand-back codes use.
GtkWidget* wizard_window() { return filedialog.wizard ? filedialog.wizard : window_by_name("wizard"); }

// An empty window name stands for the wizard window. Null when the window or the widget is not
// found, which set_widget_text and widget_text_of both accept.
GtkWidget* wizard_widget(const std::string& window, const std::string& widget) {
  GtkWidget* w = window.empty() ? wizard_window() : window_by_name(window);
  return w ? find_widget_by_name(w, widget.c_str()) : nullptr;
}

void set_widget_text(GtkWidget* w, const std::string& text) {
  if (!w) return;
  if (GTK_IS_ENTRY(w))
    gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
  else if (GTK_IS_LABEL(w))
    gtk_label_set_text(GTK_LABEL(w), text.c_str());
}

std::string widget_text_of(GtkWidget* w) {
  if (w && GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
  if (w && GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  return "";
}

// Copies the backup over the project file through a new file renamed
// whole, so that a failed copy leaves the project as it was.
bool copy_over(const std::string& from, const std::string& to) {
  // The working copy lies beside the target, so the rename stays within one file system: "a.bin"
  // is first written as "a.bin.restoring".
  const std::string tmp = to + ".restoring";
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

// The dialog is closed before the job starts, so it does not stand open during the run. Without a
// hook nothing is run.
void run_selected_job(const std::string& file, const std::string& output, const std::string& kind) {
  close_dialog();
  auto& run = file_dialog_hooks().run_job;
  if (run) run(file, output, kind);
}

// The overwrite check of the save codes: true to go on.
bool may_write(const std::string& name) {
  // A new name passes without a question; whether its folder can be written is not tested here.
  if (!fs::exists(name)) return true;
  if (write_allowed(name))
    return message_box("Warning", fmt::format("File already exists. OK to overwrite {}?", name), 4) == 1;
  message_box("Error", fmt::format("File {} already exists and is READ ONLY!", name), 8);
  return false;
}

// Imports a file and then sets menus and main toolbar to match what is loaded. They go to state 0
// first, then to 1 when objects are defined after the import or to -1 when none are. The busy sign
// and the logo are used only while the display is open.
void import_with_menus_reset(const std::string& name, int code) {
  go_to_working_folder();
  close_dialog();
  const bool display = gfxserver.display_open != 0;
  if (display) busy_start();
  // import_project_data takes the status by reference; it goes in holding the operation code.
  int status = code;
  import_project_data(name, status);
  if (display) busy_stop();
  GtkWidget* win = mainwin.window;
  if (win) set_menu_sensitivity(win, 0);
  set_toolbar_sensitivity("toolbar_main", 0);
  if (win && toolbarstack.depth > 0) pop_toolbar(win);
  if (gfxserver.objects_defined) {
    if (win) set_menu_sensitivity(win, 1);
    set_toolbar_sensitivity("toolbar_main", 1);
    gfxserver.viewer_tools_active = 1;
  } else {
    if (win) set_menu_sensitivity(win, -1);
    set_toolbar_sensitivity("toolbar_main", -1);
    gfxserver.viewer_tools_active = 0;
    if (display) draw_logo();
  }
}

// The words after the step's name are the window, the list and the exact text of the row. The
// first row with that text is selected; a missing window or list, a list that is not ready or an
// absent text gives false.
bool select_step(const ScriptStep& step, gint64) {
  if (step.words.size() < 4) return false;
  GtkWidget* win = script_window(step.words[1]);
  GtkWidget* list = win ? script_widget(win, step.words[2]) : nullptr;
  if (!list || !GTK_IS_TREE_VIEW(list) || !script_widget_ready(list)) return false;
  const int n = clist_row_count(list);
  for (int r = 0; r < n; ++r) {
    if (clist_text(list, r) == step.words[3]) {
      clist_select_row(list, r);
      return true;
    }
  }
  return false;
}

}  // namespace

// The windows are destroyed before the state is replaced, since the fresh state no longer knows
// the old dialog.
void reset_filedialog() {
  if (filedialog.dialog) gtk_widget_destroy(filedialog.dialog);
  if (preview_menu) gtk_widget_destroy(preview_menu);
  filedialog = FileDialogState{};
}

// The hooks are made at the first call, whatever the order in which other static objects are set
// up, and start with run_job_from_gui. The reference lets a caller put another function in its
// place.
FileDialogHooks& file_dialog_hooks() {
  static FileDialogHooks hooks{run_job_from_gui};
  return hooks;
}
void reset_file_dialog_hooks() { file_dialog_hooks() = FileDialogHooks{run_job_from_gui}; }

// Returns the names in byte order, so capitals come before small letters. A folder that cannot be
// opened gives an empty list, and an error on the way keeps the names read so far.
std::vector<std::string> list_directory_files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    std::error_code kind;
    // The slash at the end is the mark by which fill_file_list tells folders from files. A link to
    // a folder counts as a folder.
    if (it->is_directory(kind)) name += '/';
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The filter is an extension with its dot, compared with the text from the last dot on, without
// regard to case: "a.b.PVX" passes ".pvx". A name without a dot passes only ".*".
bool matches_file_filter(const std::string& name, const std::string& filter) {
  if (filter == ".*") return true;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return g_ascii_strcasecmp(name.c_str() + dot, filter.c_str()) == 0;
}

// Refills a list from the current folder by the filter stored on it as "filtro"; without one all
// files are shown. The same routine serves both lists, so the folder has to be changed before it
// is called.
void fill_file_list(GtkWidget* list) {
  if (!list) return;
  clist_clear(list);
  const char* f = static_cast<const char*>(g_object_get_data(G_OBJECT(list), "filtro"));
  const std::string filter = f ? f : ".*";
  const bool dirs = filter == ".dir";
  if (dirs) set_widget_text(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(list), "filnam")), current_folder_slash());
  if (auto* title = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(list), "chtit")); title && GTK_IS_LABEL(title))
    gtk_label_set_text(GTK_LABEL(title), fmt::format("Files: *{}", filter).c_str());
  const std::vector<std::string> names = list_directory_files(".");
  if (dirs) {
    const int row = clist_append(list, {".."});
    // The value -1 is how directory_list_activated recognises the parent row.
    clist_set_row_data(list, row, -1);
  }
  std::vector<std::string> rows;
  for (const auto& name : names) {
    const bool folder = !name.empty() && name.back() == '/';
    if (dirs) {
      if (folder) rows.push_back(name);
    } else if (!folder && matches_file_filter(name, filter)) {
      // Project files appear by structure name alone: "abc_vel.prj" is listed as "abc".
      // file_dialog_ok puts "_vel.prj" back when it opens the file.
      rows.push_back(filter == ".prj" ? cut_at_substring(name, "_vel.") : name);
    }
  }
  clist_append_column_rows(list, rows);
}

// Prepares the window for one operation and shows it, building it only when none exists. With a
// modal code it returns after the nested loop; with the others it returns while the window is
// still open, and the work follows in file_dialog_ok.
int file_dialog(int change_first, int code) {
  filedialog.modal = 0;
  if (change_first) go_to_working_folder();
  const Operation& op = operation_of(code);
  filedialog.modal = is_modal_code(code) ? 1 : 0;
  std::string proposed;
  // The stem for proposed names: with "test.bin" as the binary name, code 3 proposes "test.fra"
  // and code 7 "test.mdl".
  const std::string bin_cut = cut_at_substring(trimmed_text(cfgstate.bin_name), ".");
  switch (code) {
    case 0: proposed = trimmed_text(cfgstate.project_name); break;
    case 1: proposed = trimmed_text(cfgstate.bin_name); break;
    case 3: proposed = bin_cut + ".fra"; break;
    case 7:
    case 17: proposed = bin_cut + ".mdl"; break;
    case 30: proposed = bin_cut + ".txt"; break;
    // The wizard lookups also change to the folder named in the wizard's entry, so they have to
    // run before the lists are filled below.
    case 4: proposed = wizard_entry_base_name("", "peaks_entry"); break;
    case 5: proposed = wizard_entry_base_name("", "rpc_file"); break;
    case 35: proposed = wizard_entry_base_name("", "structnam"); break;
    default: break;
  }
  if (!filedialog.dialog) build_dialog();
  GtkWidget* d = filedialog.dialog;
  // Set before the entries and lists are touched, because input_name_changed and
  // file_list_selected act by this code.
  filedialog.code = code;
  if (op.title) gtk_window_set_title(GTK_WINDOW(d), with_short_name(op.title).c_str());
  const std::string filter = op.filter;  // "*.pvx"
  g_object_set_data_full(G_OBJECT(d), "tipo", g_strdup(filter.c_str() + 2), g_free);
  g_object_set_data(G_OBJECT(d), "operation", GINT_TO_POINTER(code));

  // The filter combo: the operation's filter and "All files".  Its entry's
  // text sets the file list's filter (filter_changed) once it is in place.
  GtkWidget* files = dialog_widget("filsel");
  g_object_set_data_full(G_OBJECT(files), "filtro", g_strdup(filter.c_str() + 1), g_free);
  GtkWidget* combo = dialog_widget("combo_fil");
  GtkWidget* combo_entry = dialog_widget("combo_txt");
  // Filling the combo changes its entry several times; with the handler blocked the file list is
  // not read anew at each step but once, further down.
  g_signal_handlers_block_by_func(combo_entry, reinterpret_cast<gpointer>(filter_changed), nullptr);
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), filter.c_str());
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "All files");
  gtk_entry_set_text(GTK_ENTRY(combo_entry), filter.c_str());
  g_signal_handlers_unblock_by_func(combo_entry, reinterpret_cast<gpointer>(filter_changed), nullptr);

  // The folder list also writes the folder into "cwd_txt", from which file_dialog_ok takes it.
  fill_file_list(dialog_widget("dirsel"));
  fill_file_list(files);

  GtkWidget* inp = dialog_widget("inp_txt");
  // Only the two save operations let the user type a name; for the others it has to come from the
  // list or from the proposal.
  gtk_editable_set_editable(GTK_EDITABLE(inp), code == 17 || code == 30);
  // A proposal shorter than two characters counts as none, such as the single blank returned for a
  // missing wizard widget. The first file of the list is taken instead, or a blank when the list
  // is empty.
  if (proposed.size() < 2) proposed = clist_row_count(files) > 0 ? clist_text(files, 0) : " ";
  gtk_entry_set_text(GTK_ENTRY(inp), proposed.c_str());
  // Called directly because the entry sends no "changed" when the same text is set again, and the
  // output name would then not follow a new operation code.
  input_name_changed(inp, nullptr);

  GtkWidget* ok = dialog_widget("ok_filesel");
  GtkWidget* go = dialog_widget("go_filesel");
  GtkWidget* edit = dialog_widget("edit_filesel");
  GtkWidget* buttons = dialog_widget("bottoni");
  gtk_widget_show(combo);
  gtk_widget_show(dialog_widget("label_fil"));
  if (filter == "*.pvx") {
    gtk_box_reorder_child(GTK_BOX(buttons), go, 0);
    gtk_box_reorder_child(GTK_BOX(buttons), edit, 1);
    gtk_widget_hide(ok);
    gtk_widget_show(go);
    gtk_widget_show(edit);
  } else if (filter.find("fra") != std::string::npos) {
    gtk_box_reorder_child(GTK_BOX(buttons), ok, 0);
    gtk_box_reorder_child(GTK_BOX(buttons), edit, 1);
    gtk_widget_show(ok);
    gtk_widget_hide(go);
    gtk_widget_show(edit);
  } else if (filter.find("prj") != std::string::npos) {
    gtk_widget_show(ok);
    gtk_widget_hide(go);
    gtk_widget_hide(edit);
    gtk_widget_hide(combo);
    gtk_widget_hide(dialog_widget("label_fil"));
  } else {
    gtk_widget_show(ok);
    gtk_widget_hide(go);
    gtk_widget_hide(edit);
  }
  GtkWidget* out = dialog_widget("out_txt");
  GtkWidget* labelo = dialog_widget("labelo");
  // Codes 0 to 2 end in a job with an output file; the other operations have no use for the name.
  gtk_widget_set_visible(out, code >= 0 && code <= 2);
  gtk_widget_set_visible(labelo, code >= 0 && code <= 2);
  if (op.label) gtk_label_set_text(GTK_LABEL(dialog_widget("labelw")), with_short_name(op.label).c_str());

  // An edit window makes the dialog insensitive while it is open, so a dialog that is shown again
  // is made usable here.
  gtk_widget_set_sensitive(d, TRUE);
  // A dialog already shown (opened again from the menu) is on the stack.
  if (!gtk_widget_get_visible(d)) win_stack_push(d);
  gtk_widget_show(d);
  gtk_window_present(GTK_WINDOW(d));
  if (filedialog.modal) {
    // Has to be false before the loop starts, since the loop watches it. It is set again
    // afterwards for a dialog that ended without its buttons, so that a late leave_nested_loop
    // finds nothing to quit.
    filedialog.loop_done = false;
    run_dialog_loop(d, filedialog.loop_done);
    filedialog.loop_done = true;
  }
  return filedialog.result;
}

// The row data -1 means the parent folder and a trailing slash a folder; other rows are taken as
// drives. After a successful change both lists are filled again, this one first, while a failed
// change leaves lists and shown folder as they were.
void directory_list_activated(GtkWidget* list, int row) {
  const int data = clist_row_data(list, row);
  const std::string text = clist_text(list, row);
  if (data == -1 || (!text.empty() && text.back() == '/')) {
    const std::string folder = data == -1 ? std::string("..") : text;
    if (change_directory(folder) != 0) {
      message_box("Error", fmt::format("Error in chdir: {}", folder), 8);
      return;
    }
  } else if (change_drive(data) != 0) {
    // A drive row: this host has none.
    return;
  }
  fill_file_list(list);
  fill_file_list(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(list), "lf")));
}

void file_list_selected(GtkWidget* list, int row) {
  const std::string name = clist_text(list, row);
  // Setting the entry sends "changed", through which input_name_changed derives the output name as
  // well.
  set_entry_text("inp_txt", name);
  if (filedialog.code != 5 && filedialog.code != 15) cfgstate.project_name = fixed_text(name, 255);
}

// Derives the output name for codes 0 to 2: "test.pvx" gives "test.out", which also becomes the
// working name in cfgstate. An input shorter than two characters blanks the output entry and
// leaves the working name alone.
void input_name_changed(GtkWidget*, gpointer) {
  const std::string input = entry_text("inp_txt");
  if (input.size() < 2) {
    set_entry_text("out_txt", " ");
    return;
  }
  if (filedialog.code >= 0 && filedialog.code <= 2) {
    const std::string out = cut_at_substring(input, ".") + ".out";
    set_entry_text("out_txt", out);
    cfgstate.working_name = fixed_text(out, 255);
  }
}

// Turns the combo's text into the list's filter: "*.pvx" becomes ".pvx", while "All files" or a
// text without a dot becomes ".*". The list owns its copy of the string, and storing a new one
// frees the old.
void filter_changed(GtkWidget* entry, gpointer) {
  GtkWidget* files = dialog_widget("filsel");
  if (!files) return;
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  std::string filter;
  if (text.find("All") != std::string::npos) {
    filter = ".*";
  } else {
    const auto dot = text.find('.');
    filter = dot == std::string::npos ? ".*" : text.substr(dot);
  }
  g_object_set_data_full(G_OBJECT(files), "filtro", g_strdup(filter.c_str()), g_free);
  fill_file_list(files);
}

GtkWidget* file_preview_menu() { return preview_menu; }

// Opens the preview menu on a right click, provided a row is selected and the operation allows a
// preview. FALSE lets GTK go on with the click in its usual way; TRUE ends it here.
gboolean file_list_button_press(GtkWidget* list, GdkEventButton* event, gpointer) {
  if (!event || event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(list));
  if (gtk_tree_selection_count_selected_rows(sel) < 1) return FALSE;
  const int code = filedialog.code;
  if (code == 1 || code == 2 || code == 7 || code == 17 || code == 30) return FALSE;
  if (preview_menu) gtk_widget_destroy(preview_menu);
  preview_menu = gtk_menu_new();
  // Sets preview_menu to null when the menu is finalized, so that neither the next click nor
  // reset_filedialog destroys it twice.
  g_object_add_weak_pointer(G_OBJECT(preview_menu), reinterpret_cast<gpointer*>(&preview_menu));
  GtkWidget* item = gtk_menu_item_new_with_label("Preview first 10 lines of file");
  g_object_set_data(G_OBJECT(preview_menu), "preview", item);
  g_signal_connect(item, "activate", G_CALLBACK(preview_activated), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(preview_menu), item);
  gtk_widget_show_all(preview_menu);
  gtk_menu_attach_to_widget(GTK_MENU(preview_menu), list, nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(preview_menu), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

// Opens the file named in the dialog: mode 0 for editing, otherwise the operation code plus one
// for a preview of ten lines. Returns null when the name is empty or the file cannot be read.
GtkWidget* file_view_window(int mode) {
  const std::string name = entry_text("inp_txt");
  const std::string path = current_folder_slash() + name;
  if (name.empty() || !readable(path)) return nullptr;
  DialogDescriptor d;
  d.title = name;
  d.text = path;
  GtkWidget* win = nullptr;
  if (mode == 0) {
    d.layout = 2;
    d.button_count = 2;
    d.button_pictures = {"ok.xpm", "cancel.xpm", ""};
    d.handlers[0] = edit_window_ok;
    d.handlers[1] = edit_window_cancel;
    d.codes = {11, 11, 0};
    win = text_file_window(d, gfxserver.font_fixed);
    // The window keeps the full path itself, because the name in the dialog and the current folder
    // may have changed by the time edit_window_ok saves.
    g_object_set_data_full(G_OBJECT(win), "pulx-edit-file", g_strdup(path.c_str()), g_free);
    win_stack_push(win);
    // Blocks the dialog while the file is being edited; both handlers of the edit window release
    // it.
    if (filedialog.dialog) gtk_widget_set_sensitive(filedialog.dialog, FALSE);
  } else {
    // Undoes the plus one: mode 6 is code 5, which gets the layout 3.
    const int code = mode - 1;
    d.layout = (code == 5 || code == 15) ? 3 : 1;
    d.line_limit = 10;
    d.button_count = 1;
    d.button_pictures[0] = "cancel.xpm";
    d.handlers[0] = [](GtkWidget* b, int c) { dialog_close_by_code(b, c); };
    d.codes[0] = 10;
    win = text_file_window(d, gfxserver.font_fixed);
  }
  gtk_widget_show_all(win);
  gtk_window_present(GTK_WINDOW(win));
  return win;
}

void file_dialog_ok(GtkWidget*, gpointer) {
  filedialog.result = 1;
  const int code = filedialog.code;
  // The texts are copied before anything else, because the branches below close the dialog and
  // still need them afterwards.
  const std::string dir = entry_text("cwd_txt");
  const std::string input = entry_text("inp_txt");
  const std::string output = entry_text("out_txt");
  if (!is_valid_file_name(input.c_str())) {
    message_box("Error", fmt::format("Incorrect filename {}", input), 8);
    return;
  }
  if ((code == 0 || code == 1) && !is_valid_file_name(output.c_str())) {
    message_box("Error", fmt::format("Incorrect filename {}", output), 8);
    return;
  }
  // Changes to the folder shown in the dialog, so that the bare input name in the tests below
  // means the file the user saw there.
  if (!dir.empty() && change_directory(dir) != 0) {
    message_box("Error", fmt::format("Error in chdir: {}", dir), 8);
    return;
  }
  const auto open_error = [](const std::string& name) {
    message_box("Error", fmt::format("Error in open file: {}", name), 8);
  };
  switch (code) {
    case 0:
    case 1:
      if (!readable(input)) return open_error(input);
      return run_selected_job(input, output, code == 0 ? "pvx" : "bin");
    case 2: {
      if (!readable(input)) return open_error(input);
      // The restored copy gets the name of the project: "test.sav" is copied over "test.bin", and
      // the job then runs on the latter.
      const std::string bin = cut_at_substring(input, ".") + ".bin";
      if (!copy_over(input, bin)) {
        message_box("Error", fmt::format("Error in update file: {}", bin), 8);
        return;
      }
      return run_selected_job(bin, output, "bin");
    }
    case 3:
      if (!readable(input)) return open_error(input);
      go_to_working_folder();
      close_dialog();
      read_fragment_bridge(input, dir, 4);
      return;
    case 7:
      // The science side's model restore does nothing for this kind: say so
      // rather than close as if it were done.
      if (!readable(input)) return open_error(input);
      message_box("Pulvixan", not_available_text("Restore Model"), 1);
      return;
    case 17:
      if (!may_write(input)) return;
      message_box("Pulvixan", not_available_text("Save Model"), 1);
      return;
    case 30: {
      // The text window's own file is copied whole, byte for byte.
      const std::string source = filedialog.save_source;
      std::ifstream in(source, std::ios::binary);
      if (source.empty() || !in) return open_error(source);
      if (!may_write(input)) return;
      // The extra brackets around the first iterator keep this from being read as a function
      // declaration. The source is held in memory as a whole before the target is replaced, so
      // both may be the same file.
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!replace_file_text(dir + input, body)) {
        message_box("Error", fmt::format("Error in update file: {}", dir + input), 8);
        return;
      }
      go_to_working_folder();
      close_dialog();
      return;
    }
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
      if (!readable(input)) return open_error(input);
      import_with_menus_reset(input, code);
      return;
    case 4:
    case 5:
    case 15: {
      if (!readable(input)) return;
      go_to_working_folder();
      close_dialog();
      // gtk_main_quit only asks the loop to end; it ends after this handler has returned. The
      // wizard's text set below is therefore in place when file_dialog returns to its caller.
      leave_nested_loop();
      set_wizard_text("", code == 4 ? "peaks_entry" : "rpc_file", dir + input);
      return;
    }
    case 35: {
      // The list showed the structure name only, so the rest is added here: "abc" in "/data/"
      // gives "/data/abc_vel.prj". The wizard receives this path and, beside it, the short name
      // "abc".
      const std::string path = dir + input + "_vel.prj";
      if (!readable(path)) return;
      go_to_working_folder();
      close_dialog();
      leave_nested_loop();
      set_wizard_text("", "structfile", path);
      set_wizard_structure("", "structnam", path);
      return;
    }
    default: return;
  }
}

// Leaves the operation with result 0 and goes back to the working folder, since browsing may have
// changed the current one. For a dialog that is not modal the last call does nothing.
void file_dialog_cancel(GtkWidget*, gpointer) {
  filedialog.result = 0;
  go_to_working_folder();
  close_dialog();
  leave_nested_loop();
}

// The label of a menu item takes precedence over the text, which is why the menu's handler can
// pass an empty one.
void open_recent_project(GtkWidget* item, const std::string& text) {
  std::string path = text;
  if (item && GTK_IS_MENU_ITEM(item)) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (label) path = label;
  }
  // The job is given the bare file name, so the current folder has to become the folder of the
  // file first. A path without a folder part is looked up where the program stands.
  if (const auto folder = folder_of_path(path.c_str()); folder && !folder->empty()) {
    if (change_directory(*folder) != 0) {
      message_box("Error", fmt::format("Error in chdir: {}", *folder), 8);
      return;
    }
  }
  const std::string base = base_file_name(path);
  const std::string output = cut_at_substring(base, ".") + ".out";
  if (!readable(base)) {
    message_box("Error", fmt::format("Error in open file: {}", base), 8);
    return;
  }
  auto& run = file_dialog_hooks().run_job;
  if (run) run(base, output, "bin");
}

void save_as_dialog(GtkWidget* button, int code) {
  GtkWidget* top = button ? gtk_widget_get_toplevel(button) : nullptr;
  const char* file = top ? static_cast<const char*>(g_object_get_data(G_OBJECT(top), "nome")) : nullptr;
  std::error_code ec;
  // Read before the window that holds the string is closed. The path is made absolute because the
  // user may change folders in the dialog before the file is copied.
  filedialog.save_source = file && *file ? fs::absolute(file, ec).string() : "";
  dialog_close_by_code(button, code);
  // The 0 keeps the current folder instead of going back to the working folder first.
  file_dialog(0, 30);
}

// Returns the box unpacked; the caller places it and finds the parts under "label", "entry",
// "browse" and, if asked for, "preview". The entry is read-only for the user, so its text has to
// be set by code. A null handler leaves the browse button unconnected.
GtkWidget* build_browse_row(const std::string& label, bool with_preview, GCallback handler, gpointer data) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* l = gtk_label_new(label.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  store(box, "label", l);
  gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  store(box, "entry", entry);
  gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
  GtkWidget* browse = gtk_button_new_with_label("...");
  gtk_widget_set_tooltip_text(browse, "Click to browse");
  store(box, "browse", browse);
  gtk_box_pack_end(GTK_BOX(row), browse, FALSE, FALSE, 0);
  if (with_preview) {
    GtkWidget* preview = new_pixmap_button("preview.xpm");
    gtk_widget_set_tooltip_text(preview, "Click to preview");
    // The preview button carries the entry too, so that a handler given only the button can reach
    // the file name.
    store(preview, "entry", entry);
    store(box, "preview", preview);
    gtk_box_pack_end(GTK_BOX(row), preview, FALSE, FALSE, 0);
  }
  if (handler) g_signal_connect(browse, "clicked", handler, data);
  gtk_widget_show_all(box);
  return box;
}

// Looks for a widget stored on the main window under the name, then for a toplevel window with
// that exact title. Null when neither exists.
GtkWidget* window_by_name(const std::string& name) {
  if (mainwin.window)
    if (auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), name.c_str()));
        w && GTK_IS_WIDGET(w))
      return w;
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && name == title) found = GTK_WIDGET(l->data);
  }
  // Only the list is freed here; the windows in it belong to GTK.
  g_list_free(all);
  return found;
}

// Returns the file name without its folder, and as a side effect makes that folder the current
// one. A missing widget gives a single blank, which file_dialog takes as no proposal.
std::string wizard_entry_base_name(const std::string& window, const std::string& widget) {
  GtkWidget* w = wizard_widget(window, widget);
  if (!w) return " ";
  const std::string text = widget_text_of(w);
  if (const auto folder = folder_of_path(text.c_str()); folder && !folder->empty()) change_directory(*folder);
  return base_file_name(text);
}

void set_wizard_text(const std::string& window, const std::string& widget, const std::string& text) {
  set_widget_text(wizard_widget(window, widget), text);
}

// Shows the structure name of a project path: "/data/abc_vel.prj" appears as "abc".
void set_wizard_structure(const std::string& window, const std::string& widget, const std::string& path) {
  set_widget_text(wizard_widget(window, widget), cut_at_substring(base_file_name(path), "_vel."));
}

// Makes the dialog reachable by name for the menus and scripts. The data pointer of "file_dialog"
// carries the operation code as an integer, not an address, and these openings do not go to the
// working folder first.
void install_file_dialog() {
  register_gui_handler("file_dialog", [](GtkWidget*, gpointer data) { file_dialog(0, GPOINTER_TO_INT(data)); });
  register_gui_handler("open_recent_project", [](GtkWidget* item, gpointer) { open_recent_project(item, ""); });
  save_as_handler() = save_as_dialog;
  register_script_step("select", select_step);
}

}  // namespace pulx
