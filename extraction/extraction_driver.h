// The intensity extraction stage (%extraction, %recycle): decomposition of
// the powder pattern into the intensities of its reflections.
//
// It runs in three phases with a pause for the user between them when the
// GUI is up: the set-up (directive, counts and reflections, standard peak,
// zero shift, intervals), the background of each interval, and the
// profile fitting, whose end stores the extracted intensities.
#pragma once

namespace pulx {

// The stage.  mode 1 %extraction (and the space-group determination's
// call), 2 %recycle (continues the previous run); quiet 1 (the space-group
// determination) reads no directive lines and writes no banner and no
// listing.  status 0 good, -1 error.  A user stop during a pause returns 0
// with guirun.stop_request set.
void extraction_routine(int mode, int quiet, int& status);

// The phases.  initial_width is the profile range of the standard peak in
// units of its FWHM, handed from the set-up to the later phases.
void extraction_setup(int mode, int quiet, float& initial_width, int& status);
void extraction_background_phase(int mode, int quiet, float initial_width, int& status);
void fit_extraction_profiles(int mode, int quiet, float initial_width, int& status);

// Start values of the stage's state at every set-up: message text, random
// seeds (both 67543), sine table, background-point weights, asymmetry,
// zero shift, profile range, scale.
void init_extraction_state();

// The stage banner and the prior-information notices; sets prior_info,
// prior_pass and final_pass and the command's note for the job overview.
void extraction_banners(int quiet);

// Puts %extraction and %recycle into the executor's stage table: the
// first sets the extraction pass count to 0 and runs mode 1, the second
// runs mode 2.
void register_extraction_stages();

}  // namespace pulx
