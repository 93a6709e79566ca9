// The one reader of numbers: every number of a directive, a coordinate
// file or a supplied list is read here.
//
// A plain number is an optional sign ("+" or "-"), digits with at most one
// decimal point (at least one digit), and, where the form allows it, an
// exponent: "e", "E", "d" or "D" with an optional sign and at least one
// digit.  Nothing else is a number: "nan", "inf", hex floats, "1.5.2",
// "3x", "1e" and a sign alone are refused, and so is a value that does not
// fit a 32-bit real (beyond 3.4e38).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pulx {

enum class NumberForm {
  kDecimal,       // directives and coordinate files: no exponent
  kWithExponent,  // lists written by programs in free form ("1.5e2", "1.5d0")
};

// True when the whole word is a plain number of the form; the value is
// then set (as a double, finite and within the 32-bit real range).
bool read_plain_number(std::string_view word, double& value, NumberForm form = NumberForm::kDecimal);

// The words of a free-format line (blanks, tabs and a carriage return
// separate them).
std::vector<std::string> line_words(std::string_view line);

// For a message after a refused line: the first word of `text` that is not
// a plain decimal number, as "\n word N, "w", is not a number" (N counted
// from 1 within `text`); empty when every word is one.
std::string number_fault_note(std::string_view text);

// Numbers of one line of a named file.  A reader makes one per line and
// asks for each field; the first refused field is reported (message box,
// error kind) naming the file, the line and the field, and every later
// call answers false.
class FileLineNumbers {
 public:
  FileLineNumbers(std::string_view what, std::string_view file, int line_number, std::string_view line,
                  NumberForm form = NumberForm::kDecimal);
  // The words of the line.
  const std::vector<std::string>& words() const { return words_; }
  // Field k (1-based word position of the line) as a number within
  // [low, high]; false (reported) when it is missing, not a plain number
  // or out of range.  `name` says what the field holds ("x", "B").
  bool field(int k, std::string_view name, double low, double high, double& value);
  // The same for an optional field: absent gives `absent` and true.
  bool optional_field(int k, std::string_view name, double low, double high, double absent, double& value);
  bool failed() const { return failed_; }
  // Reports a fault of the line that is not one of its numbers.
  void refuse(std::string_view why);

 private:
  std::string what_, file_;
  int line_number_;
  NumberForm form_;
  std::vector<std::string> words_;
  bool failed_ = false;
};

// The text that names a file's line and field, as FileLineNumbers reports
// it (for readers that report more than numbers).
std::string file_line_text(std::string_view what, std::string_view file, int line_number);

}  // namespace pulx
