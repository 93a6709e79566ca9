// The %fourier stage (command code 10).
#pragma once

#include <functional>

namespace pulx {

// Loads the crystal data, reads the directives, computes the E-map of the
// chosen set, searches its peaks, interprets and lists them and writes the
// Fourier map file, runs the recycling, and in bond-link mode ("figure")
// judges and ranks the sets.  status 0 or -1.  Electron density
// modification ("edmo") answers "not available in this build".
void fourier_routine(int& status);

// The trial change of random normalisation trials, when the sets of this
// trial are exhausted: with list 6's trial index t above 0 and below the
// number of trials, the scratch units 32 and 33 are closed and the next
// trial is queued (%normal, %invar, %phase, %four, %menu behind the
// running command at trial 1; list 7 stored again from list 6).  Returns
// 0 (also when no trial is left), or -1 with a message.
int fourier_trial_change();

// The direct-space stage, which the Fourier stage runs while the
// model-import switch of the %sdirect directives is on: after a fragment
// model is listed and saved, and after the final interpretation.  A
// negative status is the Fourier stage's status.  Empty: not run.
std::function<void(int& status)>& fourier_direct_space_hook();

// Puts fourier_routine into the stage table.
void register_fourier_stage();

}  // namespace pulx
