// LU decomposition and back-substitution for the small least-squares
// normal equations of the profile and background fits.  The routines live
// with the rest of the dense linear algebra (numeric/linear_algebra.h);
// this header is kept for the callers that include it by this name.
#pragma once

#include "numeric/linear_algebra.h"
