// The Le Bail partition and the structure R values.  The observed
// intensities of a phase's reflections are the net counts (observed less
// background) shared out in proportion to each reflection's share of the
// calculated pattern; they go into `le_bail_fobs`, the phase's observed
// reflection table (rn_refl4: column w the observed |F| of line w, column
// w + 2 its observed intensity).  One routine serves the four profile
// codes: the profile of a reflection is evaluated from what the kernel
// stored (rietveld/profile_kernels.h), on the kernel's own window.
#pragma once

namespace pulx {

// Observed intensities and |F| of phase p (both lines of a doublet), then
// its R values.  A reflection whose calculated intensity is not above
// 1.1920929e-07 keeps zeros; a point whose calculated count is not above 0
// adds nothing.
void le_bail_intensities(int p);
// R(F) (and R(F) of the alpha2 line with a doublet) and R-Bragg (with a
// doublet on the sum of its two lines) of reflections first .. last of
// phase p, in per cent.  A sum of 0 gives an R value of 0.
void phase_r_values(int p, int first, int last);
// le_bail_intensities of phases 1, 2, ... up to the first inactive one.
void structure_r_values();

// The observed table under the name of the partition.
float& le_bail_fobs(int i, int c, int p);

}  // namespace pulx
