// The exchange of a phase's model with the current model (atom list,
// species block) and with the store, and the order of a phase's atoms.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

int species_of(std::int32_t code) { return std::abs(code) / 100; }

void count_species(int p) {
  for (int s = 1; s <= kMaxSpecies; ++s) rietcnt.species_count(p, s) = 0;
  for (int a = 1; a <= rietcnt.natoms(p); ++a) {
    const int s = species_of(rietphase.atom_code(a, p));
    if (s >= 1 && s <= kMaxSpecies) ++rietcnt.species_count(p, s);
  }
}

// The site factor of an atom from its site symmetry (the store's one
// special-position rule): at most 1 / order of the site.  A stored factor
// up to it (a partly occupied site) is kept; one above it cannot be (a
// peak of the map on an axis or a mirror given 1.0) and becomes 1 / order.
float site_factor_of(const std::array<float, 5>& c, float stored) {
  const float xyz[3] = {c[0], c[1], c[2]};
  const float full = 1.0f / static_cast<float>(site_of_position(xyz, 1).order());
  return stored > full * 1.001f ? full : stored;
}

}  // namespace

void phase_to_species(int p) { species = rietphase.species[uz(p - 1)]; }

void load_phase_species(int p, int& status) {
  status = 0;
  if (load_species_list() != 0) {
    status = -1;
    return;
  }
  rietphase.species[uz(p - 1)] = species;
}

void phase_to_atom_list(int p) {
  const int n = rietcnt.natoms(p);
  natom() = n;
  for (int a = 1; a <= n; ++a) {
    auto& c = atomlist.coord[uz(a)];
    c[0] = rietprof.atom_par(kAtomX, a, p);
    c[1] = rietprof.atom_par(kAtomY, a, p);
    c[2] = rietprof.atom_par(kAtomZ, a, p);
    c[3] = rietphase.atom_height(a, p);
    c[4] = rietprof.atom_par(kAtomOcc, a, p) * rietphase.site_factor(a, p);
    atomlist.code[uz(a)] = rietphase.atom_code(a, p);
    set_biso(a, rietprof.atom_par(kAtomB, a, p));
  }
}

void load_phase_atoms(int p, int& status) {
  status = 0;
  int n = 0, bond_flag = 0;
  const int rc = restore_atom_model(n, 1, bond_flag);
  if (rc < 0) {
    status = -1;
    return;
  }
  if (rc == 1) n = 0;
  if (n > kFlaggedAtoms) {
    report_error("The model holds" + ff::i(n, 6) + " atoms: the Rietveld refinement takes at most" +
                 ff::i(kFlaggedAtoms, 4) + " atoms a phase");
    status = -1;
    return;
  }
  rietcnt.natoms(p) = n;
  rietagree.model_atoms = n;
  natom() = n;
  for (int a = 1; a <= n; ++a) {
    const auto& c = atomlist.coord[uz(a)];
    const float b = biso_flagged(a) ? biso(a) + 10000.0f : biso(a);
    const float par[5] = {c[0], c[1], c[2], b, 1.0f};
    for (int m = 1; m <= 5; ++m) rietprof.atom_par(m, a, p) = par[m - 1];
    rietphase.atom_code(a, p) = atomlist.code[uz(a)];
    rietphase.atom_height(a, p) = c[3];
    rietphase.site_factor(a, p) = site_factor_of(c, c[4]);
    const float ref[5] = {c[0], c[1], c[2], b, c[4]};
    for (int m = 1; m <= 5; ++m) rietphase.ref_atom(m, a, p) = ref[m - 1];
    if (p == 1) rietcnt.atom_code(a) = atomlist.code[uz(a)];
  }
  count_species(p);
  phase_model_setup(p);
}

void phase_model_setup(int p) {
  // With a display the viewer shows the model it was taken from; the
  // order below is the one every later table of the phase follows.
  order_phase_atoms_by_species(p);
}

void save_phase_atoms(int p, int& status) {
  phase_to_atom_list(p);
  const int n = rietcnt.natoms(p);
  for (int a = 1; a <= n; ++a) atomlist.coord[uz(a)][4] = rietphase.site_factor(a, p);
  status = save_atom_model(n, 1) == 0 ? 0 : -1;
}

void store_phase_cells(int& status) {
  status = 0;
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    float cell[6];
    for (int k = 1; k <= 6; ++k) cell[k - 1] = rietprof.cell(k, p);
    if (store_cell_list(cell) != 0) status = -1;
  }
}

void order_phase_atoms_by_species(int p) {
  const int n = rietcnt.natoms(p);
  if (n < 1) return;
  // Decreasing species, atoms of one species in the order they came: a
  // model stored in this order (the refined model of an earlier run) keeps
  // it, so that the atoms of its Rietveld parameters list go back onto the
  // atoms they were refined on.
  std::vector<int> order(uz(n + 1));  // new position -> old atom
  for (int j = 1; j <= n; ++j) order[uz(j)] = j;
  std::stable_sort(order.begin() + 1, order.end(), [p](int a, int b) {
    return species_of(rietphase.atom_code(a, p)) > species_of(rietphase.atom_code(b, p));
  });
  std::vector<int> new_of(uz(n + 1));  // old atom -> new position
  for (int j = 1; j <= n; ++j) new_of[uz(order[uz(j)])] = j;

  auto permute = [&](auto get) {
    using T = std::remove_reference_t<decltype(get(1))>;
    std::vector<T> copy(uz(n + 1));
    for (int a = 1; a <= n; ++a) copy[uz(a)] = get(a);
    for (int j = 1; j <= n; ++j) get(j) = copy[uz(order[uz(j)])];
  };
  permute([&](int a) -> std::int32_t& { return rietphase.atom_code(a, p); });
  permute([&](int a) -> AtomLabel& { return atomlabels[uz(a)]; });
  permute([&](int a) -> std::int32_t& { return atomlist.serial[uz(a)]; });
  permute([&](int a) -> float& { return rietphase.site_factor(a, p); });
  permute([&](int a) -> float& { return rietphase.atom_height(a, p); });
  for (int m = 1; m <= 5; ++m) {
    permute([&](int a) -> float& { return rietprof.atom_par(m, a, p); });
    permute([&](int a) -> float& { return rietphase.ref_atom(m, a, p); });
  }
  // Bonds between atoms of the phase follow their atoms.
  if (bondlist.count > 0) {
    for (auto& b : bondlist.bonds)
      for (int k = 0; k < 2; ++k)
        if (b[uz(k)] >= 1 && b[uz(k)] <= n) b[uz(k)] = new_of[uz(b[uz(k)])];
  }
  for (int a = 1; a <= n && a <= kMaxDisplay; ++a) {
    dispmodel.label[uz(a)] = atomlabels[uz(a)];
    dispmodel.species[uz(a)] = species_of(rietphase.atom_code(a, p));
  }
  if (p == 1)
    for (int a = 1; a <= n; ++a) rietcnt.atom_code(a) = rietphase.atom_code(a, p);
  count_species(p);
  phase_to_atom_list(p);
}

}  // namespace pulx
