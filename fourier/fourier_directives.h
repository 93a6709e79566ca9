// The %fourier directives and the map-search defaults.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Peaks kept 300, merge distance 0.85 A, work-space limit 25100; sets up
// the cell metric and returns the work-array size of the map transform.
int fourier_defaults();

// What the reader returns besides the blocks it fills.
struct FourierDirectiveResult {
  int fragment_unit = 0;  // -41 when "frag" opened a fragment file
  int fcal = 0;
  int figu = 0;
  int status = 0;
};

// Sets the defaults and reads the directive lines (of the running command
// when `lines` is null).  Every error shows its message and gives status -1.
FourierDirectiveResult read_fourier_directives(const std::vector<std::string>* lines = nullptr);

}  // namespace pulx
