// The first map of a %fourier command: the choice of the phase set, the
// E-map coefficients, the set table, the grid, the header and the
// coefficient file; and the map-and-peaks step around the transform.
#pragma once

#include <array>
#include <vector>

#include "fourier/emap_coefficients.h"

namespace pulx {

// The chosen set's five descriptors (mabs, alcomb, pscomb, cphase, cfom).
struct ChosenSet {
  int position = 0;  // entry of the set table (1-based)
  int slot = 0;      // set number stored in that entry
  std::array<float, 5> descriptors{};
};

// Chooses the set (highest cfom, negated in the table so the next command
// takes the next one; or the entry named by "set").  status -1 with the
// message when list 16 is absent or the set is not stored.
int choose_phase_set(ChosenSet& chosen);

// E-map coefficients of the chosen set: A = |E| w cos phi, B = |E| w sin phi
// for the phased reflections of list 7 (reflections without a phase, and
// those beyond the phasing reflections, get weight 0 and stay out).
int emap_set_coefficients(ChosenSet& chosen, std::vector<MapCoefficient>& out, int& n_reflections);

// The set table of the listing.
void print_set_table(const ChosenSet& chosen);

// Cycle code 1 of the Fourier stage: all of the above, the grid, the
// header, the coefficient file and the banner.  Returns cfom; status -1 on
// an error.  "kno" and "tan" (sets 1000 and 1001) have no phase source.
float emap_interpretation(int& n_reflections, int& status);

// pass 0: the first map's coefficients and the transform, then the peak
// search; pass 1: the peak search of the negated map.
void fourier_map_and_peaks(int pass, int cycle_code, float& nau, int& status);

}  // namespace pulx
