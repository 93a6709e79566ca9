#include "core/user_config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/colour_table.h"
#include "core/host_services.h"
#include "core/io_units.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"

namespace pulx {

FolderNames foldernames;
void reset_foldernames() { foldernames = FolderNames{}; }

ConfigHooks& config_hooks() {
  static ConfigHooks h;
  return h;
}

std::string display_suffix(const char* display) {
  if (!display) return std::string();
  std::string d(display);
  std::size_t colon = d.find(':');
  std::string suffix;
  if (colon == std::string::npos)
    suffix = d;
  else if (colon == 0)
    suffix = "Local";
  else
    suffix = d.substr(0, colon) == "unix" ? std::string("Local") : d.substr(0, colon);
  std::replace(suffix.begin(), suffix.end(), '/', '_');
  return suffix;
}

namespace {

// The text of line 9 written by the defaults (background 1).
constexpr const char* kDefaultLine9 = "    3  730  637    1    1    1    0";
constexpr const char* kDefaultLine10 = "    1  0  3  0";

// The first line of each colour scheme.
constexpr int kSchemeLine = 16;
constexpr int kFirstRecentLine = 11;
constexpr int kLastRecentLine = 15;

bool readable_writable(const std::string& folder) {
  return !folder.empty() && ::access(folder.c_str(), R_OK | W_OK) == 0;
}

std::string strip_newlines(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// One line of the file as read: its text without the line end, and
// whether it counts as present (at least 2 characters with its line end).
struct FileLine {
  std::string text;
  bool present = false;
};

// The file's lines, at most `max` (all when max < 0); false when the file
// cannot be opened.
bool read_file_lines(const std::string& path, std::vector<FileLine>& out, int max = -1) {
  out.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while ((max < 0 || static_cast<int>(out.size()) < max) && std::getline(in, line)) {
    const bool had_end = !in.eof();
    FileLine l;
    l.present = line.size() + (had_end ? 1 : 0) >= 2;
    l.text = strip_newlines(line);
    out.push_back(std::move(l));
  }
  return true;
}

// Whole-line integers: at most n tokens separated by blanks, each read as
// an integer (a token that is not a number reads as 0; absent ones are 0).
std::vector<int> split_line_ints(const std::string& line, std::size_t n) {
  std::vector<int> v(n, 0);
  std::istringstream in(line);
  std::string token;
  for (std::size_t k = 0; k < n && in >> token; ++k) v[k] = static_cast<int>(std::strtol(token.c_str(), nullptr, 10));
  return v;
}

int message(std::string_view title, std::string_view text, int kind) {
  if (config_hooks().message_box) return config_hooks().message_box(title, text, kind);
  return console_message_box(text, kind);
}

void update_error(const std::string& path) {
  message("Error", fmt::format("Error in update file: {}", path), msgarea.msg_error);
}

// Writes the lines as the new text of `path`: first into the temporary
// file of the configuration folder, which is renamed over `path` once it
// is complete.  False when anything failed; `path` is then unchanged.
bool replace_file(const std::string& path, const std::vector<std::string>& lines) {
  const std::string tmp = cfgstate.tmp_path.empty() ? path + ".tmp" : cfgstate.tmp_path;
  std::error_code ec;
  if (std::filesystem::is_regular_file(tmp, ec) || std::filesystem::is_symlink(tmp, ec)) ::unlink(tmp.c_str());
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const auto& l : lines) {
    if (std::fwrite(l.data(), 1, l.size(), f) != l.size() || std::fputc('\n', f) == EOF) {
      ok = false;
      break;
    }
  }
  if (std::fflush(f) != 0) ok = false;
  if (ok && ::fsync(::fileno(f)) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// The file as 85 lines to rewrite: lines it lacks are a single blank.
// `missing` tells which of them count as missing (unreadable or empty).
bool lines_to_rewrite(std::vector<std::string>& lines, std::vector<bool>* missing = nullptr) {
  std::vector<FileLine> read;
  if (!read_file_lines(foldernames.config_file_path, read, kConfigLines)) return false;
  lines.assign(kConfigLines, " ");
  if (missing) missing->assign(kConfigLines, true);
  for (std::size_t k = 0; k < read.size(); ++k) {
    lines[k] = read[k].text;
    if (missing) (*missing)[k] = !read[k].present;
  }
  return true;
}

bool rewrite_config(const std::vector<std::string>& lines) {
  if (!replace_file(foldernames.config_file_path, lines)) {
    update_error(foldernames.config_file_path);
    return false;
  }
  return true;
}

std::string line9_text() {
  cfgstate.window_height = std::max(cfgstate.window_height, 1);
  return fmt::format("{} {} {} {} {} {} {}", cfgstate.plot_style, cfgstate.window_width, cfgstate.window_height,
                     cfgstate.beep, cfgstate.best_visual, cfgstate.background, viewopt.labels);
}

void scheme_lines(std::vector<std::string>& lines) {
  lines[kSchemeLine] = fmt::format("{} {}", cfgstate.current_scheme, cfgstate.previous_scheme);
  std::size_t n = kSchemeLine + 1;
  for (const auto& s : cfgstate.schemes) {
    std::string obj;
    for (int c : s.object_colours) obj += fmt::format(" {}", c);
    lines[n++] = obj;
    for (const auto& c : s.base) lines[n++] = fmt::format("{} {} {}", c[0], c[1], c[2]);
  }
}

void copy_object_colours_to_viewer() {
  viewopt.object_colours =
      cfgstate.schemes[static_cast<std::size_t>(std::clamp(cfgstate.current_scheme, 0, 3))].object_colours;
}

// Line 9's seven numbers into the settings (those that read).
void take_line9(const std::string& text) {
  int v[7] = {cfgstate.plot_style, cfgstate.window_width, cfgstate.window_height, cfgstate.beep,
              cfgstate.best_visual, cfgstate.background, viewopt.labels};
  std::sscanf(text.c_str(), "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
  cfgstate.plot_style = v[0] >= 1 && v[0] <= 9 ? v[0] : viewopt.default_plot_style;
  cfgstate.window_width = v[1];
  cfgstate.window_height = std::max(v[2], 1);
  cfgstate.beep = v[3];
  cfgstate.best_visual = v[4];
  cfgstate.background = v[5];
  viewopt.labels = v[6];
}

void take_line10(const std::string& text) {
  auto& p = cfgstate.pattern_display;
  std::sscanf(text.c_str(), "%d %d %d %d", &p[0], &p[1], &p[2], &p[3]);
}

// Lines 16-84 into the schemes; false when any of them is missing (the
// missing ones take their built-in values).
bool take_colour_schemes(const std::vector<FileLine>& read) {
  auto line = [&](std::size_t k) -> const FileLine* { return k < read.size() && read[k].present ? &read[k] : nullptr; };
  bool complete = true;
  if (const FileLine* l = line(kSchemeLine)) {
    int c = 2, p = 2;
    std::sscanf(l->text.c_str(), "%d %d", &c, &p);
    cfgstate.current_scheme = c;
    cfgstate.previous_scheme = p;
  } else {
    cfgstate.current_scheme = cfgstate.previous_scheme = 2;
    complete = false;
  }
  viewopt.special_scheme = cfgstate.current_scheme == 1 ? 1 : 0;
  std::size_t n = kSchemeLine + 1;
  for (int s = 0; s < 4; ++s) {
    ColourScheme& scheme = cfgstate.schemes[static_cast<std::size_t>(s)];
    const ColourScheme builtin = builtin_colour_scheme(s);
    if (const FileLine* l = line(n++)) {
      auto v = split_line_ints(l->text, 25);
      std::copy(v.begin(), v.end(), scheme.object_colours.begin());
    } else {
      scheme.object_colours = builtin.object_colours;
      complete = false;
    }
    for (std::size_t c = 0; c < 16; ++c) {
      if (const FileLine* l = line(n++)) {
        auto v = split_line_ints(l->text, 3);
        scheme.base[c] = {v[0], v[1], v[2]};
      } else {
        scheme.base[c] = builtin.base[c];
        complete = false;
      }
    }
  }
  return complete;
}

void read_recent_projects(const std::vector<FileLine>& read) {
  recentprojects = RecentProjects{};
  for (std::size_t k = kFirstRecentLine; k <= kLastRecentLine && k < read.size(); ++k) {
    const FileLine& l = read[k];
    if (!l.present || l.text.empty() || l.text[0] == '#' || l.text.size() <= 1) continue;
    recentprojects.names[static_cast<std::size_t>(recentprojects.count++)] = l.text.substr(0, 255);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ColourScheme builtin_colour_scheme(int n) {
  ColourScheme s;
  n = std::clamp(n, 0, 3);
  s.object_colours = builtin_object_colours();
  const SchemeColours& base = builtin_scheme_colours()[static_cast<std::size_t>(n)];
  for (std::size_t c = 0; c < 16; ++c) s.base[c] = base[c];
  return s;
}

ConfigState cfgstate;
void reset_cfgstate() { cfgstate = ConfigState{}; }

bool read_config_lines(std::vector<std::string>& lines) {
  std::vector<FileLine> read;
  if (!read_file_lines(foldernames.config_file_path, read)) return false;
  lines.clear();
  for (auto& l : read) lines.push_back(std::move(l.text));
  return true;
}

std::string font_description_text(std::string_view name) {
  std::string n = strip_newlines(name);
  if (n.size() < 2 || n == "*") return std::string();
  if (n[0] != '-') return n;
  // The X logical font form: "-foundry-family-weight-...".
  const std::size_t second = n.find('-', 1);
  if (second == std::string::npos) return n;
  std::size_t third = n.find('-', second + 1);
  if (third == std::string::npos) third = n.size();
  const std::string field = n.substr(second + 1, third - second - 1);
  std::string family;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] == '%' && k + 2 < field.size() && hex_digit(field[k + 1]) >= 0 && hex_digit(field[k + 2]) >= 0) {
      family.push_back(static_cast<char>(hex_digit(field[k + 1]) * 16 + hex_digit(field[k + 2])));
      k += 2;
    } else {
      family.push_back(field[k]);
    }
  }
  if (family.empty() || family == "*") return std::string();
  return family + " 10";
}

void create_config_file() {
  // 85 empty lines, then every default.
  if (!replace_file(foldernames.config_file_path, std::vector<std::string>(kConfigLines))) {
    update_error(foldernames.config_file_path);
    return;
  }
  write_config_defaults(1023);
}

void write_config_defaults(int flags) {
  auto bit = [flags](int n) { return (flags >> n) & 1; };
  std::vector<std::string> lines;
  std::vector<bool> missing;
  if (!lines_to_rewrite(lines, &missing)) {
    update_error(foldernames.config_file_path);
    return;
  }
  if (bit(0)) lines[0] = fmt::format("{} {}", "Pulvixan", "2.1");
  if (bit(1)) lines[1] = foldernames.config_folder;
  if (bit(2)) {
    cfgstate.browser_command = "netscape";
    lines[2] = cfgstate.browser_command;
  }
  if (bit(3)) {
    std::string work = current_directory();
    work = work.substr(0, std::min<std::size_t>(work.size(), 255));
    foldernames.working_folder = work;
    lines[3] = work;
  }
  const bool fonts = bit(4) || bit(5) || bit(6);
  if (fonts) {
    // A flagged font line replaces all three names from the back-up file.
    read_fonts_backup();
    lines[6] = cfgstate.font_proportional_name;
    lines[7] = cfgstate.font_fixed_name;
    lines[8] = cfgstate.font_interface_name;
  }
  if (bit(7)) {
    cfgstate.plot_style = 3;
    cfgstate.window_width = 730;
    cfgstate.window_height = 637;
    cfgstate.beep = 1;
    cfgstate.best_visual = 1;
    cfgstate.background = 1;
    viewopt.labels = 0;
    cfgstate.change_code = 0;
    lines[9] = kDefaultLine9;
  }
  if (bit(8)) {
    cfgstate.pattern_display = {1, 0, 3, 0};
    lines[10] = kDefaultLine10;
  }
  // Only a recent-project line that is itself missing gets its placeholder:
  // the user's recent projects survive the repair of another line.
  for (int k = kFirstRecentLine; k <= kLastRecentLine; ++k)
    if (missing[static_cast<std::size_t>(k)]) lines[static_cast<std::size_t>(k)] = fmt::format("#{}", k - 10);
  if (bit(9)) {
    for (int s = 0; s < 4; ++s) cfgstate.schemes[static_cast<std::size_t>(s)] = builtin_colour_scheme(s);
    cfgstate.current_scheme = cfgstate.previous_scheme = 2;
    viewopt.special_scheme = 0;
    scheme_lines(lines);
  }
  if (rewrite_config(lines) && fonts) write_fonts_backup();
}

bool write_config_line(int n, std::string_view text) {
  if (n < 0 || n >= kConfigLines) return false;
  std::vector<std::string> lines;
  if (!lines_to_rewrite(lines)) {
    update_error(foldernames.config_file_path);
    return false;
  }
  lines[static_cast<std::size_t>(n)] = strip_newlines(text);
  return rewrite_config(lines);
}

bool write_colour_schemes() {
  std::vector<std::string> lines;
  if (!lines_to_rewrite(lines)) {
    update_error(foldernames.config_file_path);
    return false;
  }
  scheme_lines(lines);
  return rewrite_config(lines);
}

void read_fonts_backup() {
  cfgstate.font_fixed_name = cfgstate.font_proportional_name = cfgstate.font_interface_name = "*";
  std::vector<FileLine> read;
  if (!read_file_lines(cfgstate.fonts_backup_path, read, 3)) return;
  std::string* names[3] = {&cfgstate.font_fixed_name, &cfgstate.font_proportional_name,
                           &cfgstate.font_interface_name};
  for (std::size_t k = 0; k < read.size(); ++k)
    if (read[k].text.size() > 1) *names[k] = read[k].text;
}

bool write_fonts_backup() {
  auto name = [](const std::string& n) { return n.empty() ? std::string("*") : n; };
  const std::vector<std::string> lines = {name(cfgstate.font_fixed_name), name(cfgstate.font_proportional_name),
                                          name(cfgstate.font_interface_name)};
  if (!replace_file(cfgstate.fonts_backup_path, lines)) {
    update_error(cfgstate.fonts_backup_path);
    return false;
  }
  return true;
}

void config_write_fonts() {
  std::vector<std::string> lines;
  if (!lines_to_rewrite(lines)) {
    update_error(foldernames.config_file_path);
    return;
  }
  auto name = [](const std::string& n) { return n.empty() ? std::string("*") : strip_newlines(n); };
  lines[6] = name(cfgstate.font_proportional_name);
  lines[7] = name(cfgstate.font_fixed_name);
  lines[8] = name(cfgstate.font_interface_name);
  if (rewrite_config(lines)) write_fonts_backup();
}

void config_write_browser() { write_config_line(2, cfgstate.browser_command); }

void config_set_plot_style(int style) {
  if (style == viewopt.plot_style) return;
  cfgstate.plot_style = style;
  cfgstate.change_code = 1;
  write_config_line(9, line9_text());
}

void config_set_window_size(int width, int height) {
  cfgstate.window_width = width;
  cfgstate.window_height = height;
  cfgstate.change_code = 2;
  write_config_line(9, line9_text());
}

void config_write_beep() {
  cfgstate.change_code = 3;
  write_config_line(9, line9_text());
  viewopt.beep = cfgstate.beep;
}

void config_set_best_visual(int value) {
  cfgstate.best_visual = value;
  cfgstate.change_code = 4;
  write_config_line(9, line9_text());
  viewopt.best_visual = value;
}

void config_write_background() {
  viewopt.background_colour = cfgstate.background;
  viewopt.marker_colour = 1 - cfgstate.background;
  cfgstate.change_code = 5;
  write_config_line(9, line9_text());
}

void config_write_labels() {
  cfgstate.change_code = 6;
  write_config_line(9, line9_text());
}

void select_colour_scheme(int n) {
  n = std::clamp(n, 0, 3);
  if (cfgstate.current_scheme != 1) cfgstate.previous_scheme = cfgstate.current_scheme;
  cfgstate.current_scheme = n;
  viewopt.special_scheme = n == 1 ? 1 : 0;
  copy_object_colours_to_viewer();
  if (config_hooks().reallocate_colours)
    config_hooks().reallocate_colours();
  else
    write_colour_schemes();
}

void reset_colour_scheme(int n, bool reallocate) {
  n = std::clamp(n, 0, 3);
  if (cfgstate.current_scheme != 1) cfgstate.previous_scheme = cfgstate.current_scheme;
  cfgstate.current_scheme = n;
  cfgstate.schemes[static_cast<std::size_t>(n)] = builtin_colour_scheme(n);
  copy_object_colours_to_viewer();
  if (!reallocate) return;
  if (config_hooks().reallocate_colours)
    config_hooks().reallocate_colours();
  else
    write_colour_schemes();
}

void read_config_file() {
  if (!cfgstate.folder_usable || foldernames.config_file_path.empty()) return;
  cfgstate.project_name = cfgstate.bin_name = cfgstate.working_name = std::string(255, ' ');
  std::vector<FileLine> read;
  if (!read_file_lines(foldernames.config_file_path, read, kConfigLines)) {
    create_config_file();
    copy_object_colours_to_viewer();
    return;
  }
  auto line = [&](std::size_t k) -> const FileLine* { return k < read.size() && read[k].present ? &read[k] : nullptr; };
  int flags = 0;
  auto flag = [&flags](int b) { flags |= 1 << b; };
  if (!line(0)) flag(0);
  if (const FileLine* l = line(1))
    foldernames.config_folder = l->text;
  else
    flag(1);
  if (const FileLine* l = line(2))
    cfgstate.browser_command = l->text;
  else
    flag(2);
  if (const FileLine* l = line(3))
    foldernames.working_folder = l->text;
  else
    flag(3);
  if (const FileLine* l = line(4)) {
    cfgstate.project_name = l->text + ".pvx";
    cfgstate.bin_name = l->text + ".bin";
  }
  if (const FileLine* l = line(5)) cfgstate.working_name = l->text;
  std::string* fonts[3] = {&cfgstate.font_proportional_name, &cfgstate.font_fixed_name,
                           &cfgstate.font_interface_name};
  for (int k = 0; k < 3; ++k) {
    if (const FileLine* l = line(static_cast<std::size_t>(6 + k)))
      *fonts[k] = l->text;
    else
      flag(4 + k);
  }
  if (const FileLine* l = line(9))
    take_line9(l->text);
  else
    flag(7);
  if (const FileLine* l = line(10))
    take_line10(l->text);
  else
    flag(8);
  if (!take_colour_schemes(read)) flag(9);

  if (flags != 0) {
    std::fputs(fmt::format("Configuration file {} is corrupted !!!\n", foldernames.config_file_path).c_str(),
               stdout);
    std::fputs("It will be restored by the program.\n", stdout);
    std::fputs("Press <Enter> to continue\n", stdout);
    std::fflush(stdout);
    wait_for_console_key();
    write_config_defaults(flags);
  }
  copy_object_colours_to_viewer();
  viewopt.beep = cfgstate.beep;
  viewopt.best_visual = cfgstate.best_visual;
}

int init_config(std::string_view program_path) {
  iounits.host_flag = is_windows_host();
  cfgstate.host_flag = 1;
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
  foldernames.config_folder = folder;
  std::string name = "Pulvixan.cfg";
  if (!foldernames.display_suffix.empty()) name += "@" + foldernames.display_suffix;
  foldernames.config_file_path = join_path(folder, name);
  cfgstate.fonts_backup_path = join_path(folder, "Pulvixanfonts.bu");
  cfgstate.tmp_path = join_path(folder, "tmp.out");
  cfgstate.folder_usable = readable_writable(folder) ? 1 : 0;
  if (!cfgstate.folder_usable) return -1;

  std::vector<FileLine> read;
  if (!read_file_lines(foldernames.config_file_path, read, kConfigLines)) {
    // A missing file is created silently with every default.
    create_config_file();
    if (foldernames.working_folder.empty()) foldernames.working_folder = current_directory();
    recentprojects = RecentProjects{};
    return 0;
  }
  if (read.size() > 3 && !read[3].text.empty()) foldernames.working_folder = read[3].text;
  if (foldernames.working_folder.empty()) foldernames.working_folder = current_directory();
  read_recent_projects(read);
  return 0;
}

}  // namespace pulx
