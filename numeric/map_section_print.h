// The section print of the map-section transform: sections of the map on
// the listing in strips of 36 columns, values in tenths of the map scale.
#pragma once

#include <functional>
#include <string>

namespace pulx::mapprint {

// One axis of the print: how many grid points are printed and the grid
// size along it (coordinates are printed in thousandths of the cell edge).
struct Axis {
  int count = 0;
  int size = 1;
};

// Prints one section, each strip headed by the job title of iounits, for
// layout code 1, 2 or 3 (sections of constant y, x
// or z): `index` is the section's grid index along its axis, `value(row,
// col)` gives scale * rho at a row and column (grid indices from 0).
// Lines go to `unit` (the listing unit, or another open formatted unit).
void print_section(int unit, int code, int index, int section_size, Axis rows, Axis cols,
                   const std::function<double(int, int)>& value);

// Printed value: round(value / 10) limited to -99..99.
int printed_value(double value);

}  // namespace pulx::mapprint
