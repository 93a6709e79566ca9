/*
 * Creates the shared indexing block, resets it to its defaults, and reorders cells with two
 * mutually inverse permutations.
 */
#include "indexing/kaldo_state.h"

namespace pulx {

KaldoCom kaldocom;

void reset_kaldocom() { kaldocom = KaldoCom{}; }

ListingCell to_listing_order(const IndexingCell& c) { return {c[0], c[2], c[4], c[1], c[3], c[5]}; }

IndexingCell to_indexing_order(const ListingCell& c) { return {c[0], c[3], c[1], c[4], c[2], c[5]}; }

}  // namespace pulx
