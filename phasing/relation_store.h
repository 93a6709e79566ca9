// Storing the relation table as invariant lists, removing a list from the
// store's directory, and the pseudo-translation factor of a reflection.
#pragma once

#include <array>
#include <vector>

namespace pulx {

// Stores `count` relations of the relation table from position `first`
// (1-based) as invariant list `type` with the head values second count,
// third, fourth and fifth word.  Type 9 stores the one-word psi-zero form
// of each relation whose weak reflection lies within the stage table
// (strongest plus weakest), with 2^30 on the first record of each new weak
// reflection; the table itself is left unchanged.  Returns the status of
// the store and the number of records written in `written`.
int store_relations(int type, int first, int count, int second, int third, int fourth, int fifth, int& written);

// Removes list `type` from the store's directory and writes the directory
// back.  Type 15 only clears the loaded mark of the coordinates; types
// outside 1 .. directory length do nothing.
void delete_store_list(int type);

// One pseudo-translation condition a h + b k + c l = 0 (mod m).
using PseudoCondition = std::array<int, 4>;

// Number of operators j (1 .. op_count of the current group; beyond the
// listed operators the inverted ones) for which every condition holds for
// h R_j, times `factor` divided by `n_equiv`.
double pseudo_translation_factor(int h, int k, int l, const std::vector<PseudoCondition>& conditions,
                                 double factor, int op_count, double n_equiv);

}  // namespace pulx
