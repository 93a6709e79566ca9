/*
 * Guards appends to the shared store and picks the view matrix, reading limits and matrix from
 * shared state on each call.
 */
#include "drawing/drawing_store.h"

#include <algorithm>
#include <cmath>

#include "core/listing.h"
#include "core/view_blocks.h"
#include "store/workspace.h"

namespace pulx {

bool store_has_room(long long first, long long words) {
  if (first < 1 || words < 0) return false;
  // Inclusive end: first 10 with 5 words ends at 14.
  const long long last = first + words - 1;
  if (last > listptr.limit) return false;
  if (last > static_cast<long long>(store.size())) store.reserve_words(static_cast<std::size_t>(last));
  return true;
}

void report_store_full() { listing_line(" no more room in store!!!"); }

Mat3 drawing_view_matrix() {
  const auto& v = viewxform.matrix;
  // The negated comparison also catches NaN, and one bad entry rejects the whole matrix.
  const bool unset = std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }) ||
                     std::any_of(v.begin(), v.end(), [](float x) { return !(std::fabs(x) <= 100.0f); });
  return unset ? identity_3x3() : v;
}

}  // namespace pulx
