/*
 * Ends the process by writing the text out, running the closing routine and then closing the
 * units.
 */
#include "core/stop_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/io_units.h"
#include "core/listing.h"

namespace pulx {

void (*stop_closing_routine)() = nullptr;

void stop_run(std::string_view text) {
  std::string line(text);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  if (io::is_open(kListingUnit)) io::write_line(kListingUnit, line);
  if (auto closing = stop_closing_routine) {
    stop_closing_routine = nullptr;  // a stop inside the closing ends at once
    closing();
  }
  io::close_all_units();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, hence the explicit flush before it.
  std::_Exit(kExitStopped);
}

}  // namespace pulx
