// Groups of overlapping reflections and the random intensity
// decomposition of the extraction ("rand").
//
// Reflections whose peaks lie closer than a fraction of their width cannot
// be told apart by the profile fit: only the sum of their intensities is
// fixed.  The clumps are the stretches of the pattern such groups occupy;
// with "rand" the decomposition tries random divisions of each group's
// summed intensity and keeps one only when it fits the clump's counts
// better than the division in hand.  The profile calculation calls
// `build_overlap_clumps` in cycle 1 and `random_intensity_decomposition` in
// the update cycles 11 to 29 of every interval other than the standard
// peak and the full pattern.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "extraction/extraction_blocks.h"

namespace pulx {

// Further columns of `xrefl` written here: the three scaled estimates of
// `mix_reference_intensities`.
enum OverlapReflColumn { kRflMixDif = 17, kRflMixInt = 18, kRflMixCarried = 19 };

inline constexpr int kMaxClumps = 3000;

struct Clump {
  int first_refl = 0, last_refl = 0;
  int first_point = 0, last_point = 0;
};

// Profile windows of the interval's reflections and their profile values
// P A at the points of each window (the table of one decomposition call;
// windows are stored one after the other).
struct ClumpProfileTable {
  int r1 = 1, r2 = 0;
  std::vector<int> q1, q2;              // [r - r1]
  std::vector<std::size_t> offset;      // [r - r1]
  std::vector<float> value;
  float at(int r, int pt) const {
    const std::size_t j = static_cast<std::size_t>(r - r1);
    return value[offset[j] + static_cast<std::size_t>(pt - q1[j])];
  }
};

// Block of the overlap analysis (`overlapclumps`).
struct OverlapClumps {
  // Per reflection [r]: the size of its overlap group (every member carries
  // it after the grouping of an interval or a clump; with mode 0 of
  // `count_overlap_groups` only the first member, the others 0), the flag
  // that it may still start a group, and whether a clump covers it.
  std::array<int, kExtrReflections + 1> group_size{};
  std::array<int, kExtrReflections + 1> start_flag{};
  std::array<unsigned char, kExtrReflections + 1> covered{};
  std::vector<Clump> clumps;  // of the current interval, at most kMaxClumps
  int any_overlap = 0;        // 1 when the interval holds a group of two or more
  float agreement = 0.0f;     // sum r^2 / sum y^2 of the clump last treated
  ClumpProfileTable table;
};
extern OverlapClumps overlapclumps;
void reset_overlapclumps();

// Overlap test of neighbours in the list: |2theta(j) - 2theta(j-1)| <=
// factor * W(j-1).  Over the whole list in its order.  mode != 0: W the
// FWHM column of `xrefl`, every member gets its group's size; mode 0: W
// the FWHM of the profile constants (C5), the first member gets the size
// and the others 0.  Returns the largest size (-99999 for an empty list).
int count_overlap_groups(int mode, float factor);

// The groups of the interval's widened reflection range (every member
// carries the size), W = C5.
void overlap_groups_in_interval(int interval, float factor);

// Rebuilds the groups of reflections r1..r2 (W = C5) where a member must
// also have a current intensity between 0.5 and 1.5 times its
// predecessor's; returns the number of reflections of the range in a group
// of two or more.
int similar_intensity_groups(int r1, int r2, float factor);

// The clumps of the current interval (extrfit.interval) and their listing.
// The whole list is first sorted by 2-theta; true when that changed the
// order of the reflections (a caller holding per-reflection values by
// number must take them anew).
bool build_overlap_clumps(int cycle);

// Profile windows and values P A of the interval's widened reflection
// range, into overlapclumps.table.
void interval_profile_table(int interval);

// Random division trials for every clump of the interval (seed words of
// `extrswitch`); the calculated profile sum of the widened points is
// rebuilt from the intensities that result.
void random_intensity_decomposition(int interval, int cycle);

// With reference moduli and a difference mode: the three scaled estimates
// of each reflection of the full pattern's range (columns kRflMixDif,
// kRflMixInt, kRflMixCarried).
void mix_reference_intensities();

// Correlation of the reflection intensities through their overlapping
// profiles in the full pattern (no stage calls it); into the Correlazione
// module arrays, with a listing per reflection when reference moduli are in
// use.
void overlap_correlation_matrix();

}  // namespace pulx
