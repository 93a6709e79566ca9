// The inverse map-section transform: amplitudes of the reflections of the
// hkl index table from the integer map in the map section file (unit 32),
// computed out of core like the forward transform (scratch unit 33).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "store/workspace.h"

namespace pulx {

// W(h,k,l) = |sum m(x,y,z) exp(-2 pi i (hx/nx + ky/ny + lz/nz))| / (nx ny nz s)
// for every reflection n of `index_table` (see hkl_index_table), stored in
// inverse_amplitudes entry |n| when W > 0.0001 and |n| is within the array;
// other entries keep their values.  s = mapsect.scale; the index limits come
// from mapsect.  Stores 1/(nx ny nz) in fftsym.norm.  status -1 after the
// workspace message, or when the map section file ends early (" Reading End
// in invfft") or cannot be read (" Reading Error in invfft"); otherwise it
// is left as it was.
void invert_map_sections(float* workspace, int space, int nx, int ny, int nz,
                         const std::vector<std::int32_t>& index_table, int& status);

// The Patterson-stage services the inverse transform runs before it: the
// map readers that copy, analyse and threshold the map section file, and
// the map peak interpretation.  The Patterson and Fourier stages install
// them; until they do, inverse_fft_map says so and fails.  The readers set
// status -1 (after their message) when a map file cannot be read.
struct InverseMapServices {
  std::function<void(int& status)> patterson_map_read;
  std::function<void(int& status)> patterson_map_threshold;
  // (the three peak-interpretation arguments of the Patterson stage, status)
  std::function<void(int&, int&, int&, int&)> interpret_map_peaks;
};
extern InverseMapServices inverse_map_services;
void reset_inverse_map_services();

// One inverse Patterson cycle's transform: the map readers, the peak
// interpretation, then invert_map_sections in the first `space` words of
// `workspace` (`words` long) with the grid of mapgrid and hkl_index_table.
void inverse_fft_map(float* workspace, int words, int space, int& status, int& arg1, int& arg2,
                     int& arg3);
// The same in the project store's `store` array, as the Patterson stage
// runs it (inline, so that this library does not link the store library).
inline void inverse_fft_map(int space, int& status, int& arg1, int& arg2, int& arg3) {
  inverse_fft_map(reinterpret_cast<float*>(store.reals(1)), static_cast<int>(store.size()), space,
                  status, arg1, arg2, arg3);
}

}  // namespace pulx
