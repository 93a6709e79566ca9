// The calculated profile of every reflection inside a zoomed 2-theta
// window, each in its own colour and riding on the background.
#pragma once

namespace pulx {

// Statuses of draw_reflection_profiles.
enum ProfileStatus {
  kProfilesDrawn = 0, kNoEntryHoldsWindow = 1, kEmptyPointRange = 2, kNoReflectionInWindow = 3,
  kProfileArrayFull = 4, kProfilesNotDrawn = 5
};

// Draws the profiles of the reflections of the first interval entry that
// holds [lo, hi] (reflections with lo <= 2-theta < hi).  first, last: the
// points covered; status as above; entries: the entries searched (the
// table's count); count: the reflections taken.  With stage digit 5 a
// reflection's height is multiplicity x factor x |Fc|^2 of the Fourier
// recycling (pattern_window_hooks().recycling_factor; without it nothing
// is drawn), otherwise its extracted intensity.  In the Rietveld stage the
// stage's own profiles are drawn instead.
void draw_reflection_profiles(float lo, float hi, int& first, int& last, int& status, int& entries, float& count);

}  // namespace pulx
