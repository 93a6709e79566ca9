// The pattern window in the program: the picture in the plot's hook, its
// handlers behind the interface's bridges, the interface's legend, range
// markers and hkl label behind the picture's hooks, and the Rietveld
// stage's background points.
#pragma once

namespace pulx {

void wire_pattern_window();

}  // namespace pulx
