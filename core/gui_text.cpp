#include "core/gui_text.h"

namespace pulx {

GuiText::GuiText() {
  for (auto& e : entry) e.assign(kGuiTextLength, ' ');
}

GuiText guitext;

void reset_guitext() { guitext = GuiText{}; }

std::string guitext_entry(const std::string& text) {
  std::string e = text.substr(0, kGuiTextLength);
  e.resize(kGuiTextLength, ' ');
  return e;
}

}  // namespace pulx
