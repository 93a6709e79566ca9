// Derivatives of a reflection's reciprocal-lattice length d* = 1/d with
// respect to the six direct cell parameters of its phase (angles in
// radians), by the crystal system of the phase (`rietpar.crystal_system`;
// a parameter the system ties or fixes gets 0), and, with the phase's
// anisotropic switch on, the derivatives of the anisotropic FWHM terms
// with respect to the reciprocal lengths a*, b*, c* of `cellpar`.
#pragma once

namespace pulx {

// r: reflection, p: phase, fwhm: the reflection's FWHM (X), theta: its
// Bragg angle in radians.  ds[6] and an[3] are cleared first.
void cell_derivatives(int r, float ds[6], int p, float fwhm, float an[3], float theta);

}  // namespace pulx
