// The viewer's one-line services for the dialogs of other windows and for
// the drawing of later work: the restraints dialog's OK and Cancel, a
// toolbar shown by its short name, line segments each in its own colour,
// and the colour chooser of the selection commands.  What they need of the
// interface comes through core's interface services and
// `viewer_services()`; without them they say so, or do nothing where
// nothing is shown.
#pragma once

#include <span>
#include <string>

namespace pulx {

// The restraints dialog ended: op 1 (OK) lists the restraints when the
// count or one of the first n words differs from the copy taken when the
// restraint view began; any other op (Cancel) puts the copy back.  Both
// take the three restraint weights over from the Rietveld parameters,
// give "Draw Restraints" back the value it had before the view, clear the
// status line and redraw the pattern.
void accept_or_restore_restraints(int op, int n);

// Shows the toolbar "toolbar_" + name (the first 4 characters, blanks
// cut).  False when there is no such toolbar or no interface.
bool show_toolbar_by_name(const std::string& name);

// n line segments (x1, y1) - (x2, y2) in pixels, each in the colour-table
// colour of its entry, into the drawing area.  The arrays hold n entries.
void draw_segments_gui(std::span<const int> x1, std::span<const int> y1, std::span<const int> x2,
                       std::span<const int> y2, std::span<const int> colours, int n);

// The interface's colour chooser: colour (in: the current one; out: the
// base colour chosen) and cancelled (1 when the user cancelled, or no
// chooser could be shown).
void choose_colour(int& colour, int& cancelled);

}  // namespace pulx
