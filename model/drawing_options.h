// The science half of the "Drawing Options" and "Set Perspective"
// dialogs: the 20-entry options record copied from the viewer and applied
// back (cell edges, symmetry expansion with cells and shell, fitting,
// ghosts, restraints, hydrogens, perspective and its distance).
#pragma once

#include <array>

namespace pulx {

// Entries 1..20 (entry 0 unused): 1 cell edges, 2 Apply Symmetry, 3 Fit to
// Window, 4 ghosts, 5 restraints, 6 hydrogens, 7 perspective, 8 the view
// distance x 10, 9-11 cells along a, b, c, 12-14 the shell in per cent,
// 15-17 one, 18-20 the base margins in per cent (read only).
using DrawingOptionsRecord = std::array<int, 21>;

// Operation 1 fills the record from the viewer (and keeps the switches
// and the distance aside); any other applies it: the expansion cut back
// or made again with the record's cells and shell, the fit, the redraw
// when anything changed.
void drawing_options_exchange(int operation, DrawingOptionsRecord& record);
// The Set Perspective OK: distance = v x 0.1, switch s (0: 2e7).
void set_perspective(int distance_x10, int on);

}  // namespace pulx
