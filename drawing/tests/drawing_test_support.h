// Shared pieces of the drawing tests: a temporary folder, the listing
// captured in a file, the oracle script, and the external renderers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"

namespace pulx::plottest {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() / ("pulx_drawing_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    if (std::getenv("PULX_KEEP_TEST_DIRS") != nullptr) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The listing (unit 6) written into a file of the folder.
struct Listing {
  fs::path file;
  explicit Listing(const fs::path& dir) : file(dir / "listing.out") {
    io::open_unit(kListingUnit, file.string(), io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  }
  ~Listing() { io::close_unit(kListingUnit); }
  std::vector<std::string> lines() const {
    io::flush_unit(kListingUnit);
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  bool contains(const std::string& part) const {
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

inline std::string command_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool have_program(const std::string& name) {
  int st = 0;
  command_output("command -v " + name + " >/dev/null", &st);
  return st == 0;
}

// The oracle's lines, keyed by their first word (each key may repeat).
inline std::multimap<std::string, std::vector<std::string>> run_oracle(const std::string& args) {
  const std::string out = command_output("/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) +
                                         "/tools/oracles/drawing_sticks_numpy.py " + args);
  std::multimap<std::string, std::vector<std::string>> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key, v;
    w >> key;
    std::vector<std::string> vals;
    while (w >> v) vals.push_back(v);
    if (!key.empty()) m.emplace(key, vals);
  }
  return m;
}

// gs renders the PostScript file to a PNG beside it; the exit status.
inline int render_postscript(const fs::path& ps, const fs::path& png, std::string& output) {
  int st = -1;
  output = command_output("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r50 -sOutputFile=" + png.string() + " " +
                              ps.string(),
                          &st);
  return st;
}

}  // namespace pulx::plottest
