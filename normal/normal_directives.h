// The directives of %normal: each line's first word, lower-cased, is
// matched on four letters; numbers follow in the counts the keyword takes.
// "part" opens a fragment group whose atom lines follow.
#pragma once

#include <string>
#include <vector>

#include "normal/normal_state.h"

namespace pulx {

// Reads the directive lines into `vals` (which the caller has set to its
// defaults).  A bad line is shown in a message box titled "ERROR" and ends
// the reading with status -1.
void read_normal_directives(const std::vector<std::string>& lines, NormValues& vals, int& status);

// The "pseu" numbers: state and conditions (0 numbers: search; 1: a class
// 2..72, else off; 2..12: up to three conditions a h + b k + c l = 0 mod m).
// Returns false for a list that is an error (more than 12 numbers, or no
// condition with a modulus).
bool parse_pseudo_numbers(const std::vector<int>& numbers, NormValues& vals);

}  // namespace pulx
