// The Add-one-atom tool: a new atom X placed from three picked atoms
// A1, A2, A3 by its internal coordinates (distance X-A1, angle X-A1-A2,
// torsion X-A1-A2-A3), appended to the atom list and, when the distance
// is plausible for the two species, bonded to A1.
#pragma once

#include <array>
#include <string>

namespace pulx {

// The dialog's request (filled by the "Add one atom" dialog).
struct AddAtomRequest {
  int species = 1;                  // 1..8
  std::array<int, 3> picks{0, 0, 0};  // atom-list indices of A1, A2, A3
  float distance = 1.5f;            // D, A
  float angle = 109.5f;             // B, degrees
  float torsion = 0.0f;             // T, degrees
};
extern AddAtomRequest addatomreq;

// The internal-coordinate chain: rows 1..n with distance, angle and
// torsion to the rows before; positions in the chain's own frame.
struct InternalChain {
  static constexpr int kMaxRows = 20;
  int n = 0;
  std::array<double, kMaxRows + 1> d{}, a{}, t{};
  std::array<int, kMaxRows + 1> slot{};
  std::array<std::array<double, 3>, kMaxRows + 1> position{};  // by output slot
  std::array<int, kMaxRows + 1> placed{};
};
extern InternalChain internalchain;

// Converts the chain's rows into positions (n >= 3).  Returns 0.
int internal_chain_positions();

// The orthonormal frame of three fractional points: origin p, e1 towards
// q, e3 normal to the plane of p, q, r, e2 = e3 x e1.  Rows of `triad` are
// e1, e2, e3 in Cartesian components (the cell's orthogonalisation);
// false when the points coincide or are collinear within 1e-4 A.
bool frame_of_three_points(const std::array<double, 3>& p, const std::array<double, 3>& q,
                           const std::array<double, 3>& r, std::array<double, 9>& triad);

// Places X from `addatomreq` and appends it with the given label.  Returns
// 0, or -1 with a message (and nothing changed) when the atom list or the
// bond list is full, a pick is not an atom, or A1, A2, A3 define no frame.
int add_atom_by_internal_coordinates(const std::string& label, int& status);

}  // namespace pulx
