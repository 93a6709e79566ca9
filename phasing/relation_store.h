// Storing the relation table as invariant lists, removing a list from the
// store's directory, and the pseudo-translation factor of a reflection.
#pragma once

#include "extraction/pseudo_translation.h"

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

// The pseudo-translation factor and its conditions are the extraction's
// (extraction/pseudo_translation.h).

}  // namespace pulx
