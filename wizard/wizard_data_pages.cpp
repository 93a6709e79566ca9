// The General and Data pages: the project's names and folder, the start
// module, the pattern (or reflection) file and how to read it, the
// radiation, alpha-2 and the range, and the indexing frame.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/dialog_helpers.h"
#include "gui/file_dialog.h"
#include "gui/interface_utils.h"
#include "gui/list_routines.h"
#include "gui/qx_buttons.h"
#include "gui/split_and_sensitivity.h"
#include "gui/widget_lookup.h"
#include "wizard/wizard.h"
#include "wizard/wizard_widgets.h"

namespace pulx {
namespace {

GtkWidget* framed_value(GtkWidget* owner, const char* name) {
  GtkWidget* frame = new_framed_label(" ");
  keep_widget(owner, name, gtk_bin_get_child(GTK_BIN(frame)));
  return frame;
}

void folder_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer) {
  const int* idx = gtk_tree_path_get_indices(path);
  if (idx) directory_list_activated(GTK_WIDGET(view), idx[0]);
}

}  // namespace

// The file dialogs' folder lister: the list's "filnam" is "userwdir".
void refresh_folder_list() { fill_file_list(wizard_widget("dirsel")); }

void build_general_page() {
  GtkWidget* owner = wizardstate.window;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  // The names down the left (natural heights), the folder list filling
  // the right.
  GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_box_pack_start(GTK_BOX(box), columns, TRUE, TRUE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 2);
  gtk_widget_set_valign(grid, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(columns), grid, FALSE, FALSE, 0);
  int r = 0;
  auto left = [](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
    return w;
  };
  gtk_grid_attach(GTK_GRID(grid), left(gtk_label_new("Home Directory")), 0, r++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), framed_value(owner, "homedir"), 0, r++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), left(gtk_label_new("User Working Directory")), 0, r++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), framed_value(owner, "userwdir"), 0, r++, 1, 1);
  GtkWidget* name_label = required_label("Structure name");
  gtk_label_set_xalign(GTK_LABEL(name_label), 0.0f);
  gtk_grid_attach(GTK_GRID(grid), name_label, 0, r++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), wizard_entry(owner, "structnam", 0, 0), 0, r++, 1, 1);
  GtkWidget* title_label = required_label("Job title");
  gtk_label_set_xalign(GTK_LABEL(title_label), 0.0f);
  gtk_grid_attach(GTK_GRID(grid), title_label, 0, r++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), wizard_entry(owner, "job", 0, 0), 0, r++, 1, 1);
  // The start module: a combo with an entry; a typed text that matches no
  // item keeps the start module it had.
  GtkWidget* combo = gtk_combo_box_text_new_with_entry();
  for (const char* item : {"Initialize", "Extraction", "Normal", "Invariants", "Phase", "Fourier"})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item);
  keep_widget(owner, "start_module_list", combo);
  keep_widget(owner, "start_module", gtk_bin_get_child(GTK_BIN(combo)));
  g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer) {
                     const int active = gtk_combo_box_get_active(c);
                     if (active >= 0) wizardstate.start_module = active + 1;
                   }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Select starting module", combo), 0, r++, 1, 1);
  // The folder list: a double click enters the folder.
  GtkWidget* dirbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* list = new_scrolled_clist(owner, dirbox, "Directories", "dirsel", 90);
  keep_widget(owner, "dirsel", list);
  g_object_set_data_full(G_OBJECT(list), "filtro", g_strdup(".dir"), g_free);
  g_object_set_data(G_OBJECT(list), "filnam", wizard_widget("userwdir"));
  gtk_widget_set_size_request(dirbox, 160, 220);
  g_signal_connect(list, "row-activated", G_CALLBACK(folder_activated), nullptr);
  GtkWidget* dirframe = titled_frame("Select Working Directory", dirbox);
  gtk_widget_set_hexpand(dirframe, TRUE);
  gtk_widget_set_vexpand(dirframe, TRUE);
  gtk_box_pack_start(GTK_BOX(columns), dirframe, TRUE, TRUE, 0);
  add_wizard_page(box, 0, "General");
}

namespace {

// The file dialogs' browse row, its label red, the entry and the label
// kept under the wizard's names.
GtkWidget* browse_row(GtkWidget* owner, const char* label_text, const char* label_name, const char* entry_name,
                      int operation) {
  GtkWidget* row = build_browse_row(label_text, false, G_CALLBACK(+[](GtkWidget* b, gpointer d) {
                                      browse_wizard_file(b, GPOINTER_TO_INT(d));
                                    }),
                                    GINT_TO_POINTER(operation));
  auto get = [row](const char* k) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), k)); };
  GtkWidget* label = get("label");
  set_widget_text_colour(label, GdkRGBA{1.0, 0.0, 0.0, 1.0});
  if (label_name) keep_widget(owner, label_name, label);
  gtk_widget_set_hexpand(get("entry"), TRUE);
  keep_widget(owner, entry_name, get("entry"));
  keep_widget(owner, (std::string(entry_name) + "_browse").c_str(), get("browse"));
  return row;
}

void attach_labelled(GtkWidget* grid, GtkWidget* label, GtkWidget* widget, int col, int row) {
  gtk_grid_attach(GTK_GRID(grid), label, col, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), widget, col + 1, row, 1, 1);
}

GtkWidget* pattern_frame(GtkWidget* owner) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), kWizardSpacing);
  gtk_grid_set_column_spacing(GTK_GRID(grid), kWizardSpacing);
  GtkWidget* counts = qx_radio_button_new_with_label(nullptr, "Profile Counts");
  GtkWidget* refl = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(counts), "Reflections");
  keep_widget(owner, "counts_rb", counts);
  keep_widget(owner, "refl_rb", refl);
  g_signal_connect(counts, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer) {
                     if (gtk_toggle_button_get_active(t)) data_kind_toggled(0);
                   }),
                   nullptr);
  g_signal_connect(refl, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer) {
                     if (gtk_toggle_button_get_active(t)) data_kind_toggled(1);
                   }),
                   nullptr);
  GtkWidget* kinds = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(kinds), counts, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(kinds), refl, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), kinds, 0, 0, 1, 2);
  gtk_grid_attach(GTK_GRID(grid), browse_row(owner, " Profile Counts filename: ", "fn_label", "rpc_file", 0), 1,
                  0, 3, 1);
  GtkWidget* format = wizard_entry(owner, "format", 90, -1, "(10F8.0)");
  g_signal_connect_after(format, "changed", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                           format_changed();
                           invalidate_later_pages(w, 1);
                         }),
                         nullptr);
  GtkWidget* record = wizard_entry(owner, "record", 50, 1);
  gtk_widget_set_sensitive(record, FALSE);
  GtkWidget* fr = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(fr), required_label("Format: "), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fr), format, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fr), required_label(" Record: "), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(fr), record, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), fr, 1, 1, 2, 1);
  // Skip records.
  GtkWidget* skip = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* jump = qx_check_button_new_with_label("Jump");
  GtkWidget* dbl = qx_check_button_new_with_label("Double");
  keep_widget(owner, "profilejump", jump);
  keep_widget(owner, "profiledouble", dbl);
  gtk_box_pack_start(GTK_BOX(skip), jump, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(skip), dbl, FALSE, FALSE, 0);
  GtkWidget* skip_frame = titled_frame("Skip records", skip);
  keep_widget(owner, "skip_frame", skip_frame);
  gtk_grid_attach(GTK_GRID(grid), skip_frame, 3, 1, 1, 2);
  // Source and wavelength.
  GtkWidget* src = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* xr = qx_radio_button_new_with_label(nullptr, "X rays");
  GtkWidget* nt = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(xr), "Neutron");
  GtkWidget* sy = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(xr), "Synchrotron");
  keep_widget(owner, "xrays", xr);
  keep_widget(owner, "neutron", nt);
  keep_widget(owner, "synchrotron", sy);
  for (GtkWidget* w : {xr, nt, sy}) gtk_box_pack_start(GTK_BOX(src), w, FALSE, FALSE, 0);
  GtkWidget* wl = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(wl), required_label("Wavelength"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(wl), wizard_entry(owner, "wavelength", 60, 1), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(src), wl, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Source", src), 0, 2, 1, 1);
  // Alpha2.
  GtkWidget* a2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* alpha = qx_check_button_new_with_label("Alpha2");
  keep_widget(owner, "alpha2", alpha);
  GtkWidget* a2box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  keep_widget(owner, "alpha2box", a2box);
  gtk_box_pack_start(GTK_BOX(a2box), required_label("Histogram: "), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(a2box), wizard_entry(owner, "alpha2histogram", 50, 1), FALSE, FALSE, 0);
  gtk_widget_set_sensitive(a2box, FALSE);
  g_signal_connect(alpha, "toggled", G_CALLBACK(sensitive_if_active), a2box);
  gtk_box_pack_start(GTK_BOX(a2), alpha, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(a2), a2box, FALSE, FALSE, 0);
  GtkWidget* a2frame = titled_frame("Alpha2", a2);
  keep_widget(owner, "alpha2_frame", a2frame);
  gtk_grid_attach(GTK_GRID(grid), a2frame, 1, 2, 1, 1);
  // Range.
  GtkWidget* range = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(range), 10);
  gtk_grid_set_column_spacing(GTK_GRID(range), 10);
  const char* labels[3] = {"2theta min", "2theta max", "step width"};
  const char* names[3] = {"thmin", "thmax", "step"};
  for (int k = 0; k < 3; ++k) {
    gtk_grid_attach(GTK_GRID(range), required_label(labels[k]), k, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(range), wizard_entry(owner, names[k], 50, 1), k, 1, 1, 1);
  }
  GtkWidget* rframe = titled_frame("Range", range);
  keep_widget(owner, "range_frame", rframe);
  gtk_grid_attach(GTK_GRID(grid), rframe, 2, 2, 1, 1);
  gtk_container_set_border_width(GTK_CONTAINER(grid), kWizardSpacing);
  return titled_frame("Profile Counts & Reflections", grid);
}

GtkWidget* indexing_frame(GtkWidget* owner) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 2);
  GtkWidget* source = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(source), "Peak search");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(source), "External file");
  gtk_combo_box_set_active(GTK_COMBO_BOX(source), 0);
  keep_widget(owner, "peak_source", source);
  g_signal_connect(source, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer) {
                     choose_peak_source(gtk_combo_box_get_active(c) == 1 ? 1 : 0);
                   }),
                   nullptr);
  GtkWidget* run = new_pixmap_button("oksmall.xpm");
  keep_widget(owner, "indexing_run", run);
  g_signal_connect(run, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { run_indexing_from_wizard(b); }), nullptr);
  GtkWidget* peaks = browse_row(owner, " Peaks filename: ", nullptr, "peaks_entry", 4);
  keep_widget(owner, "peaks_hbox", peaks);
  gtk_widget_set_sensitive(peaks, FALSE);
  gtk_grid_attach(GTK_GRID(grid), source, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), run, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), peaks, 0, 1, 2, 1);
  GtkWidget* frame = titled_frame("N-KALDO", grid);
  gtk_frame_set_label_align(GTK_FRAME(frame), 0.5f, 0.5f);
  return frame;
}

}  // namespace

void build_data_page() {
  GtkWidget* owner = wizardstate.window;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_pack_start(GTK_BOX(box), pattern_frame(owner), FALSE, FALSE, 0);
  GtkWidget* row1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(row1), kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(row1), build_cell_frame(owner), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row1), indexing_frame(owner), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), row1, FALSE, FALSE, 0);
  GtkWidget* row2 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(row2), kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(row2), build_space_group_frame(owner), TRUE, TRUE, 0);
  GtkWidget* content = build_cell_content_frame(owner);
  keep_widget(owner, "cell_content", content);
  gtk_box_pack_end(GTK_BOX(row2), content, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row2, FALSE, FALSE, 0);
  add_wizard_page(box, 1, "Data");
}

void data_kind_toggled(int kind) {
  if (GtkWidget* l = wizard_widget("fn_label"))
    gtk_label_set_text(GTK_LABEL(l), kind == 0 ? " Profile Counts filename: " : " Reflections filename: ");
  if (GtkWidget* e = wizard_widget("rpc_file")) {
    const std::string t = gtk_entry_get_text(GTK_ENTRY(e));
    if (!t.empty()) gtk_entry_set_text(GTK_ENTRY(e), (cut_at_substring(t, ".") + (kind == 0 ? ".pow" : ".hkl")).c_str());
  }
  if (GtkWidget* f = wizard_widget("format")) gtk_entry_set_text(GTK_ENTRY(f), kind == 0 ? "(10F8.0)" : "(3I4,2F15.4)");
  if (kind == 1)
    if (GtkWidget* r = wizard_widget("record")) gtk_widget_set_sensitive(r, FALSE);
  // The Extraction page serves powder patterns only; it opens again
  // through the Data page's accept.
  const bool on = kind == 0;
  const bool extraction = on && wizardstate.furthest_page >= 2;
  if (GtkWidget* page = wizard_widget("zolta_page")) {
    gtk_widget_set_sensitive(page, extraction);
    GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(wizardstate.notebook), page);
    if (tab) gtk_widget_set_sensitive(tab, extraction);
  }
  for (const char* n : {"alpha2_frame", "range_frame", "skip_frame"})
    if (GtkWidget* w = wizard_widget(n)) gtk_widget_set_sensitive(w, on);
}

void format_changed() {
  if (toggle_on("refl_rb")) return;
  GtkWidget* r = wizard_widget("record");
  if (!r) return;
  gtk_widget_set_sensitive(r, strcasecmp(entry_text("format").c_str(), "(10f8.0)") != 0);
}

void browse_wizard_file(GtkWidget* button, int operation) {
  if (operation == 0) operation = toggle_on("refl_rb") ? 15 : 5;
  GtkWidget* w = wizardstate.window;
  gtk_widget_set_sensitive(w, FALSE);
  filedialog.wizard = w;
  file_dialog(0, operation);
  if (wizardstate.window) gtk_widget_set_sensitive(wizardstate.window, TRUE);
}

void choose_peak_source(int source) {
  if (GtkWidget* h = wizard_widget("peaks_hbox")) gtk_widget_set_sensitive(h, source == 1);
  wizardstate.peak_search_mode = source == 0 ? 1 : 0;
}

}  // namespace pulx
