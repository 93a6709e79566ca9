/*
 * Reads one bounded field of an atom line as a double and narrows it to float; a refused field
 * returns false and leaves the caller's value untouched.
 */
#include "fourier/atom_file_lines.h"

namespace pulx {

bool atom_coordinate(FileLineNumbers& line, int k, std::string_view name, float& value) {
  double v = 0.0;
  if (!line.field(k, name, -kAtomCoordinateLimit, kAtomCoordinateLimit, v)) return false;
  value = static_cast<float>(v);
  return true;
}

bool atom_value(FileLineNumbers& line, int k, std::string_view name, float& value) {
  double v = 0.0;
  if (!line.field(k, name, -kAtomValueLimit, kAtomValueLimit, v)) return false;
  value = static_cast<float>(v);
  return true;
}

}  // namespace pulx
