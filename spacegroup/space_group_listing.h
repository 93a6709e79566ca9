// The listing of the current space group, and the test for an R group
// used on rhombohedral axes, which the %data stage and the space-group
// determination share.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The lines print_space_group writes: crystal family, symbol, symmetry
// operations two per line, seminvariant condition, space-group number,
// lattice centring (origin translations follow separately).
std::vector<std::string> space_group_lines(int space_group_number);

// Writes the description of the current space group of `symblock` to the
// unit (6: the listing), with the allowed origin translations.
void print_space_group(int unit);

// Sets flag to 1 when the symbol begins with "r" (any case) and the cell
// (a, b, c, alpha, beta, gamma) has |b - c| < 0.1 and |beta - gamma| < 0.1;
// leaves it unchanged otherwise.
void is_rhombohedral_setting(const std::string& sg_symbol, const float cell[6], int& flag);

// The four-character texts of one operator row and of one translation.
std::string rotation_text(int r1, int r2, int r3);
std::string translation_text(float t);

// Number of the space group of the data base (list 14) used by the
// listing; set by whoever looks the group up (0: unknown).
extern int listed_space_group_number;

}  // namespace pulx
