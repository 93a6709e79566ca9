#include "pattern/data_units.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/io_units.h"
#include "core/message_box.h"
#include "pattern/pattern_blocks.h"

namespace pulx {

std::vector<std::string> job_file_records;

bool load_job_file_records(const std::string& job_file) {
  job_file_records.clear();
  const int unit = 41;
  if (io::open_unit(unit, ff::rtrim(job_file), io::Status::Old, io::Form::Formatted,
                    io::Access::Sequential) != io::kOk)
    return false;
  std::string line;
  bool after_end = false;
  while (io::read_line(unit, line) == io::kOk) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (after_end) {
      job_file_records.push_back(line);
      continue;
    }
    std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] != '%') continue;
    std::string word = line.substr(b + 1, 4);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.compare(0, 3, "end") == 0 || word == "cont") after_end = true;
  }
  io::close_unit(unit);
  return true;
}

std::string field_error_text(const RecordReader& reader, const ff::Format& format, std::string_view file) {
  const ff::Format::ReadStatus& st = reader.last_read();
  const int at = reader.last_read_first_line() + st.error_record - 1;
  const int last_column = st.error_column + static_cast<int>(st.error_field.size()) - 1;
  std::string field;
  for (char c : st.error_field) field += c == '\t' ? std::string("<tab>") : std::string(1, c);
  const std::size_t why = st.error.rfind('"');
  return "Line " + std::to_string(at) + " of " + std::string(file) + ", columns " +
         std::to_string(st.error_column) + "-" + std::to_string(std::max(last_column, st.error_column)) +
         ": the field \"" + field + "\" " + (why == std::string::npos ? st.error : st.error.substr(why + 2)) +
         "; FORMAT " + format.text();
}

void report_read_error(int unit, int code, std::string_view expected) {
  report_error("Read error on channel " + ff::i(unit, 2) + " code =" + ff::i(code, 5));
  report_error(expected);
}

void report_open_error(int code, std::string_view name) {
  std::string n(ff::rtrim(name));
  if (n.empty()) n = " ";
  report_error("Open error, code =" + ff::i(code, 5) + " file is " + n);
}

int open_data_input(const std::string& name, std::string_view missing_text, int& unit,
                    int& status) {
  unit = datasets.input_unit;
  if (unit == kJobFileUnit) {
    report_error(missing_text);
    status = -1;
    return -1;
  }
  if (unit >= 0) {
    int rc = io::open_unit(unit, ff::rtrim(name), io::Status::Old, io::Form::Formatted,
                           io::Access::Sequential);
    if (rc != io::kOk) {
      report_open_error(rc, name);
      status = -1;
      return -1;
    }
  }
  unit = std::abs(unit);
  return 0;
}

RecordReader::RecordReader(int unit) : unit_(unit), job_(unit == kJobFileUnit) {}

int RecordReader::fetch(std::string& line) {
  if (job_) {
    if (job_pos_ >= job_file_records.size()) return io::kEndOfFile;
    line = job_file_records[job_pos_++];
    if (line.size() > kMaxRecordChars) line.resize(kMaxRecordChars + 1);
  } else {
    int rc = io::read_line(unit_, line, kMaxRecordChars);
    if (rc != io::kOk) return rc;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxRecordChars) return io::kRecordTooLong;
  return io::kOk;
}

int RecordReader::next(std::string& line) {
  int rc = io::kOk;
  if (ahead_pos_ < ahead_.size()) {
    line = std::move(ahead_[ahead_pos_++]);
    if (ahead_pos_ == ahead_.size()) {
      ahead_.clear();
      ahead_pos_ = 0;
    }
  } else if (ahead_rc_ != io::kOk) {
    rc = ahead_rc_;
  } else {
    rc = fetch(line);
  }
  if (rc == io::kOk) {
    ++line_number_;
  } else if (rc == io::kRecordTooLong) {
    const std::string name = job_ ? std::string("the job file") : "the file " + io::unit_name(unit_);
    report_error("Line " + std::to_string(line_number_ + 1) + " of " + name + " is longer than " +
                 std::to_string(kMaxRecordChars) +
                 " characters: the input must be a text file with one record per line");
  }
  return rc;
}

bool RecordReader::data_follows() {
  for (std::size_t k = ahead_pos_; k < ahead_.size(); ++k)
    if (ahead_[k].find_first_not_of(" \t") != std::string::npos) return true;
  if (ahead_rc_ != io::kOk) return ahead_rc_ != io::kEndOfFile;
  for (;;) {
    std::string line;
    int rc = fetch(line);
    if (rc != io::kOk) {
      ahead_rc_ = rc;
      // A record that cannot be read is not a clean end of the data.
      return rc != io::kEndOfFile;
    }
    const bool blank = line.find_first_not_of(" \t") == std::string::npos;
    ahead_.push_back(std::move(line));
    if (!blank) return true;
  }
}

int RecordReader::read_values_from(const std::string& first_line, const ff::Format& format,
                                   int count, std::vector<double>& values) {
  int rc = io::kOk;
  bool first = true;
  read_first_line_ = line_number_;
  read_lines_.clear();
  auto next_line = [&](std::string& l) {
    if (first) {
      first = false;
      l = first_line;
    } else {
      rc = next(l);
      if (rc != io::kOk) return false;
    }
    read_lines_.push_back(l);
    return true;
  };
  int n = format.read(next_line, values, count, last_read_);
  if (!last_read_.error.empty()) return kFieldError;
  if (rc != io::kOk) return rc;
  if (n < count) return n == 0 && count > 0 ? kFormatError : io::kEndOfFile;
  return io::kOk;
}

int RecordReader::read_values(const ff::Format& format, int count, std::vector<double>& values) {
  std::string line;
  int rc = next(line);
  if (rc != io::kOk) return rc;
  return read_values_from(line, format, count, values);
}

}  // namespace pulx
