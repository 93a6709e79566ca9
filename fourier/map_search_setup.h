// The symmetry and metric the peak search merges equivalent peaks with.
#pragma once

namespace pulx {

// From the current space group (`symblock`), the cell (`cellmet`) and the
// merge distance of `fouropts`: the half-map flag, the centring vectors,
// the real rotation matrices, N, the direct metric tensor G, the merge
// tolerances and the squared merge distance, all in `mapsearch`.
void map_search_setup();

}  // namespace pulx
