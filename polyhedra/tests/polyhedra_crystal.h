// Test set-up of the polyhedra procedure in process: a crystal (group,
// cell, the species of a cell content with their radii from the program's
// scattering-factor file), the geometry blocks the procedure fills, the
// atom list and the requests; a pattern of five points a trial can be
// rated on.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "dspace/crystal_geometry.h"
#include "model/structure_model.h"
#include "normal/testkit/structure_fixture.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "polyhedra/polyhedra_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx::testkit {

// A pattern of five points (200 counts on a background of 100) without
// reflections: a trial's figure of merit can be taken.
inline void set_five_point_pattern() {
  npoints = 5;
  nprof = 5;
  reflcnt.nref = 0;
  alloc_conteggi(1);
  alloc_calcprofile(1);
  for (int p = 1; p <= 5; ++p) obs(p) = 200.0f, bkg(p) = 100.0f;
}

struct CrystalAtom {
  std::string species;  // lower case
  double x = 0, y = 0, z = 0;
};

// The group, cell and content (the atoms given, expanded by the group) in
// the program's blocks, with `metric` and `orthmat` filled as the stage
// fills them.  The atom list is emptied.
inline void set_crystal(const std::string& symbol, const std::array<double, 6>& cell,
                        const std::vector<CrystalAtom>& content) {
  StructureFixture fx;
  fx.symbol = symbol;
  fx.cell = cell;
  for (const CrystalAtom& a : content) fx.atoms.push_back({a.species, a.x, a.y, a.z});
  std::string error;
  ASSERT_TRUE(set_up_fixture_crystal(fx, std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen", error)) << error;
  metric_tensor_2();
  const float c[6] = {static_cast<float>(cell[0]), static_cast<float>(cell[1]), static_cast<float>(cell[2]),
                      static_cast<float>(cell[3]), static_cast<float>(cell[4]), static_cast<float>(cell[5])};
  orthogonalisation_matrix(c[0], c[1], c[2], c[3], c[4], c[5]);
  deorthogonalisation_matrix(c[0], c[1], c[2], c[3], c[4], c[5]);
  ensure_sine_table();
  reset_atom_model();
}

inline int species_number(const std::string& symbol) {
  for (int s = 0; s < species.n_species; ++s)
    if (species.symbol(s) == symbol) return s + 1;
  return 0;
}

// Appends an atom of the species at x (serial 1, height 100, occupancy 1,
// B 0.5); returns its number.
inline int add_atom(const std::string& symbol, double x, double y, double z) {
  const int i = ++natom();
  atomlist.code[static_cast<std::size_t>(i)] = species_number(symbol) * 100 + 1;
  atomlist.serial[static_cast<std::size_t>(i)] = 1;
  atomlist.coord[static_cast<std::size_t>(i)] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                                                 100.0f, 1.0f};
  set_biso(i, 0.5f);
  return i;
}

// A tetrahedron (kind 1) or octahedron (kind 2) request.
inline void request(int kind, int cation, float d, float tol1, float tol2) {
  PolyDir& p = polydir;
  int& n = kind == 1 ? p.ntetra : p.nocta;
  PolyRequest& r = (kind == 1 ? p.tetra : p.octa)[static_cast<std::size_t>(++n)];
  r.cation = cation;
  r.distance = d;
  r.tol1 = tol1;
  r.tol2 = tol2;
  (kind == 1 ? p.tetra_switch : p.octa_switch) = 1;
}

}  // namespace pulx::testkit
