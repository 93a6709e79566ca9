// Helpers of the pattern tests: a cell and space group in force, and the
// fixture folder.
#pragma once

#include <string>

#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx::testing_support {

inline std::string fixture_path(const std::string& name) {
  return std::string(PULX_SOURCE_DIR) + "/pattern/tests/fixtures/" + name;
}

// Interprets the symbol into symblock and sets the cell metric of the cell.
inline bool use_cell_and_group(const float cell[6], const std::string& symbol) {
  reset_symblock();
  if (set_space_group(symbol) != 0) return false;
  auto image = build_cell_image(cell);
  fill_cellmet(image.data());
  return true;
}

}  // namespace pulx::testing_support
