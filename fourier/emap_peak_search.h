// The in-memory peak search of the E-map recycling (`SFTRA`): the map of
// the synthesis is searched one y-section at a time in a three-section
// integer buffer, peaks are fitted between grid points, merged under the
// symmetry, weighted by their site symmetry, and the number kept as atoms
// follows the recycling schedule.
#pragma once

#include <cstdint>
#include <vector>

namespace pulx {

// Fills one y-section (0-based `section`) of the map (x fastest, then y,
// then z; nx ny nz values) into the buffer at `cursor` (restarting at the
// start when the cursor reaches the end): nz + 2 rows of nx + 2 values
// truncated toward zero, each row with the last and first values repeated
// as borders, the last row before the first and a copy of the first row
// after the last.  The cursor moves on by one section.
void sftra_load_section(const std::vector<float>& map, std::vector<std::int32_t>& buffer, std::size_t& cursor,
                        int nx, int ny, int nz, int section);

// Changes the sign of every grid value.
void negate_map(std::vector<float>& map);

// "squa": every grid value below 1.0e-8 becomes 0, the others are squared.
void square_map(std::vector<float>& map);

// The search.  `cycle` the schedule cycle, `nref` the reflection count of
// the next synthesis (changed during the recycling), `pass` 0 (the map) or
// 1 (the negated map, appended to the peaks of pass 0).  The peaks go to
// the atom list (x, y, z, height, occupancy; codes cleared), their number
// to mapgrid.peak_count.  status -1 when the buffer cannot hold three
// sections (with the listing lines).
void SFTRA(std::vector<float>& map, int cycle, int& status, int& nref, int pass);

// SFTRA on the map, and for neutron data with a negative scatterer on the
// negated map too.  The occupancy sign of the passes goes into
// `peakheights` (height for peaks of the map, minus the height for those
// of the negated map) and the occupancies are made positive.
void emap_peak_search(std::vector<float>& map, int cycle, int& status, int& nref);

// The occupancy sign of peaks 1..n as the passes left it moved into
// `peakheights`: the height for a negative occupancy (a peak of the map),
// minus the height for a positive one (of the negated map); the
// occupancies are made positive.
void peak_heights_from_sign(int n);

}  // namespace pulx
