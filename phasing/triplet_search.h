// The triplet search of the invariants stage: sigma2 triplets among the
// strongest reflections (P3, Cochran), psi-zero triplets (one weak, two
// strong) and psi-e triplets (one following, two strong), with the
// symmetry-consistency test, the concentration G = x E1 E2 E3 (doubled
// for acentric groups), the Gmin cut, the capacity of the relation table,
// the statistics and the invariant lists 8, 9 and 24.
#pragma once

#include <string>

#include "phasing/invariants_blocks.h"

namespace pulx {

enum TripletKind { kSigma2Triplets = 0, kPsiTriplets = 1 };

// The Gmin of the sigma2 search: x E^3 of the reflection at the position
// given by the counting rule, moved toward the stronger reflections until
// one with E at least 1.0 is found.
double sigma2_gmin(int atoms_in_cell, double lattice_points);

// The label of a restriction code ("   any   ", "  30,210 ", ...; blank
// for the codes without one).
std::string restriction_label(int code);

// One pass of the search.  kind 0 sigma2; kind 1 with mode 0 psi-zero,
// with mode 1 psi-e.  `heading_flag` is set to 1 once the
// symmetry-inconsistency heading has been printed.  Fills the summary row
// of the kind and stores list 8, 9 or 24.  Returns 0, or -1 when a list
// could not be stored.
int setup_triplets(int kind, int mode, int following, InvSummary& summary, int& heading_flag,
                   int atoms_in_cell, double lattice_points);

// Number of sigma2 triplets found inconsistent with the space group in
// the last pass (for tests and the listing).
int last_inconsistent_count();

}  // namespace pulx
