// The missing-cation bridges of a %polyedra run with "miss" requests: a
// cation added between two located ones with its two bridging anions.
#pragma once

#include <functional>
#include <string>

namespace pulx {

// What the builder returns when a request cannot be served at all (a
// species missing from the cell content, a bridge routine this build does
// not have): the stage ends at once instead of trying again.
inline constexpr int kBridgesUnavailable = -2;

// The eight bridge routines, by how many vertices the two cations carry.
enum class BridgeRoutine {
  kNothing,
  kFreeCations,
  kRepeatedPair,
  kThirdCation,
  kOneSingleVertex,
  kTwoSingleVertices,
  kOnePolyhedron,
  kTwoPolyhedra,
  kPolyhedronAndVertex,
};
std::string bridge_routine_name(BridgeRoutine r);

// The choice for request i (1-based) with n atoms: the routine, the cation
// that carries the vertices (1 A, 2 B), the earlier request on the same
// ordered pair, and the third cations linked to B and to A (request 1).
struct BridgeChoice {
  BridgeRoutine routine = BridgeRoutine::kNothing;
  int x = 0;
  int repeat_of = 0;
  int third_b = 0, third_a = 0;
};
// Kinds come from the requests (cation_kind), vertex counts from vcount;
// the third cation from the connectivity table (rows in LINKORD order, a
// partner A or B of a requested kind linked through operator or centring
// 1; the first such partner ends an atom's scan; a later atom overrides).
BridgeChoice choose_bridge_routine(int i, int n);

// Builds the bridges of every "miss" request in order, n = the atom count
// (raised by every kept bridge): 0; -1 when a request was not bridged (the
// stage tries again, 50 times); kBridgesUnavailable when a request cannot
// be served at all (its message is on the listing and in a box).
int build_missing_cation_bridges();
// The builder itself, whatever replaces it (tests wrap it).
int build_bridges_of_requests();

// Replaces the builder (tests; an empty function restores the default).
void set_missing_cation_bridge_builder(std::function<int()> builder);

}  // namespace pulx
