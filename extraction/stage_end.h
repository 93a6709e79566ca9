// The end of the extraction stage after the fit of the full pattern:
// independent observations, the output for the sibling phasing program,
// the re-sorted reflections, and the reflections, extraction information,
// counts and refined cell written to the project store.
#pragma once

namespace pulx {

// quiet as for the stage; status 0 on entry, negative when the end could
// not be completed.
void end_extraction_stage(int quiet, int& status);

}  // namespace pulx
