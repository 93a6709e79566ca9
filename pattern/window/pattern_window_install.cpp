/*
 * Points plothooks.draw at draw_pattern_picture, replacing whatever drawing hook was set before.
 */
#include "pattern/window/pattern_window_install.h"

#include "pattern/plot_state.h"
#include "pattern/window/pattern_picture.h"

namespace pulx {

void install_pattern_window() { plothooks.draw = [] { draw_pattern_picture(); }; }

}  // namespace pulx
