#include "store/sg_database.h"

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"

namespace pulx {

CrystDataFiles cryst_data_files;

namespace {

bool field(std::string_view line, std::size_t col, std::size_t width, int d, double& v) {
  std::string_view f = col < line.size() ? line.substr(col, width) : std::string_view();
  return ff::read_number_field(f, d, v);
}

// Reads the next line of the data base (120 characters used, a trailing
// carriage return as a blank).  false at the end or on an error.
bool next_line(std::string& line) {
  if (io::read_line(kSgDatabaseUnit, line) != io::kOk) return false;
  if (!line.empty() && line.back() == '\r') line.back() = ' ';
  if (line.size() > 120) line.resize(120);
  return true;
}

}  // namespace

int convert_limit_line(std::string_view line, std::vector<float>& values) {
  double d[6], c[6];
  for (int i = 0; i < 6; ++i)
    if (!field(line, 20 + 5 * i, 5, 1, d[i])) return -1;
  for (int i = 0; i < 6; ++i)
    if (!field(line, 51 + 2 * i, 2, 0, c[i])) return -1;
  int total = 0;
  for (double v : c) {
    if (v < 0 || v > 9) return -1;
    total += static_cast<int>(v);
  }
  if (total > 9) return -1;  // at most 60 numbers on a line
  const std::size_t before = values.size();
  for (double v : d) values.push_back(v == 0.0 ? 0.0f : static_cast<float>(1.0 / v));
  std::size_t col = 64;
  for (int i = 0; i < 6; ++i) {
    values.push_back(static_cast<float>(c[i]));
    for (int k = 0; k < static_cast<int>(c[i]); ++k) {
      double v[5];
      for (int j = 0; j < 3; ++j)
        if (!field(line, col + 3 * j, 3, 0, v[j])) return -1;
      if (!field(line, col + 9, 5, 1, v[3]) || !field(line, col + 14, 5, 1, v[4])) return -1;
      col += 19;
      values.push_back(static_cast<float>(v[0]));
      values.push_back(static_cast<float>(v[1]));
      values.push_back(static_cast<float>(v[2]));
      values.push_back(v[3] == 0.0 ? 0.0f : static_cast<float>(1.0 / v[3]));
      values.push_back(static_cast<float>(v[4]));
    }
  }
  return static_cast<int>(values.size() - before);
}

std::string sg_search_key(std::string_view symbol) {
  std::string key;
  bool blank = true;  // drops a leading run
  for (char c : symbol.substr(0, std::min<std::size_t>(16, symbol.size()))) {
    if (c == ' ' || c == '\0') {
      if (!blank) key.push_back(' ');
      blank = true;
    } else {
      key.push_back(c);
      blank = false;
    }
  }
  return ff::pad(key, 16);
}

int read_sg_data_base(const std::string& path, std::string_view key, std::vector<float>& values, int& number) {
  values.clear();
  number = 0;
  const int rc = io::open_unit(kSgDatabaseUnit, path, io::Status::Old, io::Form::Formatted, io::Access::Sequential);
  if (rc != io::kOk) {
    print_and_show_message("ERROR", " Open error, code =" + ff::i(rc, 6) + " file is " + path, msgarea.msg_error);
    return 0;
  }
  const std::string want = ff::pad(key, 16);
  std::string line;
  int found = 0;
  while (next_line(line)) {
    const std::string sym = ff::pad(line.substr(0, std::min<std::size_t>(10, line.size())), 16);
    if (sym.rfind("$$$$", 0) == 0 && ff::rtrim(sym) == "$$$$") break;
    if (sym != want) continue;
    double n = 0, num = 0;
    if (!field(line, 10, 5, 0, n) || !field(line, 15, 5, 0, num)) break;
    if (convert_limit_line(line, values) < 0) break;
    std::string other;
    bool ok = true;
    if (n >= 1) {
      for (int i = 0; i < static_cast<int>(n) - 1 && ok; ++i) ok = next_line(other);
    } else {
      for (int i = 0; i < static_cast<int>(-n) + 2 && ok; ++i) ok = next_line(other);
      if (ok) ok = next_line(other);
    }
    if (ok) ok = next_line(other);
    if (ok && convert_limit_line(other, values) >= 0) {
      found = 1;
      number = static_cast<int>(num);
    }
    break;
  }
  io::close_unit(kSgDatabaseUnit);
  if (!found) values.clear();
  return found;
}

}  // namespace pulx
