// Negative and enantiomorph-sensitive quartets of the invariants stage.
#pragma once

#include "phasing/invariants_blocks.h"

namespace pulx {

// The quartet set-up and estimation (lists 20 and 21).  Not built yet: it
// says so in the listing and returns 0 with the quartet rows of the
// summary left at 0, so that the stage goes on without quartets.
int negq(InvSummary& summary);

}  // namespace pulx
