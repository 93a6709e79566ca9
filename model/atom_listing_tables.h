// Listing tables of the atom list shared by the Fourier stage and the
// labelling stage: the type column, the restrictions of the atoms on
// special positions and the box of a known fragment.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The two-character type of species s as the atom tables print it: the
// element symbol with a capital first letter ("Pb", "C "), "Q " for a peak
// (s outside 1..n_species).
std::string species_type_label(int s);

// The "Restrictions  on" table of the atoms `special` (serials in the
// atom list, on special positions): serial, type, the least-squares
// restrictions in columns 20-64 and the site-symmetry symbol in 65-70.
void list_site_restrictions(const std::vector<int>& special);

// The " Fragment : known positions for" box of atoms 1..n of the atom
// list: the general multiplicity, then type, x, y, z, occupancy and B.
void list_fragment_box(int n);

}  // namespace pulx
