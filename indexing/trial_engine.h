// The trial engine of the indexing: for one 2-theta-zero run it tries the
// crystal systems cubic, tetragonal, hexagonal, orthorhombic, monoclinic
// and triclinic on the first lines, keeps the best trials of each call in
// the stored-trial table of `kaldocom`, and its sequencer hands them one
// by one to the refinement.  The engine keeps its whole state in
// `kaldocom`, so a call can end inside a test and the next call goes on.
#pragma once

#include <array>
#include <string>

namespace pulx {

// One engine call.  go and skip_all come in as 1 and 0; go is cleared when
// the user declines the triclinic search, skip_all set by that question's
// third answer.
void indexing_trials(int& go, int& skip_all);

// The step after an engine call: 1 refine the next stored trial (its
// parameters are in `kaldocom.refinement_parameters`, the system in
// `kaldocom.system`), 2 call the engine again, 3 the sequence has ended.
void next_indexing_step(int& result);

// The question asked before the triclinic search when graphics are
// wanted: sets go (0 declined) and skip_all.  The interface installs it;
// without one (or without graphics) go stays 1.
using TriclinicQuestion = void (*)(int& go, int& skip_all);
void set_triclinic_question(TriclinicQuestion question);

// The tests of the crystal systems, one engine call each (the monoclinic
// and triclinic tests span several calls).
void cubic_trials();
void uniaxial_trials(int system);  // tetragonal or hexagonal
void orthorhombic_trials();
void monoclinic_trials();
void monoclinic_020_search(bool& ends_call);
void monoclinic_zone_test();
void triclinic_zone_test();
void triclinic_main_test();
void difference_analysis();

// Helpers shared by the tests.
void write_both(const std::string& line);  // nkaldo.out and the second unit
// Density windows (only with DENS above `dens_floor` and windows made):
// P = lambda^6/(64 V^2) passes in the first window whose lower bound it
// reaches when it is not above that window's upper bound.  A P below
// every window fails, unless `pass_below_all`.
bool density_passes(float p, float dens_floor, bool pass_below_all);
// Volume-limit tracking (adaptive mode): adds an accepted trial's volume
// (A^3); above 24 trials the limit becomes the mean of the limit and the
// average volume, printed with `label` (" New monoclinic volume limit=").
void track_accepted_volume(float volume, const char* label);
// The 6-parameter trial of the triclinic tests through the acceptance
// chain: direct cell, density, count, store.  Returns the count (0 when
// rejected before counting); `stored_all` is set when it was stored with
// every test line indexed.
int accept_triclinic_candidate(float a, float b, float c, float d, float e, float f, bool& stored_all);

}  // namespace pulx

namespace pulx {

// The triclinic zone list of `kaldocom.engine`: at most 25 zones (X, Z, Y,
// 4 X Z - Y^2) with X >= Z, ordered by decreasing 4 X Z - Y^2, then X,
// then Z; a zone with the same 4 X Z - Y^2, X and Z as a listed one (also
// with Y of the other sign) is not added, nor one with 4 X Z - Y^2 < 0.
// is_new 0 when not added.
void add_triclinic_zone(float x, float z, float y, int& is_new);

}  // namespace pulx
