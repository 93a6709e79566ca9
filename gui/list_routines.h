// Scrolled text and list widgets and the routines that fill them.
//
// A list ("clist") is a GtkTreeView over a GtkListStore: one text column
// per title, then the row data (an int), the foreground and background
// colours and whether the row may be selected.  Row numbers count from 0
// in the order shown (a sorted list keeps its rows in sorted order).
//
// Selection: the tree selection's "changed" signal says neither which row
// changed nor in which direction, so every list has a select function
// (gtk_tree_selection_set_select_function) that refuses rows which must
// not be selected and calls the list's row callback once per row whose
// state changes, with the row and its new state.  Freeze and thaw of the
// old lists have no counterpart: the view redraws once per frame anyway.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/descriptor_dialogs.h"

namespace pulx {

// The highlight colour of list rows and of the text windows' ruler.
inline const GdkRGBA kHighlightColour{1.0, 1.0, 0.0, 1.0};

// Texts.
// A scrolled window (scroll bars when needed) packed to fill the box,
// holding an editable text view; returned.
GtkWidget* add_scrolled_text(GtkWidget* box);
// The same without line wrapping.
GtkWidget* add_unwrapped_text(GtkWidget* box);
// A 2 x 2 grid of the text view (no wrapping) and its two scroll bars.
GtkWidget* add_text_with_scrollbars(GtkWidget* box);
// Inserts the text at the end of a text view with a font and colours (any
// of them may be null: the view's own).  length < 0: the whole string.
void text_insert_coloured(GtkWidget* text, const PangoFontDescription* font, const GdkRGBA* foreground,
                          const GdkRGBA* background, const std::string& string, int length = -1);
// The whole text of a text view.
std::string text_view_text(GtkWidget* text);

// Lists.
// A scrolled window added to the container, holding a one-column list.
GtkWidget* add_scrolled_clist(GtkWidget* container);
// A one-column list in a scrolled window packed to fill the parent (a
// box) or added to it, stored on the owner under the name; the column
// auto-sized, or `column_width` wide when not 0; with a title the column
// title shows a label (stored on the list as "titolo"), else the titles
// are hidden.  Titles are passive.
GtkWidget* new_scrolled_clist(GtkWidget* owner, GtkWidget* parent, const char* title, const char* name,
                              int column_width);
// The same with several columns (the horizontal scroll bar always, the
// vertical one when needed); the scrolled window is stored on the list
// as "scw".  Without titles, or with an empty one, the titles are hidden.
GtkWidget* new_scrolled_multi_clist(GtkWidget* owner, GtkWidget* parent, const std::vector<std::string>& titles,
                                    const char* name, int columns);

int clist_columns(GtkWidget* list);
int clist_row_count(GtkWidget* list);
void clist_clear(GtkWidget* list);
// Appends a row (missing texts are empty); returns its number.
int clist_append(GtkWidget* list, const std::vector<std::string>& texts);
std::string clist_text(GtkWidget* list, int row, int column = 0);
void clist_set_row_data(GtkWidget* list, int row, int data);
int clist_row_data(GtkWidget* list, int row);
void clist_set_colours(GtkWidget* list, int row, const GdkRGBA* foreground, const GdkRGBA* background);
// The background of a row; false when it has none of its own.
bool clist_row_background(GtkWidget* list, int row, GdkRGBA& colour);
void clist_set_selectable(GtkWidget* list, int row, bool selectable);
void clist_set_multiple(GtkWidget* list, bool multiple);
void clist_select_row(GtkWidget* list, int row);
void clist_unselect_row(GtkWidget* list, int row);
void clist_unselect_all(GtkWidget* list);
bool clist_row_selected(GtkWidget* list, int row);

// The list's row callback: a row was selected (true) or unselected.
using RowCallback = std::function<void(GtkWidget* list, int row, bool selected)>;
void clist_set_row_callback(GtkWidget* list, RowCallback callback);

// Appends a row per text in the first column (the others empty), in one
// pass with the view detached: for long lists.
void clist_append_column_rows(GtkWidget* list, const std::vector<std::string>& texts);
// Clears the list when asked, then appends a row per string.
void clist_fill_strings(GtkWidget* list, const std::vector<std::string>& strings, bool clear);
// Clears the list and appends a row per "@"-separated piece of the text,
// blanks removed at both ends; returns the number of rows.
int clist_fill_at_separated(GtkWidget* list, std::string_view text);
// The column-title handler: the current sort column reverses its order,
// another column sorts ascending.
void clist_sort_clicked(GtkWidget* list, int column);
// Makes the titles of the columns clickable, each sorting by its column.
void clist_make_sortable(GtkWidget* list);
// The sort column (-1 none) and whether it sorts descending.
int clist_sort_column(GtkWidget* list, bool* descending = nullptr);
// Appends the text as a row (a newline at its end becomes a blank), gives
// the row `row` the colours, makes it unselectable and the list not
// focusable (file previews).
void clist_append_unselectable(GtkWidget* list, const GdkRGBA* foreground, const GdkRGBA* background,
                               const std::string& text, int row);

// A dialog at the mouse, 100 wide and 30 x count + 100 high (at most
// 350), holding the list `name` (titled by the name, 80 wide) of the
// items with single or multiple selection.  Selecting a row calls the row
// handler with the name followed by "sel", unselecting with "unsel"; the
// "ok" and "cancel" picture buttons call the button handler with the
// given data; closing clicks "cancel".  Shown and pushed on the window
// stack; returns the list.
using ChooserRowHandler = std::function<void(GtkWidget* list, int row, const std::string& data)>;
GtkWidget* list_chooser_dialog(const std::string& title, const std::string& name,
                               const std::vector<std::string>& items, bool multiple, ChooserRowHandler row_handler,
                               DialogHandler button_handler, int button_data);

}  // namespace pulx
