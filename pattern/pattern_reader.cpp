#include "pattern/pattern_reader.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "pattern/data_units.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

// Positions in units of 0.00001 degree; NINT rounds halves away from zero.
std::int64_t nint(float v) { return static_cast<std::int64_t>(std::lround(v)); }

struct PatternScan {
  const std::string& name;
  std::string& format_text;
  int values_per_record;
  int record_layout;
  int& skip_first;
  bool store;
  int capacity;  // rows available when storing
  int points = 0;
  std::vector<std::int64_t> positions;
};

// Status of a short record followed by more data (reported here).
constexpr int kShortRecord = 5011;
// Status of a value that is not a count (reported here).
constexpr int kBadCount = 5012;

std::string format_text(const PatternScan& s) { return std::string(ff::rtrim(s.format_text)); }

void report_short_record(const PatternScan& s, int line) {
  report_error("Line " + std::to_string(line) + " of the pattern file " + std::string(ff::rtrim(s.name)) +
               " is shorter than the FORMAT " + format_text(s) +
               " and more counts follow: zeros for its missing counts would shift every later two-theta");
}

void report_narrow_format(const PatternScan& s, int line, int column) {
  report_warning("The FORMAT " + format_text(s) + " reads fewer values than line " + std::to_string(line) +
                 " of the pattern file " + std::string(ff::rtrim(s.name)) + " holds (column " +
                 std::to_string(column) + " on is not read): check \"form\" and \"reco\"");
}

// Reads the file once; stores the values in the Conteggi arrays when asked.
void scan_pattern(PatternScan& s, int& status) {
  status = 0;
  int unit = 0;
  if (open_data_input(s.name, "No data supplied", unit, status) != 0) return;

  float first = patrange.first_tth(), last = patrange.last_tth(), step = patrange.step();
  bool drop_first = first < step;
  if (drop_first) first = step;
  std::int64_t position = nint((first - step) * 100000.0f);
  const std::int64_t pmax = nint(last * 100000.0f);
  const std::int64_t pstep = nint(step * 100000.0f);

  int nv = s.values_per_record;
  if (s.record_layout == -1) {
    s.format_text = ff::pad("(16x,i8)", 80);
    nv = 1;
    s.skip_first = 0;
  }
  std::string line;
  RecordReader reader(unit);
  auto finish = [&]() {
    if (!reader.is_job_unit()) io::close_unit(unit);
  };

  std::unique_ptr<ff::Format> format;
  try {
    format = std::make_unique<ff::Format>(ff::rtrim(s.format_text));
  } catch (const std::invalid_argument& e) {
    report_read_error(unit, kFormatError, "Counts expected");
    finish();
    status = -1;
    return;
  }

  int rc = 0;
  if (s.skip_first == 1) {
    rc = reader.next(line);
    if (rc != 0) goto done;
  }
  if (s.record_layout == -1) {
    // Monitor file: the counts follow the first record whose first word
    // begins with "mon".
    for (;;) {
      rc = reader.next(line);
      if (rc != 0) goto done;
      std::size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      std::string word = line.substr(b, 3);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == "mon") break;
    }
  }

  {
    int k = 0;
    bool warned_narrow = false;
    for (;;) {
      if (s.record_layout == 1) {
        rc = reader.next(line);
        if (rc != 0) goto done;
      }
      std::vector<double> values;
      rc = reader.read_values(*format, nv, values);
      if (rc == kFieldError)
        report_error(field_error_text(reader, *format, "the pattern file " + std::string(ff::rtrim(s.name))));
      if (rc != 0) goto done;
      const ff::Format::ReadStatus& st = reader.last_read();
      if (st.short_record != 0) {
        // Missing fields read as zeros: sound only in the last record of
        // the file.  Blank records at the end are no data at all.
        const std::string& text = reader.last_read_lines()[static_cast<std::size_t>(st.short_record - 1)];
        const int at = reader.last_read_first_line() + st.short_record - 1;
        if (reader.data_follows()) {
          report_short_record(s, at);
          rc = kShortRecord;
          goto done;
        }
        if (text.find_first_not_of(" \t") == std::string::npos) {
          rc = io::kEndOfFile;
          goto done;
        }
      }
      if (st.long_record != 0 && s.store && s.record_layout != -1 && !warned_narrow) {
        warned_narrow = true;
        report_narrow_format(s, reader.last_read_first_line() + st.long_record - 1, st.long_column);
      }
      for (double v : values) {
        ++k;
        if (k == 1 && drop_first) {
          k = 0;
          drop_first = false;
          continue;
        }
        position += pstep;
        if (position > pmax || (s.store && k > s.capacity)) {
          rc = io::kEndOfFile;
          goto done;
        }
        // The counts list keeps counts within kLargestStoredCount: a value
        // beyond it is a damaged file, refused before it is stored.
        if (!(std::fabs(v) <= static_cast<double>(kLargestStoredCount))) {
          report_error("Line " + std::to_string(reader.last_read_first_line()) + " of the pattern file " +
                       std::string(ff::rtrim(s.name)) +
                       (std::isfinite(v) ? " holds the count " + ff::e(v, 11, 4) + ", beyond 1.0E+12"
                                         : std::string(" holds a count that is not a finite number")) +
                       ": the file is not a pattern of counts");
          rc = kBadCount;
          goto done;
        }
        s.points = k;
        if (s.store) {
          s.positions.push_back(position);
          obs(k) = static_cast<float>(v);
        }
      }
    }
  }

done:
  if (rc == kShortRecord || rc == kBadCount) {
    status = -1;
  } else if (rc > 0) {
    report_read_error(unit, rc, "Counts expected");
    status = -1;
  }
  finish();
}

}  // namespace

void count_pattern_points(const std::string& input_name, std::string& input_format,
                          int values_per_record, int record_layout, int& skip_first, int& count,
                          int& status) {
  PatternScan s{input_name, input_format, values_per_record, record_layout, skip_first, false, 0, 0, {}};
  scan_pattern(s, status);
  count = s.points;
}

void read_pattern_counts(const std::string& input_name, std::string& input_format,
                         int values_per_record, int record_layout, int& skip_first, int& status) {
  int capacity = std::max(0, counts.rows() - 2);
  PatternScan s{input_name, input_format, values_per_record, record_layout, skip_first, true,
                capacity, 0, {}};
  scan_pattern(s, status);
  npoints = s.points;
  for (int k = 1; k <= npoints; ++k) {
    float t = static_cast<float>(s.positions[k - 1]) / 100000.0f;
    tth(k) = t;
    tth_corr(k) = t;
    calc(k) = tth_saved(k) = obs_saved(k) = work(k) = 0.0f;
    bkg(k) = bkg_extr(k) = 0.0f;
  }
  if (npoints > 0) {
    patrange.first_tth() = tth(1);
    patrange.last_tth() = tth(npoints);
  }
}

void set_two_theta_range(int& n, int& status) {
  status = 0;
  int first = pksearch.view_first, last = pksearch.view_last;
  if (last <= 0 || last > npoints) last = npoints;
  if (first < 1) first = 1;
  n = std::max(0, last - first + 1);
  if (n > 0) {
    patrange.first_tth() = tth(first);
    patrange.last_tth() = tth(last);
  }
  for (int k = 1; k <= n; ++k) {
    calc(k) = tth(first + k - 1);
    tth_saved(k) = obs(first + k - 1);
  }
  for (int k = 1; k <= n; ++k) {
    tth(k) = tth_corr(k) = calc(k);
    obs(k) = tth_saved(k);
    calc(k) = tth_saved(k) = 0.0f;
  }
  const std::string margin(16, ' ');
  const std::string empty = margin + "*" + std::string(50, ' ') + "*";
  listing_line(empty);
  listing_line(margin + "*  ****  Two-theta range has been modified   ****  * ");
  listing_line(empty);
  listing_line(margin + "*" + std::string(6, ' ') + "    Thmin     Thmax       Step  Ncounts " +
               std::string(4, ' ') + "*");
  listing_line(margin + "*" + std::string(7, ' ') + ff::f(patrange.first_tth(), 10, 4) +
               ff::f(patrange.last_tth(), 10, 4) + ff::f(patrange.step(), 10, 4) + ff::i(n, 7) +
               std::string(6, ' ') + "*");
  listing_line(empty);
  if (dataopts.sg_mode == 0) {
    // The cut range gets its own reflections (the generator closes the box).
    generate_pattern_reflections(status);
  } else {
    listing_line(margin + std::string(52, '*'));
  }
  pksearch.view_first = 1;
  pksearch.view_last = n;
}

}  // namespace pulx
