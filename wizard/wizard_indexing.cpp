// Indexing from the wizard's Data page, and the cell the user chose after
// an indexing run: into the wizard, or into the job file that ran it.
#include <string>
#include <vector>

#include "core/gui_text.h"
#include "gui/gfx_server.h"
#include "gui/interface_utils.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/run_job.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"
#include "model/wizard_services.h"
#include "wizard/indexing_merge.h"
#include "wizard/job_writer.h"
#include "wizard/wizard.h"
#include "wizard/wizard_widgets.h"

namespace pulx {

void run_indexing_from_wizard(GtkWidget*) {
  std::string sec;
  auto add = [&sec](const std::string& f) { sec += f + "@"; };
  const std::string file = entry_text("rpc_file");
  if (base_file_name(file).empty()) {
    message_box("Error", " filename", 98);
    return;
  }
  if (file_access_ok(file, 'r') != 1) {
    message_box("Error", file, 18);
    return;
  }
  const std::string job_file = job_path_for(file, wizardjob.working_folder);
  add(job_file);
  const std::string format = entry_text("format");
  if (format.empty()) {
    message_box("Error", " format", 98);
    return;
  }
  add(format);
  if (widget_available("record")) {
    const std::string rec = entry_text("record");
    if (rec.empty()) {
      message_box("Error", " record value", 98);
      return;
    }
    add(rec);
  } else {
    add("nAv");
  }
  for (const char* n : {"thmin", "thmax", "step", "wavelength"}) {
    const std::string v = trimmed_entry(n);
    if (v.empty() || text_reads_as_number(v) < 0) {
      message_box("Warning", n, 197);
      return;
    }
    add(v);
  }
  add(toggle_on("xrays") ? "xrays" : toggle_on("neutron") ? "neutron" : "synch");
  add(toggle_on("profilejump") ? "jump" : "nAv");
  add(toggle_on("profiledouble") ? "double" : "nAv");
  if (toggle_on("alpha2")) {
    add("alpha");
    const std::string h = trimmed_entry("alpha2histogram");
    add(h.empty() ? "nAv" : h);
  } else {
    add("nAv");
    add("nAv");
  }
  std::string peaks_line;
  if (wizardstate.peak_search_mode == 1) {
    add("-1");
  } else {
    const std::string peaks = entry_text("peaks_entry");
    if (peaks.empty() || base_file_name(peaks).empty()) {
      message_box("Error", " filename", 98);
      return;
    }
    if (file_access_ok(peaks, 'r') != 1) {
      message_box("Error", peaks, 18);
      return;
    }
    add(job_path_for(peaks, wizardjob.working_folder));
  }
  for (const auto& [key, name] : {std::pair<std::string, std::string>{"pattern ", job_file},
                                  {"extefile ", wizardstate.peak_search_mode ? "" : entry_text("peaks_entry")}})
    if (!name.empty() && (key.size() + job_path_for(name, wizardjob.working_folder).size() > kJobLineColumns)) {
      message_box("Warning",
                  "The file name " + name + " makes a job line longer than the " + std::to_string(kJobLineColumns) +
                      " columns a job line may have.",
                  7);
      return;
    }
  GtkWidget* w = wizardstate.window;
  gtk_widget_hide(w);
  runjobstate.wizard_run = 1;
  if (!wizardjob.working_folder.empty()) change_directory(wizardjob.working_folder);
  write_indexing_job(sec);
  if (wizardstate.window) {
    gtk_widget_show(wizardstate.window);
    gtk_window_present(GTK_WINDOW(wizardstate.window));
  }
  runjobstate.wizard_run = 0;
}

namespace {

const char* const kCellNames[6] = {"a:", "b:", "c:", "alpha:", "beta:", "gamma:"};

struct MissingInfo {
  GtkWidget* dialog = nullptr;
  IndexingLines lines;
  bool done = false;
};

GtkWidget* owned(GtkWidget* owner, const char* name) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(owner), name));
}

void missing_info_ok(MissingInfo* m) {
  GtkWidget* d = m->dialog;
  std::string cell = "cell";
  for (int k = 0; k < 6; ++k) {
    cell += (k == 3 ? "   " : " ");
    cell += gtk_entry_get_text(GTK_ENTRY(owned(d, kCellNames[k])));
  }
  m->lines[0] = cell;
  GtkWidget* sg = owned(d, "space_group");
  if (gtk_widget_is_sensitive(sg)) {
    const std::string t = trim_blanks(gtk_entry_get_text(GTK_ENTRY(sg)));
    if (t.empty()) {
      message_box("Warning", "space group", 117);
      return;
    }
    m->lines[1] = "space " + t;
  } else {
    m->lines[1] = "findspace";
  }
  GtkWidget* list = owned(d, "lista_elements");
  std::string content = "cont ";
  for (int r = 0; r < clist_row_count(list); ++r) content += clist_text(list, r, 0) + " " + clist_text(list, r, 1) + " ";
  m->lines[2] = clist_row_count(list) == 0 ? " " : content;
  m->done = true;
  gtk_widget_destroy(d);
  gtk_main_quit();
}

}  // namespace

// The dialog path's question: the cell (prefilled), the space group and
// the content (prefilled from the job's %data).  It can only be left
// through OK.  False without a display.
bool ask_missing_information(const std::array<std::string, 6>& cell, IndexingLines& lines) {
  if (!gfxserver.display_open) return false;
  MissingInfo m;
  m.dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(m.dialog), "Missing Informations");
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(m.dialog));
  gtk_box_pack_start(GTK_BOX(content), build_cell_frame(m.dialog), FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(row), build_space_group_frame(m.dialog), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row), build_cell_content_frame(m.dialog), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
  for (int k = 0; k < 6; ++k) gtk_entry_set_text(GTK_ENTRY(owned(m.dialog, kCellNames[k])), cell[k].c_str());
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  g_object_set_data(G_OBJECT(m.dialog), "ok", ok);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_action_area(GTK_DIALOG(m.dialog))), ok, FALSE, FALSE, 10);
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer p) { missing_info_ok(static_cast<MissingInfo*>(p)); }),
                   &m);
  g_signal_connect(m.dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  gtk_widget_show_all(m.dialog);
  copy_text_to_gui("cont");
  std::vector<std::string> words;
  const int n = split_strings(guitext_line(1), " ", 16, words);
  GtkWidget* list = owned(m.dialog, "lista_elements");
  for (int k = 0; k < n; k += 2) clist_append(list, {words[k], k + 1 < n ? words[k + 1] : ""});
  copy_text_to_gui("spac");
  const std::string sg = guitext_line(1);
  if (!sg.empty()) gtk_entry_set_text(GTK_ENTRY(owned(m.dialog, "space_group")), sg.c_str());
  if (mainwin.window) gtk_widget_set_sensitive(mainwin.window, FALSE);
  while (!m.done && gfxserver.display_open) gtk_main();
  if (mainwin.window) gtk_widget_set_sensitive(mainwin.window, TRUE);
  lines = m.lines;
  return m.done;
}

void apply_indexing_cell(const std::array<std::string, 6>& cell) {
  if (wizardstate.wizard_open) {
    for (int k = 0; k < 6; ++k)
      if (GtkWidget* e = wizard_widget(kCellNames[k])) gtk_entry_set_text(GTK_ENTRY(e), cell[k].c_str());
    if (wizardstate.window) gtk_window_present(GTK_WINDOW(wizardstate.window));
    return;
  }
  IndexingLines lines;
  lines[0] = "cell " + cell[0] + " " + cell[1] + " " + cell[2] + "   " + cell[3] + " " + cell[4] + " " + cell[5];
  if (!ask_missing_information(cell, lines)) return;
  job_names_to_gui();
  wizardjob.job_file_name = guitext_line(1);
  wizardjob.job_output_name = guitext_line(2);
  keep_indexing_listing(wizardjob.job_output_name);
  // The job runs only once it is completed: the unedited job would start
  // the indexing again.
  const int merged = merge_indexing_result(wizardjob.job_file_name, lines);
  if (mainwin.window) pop_toolbar(mainwin.window);
  if (merged != 0) return;
  if (wizardjob.run_job) wizardjob.run_job(wizardjob.job_file_name, wizardjob.job_output_name, "n3o");
}

}  // namespace pulx
