// The phase-error diagnostic of the reference-structure mode: a
// phase-difference synthesis between a current phase set and the reference
// phases, searched near the permissible origin translations for both hands,
// and the mean phase error after the best shift.
#pragma once

#include <complex>
#include <string>

namespace pulx {

// The column header the callers print above the first record (78 characters).
inline constexpr const char* kDiagnosticHeader =
    "  SET #     ORIGIN       <ERR>   <W-ERR>  "
    "    ORIGIN       <ERR>  <W-ERR> Nref";

// State kept between calls: the current shift and, per hand, the shift and
// the two mean errors of the last call.
struct DiagnosticSynthesisState {
  float shift[3] = {0.0f, 0.0f, 0.0f};
  float hand_shift[2][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  float mean_error[2] = {0.0f, 0.0f};
  float weighted_error[2] = {0.0f, 0.0f};
  int count = 0;               // reflections used by the last call
  std::string record;          // the last record (80 characters), also when not printed
};
extern DiagnosticSynthesisState diagsynth;
void reset_diagsynth();

// The reversal of the low log2 n bits of a 0-based index; 0 for n <= 1.
int bit_reversed_index(int index, int n);

// A shift component on a non-polar axis of a hexagonal lattice: above 0.1
// it becomes the nearest of 1/6, 1/3, 1/2, 2/3, 5/6 by the bands 0.2, 0.4,
// 0.6, 0.8; 0.1 or less stays.
float snap_hexagonal(float t);

// Exchanges every cell (gx, gy, gz) once with the cell of the bit-reversed
// indices.  The grid is x fastest, then y, then z.
void bit_reverse_grid(std::complex<float>* grid, int nx, int ny, int nz);

// In-place unnormalised 3-D transform: value(g) = sum_c value(c)
// exp(sign 2 pi i (cx gx/nx + cy gy/ny + cz gz/nz)).  A dimension below 1 or
// not a power of two, or sign 0, writes " * ERREUR ABC * " with the four
// numbers to the console, leaves the grid as it was and returns false.
bool fft3_radix2(std::complex<float>* grid, int nx, int ny, int nz, int sign);

// The two passes (hand +1, hand -1), the search near the permissible origin
// translations, the statistics and the record.  `hkl` holds 3 n indices;
// reflections 1 .. skip and those with weight <= 0 are left out.  Writes the
// origin-shift area (x, y, z, hand) and, with print_flag nonzero, the record
// to the listing.  On a grid the transform refuses nothing is written and
// the area is left as it was; returns false then.
bool phase_difference_synthesis(std::complex<float>* grid, int nx, int ny, int nz, const int step[3],
                                const int* hkl, const int* reference_phase, const int* current_phase, int n,
                                int skip, const float* weight, float shift_area[4], int set_number,
                                int print_flag);

// Returns at once when the reference-structure switch of jobopts is 0.
// Otherwise sets the grid from the grid factors of originsh (128 points,
// step 42, on a non-polar axis with fractional translations of a hexagonal
// lattice), allocates the TestStuff map array when needed and runs the
// synthesis there.  A grid of more cells than TestStuff holds is refused
// with a listing message and the area is left alone.
void diagnostic_fft_synthesis(int set_number, const int* hkl, const int* reference_phase, const int* current_phase,
                              int n, int skip, const float* weight, float shift_area[4], int print_flag);

}  // namespace pulx
