// The cell, symmetry and reflection lists of the project store (lists 1, 2
// and 7): their layouts, writers and loaders.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr int kCellListLength = 55;
inline constexpr float kTwoPiSquared = 19.739209f;

// List 1 built from a, b, c and the angles (degrees, or their cosines
// when the fourth value is below 1.5): head (11111, 1, count, 0, -1),
// direct cell with V, reciprocal cell with V*, G, G*, the orthogonalisation
// matrix M (c along z, b in the y-z plane) and N, each 3 x 3 first index
// fastest.  Word 3 (the store count) is left 0 here.
std::array<float, kCellListLength> build_cell_image(const float cell[6]);
// Sections 7-9 the loaders append: displacement coefficients, reciprocal
// cosines and the resolution coefficients of (sin theta / lambda)^2.
std::array<float, 15> derived_cell_sections(const float* image);
// The first 15 words of cellmet from a list-1 image (angles in degrees).
void fill_cellmet(const float* image);

}  // namespace pulx
