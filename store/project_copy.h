// The project copy: a compacted copy of the whole binary structure file,
// written through a second, independent set of disc routines (unit 51) so
// that it can be open while the store is in use.  Every list present is
// written once, contiguously, in type order; header word 9 holds 10000 as
// well as word 8.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "store/disc_routines.h"

namespace pulx {

inline constexpr int kCopyUnit = 51;

// The second disc routines' state: their own transfer state and pool, the
// header address and length, and a header and directory image.
struct DiscIO2 {
  DiscIO io = [] {
    DiscIO d;
    d.unit = kCopyUnit;
    d.read_name = " yftch: ";
    return d;
  }();
  std::int32_t header_address = kHeaderAddress;
  std::int32_t header_length = kHeaderLength;
  std::array<std::int32_t, kDirectoryLength> image{};
};
extern DiscIO2 discio2;
extern BufPool bufpool2;
void reset_discio2();

// Writes the project copy under `name`.  Returns 0, or -1 when the file
// cannot be opened or a list could not be copied whole (reported).
int copy_structure_file(std::string_view name);

// The restore's side: the second pool, and reads from the copy open on
// unit 51.
void init_copy_buffers();
int get_copy_words(int address, std::int32_t* array, int n);

}  // namespace pulx
