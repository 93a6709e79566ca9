// The permissible origin translations of the current space group (shifts
// of origin that leave the set of operators unchanged) and a grid factor
// per axis derived from them.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Markers of an axis along which the origin may be anywhere.
inline constexpr float kFreeAxisF = 128.0f;
inline constexpr float kFreeAxisG = 256.0f;

// `originsh` and the words of the map grid that go with it.  shift[axis][n]
// holds component `axis` of translation n (fractions stored as 0, 0.16,
// 0.25, 0.33, 0.5, 0.66, 0.75, 0.83, or a free-axis marker).
struct OriginShifts {
  int lead_word;  // set by the comparison with a reference structure
  float shift[3][8];
  int count;
  float grid_factor[3];
  int hex_shift_mark;
  int origin_flag;  // 1: from the table; 0: the standard list was assumed
};
extern OriginShifts originsh;
void reset_originsh();

// Fills originsh from the centric flag, lattice, crystal system,
// rhombohedral-axes flag, seminvariant rows and polar axes of the group.
void origin_translations();
// The fallback: 0 and 1/2 along every non-floating axis.
void standard_origin_translations();
// The list as the space-group report writes it.
std::vector<std::string> origin_translation_lines();
// Writes those lines to a unit (6: the listing).
void print_origin_translations(int unit);

}  // namespace pulx
