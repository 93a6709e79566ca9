// The coefficients of a map: the grid rule, the expansion of the unique
// reflections over the symmetry operators into the Fourier coefficient file
// (unit 32), the map scale and the map header box.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

// One unique reflection of a map: indices and the coefficient A + iB.
struct MapCoefficient {
  int h = 0, k = 0, l = 0;
  float a = 0.0f, b = 0.0f;
};

// Packed index code of `mapcoef`: h 2^18 + k 2^9 + l + 131328, and back.
std::int32_t pack_map_code(int h, int k, int l);
void unpack_map_code(std::int32_t code, int& h, int& k, int& l);

// Grid points along an axis of length `edge` for the largest index `hmax`:
// max(trunc(edge / spacing + 0.5), 2 hmax + 1), even along z, then grown
// until its only prime factors are 2, 3 and 5.
int map_grid_count(float edge, float spacing, int hmax, bool z_axis);

// The grid of mapgrid from the cell, the grid spacing and the largest
// indices; -1 with the message when nx is above 150.
int set_map_grid(const std::vector<MapCoefficient>& refl);

// Expands the reflections over the operators of the current space group
// (hemisphere sign, 1/12-turn shifts, one entry per distinct equivalent
// inside the grid) into records of 100 codes and 100 (A, B) pairs on unit
// 32; sets mapgrid.ncoef, the largest indices of mapsect and the map scale
// 3000 / sum sqrt(A'^2 + B'^2).  Returns 0, or -1 when unit 32 fails.
int write_map_coefficients(const std::vector<MapCoefficient>& refl);

// The Patterson kinds of the coefficients: E^2, F^2 and |E||F|.
enum class PattersonKind { ESquared = 1, FSquared = 2, EF = 3 };
// A = the Patterson value of each list-7 reflection, B = 0, from |E| and
// |F| as list 7 holds them.
std::vector<MapCoefficient> patterson_coefficients(PattersonKind kind, const std::vector<std::array<int, 3>>& hkl,
                                                   const std::vector<float>& e, const std::vector<float>& f);
// The Patterson index lookup: sized for the largest indices (H, K, L) and
// cleared; write_map_coefficients then stores, for the first operator of
// reflection n, +-n at entry |h (2K+1)(2L+1) + k (2L+1) + l| (the sign of
// its hemisphere) when that entry is inside the lookup and not 0.
void prepare_patterson_lookup(int hmax, int kmax, int lmax);
void clear_patterson_lookup();

// The header box of the first map: space group, cell, grid spacing,
// largest indices, grid counts and the reflection count; `closing` adds the
// hemisphere count, the scale and the bottom line.
void print_map_header_top(int n_reflections);
void print_map_header_bottom();

// The 15-entry table sin(30 j degrees), j = 1..15.
float shift_table(int j);

}  // namespace pulx
