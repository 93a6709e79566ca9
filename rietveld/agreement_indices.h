// The agreement of the calculated pattern with the observed one: the
// calculated column (the sum over the active phases of Scale x the phase
// profile) and the profile R values of `rietagree`, each in its
// conventional and its background-subtracted form, in per cent:
//   Rp = 100 S3 / sum Yobs             Rp'   = 100 S3 / sum (Yobs - B)
//   Rwp = 100 sqrt(S4 / S1)            Rwp'  = 100 sqrt(S4 / S2)
//   Rexp = 100 sqrt((N - P) / S1)      Rexp' = 100 sqrt((N - P) / S2)
//   GoF = Rwp / Rexp                   GoF'  = Rwp' / Rexp'
// with S1 = sum w Yobs^2, S2 = sum w (Yobs - B)^2, S3 = sum |Yobs - B -
// Ycalc|, S4 = chi2 = sum w (Yobs - B - Ycalc)^2 over every point, N the
// number of points and P the number of refined parameters.  An index
// whose denominator is 0, or whose N - P is not above 0, is 0, and a
// listing line says why: no value that is not a number reaches a listing.
#pragma once

namespace pulx {

void compute_agreement_indices(int n_refined);

}  // namespace pulx
