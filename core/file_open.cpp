/*
 * Translates integer open codes into io enums for io::open_unit, reporting 0 or -1 plus the
 * detailed status in iostat.
 */
#include "core/file_open.h"

#include "core/io_units.h"

namespace pulx {

int open_sequential(int unit, std::string_view name, int, int status_code, int form_code,
                    int& iostat) {
  io::Status st = status_code == kOpenScratch ? io::Status::Scratch
                  : status_code == kOpenOld   ? io::Status::Old
                                              : io::Status::Unknown;
  io::Form form = form_code == kUnformatted ? io::Form::Unformatted : io::Form::Formatted;
  iostat = io::open_unit(unit, name, st, form, io::Access::Sequential);
  if (iostat != io::kOk) return -1;
  io::rewind_unit(unit);
  return 0;
}

int open_direct_access(int unit, std::string_view name, int record_words, int& status_code,
                       int& iostat) {
  // The caller's variable changes: 1 becomes 2 (scratch), and passing it again unreset makes 3
  // (old).
  ++status_code;
  io::Status st = status_code == 2 ? io::Status::Scratch
                  : status_code == 3 ? io::Status::Old
                                     : io::Status::Unknown;
  // Rejected before the cast below, where a negative count would wrap to a huge size.
  if (record_words < 1) {
    iostat = io::kWrongMode;
    return -1;
  }
  // Widened before multiplying, so the byte length (128 words give 512) isn't computed in int.
  iostat = io::open_unit(unit, name, st, io::Form::Unformatted, io::Access::Direct,
                         static_cast<std::size_t>(record_words) * 4);
  return iostat == io::kOk ? 0 : -1;
}

}  // namespace pulx
