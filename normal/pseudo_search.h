// Automatic search for pseudo-translation conditions: periodicities of
// the indices of the strong reflections, along each axis and in the index
// differences of pairs of strong reflections, combined into two- and
// three-index conditions a h + b k + c l = 0 (mod m) that little of the
// strong E^2 violates and that are not the lattice centring.
#pragma once

#include <array>
#include <vector>

#include "normal/pseudo_classes.h"

namespace pulx {

// One reflection as the search reads it.
struct SearchReflection {
  int h = 0, k = 0, l = 0;
  double e2 = 0.0;
};

inline constexpr int kSearchBins = 256;
inline constexpr int kSearchMaxStrong = 1000;
inline constexpr int kSearchTableSlots = 6;

// Per-axis histograms of E^2 by index magnitude, bins 1..256.
using AxisHistogram = std::array<std::array<double, kSearchBins + 1>, 3>;

// A condition of the search's table with its violating share of the
// strong E^2 in parts per million.
struct SearchCondition {
  int a = 0, b = 0, c = 0, m = 0;  // m = 0: empty slot
  int violation = 0;
  int kind = 0;                    // 1 single-axis, 2 two-index, 3 three-index
};

// Periods of the three axes from a histogram.  `periods` comes in as the
// current periods (1 = none) and goes out with the new ones; conditions of
// `table` with coefficient 1 on an axis exclude their own moduli there.
// f is the acceptance factor (limit 0.6 f).  Returns 1 + the number of
// axes with a period above 1.
int axis_periods(const AxisHistogram& hist, std::array<int, 3>& periods, double f,
                 const std::vector<SearchCondition>& table);

// Least common multiple of three positive integers.
int lcm_of_three(int a, int b, int c);

// The largest g from 9 down to 1 dividing x, y and z; passes when g is 1
// or g is not a multiple of q.
bool divisor_test(int x, int y, int z, int q);

// The lattice-centring conditions of a lattice code (1 P .. 7 R).
std::vector<PseudoCondition> lattice_conditions(int lattice);

// The search on the reflections in record order: strong when
// sqrt(E^2) >= strong_limit; at most three conditions come back.
// `listing` writes the search's line to the listing.
std::vector<PseudoCondition> search_pseudo_conditions(int lattice, double strong_limit,
                                                       const std::vector<SearchReflection>& refl,
                                                       bool listing);

}  // namespace pulx
