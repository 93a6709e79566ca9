// `guitext`: the one text exchange area between the science side and the
// interface.  3000 entries, 1-based (entry 0 unused), each a number and a
// text of 60 characters.  The writers choose one of three list forms:
// a separated list ("@" after each text, a NUL instead of the last "@"),
// terminated entries (a NUL after each text; the entry after the last
// starts with a NUL), or single lines (entries 1, 2, ... one line each).
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kGuiTextEntries = 3000;
inline constexpr int kGuiTextLength = 60;

struct GuiText {
  std::array<int, kGuiTextEntries + 1> value{};
  std::array<std::string, kGuiTextEntries + 1> entry;
  GuiText();
};
extern GuiText guitext;
// Every text 60 blanks, every number 0.
void reset_guitext();

// A text padded with blanks (or cut) to 60 characters.
std::string guitext_entry(const std::string& text);

// The text of entry k (1-based) as the interface reads it: up to its first
// NUL, trailing blanks removed; empty for k outside 1..3000.
std::string guitext_line(int k);

}  // namespace pulx
