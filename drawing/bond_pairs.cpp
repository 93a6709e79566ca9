/*
 * Appends atom pairs to the store and measures them through the walked list. Pairs hold positions,
 * not store indices, so they are valid only while `listwalk` describes the list they were made
 * for.
 */
#include "drawing/bond_pairs.h"

#include <algorithm>

#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "core/lexer.h"
#include "drawing/drawing_store.h"
#include "store/workspace.h"

namespace pulx {

// With first = 100 and length = 55, position 3 gives 100 + 2 * 55 = 210. The position is not
// checked here.
int walked_record(int position) { return listwalk.first + (position - 1) * listwalk.length; }

std::string walked_label8(int position) {
  const int r = walked_record(position);
  return unpack_to_text(store.i(static_cast<std::size_t>(r + rec::kLabel))) +
         unpack_to_text(store.i(static_cast<std::size_t>(r + rec::kLabel + 1)));
}

bool append_bond_pair(int i, int j) {
  const int at = listptr.list_index;
  if (!store_has_room(at, 2)) {
    report_store_full();
    return false;
  }
  store.r(static_cast<std::size_t>(at)) = static_cast<float>(i);
  store.r(static_cast<std::size_t>(at + 1)) = static_cast<float>(j);
  listptr.list_index = at + 2;
  return true;
}

void longest_bond() {
  drawpar.longest_bond = -100.0f;
  for (int k = drawpar.pair_start; k + 1 < drawpar.pair_end; k += 2) {
    const int p = static_cast<int>(store.r(static_cast<std::size_t>(k)));
    const int q = static_cast<int>(store.r(static_cast<std::size_t>(k + 1)));
    // Pairs that point outside the walked list are skipped, so -100 also remains when no pair is
    // usable.
    if (p < 1 || q < 1 || p > listwalk.count || q > listwalk.count) continue;
    const Vec3 a = get_atom_point(listwalk.first + (p - 1) * listwalk.length);
    const Vec3 b = get_atom_point(listwalk.first + (q - 1) * listwalk.length);
    drawpar.longest_bond = std::max(drawpar.longest_bond, distance_3d(a, b));
  }
}

}  // namespace pulx
