// The outlines of the balls and ellipsoids with their hidden arcs left
// out.  `SAE3` finds, for every atom of the ellipse list, the arcs of its
// outline covered by bonds passing in front of it and by nearer atoms and
// stores them as the outline list; `SAE31` draws the visible arcs and
// releases the list.
//
// Outline list (in `store`, `drawptr.outline_*`): per atom, in ellipse-
// list order, its number, a count k and k angles read as hidden arcs
// (start, end).  (0, 0) marks an outline hidden whole, (2 pi, 0) one with
// nothing hidden.
#pragma once

namespace pulx {

// Style 2 balls, 3 ellipsoids; bonds take part when the bond flag is 1.
// 0, or -1 after " no more room in store!!!".
int SAE3(int style, int bond_flag);
// Draws the outlines (pass 1 the plot file, otherwise the screen): per
// atom the comment "atom : " with its label and pen, its pen, and the
// visible arcs.
void SAE31(int style, int pass);

}  // namespace pulx
