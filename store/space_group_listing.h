// The listing of the current space group (family, symbol, operators,
// seminvariant condition, number, centring, origin translations).
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The lines print_space_group writes (without the space-group number and
// origin-translation parts that need the project store).
std::vector<std::string> space_group_lines();
// Writes the whole description to a unit (6: the listing).
void print_space_group(int unit);

}  // namespace pulx
