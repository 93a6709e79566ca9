// Fixed-width text operations of the science side.
//
// Texts are blank-padded strings whose declared length is their size();
// a text's content ends at its last character that is neither blank nor
// NUL.  Routines that shorten a text fill the rest with blanks, so the
// size never changes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pulx {

// Position (1-based) of the last character that is neither blank nor NUL;
// 0 for an empty or blank text.
int trimmed_length(std::string_view text);
// The text up to trimmed_length.
std::string_view trimmed(std::string_view text);

// Only the 52 letters a-z, A-Z change case; the first n characters.
void to_upper_case(std::string& text, int n);
void to_lower_case(std::string& text, int n);
// Whole-text conveniences returning a copy.
std::string lower_case(std::string_view text);

// A carriage return as the last non-blank character becomes a blank.
void drop_carriage_return(std::string& text);
// Characters below code 32 or above 126 become blanks; the text is
// shifted left over its leading blanks.  Returns the trimmed length, or
// -1 when the text is blank.
int clean_left_adjust(std::string& text);
// Shifts the text left over its leading blanks.
void left_adjust_text(std::string& text);

// Cuts the first word (up to the first blank, at most 80 characters) off
// the line: the word is copied to `word` and blanked in the line, then the
// rest is cleaned and left-adjusted.  rest_length is the rest's trimmed
// length or -1 when nothing is left.
void cut_first_word(std::string& line, int& rest_length, std::string& word, int& word_length);

// Reads up to `want` numbers (all when want <= 0) from a free-format line
// of blank-separated words into reals and integers (the integer part).
// A number is a plain decimal number (core/plain_number.h): an optional
// leading "+" or "-", digits and at most one decimal point, within the
// range of a 32-bit real; any other word ("1.5.2", "nan", "1e5", a sign
// alone, doubled or after the digits) is a bad character.
// want_status is in/out: on return -1 a word held a bad character, 1 the
// line ended, or unchanged when `want` numbers were read and text follows.
// At most 40 numbers are stored.
inline constexpr int kMaxListNumbers = 40;
// Reports an integer that does not fit in 32 bits (the directive is
// refused; the run ends in error).
void refuse_large_integer(std::string_view digits);
void parse_number_list(std::string_view line, std::array<float, kMaxListNumbers>& reals,
                       std::array<int, kMaxListNumbers>& integers, int& count, int& want_status);

// The value of a number text: an optional leading minus, digits and one
// decimal point.  The text is left cleaned and left-adjusted, without its
// minus sign.
float parse_real(std::string& text);

// Blank-pads or cuts to n characters.
std::string fixed_text(std::string_view text, std::size_t n);

}  // namespace pulx
