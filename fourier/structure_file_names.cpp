/*
 * Swaps the extension for another, searching for the dot only behind the last "/", so dotted
 * directory names stay whole; without a dot the extension is appended.
 */
#include "fourier/structure_file_names.h"

#include "core/run_blocks.h"

namespace pulx {

std::string structure_sibling_name(std::string_view extension) {
  const std::string& bin = filenames.work[kSlotBin];
  const std::size_t slash = bin.find_last_of('/');
  const std::size_t dot = bin.find('.', slash == std::string::npos ? 0 : slash + 1);
  return (dot == std::string::npos ? bin : bin.substr(0, dot)) + "." + std::string(extension);
}

}  // namespace pulx
