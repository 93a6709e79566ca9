// Input of the %data stage: opening the pattern or reflection input on its
// unit, reading records (as text, or decoded with a run-time FORMAT), and
// the stage's read-error messages.
//
// The input unit is `datasets.input_unit`: the reflection-input unit for a
// named file, the job-file unit when nothing was named, and minus the
// job-file unit when the records follow in the job file itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/fixed_format.h"

namespace pulx {

inline constexpr int kJobFileUnit = 5;
inline constexpr int kReflectionUnit = 34;
// I/O status of a field that holds no number, and of a FORMAT text that
// cannot be interpreted.
inline constexpr int kFieldError = 5010;
inline constexpr int kFormatError = 5006;

// Records that follow the job in the job file (read by a reflection job
// whose "ref2" names "following"): the lines after the command that ends
// the job (%end or %continue), which the card reader does not read.
extern std::vector<std::string> job_file_records;
// Fills job_file_records from the job file; false when it cannot be read.
bool load_job_file_records(const std::string& job_file);

// Opens the input: a unit that is neither negative nor the job-file unit
// is opened on `name` (sequential, formatted, old); the job-file unit
// itself means nothing was supplied (`missing_text` is reported); a
// negative unit reads the records that follow in the job file.  Returns 0
// and the unit to read, or -1 with `status` -1 after the message.
int open_data_input(const std::string& name, std::string_view missing_text, int& unit, int& status);

// Longest record the readers take: a longer one is refused with a message
// naming the file (a file without line ends would otherwise be read whole).
inline constexpr std::size_t kMaxRecordChars = 65536;

// Sequential records of the input unit (or of the job file's records).
class RecordReader {
 public:
  explicit RecordReader(int unit);
  bool is_job_unit() const { return job_; }
  // Next record as text, a trailing carriage return dropped.  Returns 0,
  // io::kEndOfFile, or a positive I/O status (io::kRecordTooLong, after a
  // message naming the file, for a record above kMaxRecordChars).
  int next(std::string& line);
  // Reads `count` values with the format, starting on a new record.
  // Returns 0, io::kEndOfFile when the file ends before the values are
  // complete, kFieldError for a field that holds no number, or a positive
  // I/O status.
  int read_values(const ff::Format& format, int count, std::vector<double>& values);
  // The same, starting with the record already in hand.
  int read_values_from(const std::string& first_line, const ff::Format& format, int count,
                       std::vector<double>& values);
  // Number in the file of the last record returned (1 the first).
  int line_number() const { return line_number_; }
  // What the last read_values met, the file's number of the first record
  // it read, and the records it read.
  const ff::Format::ReadStatus& last_read() const { return last_read_; }
  int last_read_first_line() const { return read_first_line_; }
  const std::vector<std::string>& last_read_lines() const { return read_lines_; }
  // True when a record that is not blank follows before the end of the
  // input; the records looked at are still returned by next().
  bool data_follows();

 private:
  int fetch(std::string& line);
  int unit_;
  bool job_;
  std::size_t job_pos_ = 0;
  int line_number_ = 0;
  std::vector<std::string> ahead_;  // records read ahead, in order
  std::size_t ahead_pos_ = 0;
  int ahead_rc_ = 0;                // status that ended the read-ahead
  ff::Format::ReadStatus last_read_;
  int read_first_line_ = 0;
  std::vector<std::string> read_lines_;
};

// The message of a field the last read of `reader` could not read: line,
// columns, the field (tabs shown as <tab>), why, and the FORMAT; `file`
// names the input ("the pattern file x.dat").
std::string field_error_text(const RecordReader& reader, const ff::Format& format, std::string_view file);

// "Read error on channel " (unit, 2 columns) " code =" (5 columns), then
// the second message `expected` ("Counts expected"), both error boxes.
void report_read_error(int unit, int code, std::string_view expected);
// "Open error, code =" (5 columns) " file is " and the name.
void report_open_error(int code, std::string_view name);

}  // namespace pulx
