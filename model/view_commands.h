// The structure viewer's view commands: rotations about x, y, z and the
// user vector (one step or continuous), shifts and zoom of the plot window,
// Reset View, the plane views; the mouse drags that rotate, shift or zoom;
// the redraw after a resize; the label tools' entries.
#pragma once

#include <string>

namespace pulx {

// One command of the table of view codes (1-44) with its amount (degrees
// or per cent).
void view_command(int code, int amount);

// The user vector from the two vector atoms (second minus first).
void define_user_vector();
// Moves the origin to the midpoint of display points a and b (the fit
// flag saved and cleared; the picture stays where it is on the screen).
void centre_on_atom_pair(int a, int b);
// Moves the origin to the centroid of the display points and restores the
// fit flag saved by centre_on_atom_pair.
void centre_on_centroid();
// centre_on_centroid when the view is centred on the vector atoms.
void restore_vector_centring();

// The mouse drags: code < 10 rotates (code 1 about (dy, dx, 0), others
// about z), code >= 10 translates (last digit 1: vertical motion shifts,
// else it zooms).
void view_drag_start(int x, int y, int code);
void view_drag_motion(int x, int y);
void view_drag_end(int flag);
// One rotation step of a drag to (x, y): the previous step undone first.
void drag_rotate(int x, int y);

// The drawing area has a new size (flag 1: the label positions become
// invalid); the picture is refitted and drawn.
void rescale_view(int width, int height, int flag);
void rescale_view();
void redraw_view();
// The ReName entry's new name for display point i.
void rename_atom(int i, const std::string& name);
// 1 when the labels are off, else the label positions made valid and 0.
int prepare_label_positions();
// The label pixel positions as fractions of the window.
void points_to_window_fractions();
void sync_label_toggle();

}  // namespace pulx
