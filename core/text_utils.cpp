/*
 * Provides the edits on blank-padded text and turns free-format input into numbers. The in-place
 * shifting and cleaning routines keep a string's size and leave blanks behind the content, so they
 * can be chained without tracking lengths. parse_number_list is built on them: each round
 * cut_first_word takes the word at the front and moves the rest up for the next round. Its words
 * are checked strictly, while parse_real converts a text without checking it. An integer too large
 * for 32 bits also marks the run as failed through runstate.
 */
#include "core/text_utils.h"

#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/run_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pulx {

int trimmed_length(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return static_cast<int>(n);
}

std::string_view trimmed(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(trimmed_length(text)));
}

// A plain ASCII test, so the locale has no influence. An n beyond the text is clamped to its size,
// and a zero or negative n changes nothing.
void to_upper_case(std::string& text, int n) {
  int m = std::min<int>(n, static_cast<int>(text.size()));
  for (int k = 0; k < m; ++k)
    if (text[k] >= 'a' && text[k] <= 'z') text[k] = static_cast<char>(text[k] - 'a' + 'A');
}

void to_lower_case(std::string& text, int n) {
  int m = std::min<int>(n, static_cast<int>(text.size()));
  for (int k = 0; k < m; ++k)
    if (text[k] >= 'A' && text[k] <= 'Z') text[k] = static_cast<char>(text[k] - 'A' + 'a');
}

std::string lower_case(std::string_view text) {
  std::string s(text);
  to_lower_case(s, static_cast<int>(s.size()));
  return s;
}

void drop_carriage_return(std::string& text) {
  int n = trimmed_length(text);
  if (n > 0 && text[n - 1] == '\r') text[n - 1] = ' ';
}

void left_adjust_text(std::string& text) {
  std::size_t k = text.find_first_not_of(' ');
  if (k == std::string::npos || k == 0) return;
  std::size_t n = text.size();
  // The k characters erased in front come back as blanks at the end: "  ab" becomes "ab  ".
  text.erase(0, k);
  text.resize(n, ' ');
}

int clean_left_adjust(std::string& text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = ' ';
  }
  left_adjust_text(text);
  int n = trimmed_length(text);
  return n == 0 ? -1 : n;
}

void cut_first_word(std::string& line, int& rest_length, std::string& word, int& word_length) {
  word.assign(std::max<std::size_t>(word.size(), 80), ' ');
  std::size_t k = line.find(' ');
  std::size_t len = k == std::string::npos ? line.size() : k;
  len = std::min<std::size_t>(len, 80);
  word.replace(0, len, line.substr(0, len));
  // Blanking the word instead of erasing it keeps the line's size; clean_left_adjust then brings
  // the next word to position 0, where the following call expects it. The tail of a word over 80
  // characters becomes the next word.
  std::fill(line.begin(), line.begin() + static_cast<long>(len), ' ');
  word_length = static_cast<int>(len);
  rest_length = clean_left_adjust(line);
}

void refuse_large_integer(std::string_view digits) {
  report_error(" The number " + std::string(digits) +
               " is too large for a 32-bit integer: the directive is refused");
  runstate.job_failed = 1;
}

void parse_number_list(std::string_view line, std::array<float, kMaxListNumbers>& reals,
                       std::array<int, kMaxListNumbers>& integers, int& count, int& want_status) {
  const int want = want_status;
  std::string work(line.substr(0, std::min<std::size_t>(line.size(), 80)));
  // The cut stops only at a blank, so without this a one-number line with a CR LF end would yield
  // the word "5\r".
  drop_carriage_return(work);
  work.resize(80, ' ');
  // A leading blank would read as an empty first word: start at the text.
  left_adjust_text(work);
  count = 0;
  // integers is not cleared: its entries from count upward keep the caller's values.
  reals.fill(0.0f);
  for (;;) {
    std::string word;
    int rest = 0, wl = 0;
    cut_first_word(work, rest, word, wl);
    // A blank line ends here in the first round, with count 0 and want_status as passed in.
    if (wl <= 0) return;
    std::string_view w(word.data(), static_cast<std::size_t>(wl));
    // The word must be one plain decimal number: an optional sign, digits
    // and at most one point ("5.3.98", "nan", "1e5", "3x" are bad words),
    // within the range of a 32-bit real.
    double checked = 0.0;
    bool bad = !read_plain_number(w, checked, NumberForm::kDecimal), too_large = false;
    int sign = 1;
    std::size_t first = 0;
    if (!bad && (w[0] == '-' || w[0] == '+')) {
      sign = w[0] == '-' ? -1 : 1;
      first = 1;
    }
    std::size_t p = w.find('.');
    if (p == std::string_view::npos) p = w.size();
    // e is the power of ten of the digit at `first`.
    int e = static_cast<int>(p) - static_cast<int>(first) - 1;
    double real = 0.0;
    long long integer = 0;
    for (std::size_t k = first; k < w.size() && !bad; ++k) {
      char c = w[k];
      if (c == '.') continue;
      int d = c - '0';
      real += d * std::pow(10.0, e);
      --e;
      if (k < p) {
        integer = integer * 10 + d;
        // The limit is one above the largest int because -2147483648 is valid; the sign is
        // considered after the loop. Holding integer at the limit keeps a long digit string from
        // overflowing the long long.
        if (integer > 2147483648LL) {
          too_large = true;
          integer = 2147483648LL;
        }
      }
    }
    if (!bad && (too_large || (sign > 0 && integer > 2147483647LL))) {
      if (p == w.size()) {
        // An integer is refused, never cut to another number.
        refuse_large_integer(w);
        bad = true;
      } else {
        integer = 2147483647LL;  // the integer part of a large real
      }
    }
    if (bad) {
      want_status = -1;
      return;
    }
    if (count >= kMaxListNumbers) {
      // No room for more numbers: report the line as ended here.
      want_status = 1;
      return;
    }
    reals[count] = static_cast<float>(sign * real);
    integers[count] = static_cast<int>(sign * integer);
    ++count;
    // Tested before want, so a last wanted number that also ends the line gives 1. With want 2, "3
    // 4" returns 1, while "3 4 x" leaves want_status at 2 and x is not examined.
    if (rest < 0) {
      want_status = 1;
      return;
    }
    if (want > 0 && count >= want) return;
  }
}

// The argument loses its sign: after "-2.5" the text reads "2.5", so a second call on it would
// give +2.5.
float parse_real(std::string& text) {
  clean_left_adjust(text);
  double sign = 1.0;
  if (!text.empty() && text[0] == '-') {
    text[0] = ' ';
    left_adjust_text(text);
    sign = -1.0;
  }
  int n = trimmed_length(text);
  if (n == 0) return 0.0f;
  double value = 0.0, w = 1.0;
  bool frac = false;
  for (int k = 0; k < n; ++k) {
    char c = text[k];
    if (c == '.') {
      frac = true;
      continue;
    }
    if (c < '0' || c > '9') continue;  // not checked: only digits count
    int d = c - '0';
    if (!frac) {
      value = 10.0 * value + d;
    } else {
      // w is the weight of the current decimal place: for "3.25" it is 0.1, then 0.01, giving 3 +
      // 0.2 + 0.05.
      w /= 10.0;
      value += d * w;
    }
  }
  return static_cast<float>(sign * value);
}

std::string fixed_text(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, std::min(n, text.size())));
  s.resize(n, ' ');
  return s;
}

}  // namespace pulx
