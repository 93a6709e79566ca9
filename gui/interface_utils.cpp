#include "gui/interface_utils.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/host_services.h"

namespace pulx {

int file_access_ok(const std::string& path, char mode) {
  int how = F_OK;
  if (mode == 'm')
    how = R_OK | W_OK;
  else if (mode == 'r')
    how = R_OK;
  else if (mode == 'w')
    how = W_OK;
  return ::access(path.c_str(), how) == 0 ? 1 : 0;
}

void file_access_service(const std::string& path, int& result) { result = file_access_ok(path, 'm'); }

int is_valid_file_name(const char* text) {
  if (!text || !*text) return 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return 0;
  }
  return 1;
}

int change_directory(const std::string& path) { return ::chdir(path.c_str()) == 0 ? 0 : -1; }

int gui_stub_true() { return is_windows_host(); }

void current_dir_service(std::string& text, int& length, int& status) {
  text = current_directory(status);
  if (text.size() > 255) text.resize(255);
  if (text.empty()) status = -1;
  length = static_cast<int>(text.size());
}

int date_time_text(std::string& text) {
  text = date_line();
  return static_cast<int>(text.size()) + 1;
}

int clock_milliseconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  return static_cast<int>(static_cast<unsigned int>(ms & 0xffffffffLL));
}

int change_drive(int) { return -1; }
int current_drive() { return -1; }

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  return current_directory();
}

std::optional<std::string> folder_of_path(const char* path) {
  if (!path) return std::nullopt;
  const char* slash = std::strrchr(path, kPathSeparator);
  if (!slash) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(slash - path));
}

void config_folder_prefix(const std::string& program_path, std::string& text, int& length) {
  text = data_folder_of(program_path) + kPathSeparator;
  length = static_cast<int>(text.size());
}

void gui_noop() {}

int bit_set(int word, int n) {
  if (n < 0 || n > 31) return word;
  return static_cast<int>(static_cast<unsigned int>(word) | (1u << n));
}

int bit_clear(int word, int n) {
  if (n < 0 || n > 31) return word;
  return static_cast<int>(static_cast<unsigned int>(word) & ~(1u << n));
}

int bit_test(int word, int n) {
  if (n < 0 || n > 31) return 0;
  return (static_cast<unsigned int>(word) >> n) & 1u;
}

int char_position(std::string_view text, char c) {
  std::size_t p = text.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

std::string strip_chars(std::string_view text, std::string_view set) {
  std::string out;
  for (char c : text)
    if (set.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string cut_at_substring(std::string_view text, std::string_view part) {
  std::size_t p = part.empty() ? std::string_view::npos : text.find(part);
  return std::string(p == std::string_view::npos ? text : text.substr(0, p));
}

void replace_chars(std::string& text, std::string_view set, char c) {
  for (char& t : text)
    if (set.find(t) != std::string_view::npos) t = c;
}

void blank_fill(std::string& text) {
  for (char& c : text) c = ' ';
}

int count_texts(const std::vector<std::string>& list) {
  int n = 0;
  for (const auto& t : list) {
    if (t.empty()) break;
    ++n;
  }
  return n;
}

namespace {

// The tokens of a line between runs of delimiter characters, as the
// platform's token splitter gives them (no empty tokens).
std::vector<std::string> tokens(std::string_view line, std::string_view delimiters) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < line.size()) {
    p = line.find_first_not_of(delimiters, p);
    if (p == std::string_view::npos) break;
    std::size_t q = line.find_first_of(delimiters, p);
    if (q == std::string_view::npos) q = line.size();
    out.emplace_back(line.substr(p, q - p));
    p = q;
  }
  return out;
}

}  // namespace

void split_ints(std::string_view line, std::string_view delimiters, int n, std::vector<int>& values) {
  values.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  auto t = tokens(line, delimiters);
  for (std::size_t k = 0; k < t.size() && k < values.size(); ++k)
    values[k] = static_cast<int>(std::strtol(t[k].c_str(), nullptr, 10));
}

void split_floats(std::string_view line, std::string_view delimiters, int n, std::vector<float>& values) {
  values.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0f);
  auto t = tokens(line, delimiters);
  for (std::size_t k = 0; k < t.size() && k < values.size(); ++k)
    values[k] = std::strtof(t[k].c_str(), nullptr);
}

int split_strings(std::string_view line, std::string_view delimiters, int n, std::vector<std::string>& texts) {
  texts.assign(static_cast<std::size_t>(std::max(n, 0)), std::string());
  auto t = tokens(line, delimiters);
  std::size_t k = 0;
  for (; k < t.size() && k < texts.size(); ++k) texts[k] = t[k];
  return static_cast<int>(k);
}

int is_decimal_text(std::string_view text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '.') return -1;
  return 0;
}

int is_alnum_text(std::string_view text) {
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return -1;
  return 0;
}

std::string column_ruler(std::string_view line) {
  if (line.size() < 2) return std::string();
  std::string ruler;
  int counter = 1;
  bool after_nonblank = false;
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    bool blank = line[k] == ' ';
    if (blank && after_nonblank) counter = 1;
    ruler.push_back(static_cast<char>('0' + counter % 10));
    ++counter;
    after_nonblank = !blank;
  }
  return ruler;
}

std::string base_file_name(std::string_view path) {
  std::size_t p = path.rfind(kPathSeparator);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

}  // namespace pulx
