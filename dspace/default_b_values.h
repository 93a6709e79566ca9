// Model clean-up: isotropic B values of the atom model from the run's
// overall B.
#pragma once

namespace pulx {

// Gives atoms 1..n (mapgrid.peak_count) their B from the overall B of the
// reflection-list head.  One species among the coded atoms (or none): every
// slot gets the overall B.  Several: atom i of species s gets
// B W / (s H), W = sum of w_s, H = sum of w_s / s (w_s the atoms of species
// s in the cell), so that the content-weighted mean is the overall B.
// Nothing changes when every non-zero code is below 100.
void set_default_b_values();

}  // namespace pulx
