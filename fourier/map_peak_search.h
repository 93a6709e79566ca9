// The peak search in the map section file: wanted counts, the three-section
// scan for local maxima, the 19-point fit, the symmetry merge, the re-scans,
// special positions with their occupancies and the peak count.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

using PeakRecord = std::array<float, 5>;  // x, y, z, height, occupancy word

// nau: atoms of the cell (hydrogen left out for X-ray data) per
// asymmetric unit.
float atoms_per_asymmetric_unit();

// Rewinds the map section file; pass 1 negates it first; computes nau and
// the wanted counts (the nau box at cycle code 1 outside a Patterson run)
// and searches.  The peaks go to the atom list, their number to
// mapgrid.peak_count.  status -1 on an error (with its message).
void interpret_map_peaks(int pass, float& nau, int cycle_code, int& status, bool patterson = false);

// The search itself on the map section file (unit 32) of mapgrid's grid.
void search_map_peaks(float nau, int pass, int half_map, int cycle_code, int& status, bool patterson = false);

// Sorts 5-word records by word `column` (1-based), highest first (Shell
// sort with gaps from three quarters of the power of two above the count).
void sort_peak_records(std::vector<PeakRecord>& records, int count, int column);

// Merges a new peak with the peaks of the table under every equivalent
// position (mapsearch): a peak within the merge distance that is not lower
// keeps its place and the new one is dropped; a lower one takes the new
// peak's record (a second one matched for the same peak gets height 0).
// True when the peak is to be appended.  The first peak of a pass (at
// `pass_start`) is always appended.
bool merge_map_peak(std::vector<PeakRecord>& table, int pass_start, const PeakRecord& p);

// d^T G d with mapsearch's metric.
float peak_distance2(const float d[3]);

// Point k (1..N) of the merge: operator ((k-1) mod n) + 1, its centring
// vector ((k-1) div n) mod K, negated when (k-1) div n >= K.
void apply_symmetry_operator(int k, float out[3], float x, float y, float z);

// Copies unit 32 negated through unit 33 and back, then rewinds it.
int negate_map_file();

// One section (nz records of nx words) of the map section file.
int read_map_section(int unit, int nx, int nz, std::vector<std::int32_t>& section);

// The local-maximum rule and the 19-point fit on a 3 x 3 x 3 neighbourhood
// v[dy + 1][dz + 1][dx + 1]: true when the centre is a peak at the
// threshold; offsets along x, y, z in grid steps.
bool is_map_peak(const std::int32_t v[3][3][3], int threshold);
void fit_peak_offsets(const std::int32_t v[3][3][3], float offset[3]);

}  // namespace pulx
