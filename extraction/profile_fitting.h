// The profile-fitting phase of the extraction: the standard peak, the
// intervals and the full pattern, each by least-squares cycles of profile
// set-up, profile calculation with the Le Bail intensity update, agreement
// test and damped diagonal least-squares step.
#pragma once

namespace pulx {

// mode: the stage mode (not used here); quiet: 1 inside the space-group
// determination (no listing); initial_width: the profile range chosen
// with the standard peak, in FWHM units (listed); status: a negative value
// ends the stage (a work array that cannot be obtained, a singular
// width-law system of the full-pattern start, a path of the directive that
// is not available).
//
// Order: entry 1 (the standard peak; skipped with prior information),
// the ordinary intervals, the full pattern (a rerun fits only that).  Each
// entry gets its cycle count from the directive or the defaults (60 for
// the intervals, 8 for the full pattern; 20 and 4 with prior information;
// 20 for a rerun), tries the four profile functions when the trial
// strategy reaches it and keeps the best, restores the last good cycle when
// the fit diverges and ends after one more cycle.  With the GUI active the
// pattern is drawn after every cycle and the driver may pause between
// entries (the continue toolbar; "Cycle" repeats the entry); in batch it
// never waits.  After the full pattern the end of the stage follows.
void fit_extraction_profiles(int mode, int quiet, float initial_width, int& status);

}  // namespace pulx
