// The counts and reflections of the extraction, read from the project
// store at set-up: the reflections of the extraction information list with
// their Bragg angles and Lorentz-polarisation factors, sorted by angle;
// the optional fsquared file of starting intensities; and the pattern,
// with a high background lowered, the empty start cut off and zero counts
// repaired.  (The reciprocal cell of `cellpar` is `reciprocal_cell`,
// store/cell_blocks.h.)
#pragma once

#include <string>

namespace pulx {

// Opens stored list `entry` with `open_list`, which gives its record count
// in `count`.  When the list is absent or cannot be opened, `missing` is
// reported and false returned with status -1.
bool open_stored_list(int entry, int (*open_list)(int&), int& count, const char* missing,
                      int& status);

// Fills the reflection list (`xrefl`, the starting-intensity columns of
// `xdata`) from list 6, sorted by ascending 2-theta, and opens list 7.
// status -1 when list 6 is absent (reported).
void read_extraction_reflections(int& status);

// Reads the starting intensities of the fsquared file `name` (one title
// line, then one reflection per line in `format`) into `xdata` column 12;
// with fval the value read is F and is squared.  status -1 on an error
// (reported).
void read_fsquared_file(const std::string& name, std::string format, int fval, int& status);

// Loads the pattern of list 12 into the counts arrays (which hold at least
// its number of points), lowers a high background, cuts the start of a
// first run's pattern that lies more than 3 degrees below the first
// reflection, and repairs zero counts.  The list has been opened (by the
// directive) and not read since: its npoints records are read from the
// first.  np receives the number of points kept.  status -1 when list 12
// is absent or shorter (reported).
void reduce_pattern_range(int& np, int lowb, int quiet, int& status);

}  // namespace pulx
