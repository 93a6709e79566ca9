#include "pattern/gui/pattern_gui_install.h"

#include "pattern/gui/choice_dialogs.h"
#include "pattern/gui/edit_modes.h"
#include "pattern/gui/pattern_dialogs.h"
#include "pattern/gui/press_step.h"

namespace pulx {

void install_pattern_gui() {
  install_edit_modes();
  install_press_step();
  install_pattern_dialogs();
  install_choice_dialogs();
}

}  // namespace pulx
