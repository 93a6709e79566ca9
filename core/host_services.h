// Facts about the host that the science side needs, with or without a
// display: date and time texts for the banners, the current folder, the
// program's folder and its data folder "pulxdir", and the path separator.
//
// The host is Linux: "/" separates path parts and the host flag says
// "not Windows".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace pulx {

inline constexpr char kPathSeparator = '/';

// 0: the host does not separate folders with a backslash.
int is_windows_host();

// The local date and time as 24 characters ("Wed Jan  5 10:22:33 2025":
// weekday, month, the day right-aligned in 3 characters, hh:mm:ss, year),
// followed by a line feed: 25 characters.  English names, whatever the
// locale.
std::string date_line();
std::string date_line_at(std::time_t when);
// "At hh:mm:ss " (12 characters).
std::string time_of_day_text();
std::string time_of_day_text_from(std::string_view date_line);
// "Wed Jan  5  2025 at 10:22:33" (28 characters).
std::string date_text();
std::string date_text_from(std::string_view date_line);

// The current folder without a trailing separator; status 0, or -1 when
// it cannot be named.
std::string current_directory(int& status);
std::string current_directory();

// The folder of the program's path made absolute against the current
// folder.  A bare name (found through PATH) is located through the
// running executable.  When <folder>/pulxdir does not exist but exists
// next to the resolved executable (the program was reached through a
// link), that folder is taken.
std::string program_folder(std::string_view program_path);
// The data folder: program folder + "/pulxdir".
std::string data_folder_of(std::string_view program_path);

// Joins two path parts with the separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace pulx
