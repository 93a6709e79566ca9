// Installs the Fourier routine as the structure model's Fourier service
// (model/info_services.h), which Restart > Explore other trials calls: the
// model library cannot call `fourier_routine` itself, since this library
// builds on it.
#pragma once

namespace pulx {

// The map stage run for one stored set of phases with a number of
// recycling cycles, the two given as the dialog's directives ("set",
// "recycle") of a command one position after the running one.  The job
// file's command table and directive buffer are put back afterwards, so a
// batch deck is never disturbed.  Returns the stage's status.
int run_fourier_for_trial(int trial, int cycles);

void install_fourier_service();

}  // namespace pulx
