// Records of complex values on the scratch units of the map-section
// transforms, and the record table that says how long each one is.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/io_units.h"

namespace pulx::mapio {

static_assert(sizeof(float) == 4, "map files hold 32-bit reals");

// Number of complex values in each scratch record, in writing order, and
// how many records have been written or read so far.
struct RecordTable {
  std::vector<int> size;
  int count = 0;
  void clear() {
    size.clear();
    count = 0;
  }
};

// Writes `values` complex values (interleaved floats) as one record.
inline int write_complex(int unit, const std::vector<float>& buffer, std::size_t values) {
  return io::write_record(unit, buffer.data(), values * 2 * sizeof(float));
}

// Reads one record that must hold `values` complex values into `buffer`.
inline int read_complex(int unit, std::vector<std::byte>& raw, std::vector<float>& buffer,
                        std::size_t values) {
  int rc = io::read_record(unit, raw);
  if (rc != io::kOk) return rc;
  if (raw.size() != values * 2 * sizeof(float)) return io::kBadRecord;
  buffer.resize(values * 2);
  std::memcpy(buffer.data(), raw.data(), raw.size());
  return io::kOk;
}

// Skips `records` records by reading them whole.
inline int skip_records(int unit, std::vector<std::byte>& raw, int records) {
  for (int r = 0; r < records; ++r) {
    int rc = io::read_record(unit, raw);
    if (rc != io::kOk) return rc;
  }
  return io::kOk;
}

// Nearest integer, halves away from zero, kept inside the 32-bit range.
inline std::int32_t round_to_word(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(std::llround(v));
}

}  // namespace pulx::mapio
