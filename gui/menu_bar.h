// The main window's menu bar, built from the menu table
// (gui/menu_table.h), its sensitivity save and restore, the On-Item help
// mode and the five recent-project entries.
//
// Every item is named by its label without "_" ("Load & Go", "On Item",
// "1" ... "5"): that is its widget name and its object-data key on the
// menu bar (menu_item(name) finds it).  The bar is "menubar" on the main
// window and keeps the main window as "mainwindow".
//
// Sensitivity areas list, for every title but the last (Help), the title
// and then each item of its menu, separators included (submenu items are
// not recorded).  Codes: -3 the push snapshot (left by push_toolbar), -2
// the current window-stack level's area, -1 level 0 (the state at start),
// any other value the sensitivity itself.  Help always ends sensitive.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "gui/menu_table.h"

namespace pulx {

struct MenuBarState {
  int recent_count_at_build = 0;
  std::vector<int> push_snapshot;   // filled by push_toolbar when it leaves the main toolbar
  gulong menu_toggle_handler = 0;   // "On Item" check item's handler id
  gulong toolbar_toggle_handler = 0;  // "On Item" toolbar toggle's handler id
  GtkWidget* help_popup = nullptr;  // the On-Item help window shown now
  std::string help_popup_text;      // the text of the last one shown
  int help_popups_shown = 0;
};
extern MenuBarState menubarstate;
// Destroys a help popup, leaves the help mode and clears the state.
void reset_menubarstate();

// Builds the bar from the table (Algorithms of the menu bar): the caller
// packs it.  Level 0 of the window stack's menu area receives its state.
GtkWidget* build_menu_bar(GtkWidget* window, std::span<const MenuRecord> table = menu_table());
// The item of that name on the main window's menu bar; null when none.
GtkWidget* menu_item(const std::string& name);
// The item's name: its label without "_".
std::string menu_item_name(const char* label);

void save_menu_sensitivity(GtkWidget* menubar, std::vector<int>& area);
// Nothing while the menu bar is off; finds "menubar" from any widget of the
// main window.
void set_menu_sensitivity(GtkWidget* widget, int code);
// Sets the widget by the code and advances the running index for the
// codes -3, -2, -1 (an index past the area leaves the widget as it is).
void apply_saved_sensitivity(GtkWidget* widget, int code, std::size_t& index);

// Labels and shows the items "1" ... count from `recentprojects`;
// returns the count (nothing below 1).
int set_recent_project_labels(GtkWidget* menubar);
// The same on the main window's bar, when the menu bar is on and the
// display open (installed as the interface service job control calls).
void refresh_recent_projects();

// The handler of both "On Item" widgets (menu check item and toolbar
// toggle): each keeps the other alike, the main window shows the question
// arrow while the mode is on.
void on_item_toggled(GtkWidget* widget, gpointer data);
// Connected first on every item and button (data: the signal's name): in
// help mode it stops the signal's emission and shows the widget's "help".
void on_item_intercept(GtkWidget* widget, gpointer signal_name);
// Connects on_item_intercept first on a signal of the widget.
gulong connect_item_intercept(GtkWidget* widget, const char* signal);
// A popup at the pointer with the text in a framed label, or the status
// line "Sorry. Help not available." for an empty, one-character or
// "Private" text.
void show_item_help(const char* text);

// Registers the handlers this library owns (on_item_toggled,
// push_toolbar, toolbar_back, confirm_quit) and installs the menu and
// toolbar saves into the window stack.
void register_menu_and_toolbar_handlers();

}  // namespace pulx
