// The missing-cation bridges of a %polyedra run with "miss" requests: a
// cation added between two located ones with its two bridging anions.
#pragma once

#include <functional>

namespace pulx {

// What a builder returns when no bridge builder exists in this build.
inline constexpr int kBridgesUnavailable = -2;

// Builds the bridges of every "miss" request: 0, -1 when this attempt
// built no bridge (the stage tries again, 50 times), or
// kBridgesUnavailable.  This build has no bridge builder: it writes " The
// missing-cation bridges are not available in this build" (listing and
// message box) and returns kBridgesUnavailable, which ends the stage.
int build_missing_cation_bridges();

// Replaces the builder (tests; an empty function restores the default).
void set_missing_cation_bridge_builder(std::function<int()> builder);

}  // namespace pulx
