// Test kit of the Fourier stage: the F0-pattern store.  F0 (paracetamol
// methanol solvate, P 21/c, 13 non-H atoms) simulated as a powder pattern
// (fourier/tests/data/f0_pattern.dat from tools/make_f0_pattern.sh), taken
// by the built program through %data, %extraction and %normal, and list 16
// added with `add_phase_sets` (set 1 the reference phases of the NR
// strongest reflections of list 7, computed from F0's atoms with the
// program's own scattering factors).  Unlike the exact store of
// `write_fixture_store`, this store holds the counts list (list 12) and an
// extraction's list 6, which electron density modification reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fourier/tests/phase_sets_fixture.h"

namespace pulx::fouriertest {

// The %data directives of the F0 pattern (without "patt").
extern const char* const kF0PatternDirectives;

// Fills `store` with the bytes of "f0.bin" (structure name f0) after
// %data, %extraction and %normal on the F0 pattern, list 16 added from
// `sets`.  The three stages run once per process; the store after them is
// kept and list 16 is added to a copy at every call.  False with a message
// in `error` (the listing of a failed job included).
bool f0_pattern_store(std::vector<std::uint8_t>& store, std::string& error, const PhaseSetsFixture& sets = {});

// The same with the reference switch on: %data reads F0's calculated |F|
// and phases as the known structure ("know"), so the reflection lists carry
// the reference phases that the reference-structure diagnostics compare.
bool f0_pattern_reference_store(std::vector<std::uint8_t>& store, std::string& error,
                                const PhaseSetsFixture& sets = {});

}  // namespace pulx::fouriertest
