/*
 * Runs a GTK notebook dialog that gathers the settings of a job, writes the job file and starts
 * the run. The dialog is built on first use, hidden on closing and reset on reopening, and its
 * widgets are found by name through data attached to the window. Accepting a page goes through
 * accept_wizard_page and then either shows a later page or, with Continue ticked, goes straight to
 * wizard_go. wizardstate holds the window, the notebook and the furthest page, while wizardjob
 * carries the choices and file names handed to the run. furthest_page gates movement between tabs,
 * so it must be raised before a later page is shown.
 */
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/user_config.h"
#include "gui/dialog_helpers.h"
#include "gui/file_dialog.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/interface_utils.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/run_job.h"
#include "gui/widget_lookup.h"
#include "model/wizard_services.h"
#include "wizard/job_writer.h"
#include "wizard/wizard.h"
#include "wizard/wizard_widgets.h"

namespace pulx {

WizardState wizardstate;

void reset_wizard_state() {
  wizardstate = WizardState{};
  reset_wizardjob();
}

// Reads the pointer that keep_widget stored on the window. The result is null when the window is
// gone or the name was not registered, so callers test it before use.
GtkWidget* wizard_widget(const char* name) {
  if (!wizardstate.window) return nullptr;
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(wizardstate.window), name));
}

// Object data holds a plain pointer and takes no reference, so the widget must stay in the dialog
// for as long as it is looked up. Registering a name again replaces the earlier widget. Names kept
// on the wizard window are mirrored on the notebook.
void keep_widget(GtkWidget* owner, const char* name, GtkWidget* widget) {
  g_object_set_data(G_OBJECT(owner), name, widget);
  if (owner == wizardstate.window && wizardstate.notebook)
    g_object_set_data(G_OBJECT(wizardstate.notebook), name, widget);
}

int text_reads_as_number(const std::string& text) {
  if (text.empty()) return 0;
  return parse_number_string(text);
}

namespace {

// Closing the window by its frame follows the same path as the cancel button, ending in
// close_wizard with mode 0. Returning TRUE stops GTK from destroying the window, which is hidden
// and used again.
gboolean delete_clicks_cancel(GtkWidget*, GdkEvent*, gpointer) {
  if (GtkWidget* c = wizard_widget("cancbut")) gtk_button_clicked(GTK_BUTTON(c));
  return TRUE;
}

// GTK 3 lets the user click a tab whose label is insensitive: a page
// beyond the furthest page opened is refused.
void refuse_closed_page(GtkNotebook* notebook, GtkWidget*, guint page, gpointer) {
  if (static_cast<int>(page) > wizardstate.furthest_page)
    g_signal_stop_emission_by_name(notebook, "switch-page");
}

GtkWidget* tab_label(int page) {
  GtkNotebook* nb = GTK_NOTEBOOK(wizardstate.notebook);
  GtkWidget* child = gtk_notebook_get_nth_page(nb, page);
  return child ? gtk_notebook_get_tab_label(nb, child) : nullptr;
}

GtkWidget* page_box(int page) { return wizard_widget(("vbox" + std::to_string(page)).c_str()); }

// A button holds a single child, so the old picture has to be removed before the new one is added.
// The picture name is stored on the image as a copy that g_free releases with it.
void set_picture(GtkWidget* button, const char* picture) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(button))) gtk_container_remove(GTK_CONTAINER(button), old);
  GtkWidget* image = new_pixmap_widget(button, picture);
  g_object_set_data_full(G_OBJECT(image), "picture", g_strdup(picture), g_free);
  gtk_container_add(GTK_CONTAINER(button), image);
  gtk_widget_show(image);
}

}  // namespace

GtkWidget* build_wizard() {
  WizardState& w = wizardstate;
  // While building is set, invalidate_later_pages returns at once, so signals raised by filling in
  // the widgets do not close pages.
  w.building = 1;
  w.window = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(w.window), "New Project");
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(w.window));
  gtk_container_set_border_width(GTK_CONTAINER(content), 2);
  g_object_set_data(G_OBJECT(w.window), "new_project_dlg", w.window);
  if (mainwin.window) g_object_set_data(G_OBJECT(mainwin.window), "new_project_dlg", w.window);
  // The window and the notebook must both be in wizardstate before the page builders run, because
  // keep_widget and add_wizard_page read them from there.
  w.notebook = gtk_notebook_new();
  g_object_set_data(G_OBJECT(w.window), "notebook", w.notebook);
  gtk_box_pack_start(GTK_BOX(content), w.notebook, TRUE, TRUE, 0);
  g_signal_connect(w.notebook, "switch-page", G_CALLBACK(refuse_closed_page), nullptr);
  build_general_page();
  build_data_page();
  build_extraction_page();
  build_normal_page();
  build_invariants_page();
  build_phase_page();
  build_fourier_page();
  g_signal_connect(w.window, "delete-event", G_CALLBACK(delete_clicks_cancel), nullptr);
  // The window is kept between openings: it lives until the display
  // closes with the main window.
  if (mainwin.window) {
    gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(mainwin.window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w.window), TRUE);
  }
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // The comparison needs the old window pointer, so it comes before the fields
                     // are cleared. Once window is null, wizard_widget returns null and
                     // open_new_project builds a new dialog.
                     if (filedialog.wizard == wizardstate.window) filedialog.wizard = nullptr;
                     wizardstate.window = nullptr;
                     wizardstate.notebook = nullptr;
                     wizardstate.wizard_open = 0;
                   }),
                   nullptr);
  // Showing the notebook and not the window keeps the dialog off the screen until open_new_project
  // shows it.
  gtk_widget_show_all(w.notebook);
  w.building = 0;
  return w.window;
}

// Finishes a page that its builder has filled: registers it, adds the button row and inserts it in
// the notebook. The index i is part of the widget names, so page 2 owns "vbox2", "accept2" and
// "continue2".
void add_wizard_page(GtkWidget* box, int i, const char* title) {
  WizardState& w = wizardstate;
  keep_widget(w.window, ("vbox" + std::to_string(i)).c_str(), box);
  // Pages after the first start insensitive, and accept_clicked enables a page's box when it opens
  // that page.
  if (i != 0) gtk_widget_set_sensitive(box, FALSE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_end(GTK_BOX(box), row, FALSE, FALSE, kWizardSpacing);
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  gtk_widget_set_name(cancel, "cancel");
  // Every page registers its button under this one name, so the last page added wins. That does no
  // harm to lookups, as all these buttons run the same handler.
  keep_widget(w.window, "cancbut", cancel);
  gtk_box_pack_start(GTK_BOX(row), cancel, FALSE, FALSE, kWizardSpacing);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { close_wizard(b, 0); }), nullptr);
  GtkWidget* accept = gtk_button_new();
  set_picture(accept, i == 6 ? "gobutt.xpm" : "accept.xpm");
  gtk_widget_set_name(accept, "accept");
  keep_widget(w.window, ("accept" + std::to_string(i)).c_str(), accept);
  gtk_box_pack_end(GTK_BOX(row), accept, FALSE, FALSE, kWizardSpacing);
  g_signal_connect(accept, "clicked",
                   G_CALLBACK(+[](GtkWidget* b, gpointer d) { accept_clicked(b, GPOINTER_TO_INT(d)); }),
                   GINT_TO_POINTER(i + 1));
  if (i >= 1 && i <= 5) {
    GtkWidget* cont = qx_check_button_new_with_label("%Continue");
    keep_widget(w.window, ("continue" + std::to_string(i)).c_str(), cont);
    gtk_box_pack_end(GTK_BOX(row), cont, FALSE, FALSE, kWizardSpacing);
    g_signal_connect(cont, "toggled",
                     G_CALLBACK(+[](GtkToggleButton* t, gpointer d) { continue_toggled(t, GPOINTER_TO_INT(d)); }),
                     GINT_TO_POINTER(i));
  }
  // GTK appends when the position lies past the end, so the pages have to be added in index order
  // for i to match the real tab index.
  gtk_notebook_insert_page(GTK_NOTEBOOK(w.notebook), box, gtk_label_new(title), i);
}

// The accept button shows the go picture while Continue is ticked, because accepting the page then
// starts wizard_go instead of opening another page.
void continue_toggled(GtkToggleButton* toggle, int i) {
  GtkWidget* accept = wizard_widget(("accept" + std::to_string(i)).c_str());
  if (accept) set_picture(accept, gtk_toggle_button_get_active(toggle) ? "gobutt.xpm" : "accept.xpm");
}

void open_wizard_page(int q, bool show) {
  if (q >= kWizardPages || q < 0) return;
  if (GtkWidget* t = tab_label(q)) gtk_widget_set_sensitive(t, TRUE);
  // This must precede the page switch, or refuse_closed_page would stop the move to q. The value
  // is assigned even when it is lower than before.
  wizardstate.furthest_page = q;
  if (show) gtk_notebook_set_current_page(GTK_NOTEBOOK(wizardstate.notebook), q);
}

// Closes the pages after p when something on page p changes, so that they must be accepted again.
// With p 2 and furthest_page 5, pages 3, 4 and 5 turn insensitive and furthest_page becomes 2.
void invalidate_later_pages(GtkWidget*, int p) {
  WizardState& w = wizardstate;
  if (!w.wizard_open || w.building) return;
  for (int k = p + 1; k <= w.furthest_page && k < kWizardPages; ++k) {
    if (GtkWidget* t = tab_label(k)) gtk_widget_set_sensitive(t, FALSE);
    if (GtkWidget* b = page_box(k)) gtk_widget_set_sensitive(b, FALSE);
  }
  if (p < w.furthest_page) w.furthest_page = p;
}

// Here n is one-based, so the accepted page is n - 1. A nonzero result from accept_wizard_page
// leaves the user on that page.
void accept_clicked(GtkWidget*, int n) {
  if (accept_wizard_page(n) != 0) return;
  const int p = n - 1;
  // The first and last pages have no Continue box, so n 1 and n 7 skip this test. On the others
  // stop_after is checked first and wins over a ticked Continue.
  if (n != 1 && n != 7) {
    if (wizardjob.stop_after) return;
    GtkWidget* cont = wizard_widget(("continue" + std::to_string(p)).c_str());
    if (cont && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(cont))) {
      wizard_go();
      return;
    }
  }
  if (wizardjob.stop_after) return;
  int q = n;
  // After the first page start_module picks the page: a value of 3 goes directly to Normal. After
  // page 1 a pattern_mode of 0 skips Extraction, so q becomes 3 instead of 2.
  if (n == 1) q = wizardstate.start_module;
  else if (n == 2 && wizardjob.pattern_mode == 0) q = 3;
  if (q < kWizardPages) {
    if (GtkWidget* b = page_box(q)) gtk_widget_set_sensitive(b, TRUE);
    open_wizard_page(q, true);
  }
}

// Resets just the controls listed here; other entries and buttons are left as they are by this
// function. Missing widgets are skipped.
void wizard_defaults() {
  auto set_entry = [](const char* name, const char* text) {
    if (GtkWidget* e = wizard_widget(name)) gtk_entry_set_text(GTK_ENTRY(e), text);
  };
  auto set_toggle = [](const char* name, bool on) {
    if (GtkWidget* t = wizard_widget(name)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), on);
  };
  set_toggle("PermutButton", true);
  for (const char* n : {"structnam", "job", "a:", "b:", "c:", "alpha:", "beta:", "gamma:", "thmin", "thmax", "step",
                        "wavelength"})
    set_entry(n, "");
  set_toggle("profiledouble", false);
  set_toggle("profilejump", false);
  // An active index of -1 leaves the combo box with no selection.
  if (GtkWidget* sg = wizard_widget("space_group_list")) gtk_combo_box_set_active(GTK_COMBO_BOX(sg), -1);
  if (GtkWidget* l = wizard_widget("lista_elements")) content_clear(l);
}

// Prepares the kept dialog for another project. Going to page 0 first is accepted whatever
// furthest_page holds, and building shields the changes made by wizard_defaults.
void reset_wizard() {
  WizardState& w = wizardstate;
  gtk_notebook_set_current_page(GTK_NOTEBOOK(w.notebook), 0);
  if (GtkWidget* home = wizard_widget("homedir")) gtk_label_set_text(GTK_LABEL(home), foldernames.config_folder.c_str());
  refresh_folder_list();
  w.building = 1;
  wizard_defaults();
  w.building = 0;
  for (int k = 1; k < kWizardPages; ++k)
    if (GtkWidget* t = tab_label(k)) gtk_widget_set_sensitive(t, FALSE);
  w.furthest_page = 0;
}

void open_new_project() {
  WizardState& w = wizardstate;
  if (!gfxserver.display_open) return;
  if (!w.window) build_wizard();
  reset_wizard();
  gtk_widget_show(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  win_stack_push(w.window);
  // Set after the reset, so that changes made while the fields are cleared do not count as edits
  // by the user.
  w.wizard_open = 1;
  // With a project pending the call blocks in its own main loop until close_wizard quits it;
  // otherwise it returns as soon as the dialog is shown.
  if (gfxserver.new_project_pending) {
    w.nested_loop = 1;
    gtk_main();
    w.nested_loop = 0;
  }
}

// Mode 0 means cancel and deletes the temporary files from the current directory; wizard_go passes
// 1 and leaves them. Failed removals are ignored.
void close_wizard(GtkWidget*, int mode) {
  WizardState& w = wizardstate;
  if (mode == 0)
    for (const char* f : {"nkaldotmp.pvx", "nkaldotmp.bin", "nkaldotmp.out", "nkaldotmp.new"}) std::remove(f);
  // The visibility test pairs each pop with the push made on opening, so closing an already hidden
  // dialog does not pop another window's entry.
  if (w.window && gtk_widget_get_visible(w.window)) {
    gtk_widget_hide(w.window);
    win_stack_pop();
  }
  w.wizard_open = 0;
  if (gfxserver.new_project_pending) {
    gfxserver.new_project_pending = 0;
    draw_logo();
    // gtk_main_quit ends the innermost loop, so it is called only when open_new_project started
    // one.
    if (w.nested_loop && gtk_main_level() > 0) gtk_main_quit();
  }
}

// Asks for the file names, writes the job and starts it. It returns -1 with the wizard still open
// if the folder or the file fails, and 1 once the job has been handed over.
int wizard_go() {
  WizardState& w = wizardstate;
  if (mainwin.window) gtk_widget_set_sensitive(mainwin.window, FALSE);
  gtk_widget_set_sensitive(w.window, FALSE);
  ask_run_file_names();
  gtk_widget_set_sensitive(w.window, TRUE);
  if (mainwin.window) gtk_widget_set_sensitive(mainwin.window, TRUE);
  // A job that could not be written is never run: an old file of that
  // name, or none, would run instead.
  if (!wizardjob.working_folder.empty() && change_directory(wizardjob.working_folder) != 0) {
    message_box("Warning", wizardjob.working_folder, 57);
    return -1;
  }
  if (write_job_file(wizardjob.job_file_name) < 0) {
    std::string where = wizardjob.job_file_name;
    // The warning shows a full path: in /data/run the name test.job becomes /data/run/test.job. An
    // empty name stays empty.
    if (!where.empty() && where[0] != '/') where = current_dir_no_slash() + "/" + where;
    message_box("Warning", where, 17);
    return -1;
  }
  close_wizard(wizard_widget("cancbut"), 1);
  if (wizardjob.run_job) wizardjob.run_job(wizardjob.job_file_name, wizardjob.job_output_name, "n3o");
  return 1;
}

// "Select filenames".
namespace {

void show_exists_mark(GtkWidget* entry, GtkWidget* box) {
  const bool exists = file_access_ok(gtk_entry_get_text(GTK_ENTRY(entry)), 'e') == 1;
  GtkWidget* no = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "pix1"));
  GtkWidget* yes = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "pix2"));
  gtk_widget_set_visible(no, !exists);
  gtk_widget_set_visible(yes, exists);
}

GtkWidget* exists_mark(GtkWidget* dialog, GtkWidget* entry, const char* name) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* no = new_pixmap_widget(dialog, "no_lab.xpm");
  GtkWidget* yes = new_pixmap_widget(dialog, "yes_lab.xpm");
  gtk_box_pack_start(GTK_BOX(box), no, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), yes, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(box), "pix1", no);
  g_object_set_data(G_OBJECT(box), "pix2", yes);
  g_object_set_data(G_OBJECT(dialog), name, box);
  // Both pictures opt out of show_all, otherwise showing the whole dialog would reveal them
  // together and undo the choice made by show_exists_mark.
  gtk_widget_set_no_show_all(no, TRUE);
  gtk_widget_set_no_show_all(yes, TRUE);
  show_exists_mark(entry, box);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer b) {
                     show_exists_mark(GTK_WIDGET(e), GTK_WIDGET(b));
                   }),
                   box);
  return box;
}

// Lives on the stack of ask_run_file_names, and the signal handlers hold its address. That
// function therefore must not return while the dialog can still raise signals.
struct NamesDialog {
  GtkWidget* dialog = nullptr;
  bool done = false;
};

// OK: both names must be file names; a refused name keeps the dialog.
void run_names_ok(NamesDialog* d) {
  GtkWidget* in = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d->dialog), "inpfile"));
  GtkWidget* out = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d->dialog), "outfile"));
  for (GtkWidget* e : {in, out}) {
    const std::string t = gtk_entry_get_text(GTK_ENTRY(e));
    if (!is_valid_file_name(t.c_str())) {
      message_box("Warning", t, 177);
      return;
    }
  }
  // Reached after both names have passed, so a refused output name leaves the stored input name
  // unchanged too. The texts are read before the dialog is destroyed, which frees the entries.
  wizardjob.job_file_name = gtk_entry_get_text(GTK_ENTRY(in));
  wizardjob.job_output_name = gtk_entry_get_text(GTK_ENTRY(out));
  d->done = true;
  gtk_widget_destroy(d->dialog);
  gtk_main_quit();
}

}  // namespace

// Shows a modal dialog filled with the current names and waits in a nested main loop. The loop is
// entered again if something else quits it before done is set, and ends early if the display
// closes. Without a display it returns false and the names in wizardjob stay as they were.
bool ask_run_file_names() {
  if (!gfxserver.display_open) return false;
  NamesDialog d;
  d.dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.dialog), "Select filenames");
  gtk_window_set_modal(GTK_WINDOW(d.dialog), TRUE);
  if (wizardstate.window) gtk_window_set_transient_for(GTK_WINDOW(d.dialog), GTK_WINDOW(wizardstate.window));
  GtkWidget* frame = gtk_frame_new("Run");
  gtk_container_add(GTK_CONTAINER(d.dialog), frame);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(row), kWizardSpacing);
  gtk_container_add(GTK_CONTAINER(frame), row);
  gtk_box_pack_start(GTK_BOX(row), new_pixmap_widget(d.dialog, "faccia1.xpm"), FALSE, FALSE, 0);
  GtkWidget* inner = gtk_frame_new(nullptr);
  gtk_box_pack_start(GTK_BOX(row), inner, TRUE, TRUE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), kWizardSpacing);
  gtk_grid_set_column_spacing(GTK_GRID(grid), kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(grid), kWizardSpacing);
  gtk_container_add(GTK_CONTAINER(inner), grid);
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Already exists"), 2, 0, 1, 1);
  const char* labels[2] = {"Input filename", "Output filename"};
  const char* names[2] = {"inpfile", "outfile"};
  const std::string* values[2] = {&wizardjob.job_file_name, &wizardjob.job_output_name};
  for (int k = 0; k < 2; ++k) {
    gtk_grid_attach(GTK_GRID(grid), required_label(labels[k]), 0, k + 1, 1, 1);
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(e), values[k]->c_str());
    g_object_set_data(G_OBJECT(d.dialog), names[k], e);
    gtk_grid_attach(GTK_GRID(grid), e, 1, k + 1, 1, 1);
    const std::string mark = std::string(names[k]) + "ex";
    gtk_grid_attach(GTK_GRID(grid), exists_mark(d.dialog, e, mark.c_str()), 2, k + 1, 1, 1);
  }
  GtkWidget* go = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(go), gtk_label_new("Click on "), FALSE, FALSE, 0);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  g_object_set_data(G_OBJECT(d.dialog), "ok", ok);
  gtk_box_pack_start(GTK_BOX(go), ok, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(go), gtk_label_new(" to start the run"), FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), go, 0, 3, 3, 1);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer p) { run_names_ok(static_cast<NamesDialog*>(p)); }),
                   &d);
  // Closing the window is OK.
  g_signal_connect(d.dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     run_names_ok(static_cast<NamesDialog*>(p));
                     return TRUE;
                   }),
                   &d);
  gtk_widget_show_all(d.dialog);
  while (!d.done && gfxserver.display_open) gtk_main();
  return true;
}

void install_wizard() {
  // A runner that is already set is kept, so another one can be put in place before this call.
  if (!wizardjob.run_job) wizardjob.run_job = run_job_from_gui;
  register_gui_handler("open_new_project", [](GtkWidget*, gpointer) { open_new_project(); });
}

}  // namespace pulx
