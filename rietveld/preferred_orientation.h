// Preferred orientation (March-Dollase, averaged over every operator of
// the space group, equivalents that coincide included) and the 2-theta of
// the second wavelength.
#pragma once

namespace pulx {

// For each plane in use of phase p and each reflection: rn_pofactor the
// factor P, rn_dpo1 dP/dG, rn_dpo2 twice dP/dalpha (alpha in radians).
// Side effect: the reciprocal half of `cellpar` takes phase p's reciprocal
// cell and rietphase.gstar is rebuilt from it.
void preferred_orientation_factors(int p);
// The angle in degrees between two index triples in the reciprocal
// metric g (3 x 3, column order); the cosine limited to -1 .. 1.
float reciprocal_angle(const int h1[3], const int h2[3], const float g[9]);
// rietphase.gstar from words 7-12 of `cellpar`.
void reciprocal_metric_from_cell();
// 2-theta (degrees) of the second wavelength for s2 = (sin theta /
// lambda1)^2; the sine limited to 1 (180 degrees beyond).
float two_theta_second_wavelength(float s2);

}  // namespace pulx
