/*
 * Finds the user's configuration file at start-up, creates it with defaults when it cannot be
 * opened, and takes the working folder and recent projects from it. init_config drives this: it
 * fills foldernames first, then checks access to the folder, then reads or creates the file. The
 * default lines take their colours from the built-in tables and their fonts from a separate
 * back-up file, so font choices outlive a deleted configuration. Results are left in the globals
 * foldernames, recentprojects and iounits.
 */
#include "core/user_config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/colour_table.h"
#include "core/host_services.h"
#include "core/run_blocks.h"

namespace pulx {

FolderNames foldernames;
void reset_foldernames() { foldernames = FolderNames{}; }

// ":0" and "unix:0" both give "Local", and "host:0.0" gives "host". A bare "unix" has no colon and
// is returned as it stands.
std::string display_suffix(const char* display) {
  if (!display) return std::string();
  std::string d(display);
  std::size_t colon = d.find(':');
  if (colon == std::string::npos) return d;
  if (colon == 0) return "Local";
  std::string host = d.substr(0, colon);
  return host == "unix" ? "Local" : host;
}

namespace {

bool readable_writable(const std::string& folder) {
  return !folder.empty() && ::access(folder.c_str(), R_OK | W_OK) == 0;
}

// getline already removes the line feed; this mainly drops the carriage return of a file with CR
// LF line ends.
std::string strip_newlines(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The three font names of the fonts back-up file, "*" where not set.
std::vector<std::string> fonts_backup(const std::string& path) {
  std::vector<std::string> names = {"*", "*", "*"};  // non-proportional, proportional, interface
  std::ifstream in(path);
  std::string line;
  // A missing file fails the first getline and leaves all three at "*". An empty line keeps "*"
  // for its font but still uses up its position.
  for (int k = 0; k < 3 && std::getline(in, line); ++k) {
    line = strip_newlines(line);
    if (!line.empty()) names[static_cast<std::size_t>(k)] = line;
  }
  return names;
}

}  // namespace

ColourScheme builtin_colour_scheme(int n) {
  ColourScheme s;
  // An n outside the range picks the nearest scheme, so the table below is not indexed out of
  // bounds. The object colours are the same for all four.
  n = std::clamp(n, 0, 3);
  s.object_colours = builtin_object_colours();
  const SchemeColours& base = builtin_scheme_colours()[static_cast<std::size_t>(n)];
  for (std::size_t c = 0; c < 16; ++c) s.base[c] = base[c];
  return s;
}

// Its default members call builtin_colour_scheme, so the colour tables must be usable during
// static initialisation.
ConfigState cfgstate;
void reset_cfgstate() { cfgstate = ConfigState{}; }

std::vector<std::string> default_config_lines(std::string_view config_folder,
                                              std::string_view working_folder) {
  std::vector<std::string> lines(kConfigLines);
  std::string fonts_path = join_path(config_folder, "Pulvixanfonts.bu");
  std::vector<std::string> fonts = fonts_backup(fonts_path);
  lines[0] = "Pulvixan 2.1";
  lines[1] = std::string(config_folder);
  lines[2] = "netscape";
  lines[3] = std::string(working_folder.substr(0, std::min<std::size_t>(working_folder.size(), 255)));
  lines[6] = fonts[1];
  lines[7] = fonts[0];
  lines[8] = fonts[2];
  lines[9] = "    3  730  637    1    1    1    0";
  lines[10] = "    1  0  3  0";
  // A leading "#" marks an empty recent-project slot; init_config skips such lines.
  for (int k = 1; k <= 5; ++k) lines[static_cast<std::size_t>(10 + k)] = fmt::format("#{}", k);
  lines[16] = "2 2";
  // Four schemes of one object line and 16 base colours take 4 * 17 = 68 lines, which with the 17
  // before them fill kConfigLines exactly.
  std::size_t n = 17;
  for (int s = 0; s < 4; ++s) {
    std::string obj;
    for (int c : builtin_object_colours()) obj += fmt::format(" {}", c);
    lines[n++] = obj;
    for (const Rgb8& c : builtin_scheme_colours()[static_cast<std::size_t>(s)])
      lines[n++] = fmt::format("{} {} {}", c[0], c[1], c[2]);
  }
  return lines;
}

int init_config(std::string_view program_path) {
  iounits.host_flag = is_windows_host();
  foldernames.program_folder = program_folder(program_path);
  foldernames.data_folder = join_path(foldernames.program_folder, "pulxdir");
  foldernames.display_suffix = display_suffix(std::getenv("DISPLAY"));

  const char* env = std::getenv("PULXCFGDIR");
  std::string folder;
  if (env && *env) {
    folder = env;
  } else {
    const char* home = std::getenv("HOME");
    folder = home && *home ? home : current_directory();
  }
  while (folder.size() > 1 && folder.back() == kPathSeparator) folder.pop_back();
  // Trailing separators are gone by now, though a folder that is just the separator is kept.
  foldernames.config_folder = folder;
  std::string name = "Pulvixan.cfg";
  if (!foldernames.display_suffix.empty()) name += "@" + foldernames.display_suffix;
  foldernames.config_file_path = join_path(folder, name);
  // The folder names and the file path are already set when this fails; working_folder and
  // recentprojects are untouched.
  if (!readable_writable(folder)) return -1;

  std::ifstream in(foldernames.config_file_path);
  if (!in) {
    // A missing file is created silently with every default.
    std::string work = current_directory();
    // Must run before the back-up file is opened for writing below: opening truncates it, and the
    // saved font names would be lost.
    auto lines = default_config_lines(folder, work);
    std::ofstream out(foldernames.config_file_path);
    for (const auto& l : lines) out << l << '\n';
    // The fonts back-up file keeps the three font names (non-proportional,
    // proportional, interface).
    std::ofstream fonts(join_path(folder, "Pulvixanfonts.bu"));
    fonts << lines[7] << '\n' << lines[6] << '\n' << lines[8] << '\n';
    foldernames.working_folder = work;
    recentprojects = RecentProjects{};
    return 0;
  }
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < kConfigLines && std::getline(in, line)) lines.push_back(strip_newlines(line));
  if (lines.size() > 3 && !lines[3].empty()) foldernames.working_folder = lines[3];
  if (foldernames.working_folder.empty()) foldernames.working_folder = current_directory();
  recentprojects = RecentProjects{};
  for (std::size_t k = 11; k <= 15 && k < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (l.empty() || l[0] == '#' || l.size() <= 1) continue;
    // count advances only for accepted names, so they are packed without gaps: with slots 11 and
    // 13 in use, they become entries 0 and 1.
    recentprojects.names[static_cast<std::size_t>(recentprojects.count++)] = l.substr(0, 255);
  }
  return 0;
}

}  // namespace pulx
