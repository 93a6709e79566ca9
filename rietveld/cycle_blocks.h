// The state of the least-squares cycles of the Rietveld stage: the
// parameter map of the current normal equations, the Levenberg-Marquardt
// parameter, the fraction list of the preferred orientation, the least-
// squares column of every atom slot, the copies that the window's changes
// are compared with, the coupled-coordinate table, the equal-B groups that
// take part, and the work areas of the restraints.
//
// One instance each; reset_refinement_blocks() (called by
// reset_rietveld_blocks) puts every one back to its start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "rietveld/rietveld_blocks.h"

namespace pulx {

// ---------------------------------------------------------------------------
// One least-squares parameter and where its derivative comes from.
enum class LsKind { kBackground, kZero, kPhaseSlot, kCoordConstraint, kThermalConstraint };

struct LsParameter {
  LsKind kind = LsKind::kPhaseSlot;
  int phase = 0;     // phase of a phase slot (1 for the constraints)
  int slot = 0;      // slot of the flag layout; background coefficient k; zero 37
  int index = 0;     // constraint parameter: entry of its table (1-based)
  int category = 0;  // damping category 1-10
  int id = 0;        // slot identifier: 1-39 global, else (p - 1) x 2056 + slot
  std::array<char, 8> name{};
};

// ---------------------------------------------------------------------------
// `rietcycle`: what one cycle leaves for the next and for the listings.
struct RietCycle {
  // The parameters of the normal equations last built, in least-squares
  // order (the order of rm_slot, rm_kind, rm_label).
  std::vector<LsParameter> params;
  // The Levenberg-Marquardt parameter (0.001 at the start of a step or a
  // user run; the strategies set it).
  double lambda = 0.001;
  // The planes whose fractions were flagged, of the last phase named; the
  // last of them is released when the parameters are named.
  Arr1<std::int32_t, 3> fraction_list{};
  // The least-squares column of each atom slot of phase 1 (51..2050) and
  // its multiplier: 1 for a refined coordinate (and for the same coordinate
  // of an atom sharing its site), m for a coordinate tied with multiplier m
  // to the column of its coordinate constraint, 0 column for none.
  std::array<std::int32_t, kLastAtomSlot + 1> atom_column{};
  std::array<double, kLastAtomSlot + 1> atom_factor{};
  // Phase 1's Le Bail table (phfobs, rows x 4) before the cycle.
  std::vector<float> le_bail_before;
  int le_bail_rows = 0;
  // The backtracks of the last line search.
  int backtracks = 0;
  // Whether the restraints entered the last normal equations (rm_ra and
  // rm_rb then hold their parts when the matrices are printed).
  bool restraints_added = false;
  // The last solve met a singular matrix (or shifts that are not finite):
  // the cycle failed and its parameters stayed where they were.  The
  // column is the first parameter found dependent (0 when not known).
  bool singular = false;
  int singular_column = 0;
  // A test double of one trial of the line search: the shifts applied with
  // every damping factor at `step` and the pattern recomputed (chi2 in
  // rietagree).  Unset: apply_shifts and compute_profiles.
  std::function<void(double step, int nref)> line_search_trial;
};
extern RietCycle rietcycle;

// ---------------------------------------------------------------------------
// `rietsaved`: what save_previous_parameters keeps for apply_user_changes
// besides `parold` (the cell, profile, atom and P.O. slots).
struct RietSaved {
  std::int32_t weight_scheme = 0;
  std::array<float, 3> zero_words{};  // global values 37-39
  Arr1<std::int32_t, kRietPhases> le_bail{};
  Arr1<std::int32_t, kRietPhases> profile_code{};
  Arr3<std::int32_t, 3, kRietPhases, kPoPlanes> po_hkl{};
  Arr1<std::int32_t, kRietPhases> changed{};
};
extern RietSaved rietsaved;

// ---------------------------------------------------------------------------
// The coupled-coordinate table of phase 1 (its count is
// rietagree.n_coord_constraints): per atom the coordinates that its site
// ties together.  The reference is the free coordinate the others are
// expressed in; each coordinate of the group has its multiplier to it
// (1 for the reference, +-1, +-2 or +-0.5 for the others), 0 outside the
// group.
struct TiedAtom {
  int atom = 0;
  int reference = 0;                  // 1 x, 2 y, 3 z
  std::array<double, 3> multiplier{};  // x, y, z
};
struct CoupledCoords {
  std::vector<TiedAtom> atoms;
};
extern CoupledCoords coupledcoords;

// The equal-B groups that take part in the refinement (their number is
// rietagree.n_thermal_constraints), in the arrangement of `rietcons`.
struct UsedBGroups {
  std::int32_t n = 0;
  Arr1<std::int32_t, 100> size{};
  Arr2<std::int32_t, 50, 100> atom{};  // (group, member)
};
extern UsedBGroups used_b_groups;

// ---------------------------------------------------------------------------
// The work areas of the restraints, rebuilt at every normal-matrix build.
inline constexpr int kMaxRestraints = 100;
inline constexpr int kMaxPlanes = 10;
inline constexpr int kMaxPlaneAtoms = 50;
inline constexpr int kMaxRestraintAtoms = kRietAtoms;

struct RestrWork {
  std::array<double, 9> metric{};  // G of phase 1, column order
  Arr1<double, kMaxRestraints> residual{};
  Arr2<double, 3, kMaxRestraintAtoms> rhs{};
  Arr3<double, 3, 3, kMaxRestraintAtoms> diag{};
  // Up to three 3 x 3 blocks per restraint: 1 (i, j), 2 (i, l), 3 (j, l).
  std::array<Arr3<double, 3, 3, 3>, kMaxRestraints + 1> pair_blocks{};
  Arr2<std::int32_t, kMaxPlaneAtoms, kMaxPlanes> plane_atoms{};
  Arr3<double, 3, kMaxPlaneAtoms, kMaxPlanes> plane_gradients{};
  // Per plane: its number of atoms and det S of its fractional scatter.
  Arr1<std::int32_t, kMaxPlanes> plane_count{};
  Arr1<double, kMaxPlanes> plane_det{};
};
extern RestrWork restrwork;

// Every block of this header back to its start.
void reset_refinement_blocks();

}  // namespace pulx
