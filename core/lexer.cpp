#include "core/lexer.h"

#include <cmath>

#include "core/text_utils.h"

#include <algorithm>
#include <cstdlib>

namespace pulx {

CardImg cardimg;
void reset_cardimg() { cardimg = CardImg{}; }

namespace {

bool exhausted() { return cardimg.card_cursor < 1 || cardimg.card_cursor > cardimg.card_length; }
char at(int p) { return cardimg.card_chars[static_cast<std::size_t>(p - 1)]; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips characters of `set`; false when the card is exhausted.
bool skip(std::string_view set) {
  while (!exhausted() && set.find(at(cardimg.card_cursor)) != std::string_view::npos)
    ++cardimg.card_cursor;
  return !exhausted();
}

void set_classes() {
  CardImg fresh;
  cardimg.separators = fresh.separators;
  cardimg.digits = fresh.digits;
  cardimg.plus = '+';
  cardimg.minus = '-';
  cardimg.point = '.';
  cardimg.chars_per_word = 4;
}

}  // namespace

void load_card(std::string_view line) {
  std::string s(line.substr(0, std::min<std::size_t>(line.size(), kCardLength)));
  s.resize(kCardLength, ' ');
  cardimg.card_chars = s;
  cardimg.card_length = kCardLength;
  cardimg.card_cursor = 1;
}

std::int32_t pack_word(std::string_view four) {
  std::uint32_t w = 0;
  for (int k = 3; k >= 0; --k) {
    char c = static_cast<std::size_t>(k) < four.size() ? four[static_cast<std::size_t>(k)] : ' ';
    w = (w << 8) | static_cast<unsigned char>(c);
  }
  return static_cast<std::int32_t>(w);
}

std::string unpack_to_text(std::int32_t word) {
  std::string s(4, ' ');
  std::uint32_t w = static_cast<std::uint32_t>(word);
  for (int k = 0; k < 4; ++k) s[static_cast<std::size_t>(k)] = static_cast<char>((w >> (8 * k)) & 0xff);
  return s;
}

int pack_card_words(std::string_view chars, int n, std::vector<std::int32_t>& packed) {
  n = std::clamp(n, 0, static_cast<int>(chars.size()));
  packed.clear();
  for (int k = 0; k < n; k += 4)
    packed.push_back(pack_word(chars.substr(static_cast<std::size_t>(k),
                                            static_cast<std::size_t>(std::min(4, n - k)))));
  return static_cast<int>(packed.size());
}

int next_token(std::vector<std::int32_t>& words, int& length, std::string_view separators) {
  if (exhausted()) return -1;
  int save = cardimg.card_cursor;
  if (!skip(separators)) {
    cardimg.card_cursor = save;
    return -1;
  }
  int start = cardimg.card_cursor;
  int p = start;
  while (p <= cardimg.card_length && separators.find(at(p)) == std::string_view::npos) ++p;
  cardimg.card_token_start = start;
  cardimg.card_cursor = p;
  length = p - start;
  pack_card_words(std::string_view(cardimg.card_chars).substr(static_cast<std::size_t>(start - 1)),
                  length, words);
  return 0;
}

int read_keyword(std::vector<std::int32_t>& words, int& length, std::string& text) {
  set_classes();
  int rc = next_token(words, length, " ,");
  if (rc != 0) return rc;
  text.assign(16, ' ');
  std::size_t nw = std::min<std::size_t>(words.size(), 4);
  for (std::size_t k = 0; k < nw; ++k) text.replace(4 * k, 4, unpack_to_text(words[k]));
  return 0;
}

int read_integer_token() {
  if (!skip("() ,")) {
    cardimg.card_cursor = -1;
    return 0;
  }
  int sign = 1;
  char c = at(cardimg.card_cursor);
  if (c == '+' || c == '-') {
    if (c == '-') sign = -1;
    ++cardimg.card_cursor;
    if (exhausted()) return 0;
  }
  long long value = 0;
  const int first_digit = cardimg.card_cursor;
  while (!exhausted()) {
    c = at(cardimg.card_cursor);
    if (is_digit(c)) {
      value = 10 * value + (c - '0');
      if (value > 2147483648LL) value = 2147483648LL + 1;
      ++cardimg.card_cursor;
    } else if (c == '.') {
      ++cardimg.card_cursor;
      while (!exhausted() && is_digit(at(cardimg.card_cursor))) ++cardimg.card_cursor;
      break;
    } else {
      break;
    }
  }
  if (value > 2147483647LL + (sign < 0 ? 1 : 0)) {
    // Too large for 32 bits: refused, never cut to another number; the
    // rest of the card is not read.
    int end = first_digit;
    while (end <= cardimg.card_length && is_digit(at(end))) ++end;
    refuse_large_integer(std::string_view(cardimg.card_chars).substr(static_cast<std::size_t>(first_digit - 1),
                                                                      static_cast<std::size_t>(end - first_digit)));
    cardimg.card_cursor = -1;
    return 0;
  }
  return static_cast<int>(sign * value);
}

int next_integer_field() { return read_integer_token(); }

int token_to_real(float& value) {
  float v = 0.0f, m = 10.0f, w = 1.0f, s = 1.0f, sign = 1.0f;
  bool fraction = false, first = true;
  int status = 0;
  while (!exhausted()) {
    char c = at(cardimg.card_cursor);
    if (first && (c == '+' || c == '-')) {
      if (c == '-') sign = -1.0f;
    } else if (is_digit(c)) {
      v = m * v + w * static_cast<float>(c - '0');
      w *= s;
    } else if (c == ' ') {
      break;
    } else if (c == '.') {
      if (fraction) {
        status = -1;
        break;
      }
      fraction = true;
      m = 1.0f;
      w = 0.1f;
      s = 0.1f;
    } else {
      status = first ? 1 : -1;
      break;
    }
    first = false;
    ++cardimg.card_cursor;
  }
  value = v * sign;
  // Digits beyond the range of a 32-bit real make no number.
  if (status == 0 && !std::isfinite(value)) status = -1;
  return status;
}

int read_real_fields(float* values, int count) {
  for (int k = 0; k < count; ++k) {
    if (!skip(" ,")) return -1;
    int st = token_to_real(values[k]);
    if (st != 0) {
      while (!exhausted() && at(cardimg.card_cursor) != ' ' && at(cardimg.card_cursor) != ',')
        ++cardimg.card_cursor;
      if (exhausted()) cardimg.card_cursor = -1;
      return 1;
    }
  }
  return 0;
}

int read_real_list(float* values, int n) {
  std::fill(values, values + std::max(n, 0), 0.0f);
  for (int k = 0; k < n; ++k) {
    if (!skip(" ,")) return 1;
    if (read_real_fields(values + k, 1) != 0) return -1;
  }
  return 0;
}

int match_keyword(int n, const std::int32_t* key, const std::int32_t* table, int entries, int stride) {
  if (entries < 1) return -1;
  for (int i = 1; i <= entries; ++i) {
    const std::int32_t* e = table + static_cast<std::ptrdiff_t>(i - 1) * stride;
    if (std::equal(key, key + n, e)) return i;
  }
  return -1;
}

void unpack_word(int& p, std::int32_t word, std::string& chars) {
  std::string four = unpack_to_text(word);
  if (chars.size() < static_cast<std::size_t>(p + 3)) chars.resize(static_cast<std::size_t>(p + 3), ' ');
  chars.replace(static_cast<std::size_t>(p - 1), 4, four);
  for (char c : four) {
    if (c == ' ') break;
    ++p;
  }
}

void append_number_words(int& p, int k, std::string& chars) {
  if (k == 0) return;
  std::string digits = std::to_string(std::min(std::abs(k), 99999));
  std::string s = "(" + std::string(k < 0 ? "-" : "") + digits + ")";
  if (chars.size() < static_cast<std::size_t>(p - 1) + s.size())
    chars.resize(static_cast<std::size_t>(p - 1) + s.size(), ' ');
  chars.replace(static_cast<std::size_t>(p - 1), s.size(), s);
  p += static_cast<int>(s.size());
}

void strip_parentheses(std::string& text) {
  std::size_t n = text.size();
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '(' || c == ')'; }),
             text.end());
  text.resize(n, ' ');
}

}  // namespace pulx
