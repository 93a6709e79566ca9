// One least-squares cycle's normal equations: the refined parameters in
// their least-squares order, the calculated pattern, the normal matrix
// built point by point from the derivatives of the calculated pattern and
// the restraints, and its solution on the normalised matrix.
//
// The least-squares order of the parameters:
//   1. the background coefficients (refine_background >= 1), k = 1 .. n
//   2. the zero shift (refine_zero = 1)
//   3. per phase: the cell parameters the crystal system leaves free and
//      that are flagged; profile words 1-8; the anisotropic width words,
//      then the shape words; per atom whose site count is not 0 its
//      flagged x, y, z, B, occupancy (flags above 0); G1 of the planes in
//      use, then their fractions G2 (flags equal to 1)
//   4. the coordinate constraints of phase 1, then the equal-B groups.
// A fraction whose flag is -1 (released by the naming) is derived from the
// others and is no parameter.
//
// Every parameter is per the unit of its slot (the cell angles per degree).
// The arrays are RefMatrix's (rietveld/work_arrays.h): rm_a (A as solved,
// the Levenberg-Marquardt factor on its diagonal with method 2), rm_b,
// rm_shift (the solution), rm_inv (the inverse of the normalised matrix),
// rm_lu, rm_pivot, rm_slot, rm_kind (damping category), rm_label.
#pragma once

#include <vector>

#include "rietveld/cycle_blocks.h"

namespace pulx {

// The refined parameters of the current flags, in least-squares order.
// Also brings the coupled-coordinate and equal-B counts of rietagree to the
// entries whose flags still say -1 (the tables follow).
std::vector<LsParameter> least_squares_parameters();

// nref := the number of refined parameters; the category words of every
// phase (cell, profile, anisotropic width and shape: 1 when any; atoms: 1
// when any or when phase 1 has constraint parameters; G1, G2: their
// counts; total).
void count_refined_parameters(int& nref);
// The calculated pattern of every phase that needs it, then the agreement.
void compute_profiles(int nref);
// After an accepted cycle: the Le Bail partition of each Le Bail phase, its
// intensities taken over, compute_profiles.  Nothing without a Le Bail phase.
void update_le_bail_intensities(int nref);
// Builds A and b (and solves them).  status -1 (reported) for a singular
// matrix, a restraint list the work areas cannot hold, or arrays smaller
// than the parameters.  nref becomes the number of parameters of the
// current flags.
void build_normal_matrix(int& nref, int& status);
// Step 3 of the build on its own: A and b (and the atom-slot columns) from
// the derivative tables and the calculated pattern as they stand.
void accumulate_normal_equations(const std::vector<LsParameter>& params);
// The derivative vectors D of every point for these parameters (row i - 1
// of n values: the point's D in least-squares order), from the derivative
// tables as they stand.
void derivative_rows(const std::vector<LsParameter>& params, std::vector<double>& out);
// Normalises, decomposes, solves and inverts the first n rows and columns.
void solve_normal_equations(int n, int& status);
// The phase's reciprocal cell into `cellpar` and its derivative tables cleared.
void prepare_phase_derivatives(int p);

// The least-squares column of the atom slot (phase 1) and its multiplier;
// column 0 when the slot enters no parameter.
int atom_slot_column(int slot, double& factor);

}  // namespace pulx
