// Reflections that coincide by a relation of the cell's metric, and the
// zero-and-cell block of the least-squares step solved over the changes
// that keep them together.
//
// A cell refined in a lower symmetry than the crystal's (a hexagonal cell
// refined in P 1, a tetragonal one in an orthorhombic group) holds groups
// of reflections whose peaks coincide exactly: (1 0 0), (0 1 0) and
// (1 -1 0) of a hexagonal cell.  The profile fit fixes only their summed
// intensity, so a cell change that splits them costs nothing at first;
// once split, the Le Bail shares follow the split and the cell runs away
// (quartz in P 1: a from 4.913 to 5.357 A).  Such reflections move with
// one shared rate, and the block is solved only over the changes that
// move every member of a group alike.
#pragma once

#include <array>
#include <vector>

namespace pulx {

// Groups of two or more of the reflections r1..r2 related by the lattice
// symmetry of the starting metric of the fit (`extrctl.start_metric`; the
// current metric when none was kept): integer index transformations of
// entries -1, 0, 1 that leave the metric unchanged, with the inversion.
// Reflections that coincide only by a rational ratio of the edges (0 10 0
// and 0 0 16 of a 10 x 16 A cell) are not grouped: the refinement may
// change that ratio.  Reflection numbers within a group ascend.
std::vector<std::vector<int>> exact_overlap_groups(int r1, int r2);

// The rates of theta with the reciprocal cell of reflections r1..r2
// (`cell_rates`, at the current cell and Bragg angles), the members of each
// group of `groups` given the mean rate of their group.
std::vector<std::array<double, 6>> shared_cell_rates(int r1, int r2, const std::vector<std::vector<int>>& groups);

// Solves the zero-and-cell block.  `columns` are the block's parameter
// numbers (2 the zero shift, 10 + j the j-th reciprocal-cell parameter),
// `normal` its nb x nb normal matrix (row-major, symmetric), `rhs` its
// right-hand side.  The changes are restricted to those under which every
// group of `groups` keeps one Bragg angle (rates at the current cell); the
// normal matrix, scaled to unit diagonal, is solved there through its
// eigen-decomposition (with a ridge of 1e-6 on the unit diagonal),
// directions it does not determine (eigenvalue below 1e-9 of the largest)
// getting no shift.  Returns false when the block
// cannot be solved (a diagonal term not positive, values not finite).
bool solve_zero_cell_block(const std::vector<int>& columns, const std::vector<double>& normal,
                           const std::vector<double>& rhs, int r1, int r2,
                           const std::vector<std::vector<int>>& groups, std::vector<double>& shift);

}  // namespace pulx
