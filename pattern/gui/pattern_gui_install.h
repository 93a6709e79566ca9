// The pattern window's interface side: the edit modes, the pattern
// dialogs, the space-group and cell choices and the test script's
// press-tth step, installed by the program.
#pragma once

namespace pulx {

void install_pattern_gui();

}  // namespace pulx
