// The hard conditions on the refined atom parameters: coordinates tied to
// each other by the site symmetry, and groups of atoms sharing one B.  Both
// turn refinement flags 1 into -1 (refined through the tie or the group);
// each tie and each group becomes one constraint parameter of the normal
// equations.
//
// The ties come from the special-position library's own codes (speclib,
// store/special_positions.h): a coordinate's code is its own number when
// free, 0 fixed, +-k equal to +-coordinate k, +-(10 + k) half and
// +-(20 + k) twice coordinate k.  The reference of a tied group is the
// free coordinate the others name (x, y or z); every coordinate of the
// group keeps its multiplier to it (1 for the reference itself).
#pragma once

namespace pulx {

// The special-position analysis of the phase's atoms: each atom moved onto
// its site, the coupled-coordinate table rebuilt (`coupledcoords`), the
// colour marks of phase 1 (blue tied, black free, red fixed).
void find_coupled_coordinates(int p);
// Phase 1: flags 1 of tied coordinates and of the equal-B groups' B become
// -1; the table keeps the atoms whose group coordinates carry -1, and the
// groups with a member at -1 go into `used_b_groups`; the table
// "Restrictions on L.Sq. shifts" to the listing.
void apply_shift_restrictions();

// The multiplier of code q of coordinate c: the reference coordinate and
// the factor (0 for a fixed coordinate; reference c, factor 1 when free).
void decode_site_code(int c, int q, int& reference, double& factor);
// The 8-character cell of the restriction table for coordinate c.
const char* coordinate_name(int c);

}  // namespace pulx
