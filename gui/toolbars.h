// The seventeen toolbars of the main window, built from the toolbar table
// (gui/toolbar_table.h), and the save and restore of a toolbar's
// sensitivity.
//
// Item kinds (a kind above 100 is the kind - 100 and also stores a copy
// of its picture on the main window as "icon" + name; kinds 21-30 are the
// kind - 20 and keep the keyboard focus, every other button loses it):
//   0 one more space; 1 toolbar button (picture, name as text); 2 label;
//   3, 53 entry; 4 separator of 8 x 24; 5 spin button ("digits, value,
//   lower, upper, step, page"); 6 button with "icon1" and "icon2"; 7
//   picture button at the end of the toolbar's box, outside the toolbar;
//   8 picture button; 9 pictures and a label; 10 QxToggleButton ("off-
//   picture on-picture state"); 50 picture; 51 status bar; 52 framed
//   label; 54-56 the empty boxes "hbox_background", "hbox_intervals",
//   "hbox_range" on the main window.
// Every item is followed by a 3-pixel space that draws nothing.
//
// Names: an item whose name is longer than one character is stored on its
// toolbar under that name (and named so); kinds 1, 6 and 10 also on the
// main window, a later one replacing an earlier one; each toolbar is
// stored on the main window under its table name after its items.  Every
// toolbar's widget name is "toolbar_main": look toolbars up by key.
//
// A toolbar's save area holds one entry per child of the toolbar, then
// one for its box (the row "hbox" holding the toolbar and its end
// buttons).
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <vector>

#include "gui/toolbar_table.h"

namespace pulx {

// Builds every toolbar of the table, each in its own hidden row of the
// box: the main window's "hbox" is each row in turn.  Level 0 of the
// window stack's toolbar area receives the first toolbar's state.
void build_toolbars(GtkWidget* window, GtkWidget* vbox, std::span<const ToolbarList> table = toolbar_table());
// One toolbar from its records, into the row stored on the main window as
// "hbox".
GtkWidget* build_toolbar(GtkWidget* window, std::span<const ToolbarRecord> items);
// One item; returns the widget whose sensitivity the record sets (the
// toolbar itself for kind 0 and unknown kinds).
GtkWidget* add_toolbar_item(const ToolbarRecord& record, GtkWidget* toolbar, GtkWidget* box, GtkWidget* window);

void save_toolbar_sensitivity(GtkWidget* toolbar, std::vector<int>& area);
// Nothing and 0 unless the toolbar switch and the toolbars-enabled switch
// are on.  Code -2 the current window-stack level's area, -1 level 0, else
// the value: "On Item" stays sensitive, "Move Labels" follows the labels
// word when the code is not 0.  Returns the number of children.
int set_toolbar_sensitivity(GtkWidget* toolbar, int code);
int set_toolbar_sensitivity(const char* toolbar_name, int code);

// The children of a toolbar in order (its tool items).
std::vector<GtkWidget*> toolbar_children(GtkWidget* toolbar);
// An item stored on a toolbar under its name; null when none.
GtkWidget* toolbar_item(GtkWidget* toolbar, const char* name);

}  // namespace pulx
