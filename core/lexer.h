// The free-format lexer of directive cards: keywords, integers and reals
// read from an 80-column card at a moving cursor, tokens packed four
// characters to a 32-bit word (first character in the lowest byte), and
// keywords matched on their first four characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

inline constexpr int kCardLength = 80;

struct CardImg {
  // Separator classes, contiguous: "(", ")", " ", ",", "*", "#".
  std::string separators = "() ,*#";
  std::string digits = "0123456789";
  char plus = '+', minus = '-', point = '.';
  int chars_per_word = 4;
  std::string card_chars = std::string(kCardLength, ' ');  // position p is card_chars[p-1]
  int card_cursor = 1;       // next position to read; -1 or > card_length: exhausted
  int card_token_start = 0;  // first position of the last token read by next_token
  int card_length = kCardLength;
};
extern CardImg cardimg;
void reset_cardimg();

// Loads a card: the line blank-padded (or cut) to 80 characters, cursor 1.
void load_card(std::string_view line);

// Packs four characters into a word (blank-padded).
std::int32_t pack_word(std::string_view four);
std::string unpack_to_text(std::int32_t word);

// The next token up to a blank or comma; text gets its first 16
// characters.  0 when a token was read, -1 when the card holds no more.
int read_keyword(std::vector<std::int32_t>& words, int& length, std::string& text);
// The next token up to one of the separators; 0 or -1 as read_keyword.
int next_token(std::vector<std::int32_t>& words, int& length, std::string_view separators);
// The signed integer at the cursor (0 when there is none); a fraction is
// skipped.
int read_integer_token();
int next_integer_field();
// A real at the cursor: digits with at most one point and an optional
// leading sign.  0 the number ended at a blank or the card's end; 1 the
// first character is not part of a number; -1 a bad character follows.
int token_to_real(float& value);
// count reals: 0 all read; -1 the card ended before a number; 1 a
// malformed number.
int read_real_fields(float* values, int count);
// n reals (the rest 0): 0 all read; 1 the card ended first; -1 malformed.
int read_real_list(float* values, int n);
// Index 1..entries of the first table entry whose n words equal key, or -1.
int match_keyword(int n, const std::int32_t* key, const std::int32_t* table, int entries, int stride);
// Packs n characters into ceil(n/4) words; returns their number.
int pack_card_words(std::string_view chars, int n, std::vector<std::int32_t>& packed);
// Writes the word's four characters at position p (1-based) of `chars`
// and moves p past its leading non-blank ones.
void unpack_word(int& p, std::int32_t word, std::string& chars);
// Appends "(", the digits of k and ")" at position p; nothing for k = 0.
// |k| is at most 99999.
void append_number_words(int& p, int k, std::string& chars);
// Removes every "(" and ")", closing up and blank-filling the end.
void strip_parentheses(std::string& text);

}  // namespace pulx
