// The pattern file: counts at equal two-theta steps in a layout the user
// describes (file name, FORMAT, values per record, record layout, range).
// The file holds no two-theta values; each count's position follows from
// the range, computed in integer units of 0.00001 degree so that a long
// pattern accumulates no rounding error.
#pragma once

#include <string>

namespace pulx {

// Counts the points of the pattern file that fall inside the range of
// `patrange`, with exactly the rules of read_pattern_counts.  Opens and
// closes the input unit.  `status` -1 (reported) when the file cannot be
// opened or read.
void count_pattern_points(const std::string& input_name, std::string& input_format,
                          int values_per_record, int record_layout, int& skip_first,
                          int& count, int& status);

// Reads the pattern file into the Conteggi arrays, which the caller has
// allocated for `npoints` points; sets npoints to the points read and
// `patrange` to the first and last two-theta stored.  For a monitor file
// (record_layout -1) `input_format` becomes "(16x,i8)" and `skip_first` 0.
void read_pattern_counts(const std::string& input_name, std::string& input_format,
                         int values_per_record, int record_layout, int& skip_first, int& status);

// Keeps the points view_first..view_last of `pksearch` (the range left
// displayed), lists the cut in a box, regenerates the reflections when the
// space group is given, and returns the number of points kept in n.  The
// caller makes n the pattern's npoints (resize_conteggi).
void set_two_theta_range(int& n, int& status);

}  // namespace pulx
