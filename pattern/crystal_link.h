// The %data stage's calls into the project store for the cell, symmetry,
// species and reflections lists whose writers and loaders belong to the
// crystallographic library.  Each call names what it does; while the
// library's routine is not in this build it reports so (status -1).
#pragma once

#include "store/scattering_factors.h"

namespace pulx {

// Builds list 1 from a, b, c, alpha, beta, gamma and stores it; loads it
// back into the cell metric `cellmet`.
int data_store_cell(const float cell[6]);
// Loads list 1 into `cellmet` when the store holds it.
int data_load_cell();
// Stores list 2 from `symblock`.
int data_store_symmetry();
// Loads lists 1, 2 and 3 when the store holds them (a stored job).
void data_load_stored_lists();
// Looks the space group up in the data base (list 14).
int data_lookup_space_group();
// Reads the scattering factors of the content for the wavelength, stores
// list 3 and loads it into `species`.
int data_read_scattering_factors(const CellContent& content, int neutron, float wavelength);
// Stores list 3 from `species` (after isotopes or a new order).
int data_store_species();
// Writes list 7 from the `xdata` columns.
int data_store_reflections(int nref, int pt_flag);

}  // namespace pulx
