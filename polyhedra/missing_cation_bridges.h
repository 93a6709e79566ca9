// The missing-cation bridges of a %polyedra run with "miss" requests: a
// cation added between two located ones with its two bridging anions.
#pragma once

namespace pulx {

// Builds the bridges of every "miss" request; 0, or -1 when no bridge
// could be built.  This build has no bridge builder: it writes " The
// missing-cation bridges are not available in this build" (listing and
// message box) and returns -1.
int build_missing_cation_bridges();

}  // namespace pulx
