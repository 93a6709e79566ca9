/*
 * Copies candidate structures between the program's atom list and a fixed-size store. Storing
 * appends a numbered slot, and loading writes one back over the current model; slots and atoms
 * both count from 1.
 */
#include "dspace/solution_store.h"

#include "model/structure_model.h"
#include "store/atom_model.h"

namespace pulx {

SolStore solstore;
EulerMat eulermat;

bool store_solution(int n, float fom) {
  SolStore& s = solstore;
  // Tested before nsol is raised, so a refused solution leaves the store as it was.
  if (s.nsol >= kMaxSolutions || n < 0 || n > kSolutionAtoms) return false;
  const int k = ++s.nsol;
  s.natoms(k) = n;
  s.fom(k) = fom;
  for (int j = 1; j <= n; ++j) {
    s.atom(k, j) = atomlist.coord[static_cast<std::size_t>(j)];
    s.code(k, j) = atomlist.code[static_cast<std::size_t>(j)];
  }
  return true;
}

bool load_solution(int k) {
  SolStore& s = solstore;
  if (k < 1 || k > s.nsol) return false;
  const int n = s.natoms(k);
  // Entries of the atom list past n keep their old values; natom() alone marks where the loaded
  // model ends.
  natom() = n;
  for (int j = 1; j <= n; ++j) {
    atomlist.coord[static_cast<std::size_t>(j)] = s.atom(k, j);
    atomlist.code[static_cast<std::size_t>(j)] = s.code(k, j);
  }
  return true;
}

void reset_solution_store() {
  // Field by field: a whole temporary of the store would take 1.5 MB of stack.
  SolStore& s = solstore;
  for (auto& solution : s.atoms_)
    for (auto& record : solution) record.fill(0.0f);
  s.natoms_.fill(0);
  s.fom_.fill(0.0f);
  for (auto& solution : s.codes_) solution.fill(0);
  s.nsol = 0;
  s.saved_tetrahedra = s.saved_octahedra = s.saved_atoms = s.saved_points = 0;
  eulermat = EulerMat{};
  reset_chainint();
}

}  // namespace pulx
