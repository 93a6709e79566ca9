// The numbers of the atom files: fragment files of %fourier and
// %changelabel, and the reference structure's file.  Each number is read
// by the one number reader (core/plain_number.h) and checked against the
// bounds below; a fault is reported naming the file, the line and the
// field.
#pragma once

#include <string_view>

#include "core/plain_number.h"

namespace pulx {

// Fractional coordinates: any real atom file lies within +-10 (larger
// values only come from damaged files and hung the cell reductions).
inline constexpr double kAtomCoordinateLimit = 10.0;
// Heights, B values and occupancies: no measured value comes near it; the
// bound keeps every product of them finite.
inline constexpr double kAtomValueLimit = 1.0e6;

// Field k of an atom line: a coordinate (within +-kAtomCoordinateLimit) or
// another value (within +-kAtomValueLimit).
bool atom_coordinate(FileLineNumbers& line, int k, std::string_view name, float& value);
bool atom_value(FileLineNumbers& line, int k, std::string_view name, float& value);

}  // namespace pulx
