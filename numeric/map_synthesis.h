// Three-dimensional map synthesis with symmetry: a whole electron-density
// (or E-) map in memory from a list of unique reflections.
#pragma once

#include <cstdint>
#include <span>

#include "numeric/map_symmetry.h"

namespace pulx {

// rho(x,y,z) = sum F(h,k,l) exp(-2 pi i (hx/nx + ky/ny + lz/nz)) over the
// symmetry equivalents of the reflections (the stored operators of the
// space group) and their Friedel mates, without scaling, F(0,0,0) left out, on
// the grid of mapgrid.
//  hkl          3 indices per reflection, h first
//  a1, a2       the amplitude is a1 * a2
//  phase        degrees; ignored (taken as 0) when phase_switch > 0
//  map          nx*ny*nz values: rho with x fastest, then y, then z
//  u, v         out: a1 a2 cos(phase), a1 a2 sin(phase) per reflection
// Sets mapgrid.ncoef to 0.  The grid must have nz even and every |index| of
// the equivalents below half the grid size along its axis; equivalents
// outside are left out.  A map array shorter than the grid is refused with
// an error message and nothing is computed.
void fft_real_map(const MapSymmetry& sym, std::span<const std::int32_t> hkl,
                  std::span<const float> a1, std::span<const std::int32_t> phase,
                  std::span<const float> a2, int n, int phase_switch, std::span<float> map,
                  std::span<float> u, std::span<float> v);

// The same for the current space group of symblock.
inline void fft_real_map(std::span<const std::int32_t> hkl, std::span<const float> a1,
                         std::span<const std::int32_t> phase, std::span<const float> a2, int n,
                         int phase_switch, std::span<float> map, std::span<float> u,
                         std::span<float> v) {
  fft_real_map(current_map_symmetry(), hkl, a1, phase, a2, n, phase_switch, map, u, v);
}

}  // namespace pulx
