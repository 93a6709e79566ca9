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

std::string guitext_line(int k) {
  if (k < 1 || k > kGuiTextEntries) return {};
  std::string s = guitext.entry[static_cast<std::size_t>(k)];
  const auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace pulx
