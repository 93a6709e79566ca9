// The message boxes in a stretch of listing, each box's lines trimmed and
// joined by single blanks, so that a test finds a message however the box
// broke it into lines.
#pragma once

#include <sstream>
#include <string>

namespace pulx::testing {

inline std::string box_text(const std::string& listing) {
  std::istringstream in(listing);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.size() != 74 || line.rfind("  *", 0) != 0 || line.back() != '*') continue;
    std::string field = line.substr(3, 70);
    if (field.find_first_not_of('*') == std::string::npos) {
      out += " |";
      continue;
    }
    const std::size_t a = field.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    out += ' ' + field.substr(a, field.find_last_not_of(' ') - a + 1);
  }
  return out;
}

}  // namespace pulx::testing
