// From map peaks to a reported structure: species by height, the OUTPUT
// SECTION of the stage and the atom table with its special positions.
#pragma once

#include <vector>

namespace pulx {

// Gives the first n peaks a species from the cell content, heaviest first,
// by height and by the atoms of each species still to place.  `weights`
// gets the atomic number (X-ray) or |scattering length| (neutron) per
// species.
void assign_species_by_height(int n, std::vector<float>& weights);

// mode 0: interprets a fresh peak list (species by height, cluster
// recognition) and lists it; mode 1 lists an interpreted model.  Returns
// the status of cluster recognition (0, or -1 with its message).
int structure_listing(int mode);

}  // namespace pulx
