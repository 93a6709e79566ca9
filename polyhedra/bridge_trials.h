// The trial procedure of a missing-cation bridge between two located
// cations A and B without vertices (`bridge_free_cations`): the new
// cation M and its anions appended, a chain O1-M-O2-B-A written as a
// Z-matrix whose free values are drawn on a trial grid, placed so that A
// and B stay put, turned 15 times about the A-B axis, M's polyhedron
// completed from the anions already near it and new ones, every turn
// that keeps clear of the old atoms rated by the profile figure of merit,
// and the best one written into the model, registered as vertices of A,
// B and M, M becoming a tetrahedron (octahedron) request.
#pragma once

#include <string>

namespace pulx {

// The trial counter and total of the routine running (the status line's
// " Adding the missing atoms. Trial " n " / " total).
struct BridgeProgress {
  int counter = 0, total = 0;
};
extern BridgeProgress bridgeprogress;

// What a bridge routine returns when its request cannot be served at all
// (a species missing from the cell content): the stage ends.
inline constexpr int kBridgeRefused = -2;

// The trial grid c1..c5 of bridge_free_cations for a trial mode (0 and 2
// default, 1 "smon"), c1 = 1 for a requested B; passes: 1 tetrahedral, 2
// octahedral request.  The total the status line shows.
int free_cation_trial_total(int trial_mode, bool b_requested, int kind);

// Kind of cation c: 2 when an octahedron request names it, else 1 when a
// tetrahedron request does, else 0.
int cation_kind(int c);

// Request i between A and B (kinds 0 free, 1 tetrahedral, 2 octahedral);
// n the atom count, raised by the kept bridge.  status 0 when a bridge was
// kept; -1 when no trial reached the figure of merit; kBridgeRefused when
// the species of M or oxygen is not in the cell content (" The species
// <sp> of the missing cation is not in the cell content", " The species o
// of the bridging anions is not in the cell content") or the atoms would
// pass 500.
void bridge_free_cations(int i, int& n, int kind_a, int kind_b, int& status);

}  // namespace pulx
