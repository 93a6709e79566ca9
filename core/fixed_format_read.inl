// Template part of pulx::ff::Format: reading records through a callback.
#pragma once

#include <string>
#include <vector>

namespace pulx::ff {

template <class NextLine>
int Format::read(NextLine&& next_line, std::vector<double>& out, int count,
                 std::string& error) const {
  out.clear();
  error.clear();
  if (count <= 0) return 0;
  std::string line;
  if (!next_line(line)) return 0;
  std::size_t pos = 0;
  bool consumed_any = false;

  // Walks items[start..]; returns false when reading must stop.
  auto walk = [&](auto&& self, const std::vector<Item>& items, std::size_t start) -> bool {
    for (std::size_t k = start; k < items.size(); ++k) {
      const Item& it = items[k];
      for (int r = 0; r < it.repeat; ++r) {
        if (static_cast<int>(out.size()) >= count) return false;
        switch (it.code) {
          case '(':
            if (!self(self, it.group, 0)) return false;
            break;
          case '/':
            if (!next_line(line)) return false;
            pos = 0;
            break;
          case 'X':
            pos += static_cast<std::size_t>(it.w);
            break;
          case 'T':
            pos = it.w > 0 ? static_cast<std::size_t>(it.w - 1) : 0;
            break;
          case '\'':
          case 'A':
            pos += it.code == 'A' ? static_cast<std::size_t>(it.w) : it.literal.size();
            break;
          default: {  // numeric field
            std::string field;
            if (pos < line.size()) field = line.substr(pos, static_cast<std::size_t>(it.w));
            pos += static_cast<std::size_t>(it.w);
            double v = 0.0;
            if (!read_number_field(field, it.code == 'I' ? 0 : it.d, v)) {
              error = "cannot read the field \"" + field + "\"";
              return false;
            }
            out.push_back(v);
            consumed_any = true;
          }
        }
      }
    }
    return true;
  };

  // When the values outlast the format, a new record starts and reading
  // resumes at the reversion point.
  std::size_t start = 0;
  while (static_cast<int>(out.size()) < count) {
    consumed_any = false;
    if (!walk(walk, items_, start) || !consumed_any) break;
    if (static_cast<int>(out.size()) >= count || !next_line(line)) break;
    pos = 0;
    start = reversion_;
  }
  return static_cast<int>(out.size());
}

}  // namespace pulx::ff
