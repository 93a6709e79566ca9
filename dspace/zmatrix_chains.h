// Z-matrix chains of a bonded fragment.
//
// The bond list (`bondlist`) gives each atom its neighbours (the neighbour
// table of dspace/zmatrix_blocks.h).  Every simple path from the start atom
// is enumerated (a branch whose atoms some existing path already holds is
// dropped); the paths are ranked, the longest becomes the principal chain,
// and walks from every chain atom turn the branches into secondary chains
// that run onto the chain, so that their last atoms are placed already.
// The direct-space builder scores the paths against the varied distances,
// angles and torsions of `varyic` (vard, vara, vart), places each of them
// as consecutive atoms of some chain (adding secondary chains, a temporary
// ring-closing bond and the `cerca` search where needed), warns about those
// no chain can hold, appends the reference atoms m + 1 and m + 2 and
// converts every chain (dspace/zmatrix_conversion.h).
//
// Needs: the Catena arrays allocated (alloc_catena1 and alloc_catena2,
// pattern/later_module_arrays.h) with room for the atom list, `metric` and
// `orthmat` of the current cell.  Limits (a fragment beyond them is refused
// with a message naming the limit, status -1, nothing written past a
// table): 1000 paths of 500 atoms, walks of 1000 atoms, 500 taken atoms,
// 500 Z-atoms, 50 Z-matrix slots, the Catena allocation size.
#pragma once

namespace pulx {

inline constexpr int kMaxChainPaths = 1000;
inline constexpr int kMaxPathAtoms = 500;
inline constexpr int kMaxWalkAtoms = 1000;
inline constexpr int kMaxTakenAtoms = 500;

// The direct-space builder: start atom from `zmatrix` (rewritten to a
// terminal neighbour, the last such one), `notvaried` prepared by the
// caller (flags are only added).  Status 0 on entry; the conversion or a
// refusal sets it negative.
void build_zmatrix_chains(int& status);

// The Z-matrix stage's builder: every bond, paths from the start atom alone
// when the start-atom switch of `zmatrix` is positive (otherwise from every
// bonded atom), ranking by length, a secondary chain longer than the chain
// exchanged with it, no varied coordinates and no reference atoms;
// conversion by zmatrix_to_crystal_stage.  `auto_flag` is the stage's auto
// directive (always 1).
void build_zmatrix_chains_stage(int auto_flag, int& status);

// The temporary bond start atom - partner of a varied angle (kind 2) or
// torsion (kind 3), directive k, group g; drop_ring_bond undoes the last one.
void add_ring_bond(int kind, int k, int g);
void drop_ring_bond();

// A secondary chain for a varied angle (kind 2, end atoms e1 = A1, e2 = A3)
// or torsion (kind 3, e1 = T1, e2 = T4) through side atom b of chain
// position p of chain h; found := 1 when one was stored.
void cerca(int h, int b, int p, int k, int g, int kind, int& found, int e1, int e2);

}  // namespace pulx
