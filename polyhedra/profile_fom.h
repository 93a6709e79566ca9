// The profile figure of merit of the polyhedra procedure: the current atom
// list rated against the powder pattern.  Every atom is moved onto its
// special position (occupancy 1/c); the structure factors of all
// reflections (|f| with the sign of the atom's height, the lattice-
// centring factor, exp(-B s^2), the occupancy; the symmetry sums of
// `atom_trig_sums_2`) give the calculated pattern through the prepared
// profiles; the scale k = S_o / S_c matches it to the counts above the
// background, and
//   fom = 100 sum w |d - k calc| / sum |d|   over the points with d > 0,
// d = observed - background, w = sqrt(1 / observed) (0 for no counts).
//
// The tables come from load_fit_data and prepare_profile_tables
// (dspace/fit_data.h, dspace/profile_tables.h).
#pragma once

namespace pulx {

// The sums of the last evaluation: the scale k (also in extrset.scale, the
// pattern's scale word), the sum of w obs^2 and the sum of w e^2.
struct PolyFomSums {
  float scale = 0.0f;
  float sum_w_obs2 = 0.0f;
  float sum_w_e2 = 0.0f;
};
extern PolyFomSums polyfomsums;

// fom in per cent.  print > 0 writes the line "  fom  minimized function"
// when bridge requests exist and "prin" was given (" trial :" " starting"
// on the stage's first evaluation, else " trial #" and the evaluation
// counter).  Every call counts one evaluation (polystate.evaluations).
// Returns 0; or -1 with fom 1.0E11 when the pattern tables are not
// prepared, and when no point has counts above the background (the
// denominator would be 0): " No counts above the background: the models
// cannot be rated" (a message box and the listing).
int profile_fom(float& fom, int print);

}  // namespace pulx
