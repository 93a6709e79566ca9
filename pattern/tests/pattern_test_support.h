// Helpers of the pattern tests: a cell and space group in force, and the
// fixture folder.
#pragma once

#include <string>
#include <unistd.h>

#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx::testing_support {

inline std::string fixture_path(const std::string& name) {
  return std::string(PULX_SOURCE_DIR) + "/pattern/tests/fixtures/" + name;
}

// Interprets the symbol into symblock and sets the cell metric of the cell.
inline bool use_cell_and_group(const float cell[6], const std::string& symbol) {
  reset_symblock();
  if (set_space_group(symbol) != 0) return false;
  auto image = build_cell_image(cell);
  fill_cellmet(image.data());
  return true;
}

// The texts of the message boxes of a listing, each box's lines trimmed
// and joined by single blanks, one box per line of the result.
inline std::string message_texts(const std::string& listing) {
  std::istringstream in(listing);
  std::string line, out, box;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos || line[b] != '*') continue;
    if (line.find_first_not_of('*', b) == std::string::npos) {  // a border
      if (inside) out += box + "\n";
      inside = !inside;
      box.clear();
      continue;
    }
    const std::size_t e = line.find_last_of('*');
    std::string text = e > b ? line.substr(b + 1, e - b - 1) : std::string();
    const std::size_t tb = text.find_first_not_of(' '), te = text.find_last_not_of(' ');
    if (tb == std::string::npos) continue;
    if (!box.empty()) box += ' ';
    box += text.substr(tb, te - tb + 1);
  }
  return out;
}

}  // namespace pulx::testing_support

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"

namespace pulx::testing_support {

// A fresh folder for a test's files, removed at the end.
class TempDir {
 public:
  TempDir() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("pulx_pattern_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name)) << text;
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

// Sends the listing to a file for the life of the object; text() reads it.
class ListingCapture {
 public:
  explicit ListingCapture(const TempDir& dir) : name_(dir.file("listing.out")) {
    io::close_unit(kListingUnit);
    io::open_unit(kListingUnit, name_, io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  }
  ~ListingCapture() { io::close_unit(kListingUnit); }
  std::string text() {
    io::flush_unit(kListingUnit);
    std::ifstream in(name_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool has(const std::string& part) { return text().find(part) != std::string::npos; }

 private:
  std::string name_;
};

}  // namespace pulx::testing_support
