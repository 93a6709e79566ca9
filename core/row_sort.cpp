/*
 * Sorts the rows in place by exchanging them whole over shrinking gaps.
 */
#include "core/row_sort.h"

#include <algorithm>
#include <cstdlib>

namespace pulx {

void sort_rows_by_column(row_real* first, int rows, int row_length, int& column) {
  const bool descending = column < 0;
  if (descending) column = -column;
  // The sign is already removed here, so the caller gets a positive column back even when nothing
  // is sorted.
  if (rows < 2 || row_length < 1 || column < 1 || column > row_length) return;
  const int key = column - 1;
  auto row = [&](int r) { return first + static_cast<long>(r) * row_length; };
  auto before = [&](int a, int b) {  // row a must come after row b
    const float ka = row(a)[key], kb = row(b)[key];
    return descending ? ka > kb : ka < kb;
  };
  for (int gap = rows / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < rows; ++i) {
      // Equal keys stop the walk. Five rows use gaps 2 and 1.
      for (int j = i - gap; j >= 0 && before(j + gap, j); j -= gap) {
        row_real* a = row(j);
        row_real* b = row(j + gap);
        for (int w = 0; w < row_length; ++w) std::swap(a[w], b[w]);
      }
    }
  }
}

}  // namespace pulx
