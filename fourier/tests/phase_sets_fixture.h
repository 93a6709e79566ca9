// Test kit of the Fourier stage: list 16 written into a store that %normal
// has left, from reference phases: set 1 (or `reference_set`) the reference
// phases of the NR strongest reflections (weight 1.0), the others random
// signs (seeded), each set with a distinct cfom.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace pulx::fouriertest {

struct PhaseSetsFixture {
  int nr = 200;           // phasing reflections: the strongest of list 7
  int n_sets = 10;
  std::uint32_t seed = 20261218;
  int reference_set = 1;       // the set that holds the reference phases
  float flip_fraction = 0.0f;  // share of set 1's signs flipped (seeded)
  // Set 1's reflections whose sign is flipped, by indices (either Friedel
  // mate, or any 2/m equivalent with flip_monoclinic_b); when given it
  // replaces the seeded draw.  `flipped_out` receives the number of set
  // 1's signs flipped.
  std::vector<std::tuple<int, int, int>> flip_list;
  int* flipped_out = nullptr;
  bool flip_monoclinic_b = false;  // match the flip list over 2/m (b unique) too
  std::vector<float> cfom;  // per set; default 0.90, 0.85, ... (set 1 best)
};

// Rewrites the store bytes with list 16 added.  `phases` maps the
// program's indices to the reference phase (degrees).  False with a message.
bool add_phase_sets(std::vector<std::uint8_t>& store_bytes, const std::map<std::tuple<int, int, int>, int>& phases,
                    const PhaseSetsFixture& fx, std::string& error);

}  // namespace pulx::fouriertest
