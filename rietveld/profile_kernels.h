// The profile kernels of the Rietveld stage: for every reflection of a
// phase the width, shape, intensity and window at its position, the peak
// added to the phase's unscaled profile (`riet_phase_profile`), and the
// derivative of the scaled pattern with respect to the zero shift added to
// `rn_point3` column 1.  One kernel per profile code:
//
//   1 pearson7_profile   2 gaussian_profile   3 lorentzian_profile
//   4 pseudo_voigt_profile
//
// The shapes are profile/'s (`profile_shape` x `asymmetry_factor` of a
// ProfileRow filled from the stored constants), so the Rietveld profile and
// the extraction's are one formula.
//
// Stores per reflection i, pass (1 alpha1, 2 alpha2) and phase p:
//   rn_fwhm(i, pass, p)   H, degrees
//   rn_shape(i, pass, p)  m (code 1) or eta (code 4) after the limits
//   rn_inten(i, pass, p)  I = M |F|^2 P Lp C w
//   constants 1-4         rn_refl5(i, 1..4, p) for pass 1,
//                         rn_refl5_alpha2(i, 1..4, p) for pass 2
//                         (profile_constant): code 1 R(m), dR/dm, c7/H, K;
//                         code 2 cG/H, kG, 0, 0; code 3 0, 0, cL/H, kL;
//                         code 4 cG/H, kG, cL/H, kL.
// The window of a reflection is j1..j2 = FLOOR / CEILING of
// (2theta -/+ HW - t0) / step + 1, clipped to 1..npts, with HW = H x range
// (rn_refl5 col 5) x window factor (rn_refl9 col 7) and t0 the first
// point's zero-corrected 2-theta; every later evaluation of a profile
// (derivatives, Le Bail partition, window check, curves) uses it.
#pragma once

#include <string>

#include "profile/profile_functions.h"

namespace pulx {

void pearson7_profile(int p);
void gaussian_profile(int p);
void lorentzian_profile(int p);
void pseudo_voigt_profile(int p);
// The kernel of the phase's profile code; a code outside 1-4 computes
// nothing.
void phase_profile_kernel(int p);

// Clears rn_point3 and the calculated column, and sets every point's
// zero-corrected 2-theta (counts column 7).
void zero_deriv_setup();
// rietctl.aniso_hvec of reflection i of phase p: (h a*)^2, (k b*)^2,
// (l c*)^2, 2hk a*b*, 2hl a*c*, 2kl b*c* with the reciprocal lengths of
// `cellpar`.
void aniso_hvec_setup(int p, int i);
// Zero set-up, background, every phase active and computed, agreement.
void all_phase_profiles();
// Zero set-up, the kernel of each active phase with something refined, in
// Le Bail mode, or when the zero is refined; agreement with n.
void calc_phase_profiles(int n_refined);
// Every phase computed, one common scale (observed minus background over
// calculated), agreement.
void refresh_phase_profiles();
// rn_refl9 column 7 := 1 + I / max I over the phase (pass 1); 1 for every
// reflection when no intensity is above 0.
void reflection_window_factors(int p);

// ---------------------------------------------------------------------------
// What the later evaluations share.

// Passes of the kernels: 2 when the second-wavelength word is not 0.
int profile_passes();
// 2-theta of reflection i at the pass (rn_refl9 column 2 or 5).
float pass_position(int i, int pass, int p);
// The intensity weight of the pass: 1, or the alpha2 ratio.
float pass_weight(int pass);
// Constant c (1-4) of reflection i at the pass.
float& profile_constant(int i, int c, int pass, int p);
// The window of a peak at tth with half-width hw (degrees) on the current
// grid; j2 < j1 when it holds no point.
void profile_window(double tth, double hw, int& j1, int& j2);

// One reflection at one pass as the kernel left it.
struct StoredProfile {
  int code = 0;
  double tth = 0;        // position of the pass, degrees
  double theta = 0;      // radians
  double tan_theta = 0, cos_theta = 0;
  double H = 0;          // rn_fwhm
  double shape = 0;      // rn_shape (m or eta)
  double asym = 0;       // profile word 7
  double c[5] = {0, 0, 0, 0, 0};  // constants 1-4 (c[0] unused)
  ProfileRow row{};      // the same constants in profile/'s order
  double intensity = 0;  // rn_inten
  double window_factor = 1;  // range x window factor
  int j1 = 1, j2 = 0;    // window
};
StoredProfile stored_profile(int i, int pass, int p);
// Phi x S of the stored reflection at delta = x - 2theta.
double stored_profile_value(const StoredProfile& r, double delta);
// profile/'s row of a code from the four constants and the shape.
ProfileRow row_from_constants(int code, const double c[5], double shape);

// A value a kernel cannot use (a Pearson VII exponent that is not a
// number, a position the sine table cannot take): the kernel leaves the
// reflection out and notes the first such value with a listing line; the
// stage ends in error when it sees the note, and keeps no parameter of a
// computation that met one.  The stage clears the note when it starts.
void note_kernel_fault(const std::string& what);
bool kernel_fault_noted();
const std::string& kernel_fault_text();
void clear_kernel_fault();

}  // namespace pulx
