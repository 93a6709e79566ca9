// Density truncation and map inversion: one cycle of electron-density
// modification keeps the highest few per cent of the map and transforms it
// back into an amplitude and a phase for every reflection, averaged over
// the symmetry equivalents.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "numeric/map_symmetry.h"

namespace pulx {

// What the truncation keeps from one call to the next, and the histogram
// of the last call.
struct DensityTruncation {
  float threshold = 0.0f;      // replaced whenever the histogram reaches the count asked for
  int kept = 0;                // points kept by the last truncation
  float kept_fraction = 0.0f;  // kept / (nx ny nz), at most 1
  float smallest = 0.0f;       // map extremes and bin width of the last histogram
  float largest = 0.0f;
  float width = 0.0f;
  std::array<int, 501> bins{};  // bins[b - 1]: points in bin b
};
extern DensityTruncation density_truncation;
void reset_density_truncation();

// One truncation and inversion.
//  map      nx*ny*(nz + 2) values: the modified map in its first nx*ny*nz
//           (x fastest, then y, then z); overwritten by its transform
//  hkl      3 indices per reflection
//  codes    phase restriction per reflection: 1 free, else see restrict_phase
//  phases   out: new phases, integer degrees 0..359
//  amps     out: new amplitudes
// Grid from mapgrid, fraction and cycle from edmstat, mode from fouropts.
void inverse_fft_routine(const MapSymmetry& sym, std::span<float> map,
                         std::span<const std::int32_t> hkl, std::span<const std::int32_t> codes,
                         std::span<std::int32_t> phases, std::span<float> amps, int n);
// The same for the current space group of symblock.
inline void inverse_fft_routine(std::span<float> map, std::span<const std::int32_t> hkl,
                                std::span<const std::int32_t> codes,
                                std::span<std::int32_t> phases, std::span<float> amps, int n) {
  inverse_fft_routine(current_map_symmetry(), map, hkl, codes, phases, amps, n);
}

// Its steps.  The fraction of points to keep for the settings of edmstat
// and fouropts.
float keep_fraction();
// Extremes, histogram and threshold (through histogram_threshold) of the
// first `points` values; `wanted` points should survive.
void map_histogram(std::span<const float> map, std::size_t points, long long wanted);
void histogram_threshold(long long wanted);
// Sets to 0 every point with rho <= 0 or rho below the threshold.
void truncate_map(std::span<float> map, std::size_t points);
// The inversion of an untruncated map: the coefficients of the synthesis.
void invert_map(const MapSymmetry& sym, std::span<float> map, std::span<const std::int32_t> hkl,
                std::span<const std::int32_t> codes, std::span<std::int32_t> phases,
                std::span<float> amps, int n);
inline void invert_map(std::span<float> map, std::span<const std::int32_t> hkl,
                       std::span<const std::int32_t> codes, std::span<std::int32_t> phases,
                       std::span<float> amps, int n) {
  invert_map(current_map_symmetry(), map, hkl, codes, phases, amps, n);
}
// The transform of the real map: complex plane l (l = 0..nz/2-1) in planes
// 2l (real parts) and 2l + 1 (imaginary parts), the term l = nz/2 in the two
// planes after the map.  Needs nx*ny*(nz + 2) values.
void forward_map_transform(std::span<float> map);

bool in_stored_half(int h, int k, int l);
// The allowed phase nearest to phi (degrees) for a restriction code: phi0 =
// 15 ((|code| - 1) mod 12) or phi0 + 180; a result of 0.01 or less gets 360
// added.
float restrict_phase(int code, float phi);

}  // namespace pulx
