// Fixed-field text: the edit descriptors of the listing (Iw, Fw.d, Ew.d,
// Aw, nX and "/") as field builders, and a small run-time interpreter for
// format texts such as "(3I4,2F15.4)" that users give for their files.
//
// A number that does not fit its field is shown as w asterisks.  Decimal
// rounding is to nearest with halves away from zero, as the program's
// listings have always printed them, and a value that prints as zero
// carries no minus sign.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pulx::ff {

// Iw: integer right-justified in w columns.
std::string i(long long value, int w);
// Fw.d: fixed point with d decimals, right-justified in w columns.  The
// leading zero of a number below 1 is dropped when the field is too narrow
// for it.
std::string f(double value, int w, int d);
// Ew.d: 0.ddddE+xx form with d digits, right-justified in w columns.
std::string e(double value, int w, int d);
// Aw: the first w characters of the text; a shorter text is right-justified.
std::string a(std::string_view text, int w);
// nX: n blanks.
std::string x(int n);

// Trims trailing blanks and NULs (the end of a fixed-width text).
std::string_view rtrim(std::string_view text);
// Pads with blanks, or cuts, to exactly n characters.
std::string pad(std::string_view text, std::size_t n);

// One value of a formatted record.
using Value = std::variant<long long, double, std::string>;

// A parsed format text.  Descriptors: Iw, Fw.d, Ew.d, Dw.d, Gw.d (written
// as F or E), Aw and A, nX, Tn, "/", quoted literals, repeat counts and
// nested groups.  When the values outlast the format, output goes on from
// the last top-level group (or the beginning) on a new record, as usual
// for such formats.
class Format {
 public:
  // Throws std::invalid_argument with a message naming the fault.
  explicit Format(std::string_view text);

  // Writes the values; each record is one line of the result.
  std::vector<std::string> write(const std::vector<Value>& values) const;
  // Writes the values and joins the records with newlines.
  std::string write_text(const std::vector<Value>& values) const;

  // What a read met besides the values.  Records are counted from 1, the
  // first record given to this read; columns from 1.
  struct ReadStatus {
    std::string error;      // empty, or why the field could not be read
    int error_record = 0;   // record and first column of that field
    int error_column = 0;
    std::string error_field;
    int records = 0;        // records taken from next_line
    int short_record = 0;   // first record where a field lay wholly past its end
    int long_record = 0;    // first record with text past the last field read
    int long_column = 0;    // the first column of that text
  };

  // Reads up to `count` numeric values from the records given by
  // `next_line` (called whenever the format asks for a new record; it
  // returns false at the end of the input).  Numeric fields are read as a
  // Fortran READ reads them: an all-blank field is 0, a field without a
  // decimal point takes the d of its descriptor as implied decimals, kP
  // divides a value without an exponent by 10**k, BN (the default) drops
  // blanks and BZ makes every blank after the first character a zero.
  // Two deliberate differences: under BN a field holding two numbers
  // separated by blanks or a tab ("179 147") is an error rather than one
  // number, and an I field accepts only a sign and digits.  Returns the
  // number of values read.
  template <class NextLine>
  int read(NextLine&& next_line, std::vector<double>& out, int count, ReadStatus& status) const;
  // The same; `error` gets the text when a field cannot be read.
  template <class NextLine>
  int read(NextLine&& next_line, std::vector<double>& out, int count, std::string& error) const {
    ReadStatus st;
    int n = read(std::forward<NextLine>(next_line), out, count, st);
    error = st.error;
    return n;
  }

  struct Item {
    // 'I','F','E','A','X','T','/','\'' (literal), '(' (group), 'P' (scale
    // factor w), 'B' (blank mode: w 1 BZ, 0 BN)
    char code;
    int repeat = 1;
    int w = 0;
    int d = 0;
    std::string literal;
    std::vector<Item> group;
  };
  const std::vector<Item>& items() const { return items_; }
  // The format text as given (blanks around it cut).
  const std::string& text() const { return text_; }

 private:
  std::vector<Item> items_;
  std::string text_;
  std::size_t reversion_ = 0;  // index of the item where output resumes
};

// Reads one numeric field (blanks dropped) with d implied decimals.
// Returns false when the field holds something that is not a number, or
// two numbers separated by blanks.
bool read_number_field(std::string_view field, int d, double& value);

// One numeric field under the full input rules: `integer` for an I field
// (a sign and digits only), d implied decimals, the scale factor k of kP
// (a value without an exponent is divided by 10**k), `blank_zero` for BZ.
// Tabs count as blanks.
enum class FieldResult { Ok, NotANumber, TwoNumbers, NotAnInteger };
FieldResult read_field(std::string_view field, bool integer, int d, int scale, bool blank_zero,
                       double& value);
// A text for the result ("holds two numbers", ...), empty for Ok.
const char* field_result_text(FieldResult r);

}  // namespace pulx::ff

#include "core/fixed_format_read.inl"
