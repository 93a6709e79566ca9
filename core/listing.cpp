#include "core/listing.h"

#include "core/io_units.h"

namespace pulx {

void listing_line(std::string_view line) {
  if (io::write_line(kListingUnit, line) == io::kNotOpen) io::console_line(line);
}

}  // namespace pulx
