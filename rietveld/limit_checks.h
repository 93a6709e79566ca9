// The limit checks of a phase's profile and atom parameters, and the start
// of a Le Bail fit.
//
// The two starting checks repair the phase's profile record (rietprof) and
// write one list-directed line; the post-shift checks judge the values of
// the current shift in `parval` against `parold` (slots of the flag
// layout), restore what went out of range and, for the anisotropic groups,
// clear their refinement flags.  The Pearson VII exponent is evaluated as
// the kernel evaluates it, m = m0 + m1 / x + m2 / x^2 with x the 2-theta in
// degrees, so that the checks keep the kernel's exponent within the shape
// limits.  The direction products of a reflection are those of
// aniso_hvec_setup (the reciprocal lengths of `cellpar`: the caller makes
// the phase's cell current).
#pragma once

namespace pulx {

// FWHM outside the phase's limits at a reflection: "UVW INIZIALI", then
// W = 0.01, V = U = asym = 0.
void check_starting_fwhm(int p);
// Pearson VII exponent below the lower or from the upper limit on:
// "BETA INIZIALI", m0 = the lower limit, m1 = m2 = 0.  Pseudo-Voigt eta
// outside 0 .. 1: "ETA INIZIALI", m0 = 0 or 1, m1 = m2 = 0.
void check_starting_shape(int p);
// F2 <= 1e-5 with the anisotropic widths: "UVWanis" per reflection, the
// message "FWHM Anis. for phase #..." in the message area, the 18 width
// terms restored and blocked.
void check_aniso_fwhm(int p);
// Pearson VII only: m >= 20 or below the lower limit with the anisotropic
// shape terms: "BETAnis" per reflection, one "Warning" box per call, the
// 18 shape terms restored and blocked.
void check_aniso_shape(int p);
// B outside (-30, 30] back to its previous value.
void limit_displacement(int p);
// Occupancies within 0 .. 1, two atoms on one site keeping their sum, the
// positions and B of a shared site's atoms equal.
void constrain_shared_sites(int p);
// The Le Bail fit of phase 1 begins.
void start_le_bail();

// The crystal-system equalities of the anisotropic groups of six terms
// (profile words first_word .. last_word of `parval`): tetragonal and
// hexagonal t2 = t1, t5 = t6; cubic t2 = t3 = t1, t5 = t6 = t4.
void apply_aniso_equalities(int p, int first_word, int last_word);

}  // namespace pulx
