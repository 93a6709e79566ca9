// The bond pair list: a run of reals in `store` between `drawpar.pair_start`
// and `drawpar.pair_end`, two per bond, the 1-based positions of its atoms
// in the walked list.  The stick, ball and ellipsoid styles build it; the
// bond drawing, the labels and the cell box read it.
#pragma once

#include <string>

namespace pulx {

// The store index of the record at 1-based position p of the walked list.
int walked_record(int position);
// The first eight label characters of that record (as a PostScript
// comment names the atoms of a bond).
std::string walked_label8(int position);

// Appends the pair (i, j) at the free index.  False after " no more room
// in store!!!" when it does not fit below the store's limit.
bool append_bond_pair(int i, int j);

// The longest bond word of `drawpar`: the largest distance (plot units)
// between the two atoms of a pair of the list; -100.0 when it is empty.
void longest_bond();

}  // namespace pulx
