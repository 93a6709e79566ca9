// The end of the extraction stage after the fit of the full pattern:
// independent observations, the output for the sibling phasing program,
// the re-sorted reflections, and the reflections, extraction information,
// counts and refined cell written to the project store.
#pragma once

#include <array>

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
// status is -1 when the sibling-program files could not be opened or a
// store list could not be written (each reported where it failed); the
// other steps are done all the same.
void end_extraction_stage(int quiet, int& status);

}  // namespace pulx
