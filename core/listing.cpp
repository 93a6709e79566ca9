#include "core/listing.h"

#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/run_blocks.h"

namespace pulx {

void listing_line(std::string_view line) {
  if (io::write_line(kListingUnit, line) == io::kNotOpen) io::console_line(line);
}

void listing_routine_banner(std::string_view routine_line) {
  for (int k = 0; k < 3; ++k) listing_blank();
  listing_line(std::to_string(runstate.bannerdigit % 10) + std::string(78, '+'));
  listing_blank();
  listing_blank();
  listing_line(routine_line);
  listing_blank();
  listing_blank();
  listing_line(std::string(20, ' ') + ff::pad(iounits.job_title, 80));
  listing_line(" " + std::string(78, '+'));
  listing_blank();
  listing_blank();
}

}  // namespace pulx
