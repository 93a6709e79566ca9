// The files that sit beside the structure file: the structure file's name
// (work-file slot 1) up to its first "." in the file part, then "." and
// the extension ("f0.bin" -> "f0.map", "f0.fra", "f0.fstar").
#pragma once

#include <string>
#include <string_view>

namespace pulx {

std::string structure_sibling_name(std::string_view extension);

}  // namespace pulx
