// The internal-coordinate description of a fragment: the varied distances,
// angles and torsions of the %sdirect directives (vard, vara, vart in
// `varyic`) located as the own distance, angle or torsion of a row of the
// fragment's Z-matrix chains (dspace/zmatrix_chains.h), with their values
// when the description was built and the range each may take.
//
// Kinds are those of `varyic` (kVariedDistance, kVariedAngle,
// kVariedTorsion); directives d and groups g count from 1 (group 1 the
// directive's own atoms, 2-10 its "with" groups); chain slots are the
// slots of `zchains`.  Distances in A, angles and torsions in degrees.
#pragma once

#include <array>

#include "dspace/sdirect_blocks.h"
#include "dspace/zmatrix_blocks.h"

namespace pulx {

// `icpos`: the row of chain slot c whose own value is group g of directive
// d of a kind, 0 when the slot holds none.
struct IcPos {
  std::array<std::array<std::array<std::array<int, kMaxVariedGroups>, 3>, kZmatSlots>, kMaxVaried> row_{};
  int& at(int d, int c, int kind, int g) {
    return row_[static_cast<std::size_t>(d - 1)][static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(kind)]
               [static_cast<std::size_t>(g - 1)];
  }
};
extern IcPos icpos;

// `icranges`: the allowed range of each group; a wrapped range (angles and
// torsions) allows [0, high] and [low, 360).  `listed`: 1 once the ranges
// were listed (they are listed once per program run).
struct IcRanges {
  std::array<std::array<std::array<float, kMaxVariedGroups>, kMaxVaried>, 3> low_{}, high_{};
  std::array<std::array<std::array<int, kMaxVariedGroups>, kMaxVaried>, 3> wrapped_{};
  int listed = 0;
  float& low(int kind, int d, int g) { return low_[ix(kind)][ix(d - 1)][ix(g - 1)]; }
  float& high(int kind, int d, int g) { return high_[ix(kind)][ix(d - 1)][ix(g - 1)]; }
  int& wrapped(int kind, int d, int g) { return wrapped_[ix(kind)][ix(d - 1)][ix(g - 1)]; }

 private:
  static std::size_t ix(int i) { return static_cast<std::size_t>(i); }
};
extern IcRanges icranges;

// `icstart`: the internal coordinates of the chains when the description
// was built: component 1 distance, 2 angle (rows 3 on), 3 torsion (rows 4
// on), angles and torsions folded into [0, 360).
struct IcStart {
  std::array<std::array<std::array<float, kZmatSlotRows>, 3>, kZmatSlots> value_{};
  float& at(int c, int comp, int row) {
    return value_[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(comp - 1)][static_cast<std::size_t>(row - 1)];
  }
};
extern IcStart icstart;

// 1 from a build until the next internal-coordinate move.
extern int icfresh;

// Every block of this header back to its start, the ranges-listed word
// included (tests).
void reset_internal_description();

// The table of varied coordinates; a tolerance of 0 becomes 2.0 A (vard)
// or 180 degrees (vara, vart) in `varyic`; then `metric` of the current
// cell.
void list_varied_coordinates();

// The description: the validity of every group (`notvaried`), the start
// atom of the chains, the chains (build_zmatrix_chains), `icstart`,
// `icpos` and the ranges.  Without a linked pair the start atom is the
// pivot of `linkset` when one is set, otherwise model atom 1.
void build_internal_description();

// The chemical limits of a distance (kVariedDistance: the bond distance
// limits of the pair of species groups) or an angle (kVariedAngle: the
// angle limits of the middle atom's coordination class) from `clusbond`;
// low and high unchanged for a torsion.
void internal_coordinate_limits(int kind, int d, int g, float& low, float& high);

// Refreshes the chains' Z-matrices from the atom positions and lists the
// best values next to the starting ones.
void list_best_internal_coordinates();

// One step into [0, 360): +360 below 0, -360 from 360 on; changed := 1
// when it did.
void wrap_degrees(float& angle, int& changed);

}  // namespace pulx
