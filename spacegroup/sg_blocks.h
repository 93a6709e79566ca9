// Blocks of the space-group determination that the normalisation fills:
// the per-reflection columns of the extinction analysis (`fobsig`) and the
// pseudo-translation classes that the normalisation's analysis ranked
// (`pseudolist`, the pseudo-translation part of the determination's
// results block).  One instance each, reset for tests.
#pragma once

#include <array>
#include <cstdint>

#include "pattern/pattern_blocks.h"  // kUser

namespace pulx {

// The extraction-information columns of `xdata` begin at column 29: h, k,
// l, then the record words 4, 5, 6, 8 (intensity), 9 (peak width), 10
// (peak position), 11, 12, 13 and an intensity column.
inline constexpr int kXdataList6First = 29;

// `fobsig`: four columns of 3000 reals, rows in the order of the records
// of the extraction information list (list 6).  Column 1 E^2, column 2 the
// reliability factor of the reflection's overlap, column 3 the size of its
// overlap group on the group's first member (0 on the others, 1 for a
// reflection alone); column 4 repeats the group size for readers that
// take it from there.  `n` is the number of rows filled.
struct FobSig {
  int n = 0;
  std::array<std::array<float, kUser + 1>, 5> col{};  // col[c][i], c = 1..4, i = 1..n
  float& at(int i, int c) { return col[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]; }
  float at(int i, int c) const { return col[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]; }
};
extern FobSig fobsig;
void reset_fobsig();

// `pseudolist`: the classes the pseudo-translation analysis examined, in
// figure-of-merit order (class numbers 1..74 of the normalisation's class
// table, 0 for no candidate), and the m.f.s.p. fraction of each examined
// class by class number.
inline constexpr int kPseudoListSlots = 74;
struct PseudoList {
  int count = 0;                                       // classes examined (at most 10)
  std::array<std::int32_t, kPseudoListSlots + 1> code{};    // [1..74]
  std::array<float, kPseudoListSlots + 1> strength{};      // [class number]
};
extern PseudoList pseudolist;
void reset_pseudolist();

}  // namespace pulx
