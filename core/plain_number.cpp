/*
 * Turns the words of free-format text into checked doubles and phrases the refusal when one fails.
 * read_plain_number checks the spelling itself, so strtod only sees text that was already
 * accepted. FileLineNumbers splits its line once, at construction, and field then picks words by
 * position. The first refusal sets failed_, after which field and optional_field answer false
 * without a second report. An output value is written only when the call succeeds.
 */
#include "core/plain_number.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/message_box.h"

namespace pulx {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A bound or a value as a short text ("10", "-0.5", "1e+30").
std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

bool read_plain_number(std::string_view word, double& value, NumberForm form) {
  std::size_t k = 0;
  const std::size_t n = word.size();
  if (k < n && (word[k] == '+' || word[k] == '-')) ++k;
  // Points are counted apart from digits, so "5." and ".5" pass while "." and "-." are refused
  // below.
  int digits = 0, points = 0;
  for (; k < n; ++k) {
    if (digit(word[k])) {
      ++digits;
    } else if (word[k] == '.') {
      if (++points > 1) return false;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  // A copy is needed because strtod wants a terminated string and does not know the exponent
  // letter "d": "1.5d2" is rebuilt as "1.5e2" and gives 150.
  std::string text(word.substr(0, k));
  if (k < n) {
    const char e = word[k];
    if (form != NumberForm::kWithExponent || (e != 'e' && e != 'E' && e != 'd' && e != 'D')) return false;
    text += 'e';
    ++k;
    if (k < n && (word[k] == '+' || word[k] == '-')) text += word[k++];
    int exponent_digits = 0;
    for (; k < n && digit(word[k]); ++k, ++exponent_digits) text += word[k];
    if (exponent_digits == 0 || k < n) return false;
  }
  const double v = std::strtod(text.c_str(), nullptr);
  // With an exponent, "1e999" comes back from strtod as infinity and "1e39" as a finite double too
  // large for a float; both are refused.
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
  value = v;
  return true;
}

std::vector<std::string> line_words(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\0') {
      // A run of separators ends one word only, so word numbers count words, not columns.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string number_fault_note(std::string_view text) {
  const std::vector<std::string> words = line_words(text);
  for (std::size_t k = 0; k < words.size(); ++k) {
    double v = 0.0;
    // The default form applies here, so "1e5" is named as a fault even though a list read with
    // exponents would accept it.
    if (!read_plain_number(words[k], v))
      return "\n word " + std::to_string(k + 1) + ", \"" + words[k] + "\", is not a number";
  }
  return {};
}

std::string file_line_text(std::string_view what, std::string_view file, int line_number) {
  return " The " + std::string(what) + " " + std::string(file) + ", line " + std::to_string(line_number);
}

FileLineNumbers::FileLineNumbers(std::string_view what, std::string_view file, int line_number, std::string_view line,
                                 NumberForm form)
    : what_(what), file_(file), line_number_(line_number), form_(form), words_(line_words(line)) {}

void FileLineNumbers::refuse(std::string_view why) {
  if (failed_) return;
  failed_ = true;
  report_error(file_line_text(what_, file_, line_number_) + std::string(why));
}

bool FileLineNumbers::field(int k, std::string_view name, double low, double high, double& value) {
  if (failed_) return false;
  const std::string label = ", field " + std::to_string(k) + " (" + std::string(name) + ")";
  if (k < 1 || k > static_cast<int>(words_.size())) {
    refuse(label + ": the number is missing");
    return false;
  }
  const std::string& w = words_[static_cast<std::size_t>(k - 1)];
  double v = 0.0;
  if (!read_plain_number(w, v, form_)) {
    refuse(label + ": \"" + w + "\" is not a plain decimal number");
    return false;
  }
  // Both bounds are themselves allowed values.
  if (v < low || v > high) {
    refuse(label + ": " + w + " lies outside " + short_number(low) + " .. " + short_number(high));
    return false;
  }
  value = v;
  return true;
}

bool FileLineNumbers::optional_field(int k, std::string_view name, double low, double high, double absent,
                                     double& value) {
  if (failed_) return false;
  // Only a position past the last word counts as absent; a word that is present but malformed is
  // still refused by field.
  if (k > static_cast<int>(words_.size())) {
    value = absent;
    return true;
  }
  return field(k, name, low, high, value);
}

}  // namespace pulx
