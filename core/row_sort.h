// Shell sort of the rows of a REAL matrix kept in a work array, by one
// column.  Later stages sort species records, species-parameter rows,
// user conditions and plot points with it.
#pragma once

namespace pulx {

// A real of a work array that may also be read as an integer word.
using row_real = float __attribute__((may_alias));

// Sorts `rows` rows of `row_length` reals starting at `first` by column
// |column| (1-based): ascending for a positive column, highest first for a
// negative one, whose absolute value is then stored back into `column`.
// Fewer than two rows are left as they are.  The sort is not stable.
void sort_rows_by_column(row_real* first, int rows, int row_length, int& column);

}  // namespace pulx
