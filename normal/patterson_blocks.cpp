/*
 * Holds the single shared copies of the Patterson blocks; the steady clock gives seconds
 * meaningful only as differences.
 */
#include "normal/patterson_blocks.h"

#include <chrono>

namespace pulx {

PattOpts pattopts;
PattRefl pattrefl;
PattClock patt_clock;

void reset_pattopts() { pattopts = PattOpts{}; }
void reset_pattrefl() { pattrefl = PattRefl{}; }

double patt_clock_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace pulx
