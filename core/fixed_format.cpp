#include "core/fixed_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace pulx::ff {
namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 0)), '*'); }

std::string right(std::string s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// |value| to d decimals, halves away from zero.  Binary doubles are rarely
// exact halves; when one is (the text ends in a 5 right after the last kept
// digit), the correctly rounded text (ties to even) is bumped up.
//
// A double m 2^e (m odd) times 10^d is an exact half just when e = -(d + 1):
// m 5^d 2^(e + d) is then an odd number over 2.  Other values are written
// once, correctly rounded, to d decimals; an exact half is written to d + 1
// decimals (which it has exactly) and bumped.
bool exact_half_at(double mag, int d) {
  if (!(mag > 0.0) || !std::isfinite(mag) || d < 0 || d > 1100) return false;
  int e = 0;
  double m = std::frexp(mag, &e);  // mag = m 2^e, 0.5 <= m < 1
  // The mantissa as a 53-bit integer (exact); strip its low zero bits.
  std::uint64_t bits = static_cast<std::uint64_t>(std::ldexp(m, 53));
  int low = e - 53;  // also for a subnormal: frexp's m is exact
  while (bits != 0 && (bits & 1u) == 0) {
    bits >>= 1;
    ++low;
  }
  return low == -(d + 1);
}

std::string to_fixed(double mag, int d) {
  char buffer[512];
  if (d >= 0 && d <= 150) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, mag, std::chars_format::fixed, d);
    if (r.ec == std::errc()) return std::string(buffer, r.ptr);
  }
  return fmt::format("{:.{}f}", mag, d);
}

std::string fixed_digits(double mag, int d) {
  if (!exact_half_at(mag, d)) return to_fixed(mag, d);
  // Exact half: round away from zero by adding one unit in the last place.
  std::string t = to_fixed(mag, d + 1);
  t.pop_back();  // the 5
  if (!t.empty() && t.back() == '.') t.pop_back();
  int k = static_cast<int>(t.size()) - 1;
  for (; k >= 0; --k) {
    if (t[k] == '.') continue;
    if (t[k] == '9') {
      t[k] = '0';
    } else {
      ++t[k];
      break;
    }
  }
  if (k < 0) t.insert(t.begin(), '1');
  return t;
}

bool all_zero_digits(std::string_view s) {
  for (char c : s)
    if (c >= '1' && c <= '9') return false;
  return true;
}

}  // namespace

std::string i(long long value, int w) { return right(fmt::format("{}", value), w); }

std::string f(double value, int w, int d) {
  if (std::isnan(value)) return right("NaN", w);
  if (std::isinf(value)) return right(value < 0 ? "-Inf" : "Inf", w);
  std::string digits = fixed_digits(std::fabs(value), d);
  if (d == 0) digits += '.';  // F w.0 keeps its decimal point
  bool negative = value < 0 && !all_zero_digits(digits);
  std::string s = (negative ? "-" : "") + digits;
  if (static_cast<int>(s.size()) > w && digits.size() > 1 && digits[0] == '0' && digits[1] == '.') {
    // Drop the optional leading zero before giving up.
    s = (negative ? "-" : "") + digits.substr(1);
  }
  return right(s, w);
}

std::string e(double value, int w, int d) {
  if (std::isnan(value)) return right("NaN", w);
  if (std::isinf(value)) return right(value < 0 ? "-Inf" : "Inf", w);
  if (d < 1) return stars(w);
  double mag = std::fabs(value);
  std::string mant(static_cast<std::size_t>(d), '0');
  int exponent = 0;
  if (mag != 0.0) {
    // d significant digits: "1.2345e+02" -> mantissa 0.12345, exponent 3.
    std::string s = fmt::format("{:.{}e}", mag, d - 1);
    std::size_t epos = s.find('e');
    std::string m = s.substr(0, epos);
    m.erase(std::remove(m.begin(), m.end(), '.'), m.end());
    mant = m;
    exponent = std::stoi(s.substr(epos + 1)) + 1;
  }
  bool negative = value < 0 && !all_zero_digits(mant);
  std::string exp_text;
  if (std::abs(exponent) <= 99)
    exp_text = fmt::format("E{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  else if (std::abs(exponent) <= 999)
    exp_text = fmt::format("{}{:03d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  else
    return stars(w);
  std::string body = "0." + mant + exp_text;
  std::string s = (negative ? "-" : "") + body;
  if (static_cast<int>(s.size()) > w) s = (negative ? "-" : "") + body.substr(1);
  return right(s, w);
}

namespace {

// Ew.d under the scale factor kP: k significant digits before the point
// and d - k + 1 after it (0 < k < d + 2), or -k zeros after the point and
// d + k significant digits (-d < k < 0); the exponent is lowered by k.
std::string scaled_e(double value, int w, int d, int k) {
  if (std::isnan(value)) return right("NaN", w);
  if (std::isinf(value)) return right(value < 0 ? "-Inf" : "Inf", w);
  const int digits = k > 0 ? d + 1 : d + k;
  if (k >= d + 2 || k <= -d || digits < 1) return stars(w);
  double mag = std::fabs(value);
  std::string sig(static_cast<std::size_t>(digits), '0');
  int exponent = 0;  // value = 0.sig x 10**exponent
  if (mag != 0.0) {
    std::string s = fmt::format("{:.{}e}", mag, digits - 1);
    std::size_t epos = s.find('e');
    sig = s.substr(0, epos);
    sig.erase(std::remove(sig.begin(), sig.end(), '.'), sig.end());
    exponent = std::stoi(s.substr(epos + 1)) + 1;
  }
  std::string body;
  if (k > 0)
    body = sig.substr(0, static_cast<std::size_t>(k)) + "." + sig.substr(static_cast<std::size_t>(k));
  else
    body = "0." + std::string(static_cast<std::size_t>(-k), '0') + sig;
  const int shown = mag != 0.0 ? exponent - k : 0;
  std::string exp_text;
  if (std::abs(shown) <= 99)
    exp_text = fmt::format("E{}{:02d}", shown < 0 ? '-' : '+', std::abs(shown));
  else if (std::abs(shown) <= 999)
    exp_text = fmt::format("{}{:03d}", shown < 0 ? '-' : '+', std::abs(shown));
  else
    return stars(w);
  bool negative = value < 0 && !all_zero_digits(sig);
  std::string out = (negative ? "-" : "") + body + exp_text;
  if (static_cast<int>(out.size()) > w && k <= 0) out = (negative ? "-" : "") + body.substr(1) + exp_text;
  return right(out, w);
}

}  // namespace

std::string a(std::string_view text, int w) {
  if (w <= 0) return std::string();
  if (static_cast<int>(text.size()) >= w) return std::string(text.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + std::string(text);
}

std::string x(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string_view rtrim(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return text.substr(0, n);
}

std::string pad(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, std::min(n, text.size())));
  s.resize(n, ' ');
  return s;
}

// ---------------------------------------------------------------- parsing

namespace {

struct Parser {
  std::string_view t;
  std::size_t p = 0;

  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("format " + std::string(t) + ": " + why + " at column " +
                                std::to_string(p + 1));
  }
  void skip_blanks() {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
  }
  bool number(int& out) {
    skip_blanks();
    if (p >= t.size() || !std::isdigit(static_cast<unsigned char>(t[p]))) return false;
    long v = 0;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) {
      v = v * 10 + (t[p] - '0');
      if (v > 100000) fail("number too large");
      ++p;
    }
    out = static_cast<int>(v);
    return true;
  }

  std::vector<Format::Item> list(bool top, std::size_t* reversion) {
    std::vector<Format::Item> items;
    for (;;) {
      skip_blanks();
      if (p >= t.size()) {
        if (!top) fail("missing \")\"");
        return items;
      }
      char c = t[p];
      if (c == ',') {
        ++p;
        continue;
      }
      if (c == ')') {
        if (top) fail("unbalanced \")\"");
        ++p;
        return items;
      }
      Format::Item it;
      int rep = 0;
      // A signed number can only be the scale factor of kP.
      int sign = 1;
      if (c == '-' || c == '+') {
        sign = c == '-' ? -1 : 1;
        ++p;
        if (!number(rep)) fail("number missing after the sign");
        skip_blanks();
        if (p >= t.size() || std::toupper(static_cast<unsigned char>(t[p])) != 'P')
          fail("a signed number must be a scale factor (kP)");
      }
      bool has_rep = sign < 0 || c == '+' || number(rep);
      skip_blanks();
      if (p >= t.size()) fail("descriptor missing");
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[p])));
      if (c == 'P') {
        // kP: the scale factor of the F, E, D and G fields that follow.
        if (!has_rep) fail("P needs its scale factor (kP)");
        ++p;
        it.code = 'P';
        it.w = sign * rep;
        items.push_back(std::move(it));
        continue;
      }
      if (c == 'B') {
        // BN: blanks in numeric input fields are dropped (the default);
        // BZ: they are zeros.
        ++p;
        char m = p < t.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(t[p]))) : ' ';
        if (has_rep || (m != 'N' && m != 'Z')) fail("B must be BN or BZ");
        ++p;
        it.code = 'B';
        it.w = m == 'Z' ? 1 : 0;
        items.push_back(std::move(it));
        continue;
      }
      if (c == 'X' && has_rep) {
        ++p;
        it.code = 'X';
        it.w = rep;
      } else if (c == '/') {
        ++p;
        it.code = '/';
        it.repeat = has_rep ? rep : 1;
      } else if (c == '(') {
        ++p;
        it.code = '(';
        it.repeat = has_rep ? rep : 1;
        if (top && reversion) *reversion = items.size();
        it.group = list(false, nullptr);
      } else if (c == '\'' || c == '"') {
        char q = t[p++];
        it.code = '\'';
        for (;;) {
          if (p >= t.size()) fail("unterminated literal");
          if (t[p] == q) {
            if (p + 1 < t.size() && t[p + 1] == q) {
              it.literal.push_back(q);
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          it.literal.push_back(t[p++]);
        }
      } else if (c == 'X') {
        ++p;
        it.code = 'X';
        it.w = 1;
      } else if (c == 'T') {
        ++p;
        it.code = 'T';
        if (!number(it.w)) fail("T needs a column");
      } else if (c == 'I' || c == 'F' || c == 'E' || c == 'D' || c == 'G' || c == 'A') {
        ++p;
        it.code = (c == 'D' || c == 'G') ? (c == 'D' ? 'E' : 'F') : c;
        it.repeat = has_rep ? rep : 1;
        if (!number(it.w)) {
          if (c != 'A') fail(std::string("width missing after ") + c);
          it.w = 0;  // A without width: the whole text
        }
        skip_blanks();
        if (p < t.size() && t[p] == '.') {
          ++p;
          if (!number(it.d)) fail("decimals missing");
        } else if (c == 'F' || c == 'E' || c == 'D') {
          fail(std::string("decimals missing after ") + c);
        }
        if (c == 'I' && it.w == 0) fail("zero width");
      } else if (c == 'S' && !has_rep) {
        // S, SP, SS: the sign of positive output values; input is the same
        // under all three, and output keeps its plain form.
        ++p;
        if (p < t.size() && (std::toupper(static_cast<unsigned char>(t[p])) == 'P' ||
                             std::toupper(static_cast<unsigned char>(t[p])) == 'S'))
          ++p;
        continue;
      } else {
        fail(std::string("unknown descriptor \"") + t[p] + "\"");
      }
      if (it.repeat < 1) fail("zero repeat count");
      items.push_back(std::move(it));
    }
  }
};

}  // namespace

Format::Format(std::string_view text) {
  std::string_view s = rtrim(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.size() < 2 || s.front() != '(' || s.back() != ')')
    throw std::invalid_argument("format " + std::string(text) + ": must be enclosed in parentheses");
  Parser parser{s.substr(1, s.size() - 2)};
  items_ = parser.list(true, &reversion_);
  text_ = std::string(s);
}

std::vector<std::string> Format::write(const std::vector<Value>& values) const {
  std::vector<std::string> records(1);
  std::size_t next = 0;
  bool consumed = false;
  int scale = 0;  // kP in force

  auto put = [&](const Item& it) {
    std::string& rec = records.back();
    const Value& v = values[next++];
    consumed = true;
    double dv = 0.0;
    long long iv = 0;
    // A real given to an I field is truncated when it fits a 64-bit
    // integer; NaN and values out of that range print as asterisks, as a
    // Fortran field does when the value does not fit.
    bool fits = true;
    if (auto p = std::get_if<long long>(&v)) {
      iv = *p;
      dv = static_cast<double>(*p);
    } else if (auto q = std::get_if<double>(&v)) {
      dv = *q;
      fits = std::isfinite(dv) && dv > -9.2e18 && dv < 9.2e18;
      iv = fits ? static_cast<long long>(dv) : 0;
    }
    const bool text = std::holds_alternative<std::string>(v);
    switch (it.code) {
      case 'I':
        rec += text || !fits ? stars(it.w) : i(iv, it.w);
        break;
      case 'F':
        // kP multiplies an F output value by 10**k.
        rec += text ? stars(it.w) : f(scale == 0 ? dv : dv * std::pow(10.0, scale), it.w, it.d);
        break;
      case 'E':
        rec += text ? stars(it.w) : scale == 0 ? e(dv, it.w, it.d) : scaled_e(dv, it.w, it.d, scale);
        break;
      case 'A': {
        const std::string* sp = std::get_if<std::string>(&v);
        std::string s = sp ? *sp : std::string();
        rec += it.w == 0 ? s : a(s, it.w);
        break;
      }
    }
  };

  // Returns false when the values ran out at a data descriptor.
  auto walk = [&](auto&& self, const std::vector<Item>& items, std::size_t start) -> bool {
    for (std::size_t k = start; k < items.size(); ++k) {
      const Item& it = items[k];
      for (int r = 0; r < it.repeat; ++r) {
        switch (it.code) {
          case '(':
            if (!self(self, it.group, 0)) return false;
            break;
          case '/':
            records.emplace_back();
            break;
          case 'X':
            records.back() += x(it.w);
            break;
          case 'T': {
            std::string& rec = records.back();
            std::size_t col = it.w > 0 ? static_cast<std::size_t>(it.w - 1) : 0;
            if (rec.size() < col) rec.resize(col, ' ');
            else rec.resize(col);
            break;
          }
          case '\'':
            records.back() += it.literal;
            break;
          case 'P':
            scale = it.w;
            break;
          case 'B':
            break;  // blank mode: input only
          default:
            if (next >= values.size()) return false;
            put(it);
        }
      }
    }
    return true;
  };

  std::size_t start = 0;
  for (;;) {
    consumed = false;
    if (!walk(walk, items_, start)) break;
    if (next >= values.size() || !consumed) break;
    records.emplace_back();
    start = reversion_;
  }
  return records;
}

std::string Format::write_text(const std::vector<Value>& values) const {
  std::string out;
  auto recs = write(values);
  for (std::size_t k = 0; k < recs.size(); ++k) {
    if (k) out += '\n';
    out += recs[k];
  }
  return out;
}

const char* field_result_text(FieldResult r) {
  switch (r) {
    case FieldResult::Ok:
      return "";
    case FieldResult::NotANumber:
      return "holds no number";
    case FieldResult::TwoNumbers:
      return "holds two numbers separated by blanks or a tab";
    case FieldResult::NotAnInteger:
      return "is not an integer";
  }
  return "";
}

FieldResult read_field(std::string_view field, bool integer, int d, int scale, bool blank_zero,
                       double& value) {
  value = 0.0;
  std::string raw(field);
  for (char& c : raw)
    if (c == '\t' || c == '\r' || c == '\0') c = ' ';
  const std::size_t b = raw.find_first_not_of(' ');
  if (b == std::string::npos) return FieldResult::Ok;  // all blank: 0
  std::string s;
  if (blank_zero) {
    // BZ: blanks after the leading ones are zeros ("  12    " is 120000).
    s = raw.substr(b);
    std::replace(s.begin(), s.end(), ' ', '0');
  } else {
    // BN: blanks are dropped, but not when they separate two numbers.
    const std::size_t e = raw.find_last_not_of(' ');
    auto numeric = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    for (std::size_t k = b; k <= e; ++k) {
      if (raw[k] != ' ') {
        s.push_back(raw[k]);
        continue;
      }
      std::size_t after = raw.find_first_not_of(' ', k);
      char left = raw[k - 1], right_c = raw[after];
      if (numeric(left) && (numeric(right_c) || right_c == '+' || right_c == '-'))
        return FieldResult::TwoNumbers;
      k = after - 1;
    }
  }

  std::size_t p = 0;
  bool neg = false;
  if (s[p] == '+' || s[p] == '-') neg = s[p++] == '-';
  if (integer) {
    if (p >= s.size() || s.size() - p > 18) return FieldResult::NotAnInteger;
    long long v = 0;
    for (; p < s.size(); ++p) {
      if (!std::isdigit(static_cast<unsigned char>(s[p]))) return FieldResult::NotAnInteger;
      v = v * 10 + (s[p] - '0');
    }
    value = static_cast<double>(neg ? -v : v);
    return FieldResult::Ok;
  }

  // Mantissa digits, then an exponent with a letter (E, D, Q) or with its
  // sign alone ("1.5-3" is 1.5e-3).
  std::string digits;
  bool point = false;
  int frac = 0;
  for (; p < s.size(); ++p) {
    char c = s[p];
    if (c == '.') {
      if (point) return FieldResult::NotANumber;
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
      if (point) ++frac;
    } else {
      break;
    }
  }
  if (digits.empty()) return FieldResult::NotANumber;
  bool has_exponent = false;
  long exponent = 0;
  if (p < s.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
    if (c == 'E' || c == 'D' || c == 'Q') ++p;
    else if (c != '+' && c != '-') return FieldResult::NotANumber;
    bool eneg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) eneg = s[p++] == '-';
    if (p >= s.size()) return FieldResult::NotANumber;
    for (; p < s.size(); ++p) {
      if (!std::isdigit(static_cast<unsigned char>(s[p]))) return FieldResult::NotANumber;
      exponent = exponent * 10 + (s[p] - '0');
      if (exponent > 400) return FieldResult::NotANumber;
    }
    if (eneg) exponent = -exponent;
    has_exponent = true;
  }
  // The decimal value digits x 10**power, rounded once by strtod.
  long power = point ? -frac : -d;
  if (has_exponent) power += exponent;
  else power -= scale;  // kP scales only a value without an exponent
  std::string text = digits + "e" + std::to_string(power);
  value = std::strtod(text.c_str(), nullptr);
  if (neg) value = -value;
  return std::isfinite(value) ? FieldResult::Ok : FieldResult::NotANumber;
}

bool read_number_field(std::string_view field, int d, double& value) {
  return read_field(field, false, d, 0, false, value) == FieldResult::Ok;
}

}  // namespace pulx::ff
