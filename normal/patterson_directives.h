// The directives of %patterson, the Laue class of the space group and the
// peak rows of the Patterson stage's listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pulx {

// What the directives set besides `pattopts`, the map-section control
// (`mapsect`: print unit, section limits, print limit), the section layout
// and the job's print level.  The grid step and the number of peaks go to
// the map grid and peak-search settings of the map side.
struct PattersonSettings {
  int cycles = 1;
  float grid_step = 0.33333334f;  // map grid step in angstrom
  int peaks = 0;                  // peaks to search; 0: from the cell content
};

// Sets the defaults, then reads the directive lines of the current
// %patterson command.  `neutron` is the neutron flag of the reflections
// list (five cycles with "inv" instead of one).  status -1 after the
// message box of a bad line.
void patterson_directives(const std::vector<std::string>& lines, bool neutron,
                          PattersonSettings& settings, int& status);

// The 5-character Laue class for the 16-character space-group symbol and
// the crystal-system code of the symmetry block; `laue` is left as it is
// for a code of 0 or below.
void laue_class_of_group(std::string_view symbol, int code, std::string& laue);

// One peak row of the listing (i in 5 columns, the height rounded in 8,
// 2 blanks, x, y, z as F7.3, |occupancy| as F8.4) after folding the
// coordinates next to 1 or 0 to small positive numbers.
std::string patterson_peak_row(int i, float x, float y, float z, float height, float occupancy);
// The folding of one coordinate used by the rows.
float fold_peak_coordinate(float c);

}  // namespace pulx
