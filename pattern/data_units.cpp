#include "pattern/data_units.h"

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

int RecordReader::next(std::string& line) {
  if (job_) {
    if (job_pos_ >= job_file_records.size()) return io::kEndOfFile;
    line = job_file_records[job_pos_++];
  } else {
    int rc = io::read_line(unit_, line);
    if (rc != io::kOk) return rc;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return io::kOk;
}

int RecordReader::read_values_from(const std::string& first_line, const ff::Format& format,
                                   int count, std::vector<double>& values) {
  int rc = io::kOk;
  bool first = true;
  auto next_line = [&](std::string& l) {
    if (first) {
      first = false;
      l = first_line;
      return true;
    }
    rc = next(l);
    return rc == io::kOk;
  };
  std::string error;
  int n = format.read(next_line, values, count, error);
  if (!error.empty()) return kFieldError;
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
