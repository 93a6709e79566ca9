// Assembly of the relation store from the invariant lists that the
// %invariants stage stored: two-phase seminvariants strong enough to be
// used actively (list 23), the positive triplets (list 8), on request the
// stronger negative triplets (list 10) and negative quartets (list 20).
// With a partial structure every triplet is first re-estimated from the
// partial-structure phases.
#pragma once

#include <cstdint>
#include <vector>

namespace pulx {

// The records as read from the store: three words each (for list 20 the
// first three words of each record).
struct RelationSources {
  bool two_phase_present = false;
  std::vector<std::int32_t> two_phase;  // list 23
  int n_two_phase = 0;
  std::vector<std::int32_t> positive;   // list 8, its positive triplets
  int n_positive = 0;
  bool negative_present = false;
  std::vector<std::int32_t> negative;   // list 10
  int n_negative = 0;
  bool quartets_present = false;
  std::vector<std::int32_t> quartets;   // list 20
  int n_quartets = 0;
};

struct AssemblyControls {
  float two_phase_threshold = 0.0f;  // alpha threshold of two-phase seminvariants
  bool negative_triplets = false;    // "yneg"
  bool negative_quartets = false;    // "yngq"
  bool partial = false;              // partial-structure flag
  bool reference = false;            // reference phases known
  bool centric = false;              // centrosymmetric space group
  int print_level = 0;
};

// Reads the lists the controls ask for.  List 8 must be present; its
// positive triplets are the first `second count` records (the list keeps
// every triplet of the estimation, the weaker and negative ones after the
// positive ones).  Returns -1 when a list cannot be read.
int read_relation_sources(const AssemblyControls& controls, RelationSources& sources);

// Fills the relation store (cleared first) from the sources; the phase
// reflection table must be loaded (partial-structure values included).
// Capacities are checked: at most 10000 triplets and 25000 words, the
// relations that do not fit being dropped with a warning.  Returns 0, or -1
// when a record refers to a reflection beyond the table.
int assemble_relation_store(const RelationSources& sources, const AssemblyControls& controls);

}  // namespace pulx
