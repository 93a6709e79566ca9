// The hand-over of a map's new peaks to the Rietveld stage.  The map
// routine of the Fourier stage keeps the current model as the previous
// model before its peak search (atomlist2, its atom count in
// `previous_atoms`) and, after the search, offers the peaks to
// `take_new_peaks` with its limit on the atoms the new model may keep.
// The Rietveld library installs the hand-over (app/ calls its install);
// it takes the peaks only while the stage's Fourier switch is on and then
// returns true, and the map routine's own new-peak step does not run.
// Without the hand-over installed the switch has no effect.  There is no
// link from this library to the Rietveld one.
#pragma once

#include <functional>

namespace pulx {

// Distance (A) within which a previous atom and a new peak are paired.
inline constexpr float kPreviousAtomMatchLimit = 0.6f;

struct RietveldPeaks {
  int previous_atoms = 0;
  std::function<bool(int limit)> take_new_peaks;
};
inline RietveldPeaks rietveldpeaks;

}  // namespace pulx
