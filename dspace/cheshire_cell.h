// The Cheshire cell: the region of the unit cell that is not equivalent
// by the space group's permissible origin shifts, within which a fragment
// needs to be translated.  cheshire_cell works it out from the crystal
// system, the lattice letter, the polar axes and the cell, keeps the
// translation domain that the annealing moves read and prints both.
#pragma once

#include <array>

namespace pulx {

// `cheshire`: the translation domain (the region's edges as fractions of
// the cell edges: 0 along a polar axis; all three 0 means the whole cell to
// the moves) and the region's edges in angstrom.
struct Cheshire {
  std::array<float, 3> delta{};
  std::array<float, 3> edge{};
};
extern Cheshire cheshire;
void reset_cheshire();

// Computes the domain from `cellmet`, `symblock`, the polar axes and the
// origin shifts of the cell-metric set-up (run here when it is due) and
// prints the report.  Hexagonal groups other than R whose permissible
// origin shifts include a third of a translation take the row of the
// rhombohedral lattice with a polar c axis.
void cheshire_cell();
// The report alone, from the values the last cheshire_cell left:
// "   Space Group:  ", "          Cell: ", " Cheshire cell: ",
// "         DELTA: " (3F6.2 each), a blank and 78 '+', an empty line.
void print_cheshire_cell();

}  // namespace pulx
