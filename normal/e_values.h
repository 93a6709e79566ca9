// E values: the overlap groups of the loaded records, E^2 on the absolute
// scale with <E^2> = 1, the final statistics, the reflection columns in
// descending order of E and the counts of reflections to phase.
#pragma once

#include <array>
#include <cstdint>

#include "normal/intensity_statistics.h"
#include "normal/normal_records.h"

namespace pulx {

// The reflection columns the stage hands on (stored as list 7 and read by
// the invariants, phase and Fourier stages), 1-based, in descending E
// after the final statistics.
struct NormColumns {
  std::array<std::int32_t, kNormMaxReflections + 1> packed{};     // 1 2^21 + (h+64) 2^14 + (k+64) 2^7 + (l+64)
  std::array<double, kNormMaxReflections + 1> e{};                // 2 E (E' under pseudo-translation)
  std::array<double, kNormMaxReflections + 1> f_abs{};            // 3 |F| on the absolute scale
  std::array<std::int32_t, kNormMaxReflections + 1> code{};       // 4 code word (partial phase * 32768 + low part)
  std::array<double, kNormMaxReflections + 1> e_sorted{};         // 5 = column 2 after the sort (Ep in the partial pass)
  std::array<double, kNormMaxReflections + 1> e_computed{};       // 6 E as computed (travels with its reflection)
  std::array<std::int32_t, kNormMaxReflections + 1> position{};   // 7 position before the sort
  std::array<std::int32_t, kNormMaxReflections + 1> group_word{}; // 8 link * 1024 + trunc(1000 weight)
  std::array<double, kNormMaxReflections + 1> weight{};           // 9 overlap weight
  std::array<double, kNormMaxReflections + 1> e_reference{};      // 10 E of a reference structure
};
extern NormColumns normcols;
void reset_normcols();

// 2^21 + (h + 64) 2^14 + (k + 64) 2^7 + (l + 64).
std::int32_t pack_hkl_word(int h, int k, int l);
void unpack_hkl_word(std::int32_t word, int& h, int& k, int& l);

// Weights and links of records 1..n from their group codes (1 single,
// g >= 2 first of g, 0 member, negative excluded); fills weight, link and
// the packed group word of each record.
void assign_overlap_groups(NormRecords& rec, int n);

// E^2 = scale exp(2B s2) I_n with 2B passed in `b2`, then brought to an
// m-weighted mean of 1.  When `b_given` (B from "bfac") the factor becomes
// the scale.  Returns -1 (after the message) when every m E^2 is 0.
int scale_e_squared(NormRecords& rec, int n, double b2, double& scale, bool b_given);

// Everything the final statistics decide, for the driver and for tests.
struct FinalStatistics {
  EStatistics stats;
  int kept = 0;
  int strong = 0;
  int weak = 0;
};

struct FinalSettings {
  double b = 0.0;           // B (not doubled)
  double scale = 1.0;
  double lattice_points = 1.0;
  double s2_upper = 2.0, s2_lower = 0.0;
  double strong_limit = 1.0, weak_limit = 0.3;
  bool pseudo_in_force = false;  // E' from the renormalised field
  bool reference = false;        // reference-structure switch
};

// The ordinary pass: columns of the kept reflections, statistics,
// weak-group dissolving, the sort by descending E and the link
// renumbering.  Records 1..n; the result holds the counts.
FinalStatistics final_statistics_columns(NormRecords& rec, int n, const FinalSettings& set, NormColumns& col);

// The partial pass: columns 1 .. 6 (and the stored group word and
// reference E) of the records in list-7 order, no statistics.
void partial_pass_columns(const NormRecords& rec, int n, const FinalSettings& set, NormColumns& col);

// Turns every group of kept reflections whose E values sum to less than
// 1.0 into single reflections (weight 1, link 0).  Columns 1..n before
// the sort; `group_first[j]` is true for a first member.
void dissolve_weak_groups(NormColumns& col, int n, const std::array<bool, kNormMaxReflections + 1>& group_first,
                          std::array<int, kNormMaxReflections + 1>& links);

}  // namespace pulx
