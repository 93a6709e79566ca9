/*
 * Defines the shared instances of the Z-matrix state and gives the chain builders 1-based access
 * to their neighbour and secondary-chain tables, which are held in the Catena arrays.
 */
#include "dspace/zmatrix_blocks.h"

#include <algorithm>

#include "pattern/later_module_arrays.h"

namespace pulx {

ZMatrix zmatrix;
ZChains zchains;
ZMatWork zmatwork;
NotVaried notvaried;
SecChains secchains;
int zmatrix_print = 0;

int chain_table_size() {
  if (!catena2_1.allocated() || !catena2_2.allocated() || !catena2_3.allocated() || !catena1_1.allocated())
    return 0;
  // One number bounds the atom, neighbour and chain indices alike, so it has to be the smallest
  // extent.
  return std::min({catena2_1.extent(1), catena2_2.extent(1), catena2_2.extent(2), catena2_3.extent(1),
                   catena2_3.extent(2), catena1_1.extent(1)});
}

std::int32_t& neighbour_count(int a) { return catena2_1(a); }
std::int32_t& neighbour(int a, int k) { return catena2_2(a, k); }
std::int32_t& secondary_atom(int s, int i) { return catena2_3(s, i); }
std::int32_t& secondary_length(int s) { return catena1_1(s); }

void reset_zmatrix_blocks() {
  zmatrix = ZMatrix{};
  zchains = ZChains{};
  zmatwork = ZMatWork{};
  notvaried = NotVaried{};
  secchains = SecChains{};
  zmatrix_print = 0;
}

}  // namespace pulx
