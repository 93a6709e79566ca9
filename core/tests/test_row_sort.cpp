#include <gtest/gtest.h>

#include <vector>

#include "core/row_sort.h"

namespace pulx {
namespace {

// Rows of three reals sorted by one column: the other words travel with
// their row, a negative column sorts highest first and is stored back
// positive, and fewer than two rows stay as they are.
TEST(RowSort, RowsMoveWholeByTheirColumn) {
  struct Case {
    int column;
    std::vector<float> keys;  // column values after the sort
  };
  const Case cases[] = {{2, {1.0f, 2.0f, 5.0f, 7.0f}}, {-2, {7.0f, 5.0f, 2.0f, 1.0f}}};
  for (const Case& c : cases) {
    std::vector<float> m = {10, 5, 100, 20, 1, 200, 30, 7, 300, 40, 2, 400};
    int column = c.column;
    sort_rows_by_column(m.data(), 4, 3, column);
    EXPECT_EQ(column, 2);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(m[static_cast<std::size_t>(3 * r + 1)], c.keys[static_cast<std::size_t>(r)]);
      // Each row keeps its own first and third words.
      EXPECT_EQ(m[static_cast<std::size_t>(3 * r + 2)], 10.0f * m[static_cast<std::size_t>(3 * r)]);
    }
  }
  std::vector<float> one = {3, 2, 1};
  int column = -1;
  sort_rows_by_column(one.data(), 1, 3, column);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(one[0], 3.0f);
}

}  // namespace
}  // namespace pulx
