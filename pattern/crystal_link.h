// The %data stage's calls into the project store for the cell, symmetry,
// species and reflections lists (the crystallographic library's writers
// and loaders), and the edits of list 3 that the %data directives make
// (isotopes, the order of neutron species, radii).
#pragma once

#include <string>
#include <vector>

#include "store/scattering_factors.h"

namespace pulx {

// Stores list 1 from a, b, c, alpha, beta, gamma and loads it into
// `cellmet`.  -1 on failure (reported).
int data_store_cell(const float cell[6]);
// Loads list 1 into `cellmet` (nothing when the store has none).
int data_load_cell();
// Stores list 2 from `symblock` (with the data-base look-up).
int data_store_symmetry();
// Loads lists 1, 2 and 3 when the store holds them (a stored job).
void data_load_stored_lists();
// Looks the space group up in the data base (list 14).
int data_lookup_space_group();
// Reads the scattering factors of the content for the wavelength, stores
// list 3 and loads it into `species`.
int data_read_scattering_factors(const CellContent& content, int neutron, float wavelength);
// Neutron isotopes: each symbol's scattering length replaces that of the
// species of the same symbol in list 3.  -1 with `unmatched` set when a
// symbol is none of the species.
int data_set_isotopes(const std::vector<std::string>& symbols, const std::vector<float>& lengths,
                      std::string& unmatched);
// Sorts the species records of list 3 by increasing absolute scattering
// length (pair table with them), stores and reloads it.
int data_order_species_by_length();
// Writes species_radius of each species into its record of list 3.
int data_store_species_radii();
// Writes list 7 from the `xdata` columns and flushes the store.
int data_store_reflections(int nref, int pt_flag);

}  // namespace pulx
