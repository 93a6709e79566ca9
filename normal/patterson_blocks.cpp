#include "normal/patterson_blocks.h"

namespace pulx {

PattOpts pattopts;
PattRefl pattrefl;

void reset_pattopts() { pattopts = PattOpts{}; }
void reset_pattrefl() { pattrefl = PattRefl{}; }

}  // namespace pulx
