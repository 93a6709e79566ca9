// Numbers about the model a phase set's map produced, for the ranking of
// the sets in %choice runs: the profile chi value of the strongest peaks
// against the measured pattern, and the R value between the extracted
// amplitudes and those of the atoms the bond-link figure counted.
#pragma once

#include <array>
#include <span>

namespace pulx {

// The per-set chi table of a %choice run (sets 1..10) and the number of
// peaks each value was computed on.
struct EmapChiTable {
  std::array<float, 11> chi{};
  std::array<int, 11> atoms{};
};
extern EmapChiTable emapchi;
void reset_emapchi();

// The chi value of the first NINT(0.7 NINT(N / 1.3)) peaks of the current
// set (isolated peaks first brought to the image nearest the bonded ones),
// kept at the set number; after the last stored set every set's value is
// listed ("  Emap Chi value = ", the best marked "****") and the table
// cleared.  status < 0 when the pattern data cannot be prepared.
void emap_chi_fit(int set, int stored_sets, int& status);

// The peaks that take part in the Emap chi value of a list of n peaks:
// NINT(0.7 NINT(n / 1.3)).
int emap_chi_atoms(int n);

// R = sum |Fo - k Fc| / sum Fo with k = sum Fo / sum Fc; 0 when either sum
// is 0.
float amplitude_r_value(std::span<const float> fo, std::span<const float> fc);

// R = sum |Fo - k Fc| / sum Fo, k = sum Fo / sum Fc, over the reflections
// of list 6, Fc from the atoms with a species code that the last FOMLINK
// counted.  0 when none was counted, when the pattern cannot be read or
// when either sum is 0.
float link_model_r_value();

}  // namespace pulx
