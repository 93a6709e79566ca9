// Blocks that the Z-matrix stage shares with the polyhedra bridges:
// - `solstore`: the candidate solutions of a search, each the atom records
//   (x, y, z, peak height, occupancy), the atom codes, the atom count and
//   the figure of merit (lower is better), with the count of stored
//   solutions and four words the polyhedra stage keeps beside them;
// - `eulermat`: the rotation of three Eulerian angles (z-x-z, the matrix of
//   euler_rotation_zxz), written by the Eulerian-angle solution and by the
//   bridge placements;
// (`chainint`, the copy of a placed group's or bridge's Z-matrix, is in
// dspace/chain_coordinates.h.)
//
// Solutions and atoms are counted from 1.  A full store takes no further
// solution (store_solution returns false).
#pragma once

#include <array>
#include <cstdint>

#include "dspace/chain_coordinates.h"
#include "dspace/zmatrix_blocks.h"

namespace pulx {

inline constexpr int kMaxSolutions = 150;
inline constexpr int kSolutionAtoms = 500;

struct SolStore {
  // solatoms(5, 500, 150): record values of atom j of solution k.
  std::array<std::array<std::array<float, 5>, kSolutionAtoms + 1>, kMaxSolutions + 1> atoms_{};
  std::array<std::int32_t, kMaxSolutions + 1> natoms_{};  // solnat
  std::array<float, kMaxSolutions + 1> fom_{};            // solfom
  std::array<std::array<std::int32_t, kSolutionAtoms + 1>, kMaxSolutions + 1> codes_{};  // solcodes
  int nsol = 0;
  // The polyhedra stage's saved words: the tetrahedron and octahedron
  // counts and the atom count of its starting model, the pattern points.
  int saved_tetrahedra = 0, saved_octahedra = 0, saved_atoms = 0, saved_points = 0;

  std::array<float, 5>& atom(int k, int j) { return atoms_[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)]; }
  std::int32_t& natoms(int k) { return natoms_[static_cast<std::size_t>(k)]; }
  float& fom(int k) { return fom_[static_cast<std::size_t>(k)]; }
  std::int32_t& code(int k, int j) { return codes_[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)]; }
};
extern SolStore solstore;

// `eulermat`: 3 x 3 by columns, element (i, j) at (i-1) + 3 (j-1).
struct EulerMat {
  std::array<float, 9> m{};
  float& el(int i, int j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }
};
extern EulerMat eulermat;


// Appends atoms 1..n of the atom list (record values and codes) with the
// figure of merit as solution nsol + 1.  False, nothing stored, when the
// store is full or n lies outside 0..500.
bool store_solution(int n, float fom);
// Loads solution k into the atom list (records, codes) and sets the atom
// count; false for k outside 1..nsol.
bool load_solution(int k);

// Every block of this header back to its start (tests).
void reset_solution_store();

}  // namespace pulx
