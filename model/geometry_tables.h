// The Tables dialog's science: the atom table, the bond lengths over all
// symmetry images and the bond angles of the current model, written into
// a scratch file that the tables browser shows.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

// The lines of the last `CreateTables` (what the tables browser shows).
struct TablesView {
  std::vector<std::string> lines;
};
extern TablesView tablesview;

// request: atom table, lengths, angles switches (non-zero: wanted), an
// unused fourth word, dmin and dmax (A).  Returns 0, or -1 when the
// scratch file could not be opened.
int CreateTables(const std::array<float, 6>& request);

// The table writers; their lines go to the job's listing unit
// (`iounits.listing_unit`), which `CreateTables` points at the tables
// scratch file for the duration.
void write_atom_table();
void bond_length_table(float dmin, float dmax);
void bond_angle_table(float dmin, float dmax);

// 1 when the shortest lattice images of p1 - p2 and p3 - p2 both lie in
// [dmin, dmax]; the two difference vectors (fractional, the images
// found) go to d12 and d32.
int angle_bonds_in_range(float dmin, float dmax, const std::array<double, 3>& p1, const std::array<double, 3>& p2,
                         const std::array<double, 3>& p3, std::array<double, 3>& d12, std::array<double, 3>& d32);

// The eight nearest-image vectors of a fractional difference.
std::array<std::array<double, 3>, 8> nearest_image_set(const std::array<double, 3>& f);

}  // namespace pulx
