#include "core/host_services.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace pulx {

namespace fs = std::filesystem;

int is_windows_host() { return 0; }

std::string date_line_at(std::time_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  localtime_r(&when, &t);
  return fmt::format("{} {}{:3d} {:02d}:{:02d}:{:02d} {:4d}\n", days[t.tm_wday % 7],
                     months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     t.tm_year + 1900);
}

std::string date_line() { return date_line_at(std::time(nullptr)); }

std::string time_of_day_text_from(std::string_view d) {
  if (d.size() < 19) return std::string();
  return "At " + std::string(d.substr(11, 8)) + " ";
}

std::string date_text_from(std::string_view d) {
  if (d.size() < 24) return std::string();
  std::string s = std::string(d.substr(0, 10)) + std::string(d.substr(10, 1)) +
                  std::string(d.substr(19, 5)) + " at " + std::string(d.substr(11, 8));
  std::size_t k = s.find_first_not_of(' ');
  return k == std::string::npos ? std::string() : s.substr(k);
}

std::string time_of_day_text() { return time_of_day_text_from(date_line()); }
std::string date_text() { return date_text_from(date_line()); }

std::string current_directory(int& status) {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  std::string s = ec ? std::string() : p.string();
  while (s.size() > 1 && s.back() == kPathSeparator) s.pop_back();
  status = s.empty() ? -1 : 0;
  return s;
}

std::string current_directory() {
  int status = 0;
  return current_directory(status);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string s(folder);
  if (!s.empty() && s.back() != kPathSeparator) s.push_back(kPathSeparator);
  s += name;
  return s;
}

namespace {

std::string executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  return exe.parent_path().string();
}

}  // namespace

std::string program_folder(std::string_view program_path) {
  std::string path(program_path);
  std::error_code ec;
  std::string folder;
  if (path.find(kPathSeparator) != std::string::npos) {
    fs::path p(path);
    if (p.is_relative()) p = fs::current_path(ec) / p;
    folder = p.parent_path().lexically_normal().string();
    while (folder.size() > 1 && folder.back() == kPathSeparator) folder.pop_back();
  }
  std::string exe = executable_folder();
  if (folder.empty()) folder = exe;
  if (!exe.empty() && exe != folder && !fs::is_directory(join_path(folder, "pulxdir"), ec) &&
      fs::is_directory(join_path(exe, "pulxdir"), ec))
    folder = exe;
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = home && *home ? home : current_directory();
  }
  return folder;
}

std::string data_folder_of(std::string_view program_path) {
  return join_path(program_folder(program_path), "pulxdir");
}

}  // namespace pulx
