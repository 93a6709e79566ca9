// The Z-matrix blocks of the direct-space search, the Z-matrix stage and
// the polyhedra bridges:
// - `zmatrix`: the chain being built and the Z-matrix being converted
//   (start atom, `iz`, chain length, Z-atom count, `zint`, `nref`) and the
//   placed flag of every atom;
// - `zchains`: the store of the Z-matrices of one chain (slot h) and of its
//   secondary chains (slots h + 1, h + 2, ...);
// - `zmatwork`: the orientation (three Eulerian angles, z-x-z, radians),
//   the local Cartesian coordinates of the placed atoms, the translation
//   of each slot and the crystal vectors of the Z-atoms being oriented;
// - `notvaried`: the varied internal coordinates (vard, vara, vart groups)
//   that no chain holds;
// - the neighbour table and the secondary-chain table of the chain
//   builders, which live in the Catena module arrays of the pattern module
//   (alloc_catena1 and alloc_catena2 allocate them, N entries each).
//
// Conventions: atom numbers are atom-list positions (1-based); the two
// reference atoms of a direct-space chain are m + 1 and m + 2, m the atom
// count; Z-matrix distances in A, angles and torsions in degrees, the
// torsion being the one `torsion_acos` measures (minus the IUPAC angle).
#pragma once

#include <array>
#include <cstdint>

#include "store/atom_model.h"

namespace pulx {

inline constexpr int kZmatSlots = 50;       // Z-matrices in `zchains`
inline constexpr int kZmatSlotRows = 100;   // Z-atoms of one stored Z-matrix
inline constexpr int kZmatAtoms = 500;      // Z-atoms of `zmatrix` (and entries of a chain)
inline constexpr int kLocalAtoms = 499;     // atoms with local coordinates in `zmatwork`

struct ZMatrix {
  int start_switch = 0;  // > 0: the stage's paths start from the start atom alone
  int start_atom = 0;
  int nz = 0;            // Z-atoms of the current Z-matrix
  int chain_length = 0;  // entries of iz in use while a chain is built
  std::array<int, kZmatAtoms + 1> iz_{};
  std::array<std::array<float, 3>, kZmatAtoms + 1> zint_{};
  std::array<std::array<int, 3>, kZmatAtoms + 1> nref_{};
  // 0 not placed, 1 placed by a conversion, 2 candidate of the three-atom
  // case; atoms 1..2500 and the two reference atoms.
  std::array<int, kMaxAtoms + 3> placed_{};

  // 1-based views: Z-atom k; c = 1 distance, 2 angle, 3 torsion.
  int& iz(int k) { return iz_[static_cast<std::size_t>(k)]; }
  float& zint(int c, int k) { return zint_[static_cast<std::size_t>(k)][static_cast<std::size_t>(c - 1)]; }
  int& nref(int c, int k) { return nref_[static_cast<std::size_t>(k)][static_cast<std::size_t>(c - 1)]; }
  int& placed(int atom) { return placed_[static_cast<std::size_t>(atom)]; }
};
extern ZMatrix zmatrix;

struct ZChains {
  int chain_count = 0;  // Z-matrices of the current chain: 1 + its secondary chains
  std::array<int, kZmatSlots + 1> nz_{};
  std::array<std::array<int, kZmatSlotRows + 1>, kZmatSlots + 1> atom_{};
  std::array<std::array<std::array<float, 3>, kZmatSlotRows + 1>, kZmatSlots + 1> value_{};
  std::array<std::array<std::array<int, 3>, kZmatSlotRows + 1>, kZmatSlots + 1> partner_{};

  // 1-based views: slot h, Z-atom k, component c (1 distance, 2 angle, 3 torsion).
  int& nz(int h) { return nz_[static_cast<std::size_t>(h)]; }
  int& atom(int h, int k) { return atom_[static_cast<std::size_t>(h)][static_cast<std::size_t>(k)]; }
  float& value(int h, int c, int k) {
    return value_[static_cast<std::size_t>(h)][static_cast<std::size_t>(k)][static_cast<std::size_t>(c - 1)];
  }
  int& partner(int h, int c, int k) {
    return partner_[static_cast<std::size_t>(h)][static_cast<std::size_t>(k)][static_cast<std::size_t>(c - 1)];
  }
};
extern ZChains zchains;

struct ZMatWork {
  double theta = 0.0, phi = 0.0, psi = 0.0;  // radians
  std::array<std::array<float, 3>, kLocalAtoms + 1> local_{};        // by atom number
  std::array<std::array<float, 3>, kZmatSlots + 1> translation_{};   // fractional, by slot
  std::array<std::array<float, 3>, kZmatAtoms + 1> crystal_{};       // A, by Z-atom

  float* local(int atom) { return local_[static_cast<std::size_t>(atom)].data(); }
  float* translation(int h) { return translation_[static_cast<std::size_t>(h)].data(); }
  float* crystal(int k) { return crystal_[static_cast<std::size_t>(k)].data(); }
};
extern ZMatWork zmatwork;

// `notvaried`: 1 = group g of directive d of a kind (kVariedDistance,
// kVariedAngle, kVariedTorsion of dspace/sdirect_blocks.h) is not varied.
struct NotVaried {
  std::array<std::array<std::array<int, 10>, 10>, 3> flag_{};
  int& flag(int kind, int d, int g) {
    return flag_[static_cast<std::size_t>(kind)][static_cast<std::size_t>(d - 1)][static_cast<std::size_t>(g - 1)];
  }
};
extern NotVaried notvaried;

// The Z-matrix print switch: at -1 the chain builders and the conversions
// write their diagnostic listing.  The annealing sets it to 0.
extern int zmatrix_print;

// The secondary chains of the chain being processed: their count here,
// their atoms and lengths in the Catena module arrays.
struct SecChains {
  int count = 0;
};
extern SecChains secchains;

// N, the size of the chain builders' tables: the smallest extent of the
// four Catena arrays they use, 0 when any of them is not allocated.
int chain_table_size();
// Neighbour table (Catena2 arrays 1 and 2): count of atom a, its k-th neighbour.
std::int32_t& neighbour_count(int a);
std::int32_t& neighbour(int a, int k);
// Secondary-chain table: atom i of secondary chain s (Catena2 array 3) and
// the length of secondary chain s (Catena1 array 1).
std::int32_t& secondary_atom(int s, int i);
std::int32_t& secondary_length(int s);

// Every block of this header back to its start (tests).
void reset_zmatrix_blocks();

}  // namespace pulx
