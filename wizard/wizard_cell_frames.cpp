// The frames that describe the crystal: the cell, the space group (with
// the symbols of the program's data base) and the cell content.  The
// Data page and "Missing Informations" build them on their own owner.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/user_config.h"
#include "gui/gfx_server.h"
#include "gui/dialog_helpers.h"
#include "gui/list_routines.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/split_and_sensitivity.h"
#include "gui/widget_lookup.h"
#include "model/wizard_services.h"
#include "wizard/wizard.h"
#include "wizard/wizard_widgets.h"

namespace pulx {
namespace {

const char* const kCellNames[6] = {"a:", "b:", "c:", "alpha:", "beta:", "gamma:"};

GtkWidget* owned(GtkWidget* owner, const char* name) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(owner), name));
}

gboolean cell_entry_focus_out(GtkWidget* entry, GdkEvent*, gpointer) {
  gtk_editable_set_position(GTK_EDITABLE(entry), 0);
  return FALSE;
}

}  // namespace

GtkWidget* build_cell_frame(GtkWidget* owner) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), kWizardSpacing);
  gtk_grid_set_column_spacing(GTK_GRID(grid), kWizardSpacing);
  for (int k = 0; k < 6; ++k) {
    GtkWidget* e = wizard_entry(owner, kCellNames[k], 90, 1);
    gtk_widget_set_size_request(e, 90, 24);
    g_signal_connect(e, "focus-out-event", G_CALLBACK(cell_entry_focus_out), nullptr);
    gtk_grid_attach(GTK_GRID(grid), plain_label(kCellNames[k]), 2 * (k % 3), k / 3, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), e, 2 * (k % 3) + 1, k / 3, 1, 1);
  }
  GtkWidget* frame = titled_frame("Cell Parameters", grid, 5);
  keep_widget(owner, "cell_param", frame);
  return frame;
}

std::vector<std::string> space_group_symbols(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0]))) continue;
    if (line.find(':') != std::string::npos) continue;
    const std::string s = trim_blanks(line.substr(0, 12));
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

GtkWidget* build_space_group_frame(GtkWidget* owner) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kWizardSpacing);
  GtkWidget* label = gtk_label_new("Space Group Symbol:");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  GtkWidget* combo = gtk_combo_box_text_new_with_entry();
  for (const auto& s : space_group_symbols(foldernames.data_folder + "/Pulvixan.spg"))
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), s.c_str());
  // One column: a list of some 300 symbols longer than the screen then
  // scrolls within it (a grid of columns runs off the screen's bottom).
  gtk_combo_box_set_wrap_width(GTK_COMBO_BOX(combo), 0);
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
  keep_widget(owner, "space_group_combo", combo);
  keep_widget(owner, "space_group", entry);
  keep_widget(owner, "space_group_list", combo);
  g_signal_connect_after(entry, "changed", G_CALLBACK(+[](GtkWidget* w, gpointer) { invalidate_later_pages(w, 1); }),
                         nullptr);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkWidget* e, gpointer o) {
                     space_group_activated(e, GTK_WIDGET(o));
                   }),
                   owner);
  // A symbol picked from the list is checked as a typed one.
  g_signal_connect_after(combo, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer) {
                           if (gtk_combo_box_get_active(c) >= 0)
                             g_signal_emit_by_name(gtk_bin_get_child(GTK_BIN(c)), "activate");
                         }),
                         nullptr);
  gtk_box_pack_start(GTK_BOX(box), combo, FALSE, FALSE, 0);
  GtkWidget* find = qx_check_button_new_with_label(" Find Space Group");
  keep_widget(owner, "fs_check", find);
  g_signal_connect(find, "toggled", G_CALLBACK(sensitive_if_inactive), combo);
  gtk_box_pack_start(GTK_BOX(box), find, FALSE, FALSE, 0);
  return titled_frame(nullptr, box);
}

void space_group_activated(GtkWidget* entry, GtkWidget* owner) {
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (text.size() > 29) text.resize(29);
  if (text.empty()) return;
  char field[17];
  std::snprintf(field, sizeof field, "%16.16s", text.c_str());
  std::string symbol = field;
  int status = 0;
  CellConstraints record{};
  check_space_group_symbol(status, symbol, record);
  if (status == 0)
    for (int k = 0; k < 3; ++k) wizardstate.fixed_angles[k] = record[3 + k] > 0 ? record[3 + k] : 0;
  for (int k = 0; k < 3; ++k) {
    GtkWidget* e = owned(owner, kCellNames[3 + k]);
    if (!e) continue;
    const int v = wizardstate.fixed_angles[k];
    if (v > 0) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.4f", static_cast<double>(v));
      gtk_entry_set_text(GTK_ENTRY(e), shown);
      gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
      gtk_widget_set_sensitive(e, FALSE);
    } else {
      gtk_editable_set_editable(GTK_EDITABLE(e), TRUE);
      gtk_widget_set_sensitive(e, TRUE);
    }
  }
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows list_rows(GtkWidget* list) {
  Rows rows;
  for (int r = 0; r < clist_row_count(list); ++r) rows.push_back({clist_text(list, r, 0), clist_text(list, r, 1)});
  return rows;
}

void set_rows(GtkWidget* list, const Rows& rows) {
  clist_clear(list);
  for (const auto& r : rows) clist_append(list, r);
  if (GtkWidget* add = owned(list, "button_add")) gtk_widget_set_sensitive(add, clist_row_count(list) < kContentRows);
}

GtkWidget* tool_button(const char* picture, const char* tip) {
  GtkWidget* b = new_pixmap_button(picture);
  gtk_widget_set_tooltip_text(b, tip);
  return b;
}

}  // namespace

void content_clear(GtkWidget* list) {
  set_rows(list, {});
  g_object_set_data(G_OBJECT(list), "ifEdit", GINT_TO_POINTER(0));
}

GtkWidget* build_cell_content_frame(GtkWidget* owner) {
  GtkWidget* grid = gtk_grid_new();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The entries stand above the list, each under its red label.
  GtkWidget* heads = gtk_grid_new();
  gtk_grid_set_column_homogeneous(GTK_GRID(heads), TRUE);
  GtkWidget* element = gtk_entry_new();
  GtkWidget* number = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(element), 6);
  gtk_entry_set_width_chars(GTK_ENTRY(number), 6);
  gtk_grid_attach(GTK_GRID(heads), required_label("Element"), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(heads), required_label("N.in cell"), 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(heads), element, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(heads), number, 1, 1, 1, 1);
  gtk_box_pack_start(GTK_BOX(column), heads, FALSE, FALSE, 0);
  GtkWidget* list = new_scrolled_multi_clist(owner, column, {}, "lista_elements", 2);
  keep_widget(owner, "lista_elements", list);
  if (GtkWidget* scw = owned(list, "scw")) {
    gtk_widget_set_size_request(scw, 180, 130);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scw), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
  }
  clist_set_multiple(list, true);
  if (gfxserver.font_fixed) set_widget_font(list, gfxserver.font_fixed);
  g_object_set_data(G_OBJECT(list), "Element", element);
  g_object_set_data(G_OBJECT(list), "N.in cell", number);
  keep_widget(owner, "Element", element);
  keep_widget(owner, "N.in cell", number);
  GtkWidget* add = tool_button("block_adds.xpm", "Click to add element info to the list");
  GtkWidget* edit = tool_button("block_edits.xpm", "Click to modify the selected line of the list");
  GtkWidget* del = tool_button("block_dels.xpm", "Click to remove the selected line of the list");
  g_object_set_data(G_OBJECT(list), "button_add", add);
  keep_widget(owner, "button_add", add);
  keep_widget(owner, "button_edit", edit);
  keep_widget(owner, "button_remove", del);
  g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer l) { content_add_row(b, GTK_WIDGET(l)); }), list);
  g_signal_connect(edit, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer l) { content_edit_row(b, GTK_WIDGET(l)); }),
                   list);
  g_signal_connect(del, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer l) { content_remove_rows(b, GTK_WIDGET(l)); }),
                   list);
  g_signal_connect(element, "activate", G_CALLBACK(+[](GtkWidget*, gpointer n) { gtk_widget_grab_focus(GTK_WIDGET(n)); }),
                   number);
  g_signal_connect(number, "activate", G_CALLBACK(+[](GtkWidget*, gpointer b) { gtk_button_clicked(GTK_BUTTON(b)); }),
                   add);
  gtk_grid_attach(GTK_GRID(grid), add, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), edit, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), del, 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), column, 1, 0, 1, 4);
  return titled_frame("Cell Content", grid, 0);
}

void content_add_row(GtkWidget*, GtkWidget* list) {
  if (clist_row_count(list) >= kContentRows) return;
  GtkWidget* element = owned(list, "Element");
  GtkWidget* number = owned(list, "N.in cell");
  const std::string el = trim_blanks(gtk_entry_get_text(GTK_ENTRY(element)));
  const std::string n = trim_blanks(gtk_entry_get_text(GTK_ENTRY(number)));
  if (el.empty() || n.empty()) return;
  if (text_reads_as_number(n) < 0) {
    message_box("Error", "N.in cell", 198);
    gtk_widget_grab_focus(number);
    return;
  }
  Rows rows = list_rows(list);
  const bool editing = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(list), "ifEdit")) != 0;
  const int at = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(list), "rigacur"));
  if (editing && at >= 0 && at <= static_cast<int>(rows.size()))
    rows.insert(rows.begin() + at, {el, n});
  else
    rows.push_back({el, n});
  g_object_set_data(G_OBJECT(list), "ifEdit", GINT_TO_POINTER(0));
  set_rows(list, rows);
  gtk_entry_set_text(GTK_ENTRY(element), "");
  gtk_entry_set_text(GTK_ENTRY(number), "");
  gtk_widget_grab_focus(element);
}

void content_remove_rows(GtkWidget*, GtkWidget* list) {
  Rows kept;
  for (int r = 0; r < clist_row_count(list); ++r)
    if (!clist_row_selected(list, r)) kept.push_back({clist_text(list, r, 0), clist_text(list, r, 1)});
  set_rows(list, kept);
}

void content_edit_row(GtkWidget*, GtkWidget* list) {
  const int rows = clist_row_count(list);
  for (int r = 0; r < rows; ++r) {
    if (!clist_row_selected(list, r)) continue;
    gtk_entry_set_text(GTK_ENTRY(owned(list, "Element")), clist_text(list, r, 0).c_str());
    gtk_entry_set_text(GTK_ENTRY(owned(list, "N.in cell")), clist_text(list, r, 1).c_str());
    g_object_set_data(G_OBJECT(list), "rigacur", GINT_TO_POINTER(r));
    g_object_set_data(G_OBJECT(list), "ifEdit", GINT_TO_POINTER(1));
    Rows left = list_rows(list);
    left.erase(left.begin() + r);
    set_rows(list, left);
    return;
  }
}

}  // namespace pulx
