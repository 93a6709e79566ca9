// The distribution of phase errors against a reference structure by
// ranges of a key (the reflection weights in every caller), and the paired
// sort it uses (shared with the display maps, the viewer and the Rietveld
// stage: one copy).
#pragma once

#include <string_view>

namespace pulx {

// Sorts positions start .. n (1-based) of `values` increasing (direction
// >= 0) or decreasing (direction < 0) by a diminishing-gap exchange sort,
// applying every exchange to `companion` too.  Positions before `start`
// are never touched; equal values are never exchanged.
void sort_reals_paired(int direction, float* values, int start, int n, int* companion);

// Writes to the listing, when the reference switch is on, the per-range and
// cumulative (from the top range down) mean errors er1 (current phases) and
// er2 (sign-inverted phases), plain and weighted, of reflections i = 1 ..
// count with i >= start and w > 0, after the origin shift shift[0..2].
// Nothing is written when every usable key is equal or no reflection is
// usable.  n_ranges <= 0 means 10; an upper limit above 0 replaces the
// largest key as the top of the regular ranges.
void phase_error_distribution(std::string_view label, const float* key, const int* hkl, int count, int start,
                              const int* reference_phase, const int* current_phase, const float shift[4],
                              const float* w, int n_ranges, float upper_limit);

}  // namespace pulx
