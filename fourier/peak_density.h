// Peak densities from the map section file and the Fourier map file.
#pragma once

#include <string>

namespace pulx {

// Replaces the height of each of the first n atom-list peaks by the mean
// density (mode 2) or the Gaussian estimate (mode 1) inside a sphere of the
// integration radius of `fourdir`.  The radius is lowered by 0.05 A (and
// kept) when a recycling cycle's spheres hold mostly negative density.
// status -1 with "End of the file in READPLANES" or "Error reading the file
// in READPLANES" when the map section file is short or unreadable.
void READPLANES(int cycle_code, int n, int& status);

// Distance (A) between a peak and a grid point, the nearest image of each
// coordinate difference, with the cell of `cellmet`.
float peak_point_distance(const float peak[3], const float point[3]);

// "<structure name up to its first dot>map": one direct-access record of nx
// four-byte integers per map row, ny x nz records, written fresh.  Returns
// 0, or -1 after the message box when the file cannot be opened.
int write_fourier_map_file();
std::string fourier_map_file_name();

}  // namespace pulx
