// Thin lines between pairs of points of the drawing list (the cell edges
// of the ball and ellipsoid styles), with the parts behind the outline of
// an atom at one of their ends or behind a bond band left out.
#pragma once

namespace pulx {

// Draws every pair of the bond pair list with pen 0: one "bond: " comment
// per pair drawn; a pair lying wholly inside an outline gives only the end
// of its path.  The argument has no effect.  0, or -1 after " no more room
// in store!!!".
int draw_pair_lines(int unused);

}  // namespace pulx
