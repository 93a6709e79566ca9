// The %fourier stage (command code 10).
#pragma once

namespace pulx {

// Loads the crystal data, reads the directives, computes the E-map of the
// chosen set, searches its peaks, interprets and lists them and writes the
// Fourier map file.  status 0 or -1.  Paths that later builds add (the
// recycling cycles, known atoms from "frag", "figu", "edmo") answer "not
// available in this build" with status -1.
void fourier_routine(int& status);

// Puts fourier_routine into the stage table.
void register_fourier_stage();

}  // namespace pulx
