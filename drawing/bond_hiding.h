// Hidden-line removal and drawing of the bond bands of the ball and
// ellipsoid styles.  `intrs` finds the parts of every band line behind
// another bond's band, `bell` the parts behind other atoms' outlines,
// `genint` groups the hidden intervals by band line and `trace_bonds`
// draws the visible parts with the caps that close each band.
//
// Hidden-interval record (5 reals): first atom, second atom, t_from, t_to
// and the band line k (1 ... L); -k when line k is hidden whole.  Hiding
// group: first atom, second atom, k, count n, then n parameters read as
// hidden intervals in pairs; n < 0 when the line is hidden whole.
#pragma once

namespace pulx {

// Style 2 balls, 3 ellipsoids; pass 1 the plot file, otherwise the screen.
// 0, or -1 after " no more room in store!!!".
int SAE9(int style, int pass);
int intrs();
int bell(int style);
int genint();
void trace_bonds();

}  // namespace pulx
