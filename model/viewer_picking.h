// Picking display points under the pointer, deleting and undeleting them,
// the selection polygons and the bonds the user adds or deletes.  These
// work on the display model (model/display_model.h) and the picking state
// (model/pick_state.h); the handlers of model/pick_handlers.h call them.
//
// Display-point states: visible RADIUS > 0, hidden -10 <= RADIUS <= 0,
// deleted RADIUS < -10 (a radius r is deleted as -(r + 10), so that it
// comes back exactly).  A bond of type t > 0 is deleted as -(t + 10).
#pragma once

#include <string>
#include "core/gui_text.h"
#include <string_view>

namespace pulx {

// The status text helpers: the text padded (or cut) to 120 characters,
// and shown in the status line (its trailing blanks cut).
void set_pick_status(std::string_view text);
void show_pick_status();
// The label of display point i without trailing blanks or NULs (at least
// one character).
std::string point_label(int i);

// The nearest visible display point to the pixel (x, y) within its ball's
// pixel radius, scanned from the last drawing position down: an equal
// distance goes to the point earlier in the drawing order.  Appended to
// the pick list and the geometry history; x, y become its centre.  -1
// (and a beep) when nothing is hit, the species filter refuses it, the
// side flag refuses a repeat or the pick list is full.
int pick_nearest_atom(int& x, int& y);
// The same measured from the label positions.
int pick_nearest_label(int& x, int& y);

// Deletes the picked points (every copy of the same atom, the bonds that
// touch the picked point), writes the listing and the status.
void delete_picked_atoms();

// Undelete: lists the deleted atoms of the model in the multi-choice
// dialog ("Select atoms to undelete") and restores the chosen ones with
// their bonds.  "No atoms to undelete !!!" when there are none.  Returns
// the number restored.
int undelete_atoms();
// The restore of one deleted display point (every copy, its bonds).
void undelete_point(int i);

// -2 when (px, py) lies inside the closed polygon of `pickstate` (n
// entries including the closing vertex), -1 or 0 otherwise.
int point_in_polygon(int px, int py, int n);
// The clean-up of the selection polygon: the entries up to the -1
// terminator (at most 99), consecutive duplicates removed, rows closer
// than 3 pixels moved apart.  Returns the entry count (with the closing
// vertex), 0 when fewer than three distinct corners remain.
int clean_polygon();
// The polygon commands 1 delete, 2 hide, 3 display only, 4 show all,
// 5 change colour.  command becomes 0 after a polygon too small, -command
// when no atom was enclosed.
void select_hide_show_colour(int& command);

// The bond joining display points a and b (either order) among the model
// bonds: its type and 1-based position; type -999 when there is none.
struct FoundBond {
  int type = -999;
  int position = 0;
};
FoundBond find_bond(int a, int b);
// Add (mode 5) or delete (mode 6) the bonds of the picked couples.
// Returns the number of bonds actually added or deleted.
int add_delete_bonds(int mode, int nmodel);

// guitext_line (core/gui_text.h) reads a line back.

}  // namespace pulx
