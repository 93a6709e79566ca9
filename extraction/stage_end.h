// The end of the extraction stage after the fit of the full pattern:
// independent observations, the output for the sibling phasing program,
// the re-sorted reflections, and the reflections, extraction information,
// counts and refined cell written to the project store.
#pragma once

#include <array>
#include <string>

#include "extraction/extraction_blocks.h"

namespace pulx {

// The intensity copy of the end of the stage (`extrend`): per reflection
// [r], in the list's final order, the corrected intensity it had before
// any equipartition; list 6 keeps it as the intensity a rerun starts from.
struct ExtrEnd {
  std::array<float, kExtrReflections + 1> intensity_copy{};
};
extern ExtrEnd extrend;
void reset_extrend();

// The direct cell a, b, c (A) and volume (A^3) of a reciprocal cell a*,
// b*, c*, cos alpha*, cos beta*, cos gamma*; all 0 when it has none (an
// edge not positive, angles that close no cell, a value not finite).
std::array<double, 4> direct_edges_and_volume(const float recip[6]);

// Whether the fit's result may be stored: every reciprocal edge positive
// and finite, every direct edge within 2 % of the starting cell
// (`extrctl.start_cell`) and the volume within 5 %, and the full-pattern
// R-profile a number below 100 %.  `why` receives the reason when not.
bool refined_cell_acceptable(std::string& why);

// quiet as for the stage (1 inside the space-group determination: nothing
// listed, counts put back to the initial ones, the pass count not raised);
// status 0 on entry.  In this order:
//   - the current intensities go into the F column of `xdata`;
//   - the reflection count becomes the last reflection of the full pattern;
//   - without a difference mode and with quiet 0 the independent
//     observations are counted;
//   - "zolta.hkl" and "zolta.vel" are written (corrected intensities);
//   - with quiet 0 the pass count becomes the directive's restart count + 1;
//   - 2-theta from the refined cell, sorted, reflections beyond the last
//     pattern angle dropped, interval ranges clipped;
//   - overlap groups formed (and shared by multiplicity with "equi");
//   - the later stages' reflection columns of `xdata` filled;
//   - the working 2-theta put back to the initial one;
//   - stored: list 7 (not in a difference mode), list 6, list 12 (not in a
//     difference mode, not with quiet 1), list 1 with the refined cell;
//   - "     Refined cell   " listed; the derivative and point-mark arrays
//     released.
// A fit that fails `refined_cell_acceptable` stores and writes nothing: the
// reason is reported and status is -1.
// status is -1 when the sibling-program files could not be opened or a
// store list could not be written (each reported where it failed); the
// other steps are done all the same.
void end_extraction_stage(int quiet, int& status);

}  // namespace pulx
