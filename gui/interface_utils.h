// Small routines of the interface side that keep no state and need no
// display: file and folder queries, the clock, bit flags, and the string
// splitting and filtering of the menu, toolbar, configuration and wizard
// code.  Texts are std::string; a routine that "returns a new text"
// returns it by value.
//
// What job control already has is used from core, not copied here: the
// date line (core/host_services.h `date_line`), the current folder
// (`current_directory`), the program and data folders (`program_folder`,
// `data_folder_of`) and the message wrapping (core/text_wrap.h
// `wrap_text`, `wrap_message_line`: a word longer than the width keeps a
// line of its own, whole, and the caller's text is never written into).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

// 1 when the file can be accessed: mode 'm' read and write, 'r' read,
// 'w' write, any other letter existence.
int file_access_ok(const std::string& path, char mode);
// For the science side: file_access_ok(path, 'm'), also stored in result.
void file_access_service(const std::string& path, int& result);
// 1 when the text is not empty and every character is a letter, a digit
// or one of "+", "-", ".", "_".
int is_valid_file_name(const char* text);
// Changes the current folder: 0, or -1 on failure.
int change_directory(const std::string& path);
// The platform query of the science side: 0 on this host, whose paths
// use "/" (the same answer as core's is_windows_host).
int gui_stub_true();
// The current folder without a trailing "/", its length and status 0, or
// status -1 when it cannot be named.
void current_dir_service(std::string& text, int& length, int& status);
// The local date and time in the 24-character form and a line feed;
// returns its length + 1 (26).
int date_time_text(std::string& text);
// The current time in milliseconds, truncated to 32 bits.
int clock_milliseconds();
// There are no drives on this host: change_drive always fails (-1) and
// current_drive answers -1.
int change_drive(int number);
int current_drive();
// $HOME, else the current folder.
std::string home_folder();
// The part of the path before its last "/"; none when there is no "/".
std::optional<std::string> folder_of_path(const char* path);
// The data folder (program folder + "/pulxdir") followed by "/", and its
// length.
void config_folder_prefix(const std::string& program_path, std::string& text, int& length);
// An interface entry that the science side calls without effect.
void gui_noop();

// Bits: a negative n (or n above 31) leaves the word unchanged.
int bit_set(int word, int n);
int bit_clear(int word, int n);
int bit_test(int word, int n);

// 0-based position of the first c; -1 when absent.
int char_position(std::string_view text, char c);
// The text with every character of `set` removed.
std::string strip_chars(std::string_view text, std::string_view set);
// A copy of the text up to the first occurrence of `part`; the whole text
// when the part does not occur.
std::string cut_at_substring(std::string_view text, std::string_view part);
// Replaces in place every character of the text that occurs in `set` by c.
void replace_chars(std::string& text, std::string_view set, char c);
// Replaces every character by a blank, keeping the length.
void blank_fill(std::string& text);
// The number of entries before the first empty text.
int count_texts(const std::vector<std::string>& list);
// Clears n values, then fills at most n of them from the tokens of the
// line (separated by any of the delimiter characters) read as integers
// (single-precision numbers); a token that does not read gives 0.
void split_ints(std::string_view line, std::string_view delimiters, int n, std::vector<int>& values);
void split_floats(std::string_view line, std::string_view delimiters, int n, std::vector<float>& values);
// Clears n entries, then stores at most n tokens; returns the count stored.
int split_strings(std::string_view line, std::string_view delimiters, int n, std::vector<std::string>& texts);
// 0 when every character is a digit, "-" or "."; -1 otherwise.
int is_decimal_text(std::string_view text);
// 0 when every character is a letter or a digit; -1 otherwise.
int is_alnum_text(std::string_view text);

// The ruler shown above text lines: for a line of length L (its last
// character, the line end, not counted) L - 1 digits counting columns
// 1..9, 0, ..., restarting at 1 in the first blank column after a
// non-blank one.  A line of length 1 or 0 gives an empty ruler.
std::string column_ruler(std::string_view line);

// The part of a path after its last "/", or the path itself.
std::string base_file_name(std::string_view path);

}  // namespace pulx
