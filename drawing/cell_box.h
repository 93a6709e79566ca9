// The unit-cell box: the twelve cell edges between the eight cell corners
// at the end of the walked list, and the letters A, B, C and O 0.4 cm to
// the right of corners 1 to 4.
#pragma once

namespace pulx {

// Style 1 draws the edges with the stick drawing; the ball and ellipsoid
// styles draw them as pair lines.  Afterwards the bond pair list covers
// the bonds of the style and the cell edges, so that the labels keep clear
// of both.  0, or -1 when the drawing failed.
int draw_cell_box(int style, int stereo, int packing, int cell_edges);

}  // namespace pulx
