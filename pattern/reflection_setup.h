// The last step of the %data stage: turns what the data routine left into
// the form every later stage reads (powder cell, counts list, estimate of
// the asymmetric unit, overlap groups, the `xdata` reflection columns and
// lists 6 and 7).  The grouping, equipartition and copy routines are also
// called by later stages after each extraction.
#pragma once

namespace pulx {

// status -1 when a reflection reader failed.
void reflection_setup(int& status);

// Forms the overlap groups in `xrefl` columns 4 (overlap code) and 7
// (group intensity): lists read with overlap codes (FWHM of the first
// reflection below 0) keep their codes and get the group sums; otherwise
// reflections closer than the overlap fraction times the FWHM are chained.
void group_overlapping_reflections();

// Shares each group's intensity over its members by multiplicity times
// epsilon; the epsilon factors go to `xdata` column 11.
void share_group_intensity();

// Fills the `xdata` columns of the later stages from `xrefl`: packed
// indices, F, the phase word, sigma(F), 10 FWHM, weight and group link.
void copy_to_normal_reflections();

// The reflection-count word of the phasing stages for `atoms` atoms in the
// asymmetric unit (never above 499).
int default_reflection_count(float atoms, int centric, int n_sym);

// The number of equivalent equal atoms in the primitive cell from the
// ratio S3 / S2^1.5 (0 when the ratio is 0: not available).
int equivalent_atom_number(float ratio);

}  // namespace pulx
