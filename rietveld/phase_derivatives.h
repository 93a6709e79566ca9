// The derivatives of the calculated pattern with respect to the parameters
// that act through the peak profiles, per point, for the normal matrix.
// One pair per profile code: the profile member (profile words and their
// anisotropic coefficients, cell, preferred orientation) and the atom
// member (x, y, z, B, occupancy of every atom).
//
// They read what the kernel left for the current parameters (rn_fwhm,
// rn_shape, the per-pass constants, rn_inten, the window) and add to the
// GESREF tables (the caller clears them before a cycle):
//   gr_dprof(j, c, p)  c 1-7 W, V, U, asym, m0, m1, m2 (code 3: W, V, asym);
//                      c 9-44 the anisotropic coefficients, column of the
//                      base word x d^2 h_k
//   gr_dcell(j, k, p)  a, b, c, alpha, beta, gamma (angles per radian),
//                      without the phase scale
//   gr_dpo1(j, q, p)   G of plane q;  gr_dpo2(j, 1..2, p) the weights of
//                      planes 2 and 3 against plane 1's
//   gr_patom           through patom_table(q)
// Each part only when its switch is on (rietphase.category: profile,
// anisotropic width and shape, cell equal to 1; G1 and G2 counts above 0).
//
// Every angle rate is per radian of theta: a peak at 2-theta_k moves with
// theta by d(delta)/d(theta) = -2 x 180/pi degrees, and the Pearson VII
// exponent's 2-theta (degrees) by 2 x 180/pi, so that the cell derivative
// (lambda / (2 cos theta) x d(d*)/d(cell) x d/d(theta)) is a derivative of
// the profile.
#pragma once

#include "pattern/later_module_arrays.h"

namespace pulx {

void pearson7_derivatives(int p);
void gaussian_derivatives(int p);
void lorentzian_derivatives(int p);
void pseudo_voigt_derivatives(int p);
void pearson7_atom_derivatives(int p);
void gaussian_atom_derivatives(int p);
void lorentzian_atom_derivatives(int p);
void pseudo_voigt_atom_derivatives(int p);

// The members of the phase's profile code.
void phase_profile_derivatives(int p);
void phase_atom_derivatives(int p);

// The gr_patom table of atom parameter q (kAtomX .. kAtomOcc): the tables
// hold x, y, z, occupancy, B in that order.
ModuleTable<float>& patom_table(int q);

}  // namespace pulx
