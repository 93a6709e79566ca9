// The chain copy `chainint` of a Z-matrix chain placed in the crystal (the
// best bridge trial of the polyhedra procedure, the group placement of the
// Z-matrix stage) and the routine that measures its internal coordinates
// on the atoms where they stand.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kChainRows = 500;

// `chainint`: row count; per row the atom number, the distance (A), angle
// and torsion (degrees), the three reference atom numbers and the
// fractional coordinates of a new atom.  Rows 1..count.
struct ChainRow {
  int atom = 0;
  float distance = 0.0f, angle = 0.0f, torsion = 0.0f;
  std::array<int, 3> refs{};
  std::array<float, 3> xyz{};
};
struct ChainInt {
  int count = 0;
  std::array<ChainRow, kChainRows + 1> row{};
};
extern ChainInt chainint;
void reset_chainint();

// For rows k = 1..count, from the atom list: all three values 0; for k
// above 1 the distance between atoms k and k - 1 (`metric_distance`); for k
// above 2 the angle at k - 1 between k and k - 2 (`metric_angle`), in
// degrees; for k above 3 the torsion of the difference vectors
// (k - (k-1), (k-1) - (k-2), (k-2) - (k-3)) by `torsion_atan2`, in degrees.
// The metric is `metric`.  Returns 0, or -1 (nothing written) when the row
// count or an atom number lies outside the tables.
int chain_internal_coordinates();

}  // namespace pulx
