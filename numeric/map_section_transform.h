// Map-section transforms: Fourier syntheses of maps too large for the
// workspace, computed in blocks through two sequential scratch units and
// written section by section to the map section file.
//
// Files (unformatted sequential, 32-bit little-endian words), opened by the
// calling stage as scratch files:
//  - unit 32 before the forward transform, the coefficient file: records of
//    100 packed indices (h+256)*2^18 + (k+256)*2^9 + (l+256) followed by 100
//    coefficients (real part, imaginary part); mapgrid.ncoef entries in all,
//    one member of each Friedel pair (l >= 0; in the plane l = 0, h > 0 or
//    h = 0 and k >= 0).
//  - unit 32 after it, the map section file: ny sections (y), each of nz
//    records (z), each one row of nx integers (x): scale * rho rounded,
//    halves away from zero.
//  - unit 33, the transform scratch file between the two passes.
#pragma once

#include "core/run_blocks.h"

namespace pulx {

// The units come from iounits: its sequential scratch unit (32) holds the
// coefficient file and then the map section file, its third scratch unit
// (33) the transform scratch file.
inline int coefficient_unit() { return iounits.seq_scratch_unit; }
inline int map_section_unit() { return iounits.seq_scratch_unit; }
inline int transform_scratch_unit() { return iounits.third_scratch_unit; }

// rho(x, y, z) = s * sum F(h,k,l) exp(-2 pi i (hx/nx + ky/ny + lz/nz)) over
// the coefficients of unit 32 and their Friedel mates, s = mapsect.scale,
// written to the map section file; prints the sections when
// mapsect.print_unit is not 0.  `space` is the workspace size in words.
// The grid must have no prime factor above 5, nz even, nx > 2 hmax,
// ny > 2 kmax and nz/2 > lmax.  status -1 when the workspace is too small
// (with a message), a grid length has a prime factor above 5, the grid does
// not hold the index limits, or a scratch file cannot be read; otherwise
// status is left as it was.
void fft_map(float* workspace, int space, int nx, int ny, int nz, int& status);

}  // namespace pulx
