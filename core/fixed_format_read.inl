// Template part of pulx::ff::Format: reading records through a callback.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace pulx::ff {

template <class NextLine>
int Format::read(NextLine&& next_line, std::vector<double>& out, int count,
                 ReadStatus& status) const {
  out.clear();
  status = ReadStatus{};
  if (count <= 0) return 0;
  std::string line;
  if (!next_line(line)) return 0;
  status.records = 1;
  std::size_t pos = 0;
  std::size_t reached = 0;  // furthest column a field or skip of this record covered
  bool consumed_any = false;
  // The scale factor and the blank mode hold from where they are given to
  // the end of the read, across reversions, as in a Fortran READ.
  int scale = 0;
  bool blank_zero = false;

  // Text past the last field read: the FORMAT is narrower than the record.
  auto close_record = [&]() {
    if (status.long_record != 0 || reached >= line.size()) return;
    std::size_t k = line.find_first_not_of(" \t\r", reached);
    if (k != std::string::npos) {
      status.long_record = status.records;
      status.long_column = static_cast<int>(k) + 1;
    }
  };
  auto new_record = [&]() {
    close_record();
    if (!next_line(line)) return false;
    ++status.records;
    pos = reached = 0;
    return true;
  };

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
            if (!new_record()) return false;
            break;
          case 'P':
            scale = it.w;
            break;
          case 'B':
            blank_zero = it.w != 0;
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
            reached = std::max(reached, pos);
            break;
          default: {  // numeric field
            std::string field;
            if (pos < line.size()) field = line.substr(pos, static_cast<std::size_t>(it.w));
            else if (status.short_record == 0) status.short_record = status.records;
            const std::size_t column = pos + 1;
            pos += static_cast<std::size_t>(it.w);
            reached = std::max(reached, pos);
            double v = 0.0;
            FieldResult fr = read_field(field, it.code == 'I', it.code == 'I' ? 0 : it.d, scale,
                                        blank_zero, v);
            if (fr != FieldResult::Ok) {
              status.error = "the field \"" + field + "\" " + field_result_text(fr);
              status.error_record = status.records;
              status.error_column = static_cast<int>(column);
              status.error_field = field;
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
  for (;;) {
    consumed_any = false;
    if (!walk(walk, items_, start) || !consumed_any) break;
    if (static_cast<int>(out.size()) >= count || !new_record()) break;
    start = reversion_;
  }
  if (status.error.empty()) close_record();
  return static_cast<int>(out.size());
}

}  // namespace pulx::ff
