// Applying one ranked extinction group to the pattern's reflection list:
// the reflections the group makes absent get 0, and every overlap group's
// summed intensity is shared equally among its members that remain.  No
// stage calls it; the condition code gives a group's conditions in its
// family's class order.
#pragma once

namespace pulx {

// The condition code of a group: one decimal digit per class (the
// condition number, 0 none), most significant first, in the family's
// order: monoclinic hkl 0kl hk0 h0l h00 00l 0k0; orthorhombic hkl 0kl
// h0l hk0 h00 0k0 00l; tetragonal hkl hk0 0kl hhl 00l 0k0 hh0;
// trigonal-hexagonal and rhombohedral hkl h-hl hhl 00l; cubic hkl, the
// zones, the diagonals, the axes.  From the condition table of the
// extinction groups.  0 for a serial out of range.
long extinction_condition_code(int serial);

// Applies group k of the plain ranking (`sgdet` group k, pass 1) to
// `xrefl`: regroups the overlapping reflections, classifies every member
// and its equivalents under the working group's rotations, and replaces
// the intensity column.  Writes its trace lines to the listing.
void apply_extinction_group(int k);

}  // namespace pulx
