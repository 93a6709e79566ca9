// Bookkeeping of the trial engine: the stored-trial table of `kaldocom`
// (the best trials of an engine call, for the refinement), the zone list
// of the dominant-zone tests and the base-line sets of the monoclinic test.
#pragma once

#include <array>

#include "indexing/kaldo_state.h"

namespace pulx {

// Duplicate tolerance of the stores: (WAVE / 1.5405981)^2 * 5e-5.
float stored_trial_tolerance(float wave);

// Stores the current trial coefficients of `kaldocom` (A, B, C) for the
// crystal system under test (cubic, tetragonal, orthorhombic, hexagonal),
// ranked by count then by the product of the parameters; at most 5.
void store_trial(int count);

// Stores the current A, B, C with the cross term D; ranked by count then
// by (1 - D^2/(4 A C)) A B C; at most 10.
void store_monoclinic_trial(int count, float d);

// Stores a triclinic trial: parameters A, B, C, then the cross terms hk,
// hl, kl; the diagonal is sorted into decreasing order and the cross terms
// follow their axes.  Ranked by count (larger first) then by `ranking`
// (smaller first); a trial within the tolerance of a stored one whose
// ranking differs by less than 0.05 is a duplicate.  At most 10.
void store_triclinic_trial(const std::array<float, 6>& p, float ranking, int count, StoredTrialTable& table,
                           float wave);

// The zone list of the dominant-zone tests: at most 25 zones (X, Z, Y,
// X Z) with X >= Z, ordered by Y, then decreasing X, then decreasing Z.
// Empty slots hold Y = 1.
inline constexpr int kMaxZones = 25;
struct ZoneList {
  std::array<std::array<float, 4>, kMaxZones + 1> zone{};  // zone[i] = {X, Z, Y, X Z}, 1-based
  int n = 0;
};
// Inserts a zone; is_new 0 when it was already listed.
void add_zone(float x, float z, float y, ZoneList& list, int& is_new);

// The next set of four base lines of the monoclinic test by the set
// counter (start it at 1; 0 after the last set).  The sets after the
// third are announced with " Selected base lines=" on both units.
// Returns false when the sets are exhausted.
bool next_monoclinic_base_set(std::array<int, 4>& lines, int& counter, int select, int monoset, int unit1,
                              int unit2);

}  // namespace pulx
