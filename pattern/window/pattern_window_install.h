// Puts the pattern window into the plot's hook: every stage's
// pattern_plot_mode and every redraw then draws the picture.
#pragma once

namespace pulx {

void install_pattern_window();

}  // namespace pulx
