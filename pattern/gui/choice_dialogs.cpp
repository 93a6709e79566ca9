/*
 * Builds three GTK windows by hand: two dialogs that block their caller until the user picks a
 * space group or a cell or stops the run, and one lasting window that shows a text. Each blocking
 * dialog keeps its state in a local struct of the function that opens it, and the signal handlers
 * reach it through a file-level pointer that is null while no such dialog runs. The handlers
 * record the choice, set the struct's done flag and destroy the window; the opening function then
 * leaves its nested loop, clears the pointer and hands over what was recorded. Picking an
 * extinction group runs a calculation step that leaves its space groups in shared text lines, from
 * which the second list is refilled. With one pointer per kind, only one dialog of each kind can
 * be open at a time.
 */
#include "pattern/gui/choice_dialogs.h"

#include <sstream>

#include <fmt/format.h>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/user_config.h"
#include "gui/descriptor_dialogs.h"
#include "gui/dialog_helpers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/science_bridges.h"
#include "gui/widget_lookup.h"
#include "pattern/window/stage_bridges.h"
#include "wizard/wizard.h"

namespace pulx {

// The hooks live in a function-local static, so they exist from the first call on and everyone
// gets the same object. An empty hook makes the dialogs fall back on the built-in routine or path.
ChoiceDialogHooks& choice_dialog_hooks() {
  static ChoiceDialogHooks h;
  return h;
}

// Rows are made only for entries that have both a name and a figure, so the shorter of the two
// vectors sets the count. With pseudo 1, list 1 takes indices 0, 2, 4 and list 2 takes 1, 3, 5,
// while any other pseudo value ignores the list argument.
std::vector<std::string> extinction_rows(const std::vector<std::string>& names, const std::vector<float>& fom,
                                         int pseudo, int list) {
  std::vector<std::string> rows;
  const std::size_t n = std::min(names.size(), fom.size());
  if (pseudo != 1) {
    for (std::size_t k = 0; k < n; ++k) rows.push_back(fmt::format("{:3d}) {:<18s}  {:.2f}", k + 1, names[k], fom[k]));
    return rows;
  }
  // Each of the two lists counts its rows from 1 again, so the printed number is not the group
  // number: index 2 is shown as 2) in list 1 although it is group 3. extinction_group_number
  // recovers the group from the row.
  int number = 0;
  for (std::size_t k = list == 1 ? 0 : 1; k < n; k += 2)
    rows.push_back(fmt::format("{:3d}) {:<15s}  {:.2f}", ++number, names[k], fom[k]));
  return rows;
}

// Inverse of the split in extinction_rows; pseudo must be 0 or 1 because it is used as a factor.
// Without pseudo, row 4 gives 5. With it, row 1 of list 1 gives 2 + 1 = 3 and row 1 of list 2
// gives 2 + 2 = 4. Changing the order of the rows in one function requires the same change in the
// other.
int extinction_group_number(int row, int list, int pseudo) { return row + 1 + (row + list - 1) * pseudo; }

namespace {

GtkWidget* mono_label(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  gtk_widget_set_halign(l, GTK_ALIGN_START);
  // The description belongs to this function and is freed right after use, so set_widget_font must
  // not hold on to the pointer.
  PangoFontDescription* f = pango_font_description_from_string("Monospace 10");
  set_widget_font(l, f);
  pango_font_description_free(f);
  return l;
}

void mono(GtkWidget* w) {
  PangoFontDescription* f = pango_font_description_from_string("Monospace 10");
  set_widget_font(w, f);
  pango_font_description_free(f);
}

// Stores the widget on its window under the key, so that it can be fetched later with
// g_object_get_data, as show_reflection_label does with its label. No reference is taken: the
// pointer is good only while the widget lives.
void keep(GtkWidget* window, const char* key, GtkWidget* w) {
  g_object_set_data(G_OBJECT(window), key, w);
  // A widget that was never named reports its class name, such as GtkButton, so a name starting
  // with Gtk is taken as unset. A name given earlier is kept.
  if (!gtk_widget_get_name(w) || std::string(gtk_widget_get_name(w)).rfind("Gtk", 0) == 0) gtk_widget_set_name(w, key);
}

// Asks whether the run is to stop; true (and `stop_request` 2) on Yes.
bool confirm_stop(GtkWidget* dialog) {
  // The dialog is greyed out while the question is up, so that it cannot be operated underneath.
  // After Yes it stays greyed, since both callers destroy it at once; after any other answer it is
  // usable again.
  gtk_widget_set_sensitive(dialog, FALSE);
  const int answer = message_box("WARNING", "Do you want stop the run?", 4);
  if (answer == 1) {
    guirun.stop_request = 2;
    return true;
  }
  gtk_widget_set_sensitive(dialog, TRUE);
  return false;
}

// --- Find space group ------------------------------------------------------

struct FindState {
  GtkWidget* window = nullptr;
  std::array<GtkWidget*, 2> lists{};
  std::array<GtkWidget*, 2> frames{};
  GtkWidget* space_list = nullptr;
  GtkWidget* frame_space = nullptr;
  GtkWidget* user = nullptr;
  GtkWidget* combo = nullptr;
  // 1 when the groups are split over two lists, otherwise 0; it also serves as the factor in
  // extinction_group_number.
  int pseudo = 0;
  int selected_row = -1;   // the space-group row
  int list = 0;            // the list holding the extinction group, 0 none
  // Handed to run_dialog_loop; set by OK with a valid choice and by a confirmed stop, in both
  // cases before the window is destroyed.
  bool done = false;
  int selection = 0;
  std::string result;
};
FindState* find_state = nullptr;

// The row index is reset with the rows, because it would otherwise point into the symbols of the
// group shown before.
void clear_space_list(FindState& s) {
  if (s.space_list) clist_clear(s.space_list);
  s.selected_row = -1;
}

// Handles both selecting and unselecting in either extinction list and keeps at most one group
// chosen across the two. The list number is 1 or 2, while the row counts from 0.
void extinction_row_changed(FindState& s, int list, int row, bool selected) {
  if (!selected) {
    // Only the list that holds the current group may empty the space groups; an unselect reported
    // by the other one is ignored.
    if (s.list != list) return;
    if (s.frame_space) gtk_widget_set_sensitive(s.frame_space, FALSE);
    clear_space_list(s);
    s.list = 0;
    return;
  }
  s.selected_row = -1;
  const int other = list == 1 ? 2 : 1;
  if (s.list == other && s.lists[static_cast<std::size_t>(other - 1)]) {
    const int keep_list = list;
    // Unselecting the other list can call this function again for that list. With the holder set
    // to 0 first, that inner call returns at the check above; otherwise it would grey out the
    // space-group frame and reset the state in the middle of this selection.
    s.list = 0;
    clist_unselect_all(s.lists[static_cast<std::size_t>(other - 1)]);
    s.list = keep_list;
  }
  if (s.frame_space) gtk_widget_set_sensitive(s.frame_space, TRUE);
  const int number = extinction_group_number(row, list, s.pseudo);
  // The step returns how many space groups the extinction group has and leaves their symbols in
  // guitext.entry, which is read from index 1. The entries must be read before anything else
  // writes to these shared lines.
  int count = choice_dialog_hooks().space_group_step ? choice_dialog_hooks().space_group_step(number)
                                                     : space_group_step_gui(number);
  clear_space_list(s);
  std::vector<std::string> symbols;
  for (int k = 1; k <= count && k <= kGuiTextEntries; ++k) {
    const std::string& e = guitext.entry[static_cast<std::size_t>(k)];
    // An entry counts up to its first NUL, and trailing blanks are dropped. An entry that starts
    // with NUL ends the list even if the count promised more.
    const std::size_t end = e.find('\0');
    std::string sym = e.substr(0, end);
    while (!sym.empty() && sym.back() == ' ') sym.pop_back();
    if (end == 0) break;
    symbols.push_back(sym);
  }
  if (s.space_list) clist_fill_strings(s.space_list, symbols, true);
  s.list = list;
}

// The user's symbol and the lists exclude each other. Switching the button on enables the combo
// box, greys out the extinction lists and unselects them, which through extinction_row_changed
// also empties the space-group list. Switching it off enables the lists again with nothing
// selected.
void user_toggled(GtkToggleButton* b, gpointer) {
  if (!find_state) return;
  FindState& s = *find_state;
  const bool on = gtk_toggle_button_get_active(b);
  gtk_widget_set_sensitive(s.combo, on);
  for (std::size_t k = 0; k < 2; ++k) {
    if (s.frames[k]) gtk_widget_set_sensitive(s.frames[k], !on);
    if (on && s.lists[k]) clist_unselect_all(s.lists[k]);
  }
}

// The user's symbol takes precedence when its button is on; otherwise a space-group row is
// required, and without one the dialog warns and stays open.
void find_ok(GtkWidget*, gpointer) {
  if (!find_state) return;
  FindState& s = *find_state;
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s.user))) {
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(s.combo));
    std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
    // Shorter symbols are padded on the left to 10 characters, so "P 21/c" gets four blanks in
    // front; longer ones are not cut to 10.
    s.result = fmt::format("{:>10s}", text.substr(0, 50));
    if (s.result.size() > 50) s.result.resize(50);
    s.selection = 0;
  } else if (s.selected_row < 0) {
    gtk_widget_set_sensitive(s.window, FALSE);
    message_box("WARNING", " Select space group! ", 7);
    gtk_widget_set_sensitive(s.window, TRUE);
    return;
  } else {
    s.result = fmt::format("{:>10s}", clist_text(s.space_list, s.selected_row));
    s.selection = s.selected_row + 1;
  }
  s.done = true;
  gtk_widget_destroy(s.window);
}

// Serves both the Cancel button and the window's close button. If the user declines to stop,
// nothing changes and the dialog goes on.
void find_cancel(GtkWidget*, gpointer) {
  if (!find_state) return;
  FindState& s = *find_state;
  if (!confirm_stop(s.window)) return;
  s.selection = 0;
  s.result.clear();
  s.done = true;
  gtk_widget_destroy(s.window);
}

// Builds a titled frame holding an optional header line and a scrolled list in a fixed-width font,
// so that the header and the padded rows line up. A null header leaves the line out, and frame_out
// may be null when the caller does not need the frame.
GtkWidget* framed_list(GtkWidget* window, GtkWidget* box, const char* title, const char* header, const char* key,
                       int w, int h, GtkWidget** frame_out) {
  GtkWidget* frame = gtk_frame_new(title);
  gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 5);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(frame), column);
  if (header) gtk_box_pack_start(GTK_BOX(column), mono_label(header), FALSE, FALSE, 0);
  GtkWidget* list = new_scrolled_clist(window, column, nullptr, key, 0);
  // The size is asked of the list's parent, not of the list itself, so that the list can be longer
  // than the visible area.
  gtk_widget_set_size_request(gtk_widget_get_parent(list), w, h);
  mono(list);
  if (frame_out) *frame_out = frame;
  return list;
}

// --- Select cell -----------------------------------------------------------

struct CellState {
  GtkWidget* window = nullptr;
  GtkWidget* list = nullptr;
  int selected = -1;
  bool done = false;
};
CellState* cell_state = nullptr;

void cell_ok(GtkWidget*, gpointer) {
  if (!cell_state) return;
  CellState& s = *cell_state;
  if (s.selected < 0) {
    // No row: nothing to hand over.
    gdk_display_beep(gdk_display_get_default());
    return;
  }
  // The texts are taken out before the window is destroyed, because the list is destroyed with it.
  // The cell is handed on only after the window is gone.
  const std::array<std::string, 6> cell = cell_row_texts(clist_text(s.list, s.selected));
  s.done = true;
  gtk_widget_destroy(s.window);
  if (choice_dialog_hooks().apply_indexing_cell)
    choice_dialog_hooks().apply_indexing_cell(cell);
  else
    apply_indexing_cell(cell);
}

// A confirmed stop closes the dialog without handing over any cell.
void cell_cancel(GtkWidget*, gpointer) {
  if (!cell_state) return;
  if (!confirm_stop(cell_state->window)) return;
  cell_state->done = true;
  gtk_widget_destroy(cell_state->window);
}

// --- Reflections -----------------------------------------------------------

GtkWidget* reflections_window = nullptr;

}  // namespace

// Note that selection is both input and output: 1 on entry asks for the two pseudo-translation
// lists, and on return it holds the choice.
int fill_space_group_lists(const std::string& slots, int n, const std::vector<float>& fom, int& selection,
                           std::string& result) {
  std::vector<std::string> names;
  std::size_t p = 0;
  // Cuts the text at each @ and trims blanks on both sides, for at most n and never more than 400
  // names: "P n 0 a@P n 1 a@" gives "P n 0 a" and "P n 1 a". Text after the last @ is taken as one
  // more name if n is not yet reached, and then the loop ends.
  for (int k = 0; k < n && k < 400; ++k) {
    const std::size_t at = slots.find('@', p);
    std::string name = slots.substr(p, at == std::string::npos ? std::string::npos : at - p);
    const auto b = name.find_first_not_of(' ');
    name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(' ') - b + 1);
    names.push_back(name);
    if (at == std::string::npos) break;
    p = at + 1;
  }
  FindState s;
  s.pseudo = selection == 1 ? 1 : 0;
  // Set before any widget exists, since handlers may already run while the window is being built
  // and shown.
  find_state = &s;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s.window = w;
  gtk_window_set_title(GTK_WINDOW(w), "Find space group");
  gtk_widget_set_name(w, "Find space group");
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_set_border_width(GTK_CONTAINER(column), 5);
  gtk_container_add(GTK_CONTAINER(w), column);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
  const char* header = "  Extinction Group     Fig.Mer";
  s.lists[0] = framed_list(w, row, "Select extinction group", header, "extinctionlista1", 350, 200, &s.frames[0]);
  // The rows are filled in before the row callback is attached, so that filling cannot be taken
  // for a choice by the user.
  clist_fill_strings(s.lists[0], extinction_rows(names, fom, s.pseudo, 1), true);
  if (s.pseudo == 1) {
    s.lists[1] = framed_list(w, row, "Select extinction group (pseudo applied)", header, "extinctionlista2", 350, 200,
                             &s.frames[1]);
    clist_fill_strings(s.lists[1], extinction_rows(names, fom, s.pseudo, 2), true);
  }
  for (int l = 0; l < 2; ++l)
    if (s.lists[static_cast<std::size_t>(l)]) {
      gtk_widget_set_name(s.lists[static_cast<std::size_t>(l)], "lista_gruppi_estinzione");
      clist_set_row_callback(s.lists[static_cast<std::size_t>(l)], [l](GtkWidget*, int r, bool on) {
        if (find_state) extinction_row_changed(*find_state, l + 1, r, on);
      });
    }
  s.space_list = framed_list(w, row, "Select space group", nullptr, "spacelista", 100, 100, &s.frame_space);
  gtk_widget_set_name(s.space_list, "lista_gruppi_spaziali");
  keep(w, "frame_space", s.frame_space);
  gtk_widget_set_sensitive(s.frame_space, FALSE);
  clist_set_row_callback(s.space_list, [](GtkWidget*, int r, bool on) {
    if (find_state) find_state->selected_row = on ? r : -1;
  });
  GtkWidget* user_frame = gtk_frame_new(nullptr);
  gtk_box_pack_start(GTK_BOX(column), user_frame, FALSE, FALSE, 0);
  GtkWidget* user_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(user_row), 5);
  gtk_container_add(GTK_CONTAINER(user_frame), user_row);
  s.user = gtk_check_button_new_with_label("User's space group");
  keep(w, "spacebutton", s.user);
  gtk_box_pack_start(GTK_BOX(user_row), s.user, FALSE, FALSE, 0);
  s.combo = gtk_combo_box_text_new_with_entry();
  keep(w, "combo_space_user", s.combo);
  // The symbols offered in the combo box come from the data base named by the hook, or else from
  // the one in the data folder. The box has an entry, so a symbol that is not offered can be typed
  // as well.
  const std::string base = choice_dialog_hooks().space_group_data_base
                               ? choice_dialog_hooks().space_group_data_base()
                               : foldernames.data_folder + "/Pulvixan.spg";
  for (const auto& sym : space_group_symbols(base)) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(s.combo), sym.c_str());
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(s.combo));
  keep(w, "entry_spacegroup", entry);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), FALSE);
  gtk_widget_set_sensitive(s.combo, FALSE);
  gtk_box_pack_start(GTK_BOX(user_row), s.combo, TRUE, TRUE, 0);
  g_signal_connect(s.user, "toggled", G_CALLBACK(user_toggled), nullptr);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 5);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "ok", ok);
  keep(w, "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(buttons), ok);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(find_ok), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(find_cancel), nullptr);
  // Returning TRUE keeps GTK from destroying the window on its own; find_cancel destroys it only
  // once the stop is confirmed.
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     find_cancel(nullptr, nullptr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(w);
  // Nothing chosen at start (a list may select its first row on focus).
  for (GtkWidget* l : s.lists)
    if (l) clist_unselect_all(l);
  clist_unselect_all(s.space_list);
  // Clears whatever the callbacks noted while the window was being shown, so that OK without a
  // real choice leads to the warning.
  s.selected_row = -1, s.list = 0;
  win_stack_push(w);
  run_dialog_loop(w, s.done);
  win_stack_pop();
  // Must be cleared before s goes out of scope, so that a late callback finds null instead of a
  // dead object.
  find_state = nullptr;
  selection = s.selection;
  result = s.result;
  // Selection is 0 both for a typed symbol and for a stopped run; the length tells them apart, as
  // an accepted symbol is padded to at least 10 characters and a stop leaves the result empty.
  return static_cast<int>(s.result.size());
}

// The struct stores each length beside its angle, but the row lists the three lengths first and
// then the three angles. The blank between fields keeps them apart even when a value outgrows its
// width, which cell_row_texts relies on. M'20 is cut to a whole number, so 23.9 shows as 23.
std::string cell_choice_row(int number, const PlausibleCell& c) {
  return fmt::format("{:3d} {:<8.5f} {:<8.5f} {:<8.5f}  {:<8.3f} {:<8.3f} {:<8.3f} {:5d} {:5d} {:8.3f} {:3d}", number,
                     c.a, c.b, c.c, c.alpha, c.beta, c.gamma, static_cast<int>(c.m20_prime), c.m20, c.shift, c.nix);
}

// Splits at white space and skips the first word, the row number, so cell[0] is a and cell[5] is
// gamma. A row with too few words leaves the remaining texts empty. The values are those shown, so
// lengths carry 5 decimals and angles 3.
std::array<std::string, 6> cell_row_texts(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::array<std::string, 6> cell{};
  for (std::size_t k = 0; k < 6 && k + 1 < words.size(); ++k) cell[k] = words[k + 1];
  return cell;
}

void show_cell_choice_list(const std::vector<PlausibleCell>& cells) {
  CellState s;
  cell_state = &s;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s.window = w;
  gtk_window_set_title(GTK_WINDOW(w), "    Plausible cell parameters    ");
  gtk_widget_set_name(w, "Select cell");
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_set_border_width(GTK_CONTAINER(column), 5);
  gtk_container_add(GTK_CONTAINER(w), column);
  GtkWidget* frame = nullptr;
  s.list = framed_list(w, column, "Select cell",
                       " Nr.     a        b       c       alpha    beta    gamma     M'20   M20   shift  NIX",
                       "cell_list", 400, 200, &frame);
  keep(w, "frame_lista", frame);
  gtk_widget_set_name(s.list, "lista_gruppi_spaziali");
  std::vector<std::string> rows;
  // At most the first 60 cells are offered, numbered from 1.
  for (std::size_t k = 0; k < cells.size() && k < 60; ++k) rows.push_back(cell_choice_row(static_cast<int>(k) + 1, cells[k]));
  clist_fill_strings(s.list, rows, true);
  clist_set_row_callback(s.list, [](GtkWidget*, int r, bool on) {
    if (cell_state) cell_state->selected = on ? r : -1;
  });
  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 5);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "ok", ok);
  keep(w, "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(buttons), ok);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  g_signal_connect(ok, "clicked", G_CALLBACK(cell_ok), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(cell_cancel), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     cell_cancel(nullptr, nullptr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(w);
  clist_unselect_all(s.list);
  // A row selected while the window was being shown does not count as the user's choice; OK then
  // beeps until a row is picked.
  s.selected = -1;
  win_stack_push(w);
  run_dialog_loop(w, s.done);
  win_stack_pop();
  cell_state = nullptr;
}

// Builds the window on the first call and afterwards only changes the text and brings the window
// to the front, also when the user had hidden it. It does not wait for the user.
void show_reflection_label(const std::string& text) {
  if (!reflections_window) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    reflections_window = w;
    gtk_window_set_title(GTK_WINDOW(w), "Reflections");
    gtk_widget_set_name(w, "Reflections");
    gtk_container_set_border_width(GTK_CONTAINER(w), 10);
    gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_container_add(GTK_CONTAINER(w), column);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
    gtk_box_pack_start(GTK_BOX(column), frame, TRUE, TRUE, 0);
    // The blank lines reserve room for eight lines of text, so the window, which the user cannot
    // resize, starts at a useful height.
    GtkWidget* label = mono_label("\n\n\n\n\n\n\n");
    keep(w, "hkl_label", label);
    gtk_container_add(GTK_CONTAINER(frame), label);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    GtkWidget* cancel = new_pixmap_button("cancel.xpm");
    keep(w, "cancel", cancel);
    gtk_container_add(GTK_CONTAINER(buttons), cancel);
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_widget_hide), w);
    g_signal_connect(w, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // If the window is really destroyed, not just hidden, the pointer is cleared and the next call
    // builds a new one.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { reflections_window = nullptr; }), nullptr);
    gtk_widget_show_all(w);
  }
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(reflections_window), "hkl_label"));
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_widget_show(reflections_window);
  gtk_window_present(GTK_WINDOW(reflections_window));
}

// Puts these functions into the bridge hooks through which other code reaches the dialogs; it has
// to run before those hooks are first used for them.
void install_choice_dialogs() {
  stage_bridge_hooks().fill_space_group_lists = fill_space_group_lists;
  science_bridge_hooks().show_reflection_label = [](const std::string& text) { show_reflection_label(text); };
}

}  // namespace pulx
