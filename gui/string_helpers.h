// String helpers the graphics server and the dialogs share: "@"-split
// name lists, fixed-width texts from the science side, and the lookup of
// element symbols in the legend's species names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pulx {

// The text split at "@" (or at any of the delimiter characters) into
// tokens with leading and trailing blanks removed; empty tokens are
// dropped.  The list holds every token: a caller with a fixed number of
// slots keeps what fits.
std::vector<std::string> split_at_at_sign(std::string_view text);
std::vector<std::string> split_at_chars(std::string_view text, std::string_view delimiters);

// `count` consecutive fixed-width texts of `width` characters (the science
// side's text arrays) as separate texts of at most `width` characters
// (trailing blanks kept; a NUL ends a text early).
std::vector<std::string> fixed_text_to_cstring(std::string_view source, int count, int width);

// For each name, its position in the legend's species names (0 ..
// object_count - 1): the symbol is the name's first two characters without
// blanks, cut to one character when the second is a digit.  A name
// without a match keeps its index; with several matches the last wins.
void species_indices(int count, const std::vector<std::string>& names, std::vector<int>& indices);

}  // namespace pulx
