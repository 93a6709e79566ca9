// The derivative array of an interval (the derivatives of the calculated
// pattern with respect to the profile, zero-shift, asymmetry and
// reciprocal-cell parameters, summed over its reflections) and the damped
// least-squares step of an interval.  The derivatives of one reflection at
// one point are in profile/profile_derivatives.h.
#pragma once

#include <array>

#include "profile/profile_derivatives.h"

namespace pulx {

// Fills the derivative array (extrlink.d) of the interval entry from the
// reflections of its widened reflection range, their profile-constant
// rows, 2-theta and current intensities: cleared over the widened point
// range, summed at the points of the interval itself (those the least
// squares reads).  The profile's kernels come from the profile table
// (profile_table.h), taken anew when the profile changed since it was built.
void accumulate_profile_derivatives(int interval);

// One damped diagonal least-squares step for the interval entry: updates
// scale, zero shift, profile parameters, asymmetry, background
// coefficients and (from entry 2 on) the reciprocal cell and metric in
// place, and saves the previous width and shape parameters.  start[1..32]
// receives the starting values in cycle 1, sigma[1..26] the standard
// uncertainties.
void lsq_parameter_step(int cycle, int interval, std::array<float, 33>& start,
                        std::array<float, 27>& sigma);

}  // namespace pulx
