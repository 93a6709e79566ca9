// The profile of each reflection of an entry at the points of its window:
// P A in single precision (the Le Bail update, the calculated pattern, the
// joint background's columns) and the transcendental parts that the
// derivatives share with it (`shape_kernel`, `asymmetry_kernel` of
// profile_functions.h).
//
// Within a cycle the profile does not change between the profile
// calculation, the joint background and the derivatives, so the table the
// first of them builds serves the others.  The table is a function of its
// inputs alone (the reflections' rows of profile constants and 2-theta, the
// points' corrected 2-theta, the pattern range, the profile code, the
// asymmetry and the shape law), and it is taken again whenever one of them
// differs, word for word, from those it was built from: every value is the
// one a fresh evaluation gives, whoever asks and in whatever order.
#pragma once

#include <cstddef>
#include <vector>

namespace pulx {

struct ProfileTable {
  struct Window {
    int q1 = 0, q2 = 0;
    std::size_t offset = 0;
  };
  int r1 = 1;
  std::vector<Window> window;
  std::vector<float> value;         // P A
  std::vector<double> kernel;       // shape kernel (empty for the Lorentzian)
  std::vector<double> asym_kernel;  // asymmetry kernel (Pearson VII only)
  const Window& of(int r) const { return window[static_cast<std::size_t>(r - r1)]; }
  float at(int r, int pt) const {
    const Window& w = of(r);
    return value[w.offset + static_cast<std::size_t>(pt - w.q1)];
  }
};

// The table of reflections r1..r2 over the points p1..p2 (each window
// clipped to them) for the profile in hand: the one built last when its
// inputs are unchanged, else built anew.  Throws std::bad_alloc when it
// cannot be allocated.
const ProfileTable& profile_table(int r1, int r2, int p1, int p2);
// Frees the table (the end of a fit: it is not kept into later stages).
void release_profile_table();

}  // namespace pulx
